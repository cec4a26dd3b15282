#!/usr/bin/env python3
"""Reference energies of the several-state CI solvers with triples and more.

The H4 chain in STO-3G on psi4's RHF orbitals (all electrons, C1; the
geometry and orbitals of tools/ion_psi4_ref.py, whose fixture carries the
Fock matrix and integrals the tests use):
- a determinant-space reference: Slater-Condon matrices of H - E_RHF over
  the 4-electron determinants with at most 3 (CISDT) or 4 (CISDTQ = full CI)
  holes in the occupied spin orbitals, per Ms sector. The spin-orbital
  solvers start from the reference and spin-orbital CIS vectors, which span
  singlets and the three components of triplets only, so their spectrum is
  the multiset Ms=0 + Ms=+1 + Ms=-1 without the quintets (checked to lie
  above the listed values);
- psi4 detci: the singlet roots (ex_level 3, and full CI) and the lowest
  triplet (Ms=0 component with S=1), minus the RHF energy.
Water in STO-3G with a frozen core (psi4 detci, freeze_core): the Fock
matrix and packed (pq|rs) of the six active RHF orbitals (the Fock matrix of
the full RHF holds the frozen core's field, so these blocks define the
frozen-core Hamiltonian), the lowest singlet and triplet of CISDT and
CISDTQ minus the RHF energy.
Writes tests/correlation/excited/hx_psi4_ref.inc.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/hx_psi4_ref.py
"""
import itertools
import os
import numpy as np
import psi4

psi4.core.be_quiet()
psi4.set_memory('500 MB')
OPTS = {'scf_type': 'pk', 'e_convergence': 1e-12, 'd_convergence': 1e-10, 'basis': 'sto-3g',
        'freeze_core': False, 'maxiter': 200, 'ci_maxiter': 100, 'r_convergence': 1e-9}

H4 = """
0 1
H 0.0 0.0 0.0
H 0.0 0.0 1.6
H 0.0 0.0 3.3
H 0.0 0.0 4.9
units bohr
symmetry c1
no_reorient
no_com
"""


def setup(extra=None):
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.geometry(H4)
    psi4.set_options(OPTS)
    psi4.set_options({'reference': 'rhf'})
    if extra:
        psi4.set_options(extra)


def rhf():
    setup()
    e, wfn = psi4.energy('scf', return_wfn=True)
    C = wfn.Ca()
    mints = psi4.core.MintsHelper(wfn.basisset())
    F = C.to_array().T @ wfn.Fa().to_array() @ C.to_array()
    eri = np.asarray(mints.mo_eri(C, C, C, C))
    return e, wfn.nmo(), wfn.nalpha(), F, eri


def spin_orbitals(n, no, F, eri):
    """Fock matrix, <pq||rs> and spins over spin orbitals: occupied alpha,
    occupied beta, virtual alpha, virtual beta."""
    nv = n - no
    sp = list(range(no)) * 2 + [no + a for a in range(nv)] * 2
    spin = [0] * no + [1] * no + [0] * nv + [1] * nv
    N = 2 * n
    f = np.zeros((N, N))
    g = np.zeros((N, N, N, N))
    for p in range(N):
        for q in range(N):
            if spin[p] == spin[q]:
                f[p, q] = F[sp[p], sp[q]]
    for p, q, r, s in itertools.product(range(N), repeat=4):
        v = 0.0
        if spin[p] == spin[r] and spin[q] == spin[s]:
            v += eri[sp[p], sp[r], sp[q], sp[s]]
        if spin[p] == spin[s] and spin[q] == spin[r]:
            v -= eri[sp[p], sp[s], sp[q], sp[r]]
        g[p, q, r, s] = v
    return f, g, spin


def sign_below(m, p):
    return -1.0 if bin(m & ((1 << p) - 1)).count('1') & 1 else 1.0


def hamiltonian(f, g, no, dets):
    """Slater-Condon matrix of H - E_ref over determinants (bit masks)."""
    N = f.shape[0]
    h = f - np.einsum('piqi->pq', g[:, :no, :, :no])
    eref = sum(h[i, i] for i in range(no)) + 0.5 * sum(g[i, j, i, j] for i in range(no) for j in range(no))
    index = {m: k for k, m in enumerate(dets)}
    H = np.zeros((len(dets), len(dets)))
    for col, m in enumerate(dets):
        H[col, col] -= eref
        occ = [p for p in range(N) if m >> p & 1]
        emp = [p for p in range(N) if not m >> p & 1]
        for q in occ:
            s1 = sign_below(m, q)
            m1 = m ^ (1 << q)
            for p in emp + [q]:
                s = s1 * sign_below(m1, p)
                k = m1 | (1 << p)
                if k in index:
                    H[index[k], col] += s * h[p, q]
        for r, t in itertools.combinations(occ, 2):
            m1 = m
            s = sign_below(m1, r); m1 ^= 1 << r
            s *= sign_below(m1, t); m1 ^= 1 << t
            free = [p for p in range(N) if not m1 >> p & 1]
            for p, q in itertools.combinations(free, 2):
                m2 = m1
                s2 = s * sign_below(m2, q); m2 |= 1 << q
                s2 *= sign_below(m2, p); m2 |= 1 << p
                if m2 in index:
                    H[index[m2], col] += s2 * g[p, q, r, t]
    return H


def sector(f, g, spin, no, maxholes, ms2):
    """Eigenvalues over the determinants with at most maxholes holes and
    2 Ms = ms2."""
    N = f.shape[0]
    occmask = (1 << no) - 1
    dets = []
    for c in itertools.combinations(range(N), no):
        m = sum(1 << p for p in c)
        if no - bin(m & occmask).count('1') > maxholes:
            continue
        if sum(1 if spin[p] == 0 else -1 for p in c) != ms2:
            continue
        dets.append(m)
    return np.linalg.eigvalsh(hamiltonian(f, g, no, dets))


def solver_spectrum(f, g, spin, no, maxholes, count):
    e0 = sector(f, g, spin, no, maxholes, 0)
    e1 = sector(f, g, spin, no, maxholes, 2)
    e2 = sector(f, g, spin, no, maxholes, 4)
    # Ms=0 holds singlets, triplets and quintets; Ms=+1 triplets and
    # quintets; Ms=+2 quintets. Singlets and triplets: Ms=0 less the Ms=+1
    # values (as multisets) and Ms=+1 less Ms=+2.
    def less(a, b):
        a = list(a)
        for v in b:
            k = int(np.argmin([abs(x - v) for x in a]))
            assert abs(a[k] - v) < 1e-9
            a.pop(k)
        return a
    singlets = less(e0, e1)
    triplets = less(e1, e2)
    spec = sorted(singlets + triplets * 3)[:count]
    return spec, sorted(singlets), sorted(triplets)


def arr(name, vals):
    vals = list(vals)
    body = ',\n'.join('  ' + ', '.join(repr(float(v)) for v in vals[i:i + 4]) for i in range(0, len(vals), 4))
    return 'const double %s[%d] = {\n%s};\n' % (name, len(vals), body)


WATER = """
0 1
O 0.000000 0.000000 -0.124
H 0.000000 1.431 0.983
H 0.000000 -1.431 0.983
units bohr
symmetry c1
no_reorient
no_com
"""


def pairs(n):
    return [(p, q) for p in range(n) for q in range(p + 1)]


def packed8(eri, n):
    P = pairs(n)
    return [eri[p, q, r, s] for a, (p, q) in enumerate(P) for (r, s) in P[:a + 1]]


def water_setup(extra=None):
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.geometry(WATER)
    psi4.set_options(OPTS)
    psi4.set_options({'reference': 'rhf', 'freeze_core': True})
    if extra:
        psi4.set_options(extra)


def main():
    e0, n, no, F, eri = rhf()
    f, g, spin = spin_orbitals(n, no, F, eri)
    NO = 2 * no
    out = ['// Generated by tools/hx_psi4_ref.py (psi4 1.3.2, STO-3G, C1). Do not edit.\n',
           '// H4 chain of tools/ion_psi4_ref.py; energies minus the RHF energy.\n']
    for name, maxh, level in (('Cisdt', 3, 3), ('Fci', NO, 4)):
        spec, sing, trip = solver_spectrum(f, g, spin, NO, maxh, 8)
        out.append('// Lowest values of the singlets and (three times) the triplets, at most %d holes.\n' % maxh)
        out.append(arr('kHx%sSpectrum' % name, spec))
        if level == 3:
            setup({'ex_level': 3, 'num_roots': 3})
            ed = psi4.energy('detci')
            roots = [psi4.core.variable('CI ROOT %d TOTAL ENERGY' % k) - e0 for k in range(3)]
            setup({'ex_level': 3, 'num_roots': 1, 'ms0': True, 's': 1})
        else:
            setup({'num_roots': 3})
            ed = psi4.energy('fci')
            roots = [psi4.core.variable('CI ROOT %d TOTAL ENERGY' % k) - e0 for k in range(3)]
            setup({'num_roots': 1, 'ms0': True, 's': 1})
        et = psi4.energy('detci' if level == 3 else 'fci') - e0
        for k in range(3):
            assert abs(roots[k] - sing[k]) < 1e-8, (name, k, roots[k], sing[k])
        assert abs(et - trip[0]) < 1e-8, (name, et, trip[0])
        out.append('// psi4 detci: the lowest singlets and the lowest triplet.\n')
        out.append(arr('kHx%sDetciSinglets' % name, roots))
        out.append('const double kHx%sDetciTriplet = %r;\n' % (name, et))

    water_setup()
    ew, wfn = psi4.energy('scf', return_wfn=True)
    C = wfn.Ca()
    mints = psi4.core.MintsHelper(wfn.basisset())
    Fw = C.to_array().T @ wfn.Fa().to_array() @ C.to_array()
    eriw = np.asarray(mints.mo_eri(C, C, C, C))
    nfz = 1
    act = wfn.nmo() - nfz
    Fa = Fw[nfz:, nfz:]
    Ea = eriw[nfz:, nfz:, nfz:, nfz:]
    out.append('// Water, STO-3G, frozen core: %d active orbitals, %d of them occupied.\n' % (act, wfn.nalpha() - nfz))
    out.append('const int kHxWaterN = %d;\nconst int kHxWaterNo = %d;\n' % (act, wfn.nalpha() - nfz))
    out.append(arr('kHxWaterF', Fa.flatten()))
    out.append(arr('kHxWaterEri', packed8(Ea, act)))
    for lvl, name in ((3, 'Cisdt'), (4, 'Cisdtq')):
        water_setup({'ex_level': lvl, 'num_roots': 2})
        psi4.energy('detci')
        roots = [psi4.core.variable('CI ROOT %d TOTAL ENERGY' % k) - ew for k in range(2)]
        water_setup({'ex_level': lvl, 'num_roots': 1, 'ms0': True, 's': 1})
        et = psi4.energy('detci') - ew
        out.append('// psi4 detci (frozen core, ex_level %d): the two lowest singlets and the lowest triplet.\n' % lvl)
        out.append(arr('kHxWater%sSinglets' % name, roots))
        out.append('const double kHxWater%sTriplet = %r;\n' % (name, et))

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'correlation', 'excited',
                        'hx_psi4_ref.inc')
    with open(path, 'w') as fo:
        fo.write(''.join(out))
    print('done')


if __name__ == '__main__':
    main()

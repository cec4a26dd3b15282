#!/usr/bin/env python3
"""Reference correlation energies of the coupled-cluster solvers with triples.

Systems (psi4 RHF orbitals, STO-3G, C1), the same as tools/hx_psi4_ref.py,
whose fixture carries the Fock matrices and integrals the tests use:
- the H4 chain, all electrons (4 occupied spin orbitals: the quintuple
  products of CCSDT vanish);
- water with a frozen core (8 occupied and 4 virtual spin orbitals: no
  five-fold excitations);
- an H6 chain, all electrons (6 occupied and 6 virtual spin orbitals: every
  product term of CCSDT, the five-fold ones included, contributes); its
  Fock matrix and packed (pq|rs) are written too;
- the water molecule of the whole-run tests of the method families, frozen
  core, with psi4 detci's CISDT ground state as well.

Determinant-space coupled cluster: over the Ms = 0 determinants, each
excitation operator E_mu (mu a determinant of excitation level 1..L) is a
sparse matrix with E_mu|0> = |mu>; T = sum t_mu E_mu and e^T|0> is the
terminating series. The energy-dependent projected equations
<mu|(H - E_ref - E) e^T|0> = 0 for every mu of level 1..L, with
E = <0|(H - E_ref) e^T|0>, are solved by Jacobi steps with orbital-energy
denominators and DIIS. L = 2 is CCSD (checked against psi4's ccenergy to
1e-9), L = 3 is CCSDT; for H4, L = 4 is checked to give psi4's full CI.

Writes tests/correlation/excited/hx_cc_ref.inc.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/hx_cc_ref.py
"""
import itertools
import os
import numpy as np
import psi4

psi4.core.be_quiet()
psi4.set_memory('500 MB')
OPTS = {'scf_type': 'pk', 'e_convergence': 1e-12, 'd_convergence': 1e-10, 'basis': 'sto-3g',
        'maxiter': 200, 'r_convergence': 1e-10}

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

# Six orbitals, three of them occupied: 6 occupied and 6 virtual spin
# orbitals, enough for the five-fold products of CCSDT.
H6 = """
0 1
H 0.0 0.0 0.0
H 0.0 0.0 1.8
H 0.0 0.0 3.6
H 0.0 0.0 5.4
H 0.0 0.0 7.2
H 0.0 0.0 9.0
units bohr
symmetry c1
no_reorient
no_com
"""

# The water molecule of the whole-run tests of the method families (frozen
# core, as the program's runs).
WATER_RUN = """
0 1
O 0.0 0.0 0.0
H 0.0 1.43 -1.1
H 0.1 -1.43 -1.0
units bohr
symmetry c1
no_reorient
no_com
"""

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


def run(geom, freeze):
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.geometry(geom)
    psi4.set_options(OPTS)
    psi4.set_options({'reference': 'rhf', 'freeze_core': freeze})
    e, wfn = psi4.energy('scf', return_wfn=True)
    C = wfn.Ca()
    mints = psi4.core.MintsHelper(wfn.basisset())
    F = C.to_array().T @ wfn.Fa().to_array() @ C.to_array()
    eri = np.asarray(mints.mo_eri(C, C, C, C))
    nfz = 1 if freeze else 0
    F = F[nfz:, nfz:]
    eri = eri[nfz:, nfz:, nfz:, nfz:]
    ecc = psi4.energy('ccsd') - e
    return F, eri, wfn.nalpha() - nfz, ecc


def spin_orbitals(F, eri, no):
    """Fock matrix and <pq||rs> over spin orbitals: occupied alpha, occupied
    beta, virtual alpha, virtual beta."""
    n = F.shape[0]
    nv = n - no
    sp = list(range(no)) * 2 + [no + a for a in range(nv)] * 2
    spin = [0] * no + [1] * no + [0] * nv + [1] * nv
    N = 2 * n
    f = np.zeros((N, N))
    for p in range(N):
        for q in range(N):
            if spin[p] == spin[q]:
                f[p, q] = F[sp[p], sp[q]]
    S = np.array(spin)
    same = (S[:, None] == S[None, :]).astype(float)
    e = eri[np.ix_(sp, sp, sp, sp)]  # (pr|qs) in chemists' order over spin orbitals
    # <pq|rs> = (pr|qs) when spin p = spin r and spin q = spin s.
    pqrs = np.einsum('prqs->pqrs', e) * same[:, None, :, None] * same[None, :, None, :]
    g = pqrs - pqrs.transpose(0, 1, 3, 2)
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


def excite(m, holes, parts):
    """a_p1+ .. a_pk+ a_hk .. a_h1 |m>: (sign, mask) or None."""
    s = 1.0
    for h in holes:
        if not m >> h & 1:
            return None
        m ^= 1 << h
        s *= sign_below(m, h)
    for p in reversed(parts):
        if m >> p & 1:
            return None
        s *= sign_below(m, p)
        m |= 1 << p
    return s, m


def cc(f, g, spin, no, level):
    N = f.shape[0]
    ms = lambda c: sum(1 if spin[p] == 0 else -1 for p in c)
    dets = [sum(1 << p for p in c) for c in itertools.combinations(range(N), no) if ms(c) == 0]
    index = {m: k for k, m in enumerate(dets)}
    nd = len(dets)
    H = hamiltonian(f, g, no, dets)
    ref = (1 << no) - 1
    ops = []  # (det index of mu, sign fix, rows, cols, signs, denominator)
    for m in dets:
        holes = [i for i in range(no) if not m >> i & 1]
        parts = [p for p in range(no, N) if m >> p & 1]
        if not 1 <= len(holes) <= level:
            continue
        s0, m0 = excite(ref, holes, parts)
        assert m0 == m
        rows, cols, sg = [], [], []
        for c, d in enumerate(dets):
            r = excite(d, holes, parts)
            if r is not None:
                rows.append(index[r[1]]); cols.append(c); sg.append(r[0] * s0)
        D = sum(f[i, i] for i in holes) - sum(f[p, p] for p in parts)
        ops.append((index[m], np.array(rows), np.array(cols), np.array(sg), D))
    t = np.zeros(len(ops))
    i0 = index[ref]
    mu = np.array([o[0] for o in ops])
    den = np.array([o[4] for o in ops])

    def residual(t):
        T = np.zeros((nd, nd))
        for k, (_, r, c, s, _) in enumerate(ops):
            T[r, c] += t[k] * s
        psi = np.zeros(nd); psi[i0] = 1.0
        term = psi.copy()
        for k in range(1, no + 1):
            term = T @ term / k
            psi += term
        hp = H @ psi
        E = hp[i0]
        return E, hp[mu] - E * psi[mu]

    hist_t, hist_r = [], []
    for it in range(400):
        E, r = residual(t)
        if np.sqrt(r @ r) < 1e-12:
            break
        tn = t + r / den
        hist_t.append(tn); hist_r.append(r / den)
        hist_t, hist_r = hist_t[-8:], hist_r[-8:]
        k = len(hist_r)
        B = -np.ones((k + 1, k + 1)); B[k, k] = 0.0
        for a in range(k):
            for b in range(k):
                B[a, b] = hist_r[a] @ hist_r[b]
        rhs = np.zeros(k + 1); rhs[k] = -1.0
        w = np.linalg.lstsq(B, rhs, rcond=None)[0][:k]
        t = sum(wi * ti for wi, ti in zip(w, hist_t))
    else:
        raise RuntimeError('no convergence')
    return E


def pairs(n):
    return [(p, q) for p in range(n) for q in range(p + 1)]


def packed8(eri, n):
    P = pairs(n)
    return [eri[p, q, r, s] for a, (p, q) in enumerate(P) for (r, s) in P[:a + 1]]


def arr(name, vals):
    vals = list(vals)
    body = ',\n'.join('  ' + ', '.join(repr(float(v)) for v in vals[i:i + 4]) for i in range(0, len(vals), 4))
    return 'const double %s[%d] = {\n%s};\n' % (name, len(vals), body)


out = ['// Generated by tools/hx_cc_ref.py (psi4 1.3.2, STO-3G, C1). Do not edit.\n',
       '// Correlation energies: psi4 ccenergy CCSD, determinant-space CCSD and CCSDT.\n']
for name, geom, freeze in (('H4', H4, False), ('Water', WATER, True), ('H6', H6, False),
                           ('WaterRun', WATER_RUN, True)):
    F, eri, no, eccsd = run(geom, freeze)
    if name == 'H6':
        n = F.shape[0]
        out.append('const int kHxH6N = %d;\nconst int kHxH6No = %d;\n' % (n, no))
        out.append(arr('kHxH6F', F.flatten()))
        out.append(arr('kHxH6Eri', packed8(eri, n)))
    f, g, spin = spin_orbitals(F, eri, no)
    e2 = cc(f, g, spin, 2 * no, 2)
    e3 = cc(f, g, spin, 2 * no, 3)
    assert abs(e2 - eccsd) < 1e-9, (name, e2, eccsd)
    if name == 'H4':
        # Four electrons: the same machinery with quadruples is full CI.
        efci = psi4.energy('fci') - psi4.variable('SCF TOTAL ENERGY')
        e4 = cc(f, g, spin, 2 * no, 4)
        assert abs(e4 - efci) < 1e-9, (e4, efci)
    out.append('const double kHx%sCcsdPsi4 = %r;\n' % (name, eccsd))
    out.append('const double kHx%sCcsd = %r;\n' % (name, e2))
    out.append('const double kHx%sCcsdt = %r;\n' % (name, e3))
    print(name, eccsd, e2, e3)
    if name == 'WaterRun':
        escf = psi4.variable('SCF TOTAL ENERGY')
        psi4.set_options({'ex_level': 3, 'num_roots': 1, 'ci_maxiter': 100})
        ecisdt = psi4.energy('detci') - escf
        out.append('const double kHx%sCisdtPsi4 = %r;\n' % (name, ecisdt))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'correlation', 'excited',
                    'hx_cc_ref.inc')
with open(path, 'w') as fo:
    fo.write(''.join(out))
print('done')

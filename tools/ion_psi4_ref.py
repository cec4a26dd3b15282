#!/usr/bin/env python3
"""Reference ionisation energies of the ionised-state solvers.

A determinant-space reference over fixed-N determinant lists (Slater-Condon
rules on bit strings of spin orbitals) for the H4 chain and H2 in STO-3G,
on psi4's RHF orbitals (all electrons, C1):
- truncated CI of the N-1 electron states over the determinants with at
  most 2 (1h, 2h1p), 3 (and 3h2p) or 4 holes (and 4h3p) in the occupied
  spin orbitals, energies measured from the RHF energy;
- CCSD of the N-electron ground state from projected residuals
  <mu|exp(-T) H exp(T)|0> = 0, and the IP-EOM-CCSD energies: eigenvalues of
  Hbar = exp(-T) H exp(T) over the 1h and 2h1p determinants of N-1 electrons;
- psi4's own numbers: the full CI of the cation (detci on ROHF orbitals of
  the cation; full CI does not depend on the orbitals) and, for H2, the UHF
  energy of H2+ (exact for one electron), each minus the RHF energy of the
  neutral molecule.
Writes tests/correlation/ionised/ion_psi4_ref.inc: Fock matrix and packed
(pq|rs) of the RHF orbitals, the CCSD singles t1[i][a] and the doubles
c2[i][j][a][b] = t2 + t1[i][a] t1[j][b] (closed-shell layout: i, a alpha,
j, b beta), and the reference energies.

Spin-orbital order: occupied alpha, occupied beta, virtual alpha, virtual
beta (the order of the test support's spin-orbital models).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ion_psi4_ref.py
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
{c} {m}
H 0.0 0.0 0.0
H 0.0 0.0 1.6
H 0.0 0.0 3.3
H 0.0 0.0 4.9
units bohr
symmetry c1
no_reorient
no_com
"""
H2 = """
{c} {m}
H 0.0 0.0 0.0
H 0.0 0.0 1.4
units bohr
symmetry c1
no_reorient
no_com
"""


def setup(geom, charge, mult, ref):
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.geometry(geom.format(c=charge, m=mult))
    psi4.set_options(OPTS)
    psi4.set_options({'reference': ref})


def rhf(geom):
    setup(geom, 0, 1, 'rhf')
    e, wfn = psi4.energy('scf', return_wfn=True)
    C = wfn.Ca()
    mints = psi4.core.MintsHelper(wfn.basisset())
    F = C.to_array().T @ wfn.Fa().to_array() @ C.to_array()
    eri = np.asarray(mints.mo_eri(C, C, C, C))
    return e, wfn.nmo(), wfn.nalpha(), F, eri


def spin_orbitals(n, no, F, eri):
    """Fock matrix and <pq||rs> over spin orbitals in the support's order."""
    nv = n - no
    sp, spin = [], []
    for p in range(no):
        sp.append(p); spin.append(0)
    for p in range(no):
        sp.append(p); spin.append(1)
    for a in range(nv):
        sp.append(no + a); spin.append(0)
    for a in range(nv):
        sp.append(no + a); spin.append(1)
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
    return f, g


def sign_below(m, p):
    return -1.0 if bin(m & ((1 << p) - 1)).count('1') & 1 else 1.0


def hamiltonian(f, g, no, dets):
    """Slater-Condon matrix of H - E_ref over a list of determinants (bit
    masks), H = sum h_pq p+ q + 1/4 sum <pq||rs> p+ q+ s r, h = f - sum_i
    <pi||qi>, E_ref the energy of the determinant 0..no-1."""
    N = f.shape[0]
    h = f - np.einsum('piqi->pq', g[:, :no, :, :no])
    eref = sum(h[i, i] for i in range(no)) + 0.5 * sum(g[i, j, i, j] for i in range(no) for j in range(no))
    index = {m: k for k, m in enumerate(dets)}
    H = np.zeros((len(dets), len(dets)))
    for col, m in enumerate(dets):
        H[col, col] -= eref
        occ = [p for p in range(N) if m >> p & 1]
        emp = [p for p in range(N) if not m >> p & 1]
        # One-body: p+ q.
        for q in occ:
            s1 = sign_below(m, q)
            m1 = m ^ (1 << q)
            for p in emp + [q]:
                s = s1 * sign_below(m1, p)
                k = m1 | (1 << p)
                if k in index:
                    H[index[k], col] += s * h[p, q]
        # Two-body: 1/4 <pq||rs> p+ q+ s r = sum over r<s (annihilated), p<q.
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
                    # p+ q+ t r with r<t, p<q: coefficient <pq||rt>.
                    H[index[m2], col] += s2 * g[p, q, r, t]
    return H


def dets_with(N, ne, no, maxholes):
    occmask = (1 << no) - 1
    out = []
    for c in itertools.combinations(range(N), ne):
        m = sum(1 << p for p in c)
        if no - bin(m & occmask).count('1') <= maxholes:
            out.append(m)
    return out


def excitation_ops(N, no, nv, dets_all):
    """Matrices of the excitation operators a_a+ a_i and a_a+ a_b+ a_j a_i
    over all 2^N determinants (as dicts of sparse entries)."""
    dim = 1 << N
    E1 = {}
    for i in range(no):
        for a in range(nv):
            A = np.zeros((dim, dim))
            for m in range(dim):
                if not m >> i & 1 or m >> (no + a) & 1:
                    continue
                s = sign_below(m, i); m1 = m ^ (1 << i)
                s *= sign_below(m1, no + a); k = m1 | (1 << (no + a))
                A[k, m] = s
            E1[(i, a)] = A
    return E1


def ccsd(f, g, no, nv):
    """CCSD by projected residuals on the full Fock-space matrix of H; returns
    t1 [i][a], t2 [i][j][a][b] (spin orbitals) and Hbar over all dets."""
    N = no + nv
    dim = 1 << N
    dets = list(range(dim))
    H = hamiltonian(f, g, no, dets)
    E1 = excitation_ops(N, no, nv, dets)
    ref = (1 << no) - 1
    t1 = np.zeros((no, nv))
    t2 = np.zeros((no, no, nv, nv))
    D1 = np.array([[f[i, i] - f[no + a, no + a] for a in range(nv)] for i in range(no)])

    def T_op(t1, t2):
        T = np.zeros((dim, dim))
        for (i, a), A in E1.items():
            T += t1[i, a] * A
        for i, j in itertools.combinations(range(no), 2):
            for a, b in itertools.combinations(range(nv), 2):
                if t2[i, j, a, b] != 0.0:
                    T += t2[i, j, a, b] * (E1[(i, a)] @ E1[(j, b)])
        return T

    def expm(T):
        E = np.eye(dim)
        term = np.eye(dim)
        for k in range(1, 2 * no + 2):
            term = term @ T / k
            E += term
        return E

    for it in range(200):
        T = T_op(t1, t2)
        Hbar = expm(-T) @ H @ expm(T)
        col = Hbar[:, ref]
        r1 = np.zeros((no, nv))
        r2 = np.zeros((no, no, nv, nv))
        for i in range(no):
            for a in range(nv):
                r1[i, a] = (E1[(i, a)] @ np.eye(dim)[:, ref]) @ col
        for i, j in itertools.combinations(range(no), 2):
            for a, b in itertools.combinations(range(nv), 2):
                v = ((E1[(i, a)] @ E1[(j, b)])[:, ref]) @ col
                r2[i, j, a, b] = v
                r2[j, i, b, a] = v
                r2[j, i, a, b] = -v
                r2[i, j, b, a] = -v
        t1 += r1 / D1
        for i, j, a, b in itertools.product(range(no), range(no), range(nv), range(nv)):
            if i != j and a != b:
                t2[i, j, a, b] += r2[i, j, a, b] / (D1[i, a] + D1[j, b])
        if max(abs(r1).max(initial=0.0), abs(r2).max(initial=0.0)) < 1e-13:
            break
    T = T_op(t1, t2)
    Hbar = expm(-T) @ H @ expm(T)
    ecc = Hbar[ref, ref]
    return t1, t2, Hbar, ecc


def references(n, no, F, eri):
    f, g = spin_orbitals(n, no, F, eri)
    NO, NV = 2 * no, 2 * (n - no)
    N = NO + NV
    ci = {}
    for maxh in (2, 3, 4, NO):
        dets = dets_with(N, NO - 1, NO, maxh)
        ci[maxh] = np.linalg.eigvalsh(hamiltonian(f, g, NO, dets))
    t1, t2, Hbar, ecc = ccsd(f, g, NO, NV)
    ion = dets_with(N, NO - 1, NO, 2)
    sub = Hbar[np.ix_(ion, ion)]
    ev = np.linalg.eigvals(sub)
    assert np.abs(ev.imag).max() < 1e-10
    eom = np.sort(ev.real)
    # Closed-shell amplitudes: i, a alpha; j, b beta.
    nv = n - no
    t1c = t1[:no, :nv]
    c2 = np.zeros((no, no, nv, nv))
    for i, j, a, b in itertools.product(range(no), range(no), range(nv), range(nv)):
        c2[i, j, a, b] = t2[i, no + j, a, nv + b] + t1[i, a] * t1[no + j, nv + b]
    return ci, ecc, eom, t1c, c2


def arr(name, vals):
    vals = list(vals)
    body = ',\n'.join('  ' + ', '.join(repr(float(v)) for v in vals[i:i + 4]) for i in range(0, len(vals), 4))
    return 'const double %s[%d] = {\n%s};\n' % (name, len(vals), body)


def pairs(n):
    return [(p, q) for p in range(n) for q in range(p + 1)]


def packed8(eri, n):
    P = pairs(n)
    return [eri[p, q, r, s] for a, (p, q) in enumerate(P) for (r, s) in P[:a + 1]]


out = ['// Generated by tools/ion_psi4_ref.py (psi4 1.3.2, STO-3G, C1). Do not edit.\n']

# H4 chain.
e0, n, no, F, eri = rhf(H4)
ci, ecc, eom, t1, c2 = references(n, no, F, eri)
setup(H4, 1, 2, 'rohf')
efci = psi4.energy('fci')
out.append('const int kH4N = %d;\nconst int kH4No = %d;\n' % (n, no))
out.append(arr('kH4F', F.flatten()))
out.append(arr('kH4Eri', packed8(eri, n)))
out.append(arr('kH4T1', t1.flatten()))
out.append(arr('kH4C2', c2.flatten()))
out.append('// Lowest N-1 eigenvalues (minus the RHF energy) with at most 2, 3 and 4 holes.\n')
out.append(arr('kH4Cisd', ci[2][:6]))
out.append(arr('kH4Cisdt', ci[3][:6]))
out.append(arr('kH4Cisdtq', ci[4][:6]))
out.append('const double kH4Ccsd = %r;  // CCSD correlation energy\n' % ecc)
out.append(arr('kH4Eom', eom[:6]))
out.append('const double kH4FciCation = %r;  // psi4 detci of H4+ minus RHF of H4\n' % (efci - e0))

# H2.
e0, n, no, F, eri = rhf(H2)
ci, ecc, eom, t1, c2 = references(n, no, F, eri)
setup(H2, 1, 2, 'uhf')
eu = psi4.energy('scf')
out.append('const int kH2N = %d;\nconst int kH2No = %d;\n' % (n, no))
out.append(arr('kH2F', F.flatten()))
out.append(arr('kH2Eri', packed8(eri, n)))
out.append(arr('kH2T1', t1.flatten()))
out.append(arr('kH2C2', c2.flatten()))
out.append('const double kH2Cation = %r;  // psi4 UHF of H2+ minus RHF of H2\n' % (eu - e0))
out.append('const double kH2Ci = %r;  // lowest N-1 full-CI eigenvalue of the tool\n' % ci[2][0])
out.append('const double kH2Eom = %r;  // lowest IP-EOM-CCSD eigenvalue of the tool\n' % eom[0])

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'correlation', 'ionised',
                    'ion_psi4_ref.inc')
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, 'w') as fo:
    fo.write(''.join(out))
print('done')

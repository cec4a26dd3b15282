#!/usr/bin/env python3
"""Writes tests/correlation/amplitude/excited_psi4_ref.inc: reference numbers
of the water of tools/mp2_psi4_ref.py in def2-svp of the shipped library
data/basis.lib (the set-up of tools/amplitude_psi4_ref.py), from psi4
(Debian's psi4 1.3.2):
- the three lowest singlet CIS excitation energies, from the spin-adapted
  CIS matrix built with numpy on psi4's orbitals and integrals, all
  electrons and with the oxygen 1s frozen;
- ionised states: the three lowest eigenvalues (relative to the RHF energy)
  of the configuration interaction of one-hole and two-hole-one-particle
  determinants (spin orbitals, M_s = 1/2, all electrons), built here with
  the Slater rules on psi4's orbitals and integrals;
- EOM-CCSD in STO-3G: the two lowest singlet states of the CCSD
  Hamiltonian exp(-T) H exp(T), brute force in the determinant space with
  numpy (CCSD amplitudes solved there and checked against ccenergy);
- BCCD (ccenergy, Brueckner orbitals, all electrons): the total energy;
  brueckner_orbs_r_convergence 1e-10.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/excited_psi4_ref.py \
         > tests/correlation/amplitude/excited_psi4_ref.inc
"""
import os
import sys
import tempfile

import itertools

import numpy as np
import psi4
import scipy.linalg

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from amplitude_psi4_ref import setup, spin_orbital  # noqa: E402
from fit_psi4_ref import read_library, write_gbs  # noqa: E402


def cis_numpy(frozen, nroots):
    mol = setup(frozen)
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    C = wfn.Ca().to_array()
    eps = wfn.epsilon_a().to_array()
    nc = 1 if frozen else 0
    no, n = wfn.nalpha(), wfn.nmo()
    mints = psi4.core.MintsHelper(wfn.basisset())
    eri = np.asarray(mints.mo_eri(wfn.Ca(), wfn.Ca(), wfn.Ca(), wfn.Ca()))
    o, v = slice(nc, no), slice(no, n)
    nO, nV = no - nc, n - no
    # A(ia,jb) = (e_a - e_i) delta + 2 (ia|jb) - (ij|ab)
    A = 2.0 * eri[o, v, o, v] - eri[o, o, v, v].transpose(0, 2, 1, 3)
    A = A.reshape(nO * nV, nO * nV)
    A += np.diag((eps[v][None, :] - eps[o][:, None]).ravel())
    return np.linalg.eigvalsh(A)[:nroots]


def excitation_phase(det, m, p):
    """Sign of replacing spin orbital m of the sorted determinant det by p."""
    lo, hi = min(m, p), max(m, p)
    return -1.0 if sum(1 for k in det if lo < k < hi) % 2 else 1.0


def ionised_ci(nroots):
    g, fs, O, V, eo, ev = spin_orbital(False)
    nocc = O.stop
    no = nocc // 2
    n = fs.shape[0]
    nv = (n - nocc) // 2
    h = fs - np.einsum('pkqk->pq', g[:, :nocc, :, :nocc])
    alpha = [k for k in range(no)] + [nocc + a for a in range(nv)]
    occ = list(range(nocc))
    dets = []
    for k in range(no, nocc):  # one beta hole
        dets.append(tuple(x for x in occ if x != k))
    for i in range(nocc):
        for j in range(i + 1, nocc):
            for a in range(nocc, n):
                spins = [x in alpha for x in (i, j, a)]
                # M_s = 1/2: two beta holes and a beta particle, or an alpha
                # and a beta hole and an alpha particle.
                if spins[0] + spins[1] - spins[2] != 0:
                    continue
                dets.append(tuple(sorted([x for x in occ if x not in (i, j)] + [a])))
    ref = sum(h[k, k] for k in occ) + 0.5 * sum(g[k, l, k, l] for k in occ for l in occ)
    H = np.zeros((len(dets), len(dets)))
    for I, D1 in enumerate(dets):
        s1 = set(D1)
        H[I, I] = sum(h[k, k] for k in D1) + 0.5 * sum(g[k, l, k, l] for k in D1 for l in D1) - ref
        for J in range(I):
            D2 = dets[J]
            out = sorted(s1 - set(D2))
            inn = sorted(set(D2) - s1)
            if len(out) == 1:
                m, p = out[0], inn[0]
                common = [k for k in D1 if k != m]
                v = excitation_phase(D1, m, p) * (h[m, p] + sum(g[m, k, p, k] for k in common))
            elif len(out) == 2:
                (m, q), (p, r) = out, inn
                ph = excitation_phase(D1, m, p)
                mid = tuple(sorted([k for k in D1 if k != m] + [p]))
                ph *= excitation_phase(mid, q, r)
                v = ph * g[m, q, p, r]
            else:
                continue
            H[I, J] = H[J, I] = v
    return np.linalg.eigvalsh(H)[:nroots]


def eom_ccsd_fci(mol, nsinglets):
    """EOM-CCSD singlet energies by brute force in the determinant space:
    H in all Slater determinants (M_s = 0), CCSD amplitudes solved from
    <mu|exp(-T) H exp(T)|0> = 0 with T over all spin-orbital singles and
    doubles, then the eigenvalues of exp(-T) H exp(T) in the reference,
    singles and doubles; singlets by <S^2>. Returns (E_CCSD, [E_k])."""
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    C = wfn.Ca().to_array()
    n, no = wfn.nmo(), wfn.nalpha()
    mints = psi4.core.MintsHelper(wfn.basisset())
    hao = mints.ao_kinetic().to_array() + mints.ao_potential().to_array()
    h = C.T @ hao @ C
    eri = np.asarray(mints.mo_eri(wfn.Ca(), wfn.Ca(), wfn.Ca(), wfn.Ca()))  # (pq|rs)
    enuc = mol.nuclear_repulsion_energy()
    eps = wfn.epsilon_a().to_array()
    # Spin orbital 2p + s (s = 0 alpha, 1 beta); a determinant is a bit mask.
    ns = 2 * n

    def sp(p):
        return p // 2, p % 2

    hs = np.zeros((ns, ns))
    gs = np.zeros((ns, ns, ns, ns))  # <pq||rs>
    for p in range(ns):
        for q in range(ns):
            if sp(p)[1] == sp(q)[1]:
                hs[p, q] = h[sp(p)[0], sp(q)[0]]
    for p, q, r, s in itertools.product(range(ns), repeat=4):
        v = 0.0
        if sp(p)[1] == sp(r)[1] and sp(q)[1] == sp(s)[1]:
            v += eri[sp(p)[0], sp(r)[0], sp(q)[0], sp(s)[0]]
        if sp(p)[1] == sp(s)[1] and sp(q)[1] == sp(r)[1]:
            v -= eri[sp(p)[0], sp(s)[0], sp(q)[0], sp(r)[0]]
        gs[p, q, r, s] = v
    alphas = [sum(1 << (2 * k) for k in c) for c in itertools.combinations(range(n), no)]
    betas = [sum(1 << (2 * k + 1) for k in c) for c in itertools.combinations(range(n), no)]
    dets = [a | b for a in alphas for b in betas]
    index = {d: i for i, d in enumerate(dets)}
    nd = len(dets)

    def apply(ops, det):
        """ops: [(orbital, dagger)] applied right to left; (sign, det) or None."""
        sign = 1.0
        for p, dag in reversed(ops):
            occ = (det >> p) & 1
            if dag == occ:
                return None
            if bin(det & ((1 << p) - 1)).count("1") % 2:
                sign = -sign
            det ^= 1 << p
        return sign, det

    H = np.zeros((nd, nd))
    for j, d in enumerate(dets):
        occ = [p for p in range(ns) if (d >> p) & 1]
        for p in range(ns):
            for q in occ:
                if hs[p, q] == 0.0:
                    continue
                r = apply([(p, 1), (q, 0)], d)
                if r:
                    H[index[r[1]], j] += r[0] * hs[p, q]
        for q, s_ in itertools.combinations(occ, 2):
            for p, r_ in itertools.combinations(range(ns), 2):
                v = gs[p, r_, q, s_]
                if v == 0.0:
                    continue
                res = apply([(p, 1), (r_, 1), (s_, 0), (q, 0)], d)
                if res:
                    H[index[res[1]], j] += res[0] * v
    ref = dets.index(sum(1 << (2 * k) for k in range(no)) | sum(1 << (2 * k + 1) for k in range(no)))
    ehf = H[ref, ref] + enuc
    assert abs(ehf - wfn.energy()) < 1e-9, (ehf, wfn.energy())
    occs = [p for p in range(2 * no)]
    virs = [p for p in range(2 * no, ns)]
    excits = []
    for i in occs:
        for a in virs:
            if i % 2 == a % 2:
                excits.append(((a, 1), (i, 0)))
    for i, j in itertools.combinations(occs, 2):
        for a, b in itertools.combinations(virs, 2):
            if (i % 2) + (j % 2) == (a % 2) + (b % 2):
                excits.append(((a, 1), (b, 1), (j, 0), (i, 0)))
    E = []
    for ops in excits:
        M = np.zeros((nd, nd))
        for j, d in enumerate(dets):
            r = apply(list(ops), d)
            if r:
                M[index[r[1]], j] = r[0]
        E.append(M)
    e0 = np.zeros(nd)
    e0[ref] = 1.0
    mu = [M @ e0 for M in E]
    den = []
    for ops in excits:
        d = sum(eps[o // 2] for o, dag in ops if dag) - sum(eps[o // 2] for o, dag in ops if not dag)
        den.append(d)
    t = np.zeros(len(excits))
    for it in range(200):
        T = sum(tk * M for tk, M in zip(t, E))
        eT = scipy.linalg.expm(T)
        emT = scipy.linalg.expm(-T)
        hb0 = emT @ (H @ (eT @ e0))
        R = np.array([m @ hb0 for m in mu])
        t -= R / np.array(den)
        if np.abs(R).max() < 1e-12:
            break
    ecc = e0 @ hb0 + enuc
    Hb = emT @ H @ eT
    level = [bin(d ^ dets[ref]).count("1") // 2 for d in dets]
    P = [k for k in range(nd) if level[k] <= 2]
    w, V = np.linalg.eig(Hb[np.ix_(P, P)])
    # S^2 = S- S+ + Sz^2 + Sz; Sz = 0 here.
    S2 = np.zeros((nd, nd))
    for j, d in enumerate(dets):
        for p in range(n):
            for q in range(n):
                r = apply([(2 * p + 1, 1), (2 * p, 0), (2 * q, 1), (2 * q + 1, 0)], d)
                if r:
                    S2[index[r[1]], j] += r[0]
    S2P = S2[np.ix_(P, P)]
    out = []
    for k in np.argsort(w.real):
        v = V[:, k].real
        s2 = v @ S2P @ v / (v @ v)
        if abs(s2) < 1e-6:
            out.append(w[k].real + enuc)
    assert abs(out[0] - ecc) < 1e-9
    return ecc, out[1:1 + nsinglets]


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    library = read_library("basis", "sto-3g")
    write_gbs(os.path.join(work, "vdl-sto3g.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/excited_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water (atoms of tools/mp2_psi4_ref.py) RHF/def2-svp, hartree.")
    for name, frozen in (("All", False), ("FrozenCore", True)):
        w = cis_numpy(frozen, 3)
        print(f"constexpr double kWaterCis{name}[3] = {{{w[0]:.14f}, {w[1]:.14f}, {w[2]:.14f}}};  // numpy CIS")
    w = ionised_ci(3)
    print(f"constexpr double kWaterIonisedCi[3] = {{{w[0]:.14f}, {w[1]:.14f}, {w[2]:.14f}}};  "
          "// numpy 1h + 2h1p determinant CI, all electrons")
    mol = setup(False, {"basis": "vdl-sto3g"})
    ecc, w = eom_ccsd_fci(mol, 2)
    psi4.energy("ccsd", molecule=mol)
    assert abs(ecc - psi4.variable("CCSD TOTAL ENERGY")) < 1e-9, (ecc, psi4.variable("CCSD TOTAL ENERGY"))
    print("// Water in STO-3G: CCSD (ccenergy) and the two lowest singlet EOM-CCSD states, total energies, from")
    print("// the similarity-transformed Hamiltonian in the determinant space (numpy), all electrons.")
    print(f"constexpr double kWaterSto3gCcsd = {ecc:.14f};")
    print(f"constexpr double kWaterSto3gEomCcsd[2] = {{{w[0]:.14f}, {w[1]:.14f}}};")
    mol = setup(False, {"brueckner_orbs_r_convergence": 1e-10, "r_convergence": 1e-10})
    psi4.energy("bccd", molecule=mol)
    print(f"constexpr double kWaterBccd = {psi4.variable('CURRENT ENERGY'):.14f};  // ccenergy BCCD, all electrons")


if __name__ == "__main__":
    main()

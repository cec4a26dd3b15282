#!/usr/bin/env python3
"""Writes tests/correlation/families/family_states_psi4_ref.inc: reference
numbers for the closed-shell family's singles and ionised-state rows, water
in the sto-3g set of the shipped library data/basis.lib (written as a psi4
.gbs file, spherical functions), frozen oxygen 1s, geometry in bohr, no
symmetry.

psi4 (Debian's psi4 1.3.2) gives the RHF orbitals and the integrals
(conventional, MintsHelper); numpy builds from them
- the singlet CI-singles matrix A(ia, jb) = (e_a - e_i) d_ij d_ab + 2 (ia|jb)
  - (ij|ab) over the correlated occupied orbitals; its lowest eigenvalues;
- the CI of the ionised states in the space of one hole (1h) and of two holes
  and one particle (2h1p) relative to the closed-shell determinant, over
  spin-orbital determinants with the core doubly occupied, by the
  Slater-Condon rules; its lowest eigenvalue minus the Hartree-Fock energy
  (the first ionisation energy of that model). The 1h block alone gives
  Koopmans' value, minus the HOMO energy, which the script checks.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/family_states_psi4_ref.py \\
         > tests/correlation/families/family_states_psi4_ref.inc
"""
import itertools
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402

WATER = "0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\nO 0.0 0.0 0.0\nH 0.0 1.43 -1.1\nH 0.1 -1.43 -1.0\n"
NCORE = 1


def slater(dets, h, g):
    """Hamiltonian over determinants (sorted tuples of spin orbitals) with
    one-electron h and antisymmetrised <pq||rs> (spin orbitals)."""
    n = len(dets)
    H = np.zeros((n, n))
    for x in range(n):
        a = dets[x]
        sa = set(a)
        for y in range(x, n):
            b = dets[y]
            sb = set(b)
            da, db = sorted(sa - sb), sorted(sb - sa)
            if len(da) > 2:
                continue
            if not da:
                e = sum(h[p, p] for p in a)
                e += 0.5 * sum(g[p, q, p, q] for p in a for q in a)
            else:
                # Bring the differing orbitals of a and b to the front with
                # the sign of the permutations; the common ones follow in order.
                common = [p for p in a if p in sb]
                pa = da + common
                pb = db + common
                sign = perm_sign(a, pa) * perm_sign(b, pb)
                if len(da) == 1:
                    m, p = da[0], db[0]
                    e = h[m, p] + sum(g[m, k, p, k] for k in common)
                else:
                    e = g[da[0], da[1], db[0], db[1]]
                e *= sign
            H[x, y] = H[y, x] = e
    return H


def perm_sign(order, target):
    pos = [order.index(p) for p in target]
    sign = 1
    for i in range(len(pos)):
        for j in range(i + 1, len(pos)):
            if pos[i] > pos[j]:
                sign = -sign
    return sign


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    lib = read_library("basis", "sto-3g")
    write_gbs(os.path.join(work, "vdl-sto-3g.gbs"), {z: lib[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    psi4.set_options({"basis": "vdl-sto-3g", "scf_type": "pk", "puream": True, "e_convergence": 1e-12,
                      "d_convergence": 1e-11})
    mol = psi4.geometry(WATER)
    escf, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    C = wfn.Ca().to_array()
    eps = wfn.epsilon_a().to_array()
    mints = psi4.core.MintsHelper(wfn.basisset())
    hao = mints.ao_kinetic().to_array() + mints.ao_potential().to_array()
    eri = mints.ao_eri().to_array()
    n = C.shape[0]
    nocc = wfn.nalpha()
    hmo = C.T @ hao @ C
    mo = np.einsum("pi,qj,rk,sl,pqrs->ijkl", C, C, C, C, eri, optimize=True)  # (ij|kl)

    # Singlet CI singles over the correlated occupied orbitals.
    occ = range(NCORE, nocc)
    vir = range(nocc, n)
    pairs = [(i, a) for i in occ for a in vir]
    A = np.zeros((len(pairs), len(pairs)))
    for x, (i, a) in enumerate(pairs):
        for y, (j, b) in enumerate(pairs):
            A[x, y] = (eps[a] - eps[i]) * (i == j) * (a == b) + 2 * mo[i, a, j, b] - mo[i, j, a, b]
    cis = np.linalg.eigvalsh(A)

    # Spin orbitals 2k (alpha) and 2k + 1 (beta) of spatial orbital k.
    ns = 2 * n
    h = np.zeros((ns, ns))
    g = np.zeros((ns, ns, ns, ns))
    for p in range(ns):
        for q in range(ns):
            if p % 2 == q % 2:
                h[p, q] = hmo[p // 2, q // 2]
    sp = np.arange(ns) // 2
    spin = np.arange(ns) % 2
    coul = mo[np.ix_(sp, sp, sp, sp)]  # (pr|qs) at [p, r, q, s]
    same = (spin[:, None] == spin[None, :]).astype(float)
    # <pq|rs> = (pr|qs) d(sp, sr) d(sq, ss)
    pqrs = np.einsum("prqs,pr,qs->pqrs", coul, same, same)
    g = pqrs - pqrs.transpose(0, 1, 3, 2)
    core = list(range(2 * NCORE))
    occ_s = list(range(2 * NCORE, 2 * nocc))
    vir_s = list(range(2 * nocc, ns))
    e0 = sum(h[p, p] for p in range(2 * nocc)) + 0.5 * sum(
        g[p, q, p, q] for p in range(2 * nocc) for q in range(2 * nocc))
    enuc = mol.nuclear_repulsion_energy()
    assert abs(e0 + enuc - escf) < 1e-9
    dets1 = [tuple(sorted(core + [o for o in occ_s if o != k])) for k in occ_s]
    dets2 = []
    for k, l in itertools.combinations(occ_s, 2):
        for a in vir_s:
            dets2.append(tuple(sorted(core + [o for o in occ_s if o not in (k, l)] + [a])))
    koop = np.linalg.eigvalsh(slater(dets1, h, g))
    assert abs(koop[0] - e0 + eps[nocc - 1]) < 1e-9, (koop[0] - e0, eps[nocc - 1])
    ip = np.linalg.eigvalsh(slater(dets1 + dets2, h, g)) - e0

    print("// Written by tools/family_states_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water sto-3g, RHF orbitals and integrals of psi4, frozen oxygen 1s; hartree.")
    print("// Singlet CI singles excitation energies (lowest three):")
    print("constexpr double kStoWaterCisSinglets[3] = {%s};" % ", ".join(f"{x:.12f}" for x in cis[:3]))
    print("// Lowest ionisation energy of the 1h + 2h1p CI, minus the RHF energy:")
    print(f"constexpr double kStoWaterCisdIonisation = {ip[0]:.12f};")


if __name__ == "__main__":
    main()

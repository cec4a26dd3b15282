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
- BCCD (ccenergy, Brueckner orbitals, all electrons): the total energy;
  brueckner_orbs_r_convergence 1e-10.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/excited_psi4_ref.py \
         > tests/correlation/amplitude/excited_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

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


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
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
    mol = setup(False, {"brueckner_orbs_r_convergence": 1e-10, "r_convergence": 1e-10})
    psi4.energy("bccd", molecule=mol)
    print(f"constexpr double kWaterBccd = {psi4.variable('CURRENT ENERGY'):.14f};  // ccenergy BCCD, all electrons")


if __name__ == "__main__":
    main()

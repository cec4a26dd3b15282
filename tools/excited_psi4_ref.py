#!/usr/bin/env python3
"""Writes tests/correlation/amplitude/excited_psi4_ref.inc: reference numbers
of the water of tools/mp2_psi4_ref.py in def2-svp of the shipped library
data/basis.lib (the set-up of tools/amplitude_psi4_ref.py), from psi4
(Debian's psi4 1.3.2):
- the three lowest singlet CIS excitation energies, from the spin-adapted
  CIS matrix built with numpy on psi4's orbitals and integrals, all
  electrons and with the oxygen 1s frozen;
- EOM-CCSD: the total energies of the two lowest singlet states (cceom,
  RHF, C1, all electrons);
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
from amplitude_psi4_ref import setup  # noqa: E402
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
    mol = setup(False, {"roots_per_irrep": [2], "r_convergence": 1e-10, "e_convergence": 1e-12})
    psi4.energy("eom-ccsd", molecule=mol)
    e = [psi4.variable(f"CC ROOT {k} TOTAL ENERGY") for k in (1, 2)]
    print(f"constexpr double kWaterCcsdGround = {psi4.variable('CCSD TOTAL ENERGY'):.14f};  // ccenergy")
    print(f"constexpr double kWaterEomCcsd[2] = {{{e[0]:.14f}, {e[1]:.14f}}};  // cceom, singlets, all electrons")
    mol = setup(False, {"brueckner_orbs_r_convergence": 1e-10, "r_convergence": 1e-10})
    psi4.energy("bccd", molecule=mol)
    print(f"constexpr double kWaterBccd = {psi4.variable('CURRENT ENERGY'):.14f};  // ccenergy BCCD, all electrons")


if __name__ == "__main__":
    main()

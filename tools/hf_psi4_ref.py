#!/usr/bin/env python3
"""Writes tests/scf/hf_psi4_ref.inc: Hartree-Fock reference numbers from
psi4 (Debian's psi4 1.3.2) for the Hartree-Fock SCF tests, with the basis
set def2-svp of the shipped library data/basis.lib (written as a psi4 .gbs
file into a scratch folder, so psi4 uses exactly the library's exponents and
coefficients).

Conventional four-centre integrals (scf_type pk), e_convergence 1e-11,
d_convergence 1e-9, no symmetry, geometries in bohr. For every case: the
total energy, the dipole moment (psi4's debye values converted back to
atomic units), the orbital energies (alpha; beta for UHF) and, for UHF,
<S^2> = ((Na - Nb)/2)^2 + (Na + Nb)/2 - sum_ij (Ca_i^T S Cb_j)^2 over the
occupied orbitals. ROHF orbital energies are psi4's: eigenvalues of the
average of the alpha and beta Fock matrices in the closed, open and
virtual blocks (psi4's effective Fock operator at convergence).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/hf_psi4_ref.py \
         > tests/scf/hf_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

DEBYE_PER_AU = psi4.constants.dipmom_au2debye  # psi4 1.3.2 keeps SCF DIPOLE in debye

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
HYDROXYL = [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]
OXYGEN = [(8, 0.0, 0.0, 0.0), (8, 0.1, -0.2, 2.27)]
AMMONIA = [(7, 0.0, 0.0, 0.2), (1, 1.77, 0.0, -0.5), (1, -0.9, 1.5, -0.45), (1, -0.85, -1.55, -0.5)]

# name, atoms, charge, multiplicity, reference
CASES = [
    ("WaterRhf", WATER, 0, 1, "rhf"),
    ("AmmoniaRhf", AMMONIA, 0, 1, "rhf"),
    ("HydroxylUhf", HYDROXYL, 0, 2, "uhf"),
    ("HydroxylRohf", HYDROXYL, 0, 2, "rohf"),
    ("OxygenUhf", OXYGEN, 0, 3, "uhf"),
    ("OxygenRohf", OXYGEN, 0, 3, "rohf"),
]


def geometry(charge, mult, atoms):
    text = f"{charge} {mult}\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in atoms:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def array(values):
    return ", ".join(f"{x:.10f}" for x in values)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-svp.gbs"), read_library("basis", "def2-svp"))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/hf_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Hartree-Fock/def2-svp, conventional (PK) integrals, e_convergence 1e-11.")
    for name, atoms, charge, mult, ref in CASES:
        psi4.core.clean()
        mol = geometry(charge, mult, atoms)
        psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": ref,
                          "e_convergence": 1e-11, "d_convergence": 1e-9, "maxiter": 300,
                          "guess": "gwh" if ref != "rhf" else "core"})
        energy, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
        dipole = [psi4.variable("SCF DIPOLE " + c) / DEBYE_PER_AU for c in "XYZ"]
        ea = wfn.epsilon_a().to_array()
        eb = wfn.epsilon_b().to_array()
        na, nb = wfn.nalpha(), wfn.nbeta()
        coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in atoms)
        print(f"// {name}: {ref.upper()}, charge {charge}, multiplicity {mult}, atoms (Z, bohr) {coords}")
        print(f"constexpr double k{name}Energy = {energy:.12f};")
        print(f"constexpr double k{name}Dipole[3] = {{{array(dipole)}}};  // au")
        print(f"constexpr double k{name}Ea[{len(ea)}] = {{{array(ea)}}};")
        if ref == "uhf":
            S = np.asarray(psi4.core.MintsHelper(wfn.basisset()).ao_overlap())
            Ca = wfn.Ca().to_array()[:, :na]
            Cb = wfn.Cb().to_array()[:, :nb]
            O = Ca.T @ S @ Cb
            s2 = (na - nb) ** 2 * 0.25 + (na + nb) * 0.5 - np.sum(O * O)
            print(f"constexpr double k{name}Eb[{len(eb)}] = {{{array(eb)}}};")
            print(f"constexpr double k{name}SpinSquared = {s2:.10f};")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes tests/scf/scf_psi4_ref.inc: PBE energies from psi4 (Debian's psi4
1.3.2) for the SCF tests, with the basis sets of the shipped library
data/basis.lib.

The orbital set def2-svp ($basis) and the fitting set the library gives for
it ($basis2, the def2 universal J-fitting set) are written as psi4 .gbs
files into a scratch folder, so psi4 uses exactly the library's exponents
and coefficients. For each molecule two energies:
  DF-J:         scf_type df with the library fitting set as DF_BASIS_SCF
                (for a pure functional psi4 fits the Coulomb term only,
                E_J = 1/2 b^T V^-1 b);
  conventional: scf_type pk (exact four-centre Coulomb), with its dipole
                moment (psi4's debye values converted back to atomic units).
The grid is fine (200 radial x 1202 angular points, unpruned, basis
tolerance 1e-14) so that its error stays far below the 5e-6 hartree the
tests allow. Geometries in bohr, without symmetry.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/scf_psi4_ref.py \
         > tests/scf/scf_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

DEBYE_PER_AU = psi4.constants.dipmom_au2debye  # psi4 1.3.2 keeps SCF DIPOLE in debye

# name, charge, multiplicity, atoms (Z, x, y, z) in bohr
MOLECULES = [
    ("Water", 0, 1, [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]),
    ("HydrogenFluoride", 0, 1, [(9, 0.0, 0.0, 0.0), (1, 0.1, 0.2, 1.73)]),
    ("Hydroxyl", 0, 2, [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]),
]


def geometry(charge, mult, atoms):
    text = f"{charge} {mult}\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in atoms:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-svp.gbs"), read_library("basis", "def2-svp"))
    write_gbs(os.path.join(work, "vdl-jfit.gbs"), read_library("basis2", "def2-svp"))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/scf_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// PBE/def2-svp with the library's fitting set; grid 200 x 1202 (unpruned).")
    for name, charge, mult, atoms in MOLECULES:
        results = {}
        for kind, scf_type in (("DFJ", "df"), ("Exact", "pk")):
            psi4.core.clean()
            mol = geometry(charge, mult, atoms)
            psi4.set_options({
                "basis": "vdl-svp", "df_basis_scf": "vdl-jfit", "scf_type": scf_type, "puream": True,
                "reference": "rks" if mult == 1 else "uks",
                "dft_radial_points": 200, "dft_spherical_points": 1202,
                "dft_basis_tolerance": 1e-14,
                "e_convergence": 1e-11, "d_convergence": 1e-9, "maxiter": 200,
            })
            results[kind] = psi4.energy("pbe", molecule=mol)
            results[kind + "Dipole"] = [psi4.variable("SCF DIPOLE " + c) / DEBYE_PER_AU for c in "XYZ"]
        coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in atoms)
        print(f"// {name}: charge {charge}, multiplicity {mult}, atoms (Z, bohr) {coords}")
        print(f"constexpr double k{name}PbeDfJ = {results['DFJ']:.12f};")
        print(f"constexpr double k{name}PbeExact = {results['Exact']:.12f};")
        for kind in ("DfJ", "Exact"):
            dip = ", ".join(f"{x:.10f}" for x in results[kind.replace("DfJ", "DFJ") + "Dipole"])
            print(f"constexpr double k{name}Pbe{kind}Dipole[3] = {{{dip}}};  // au")


if __name__ == "__main__":
    main()

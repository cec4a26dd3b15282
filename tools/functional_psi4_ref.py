#!/usr/bin/env python3
"""Writes tests/scf/functional_psi4_ref.inc: SCF energies of the functional
names of the dft group that psi4 (Debian's psi4 1.3.2 with libxc 5.2.3) can
form from libxc's functionals, for water and triplet CH2 in def2-svp of the
shipped library data/basis.lib (written as a psi4 .gbs file into a scratch
folder, as tools/hf_psi4_ref.py does).

Each name is given to psi4 as its sum of libxc functionals: S = LDA_X;
LSD = LDA_X + LDA_C_PW_MOD; VWN = LDA_X + LDA_C_VWN_RPA; VWN5 = LDA_X +
LDA_C_VWN; B = GGA_X_B88; BLYP = GGA_X_B88 + GGA_C_LYP; OLYP = GGA_X_OPTX +
GGA_C_LYP; PBE = GGA_X_PBE + GGA_C_PBE; MPBE = GGA_X_MPBE + GGA_C_PBE.

Conventional integrals (scf_type pk, exact Coulomb), a (99, 590) grid,
e_convergence 1e-10, d_convergence 1e-8, no symmetry, geometries in bohr;
restricted Kohn-Sham for water, unrestricted for CH2.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/functional_psi4_ref.py \\
         > tests/scf/functional_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.2217), (1, 0.0, 1.4309, -0.8867), (1, 0.1, -1.40, -0.90)]
METHYLENE = [(6, 0.0, 0.0, 0.0), (1, 0.0, 1.87, 1.05), (1, 0.05, -1.87, 1.10)]

FUNCTIONALS = {
    "S": ({"LDA_X": {}}, {}),
    "LSD": ({"LDA_X": {}}, {"LDA_C_PW_MOD": {}}),
    "VWN": ({"LDA_X": {}}, {"LDA_C_VWN_RPA": {}}),
    "VWN5": ({"LDA_X": {}}, {"LDA_C_VWN": {}}),
    "B": ({"GGA_X_B88": {}}, {}),
    "BLYP": ({"GGA_X_B88": {}}, {"GGA_C_LYP": {}}),
    "OLYP": ({"GGA_X_OPTX": {}}, {"GGA_C_LYP": {}}),
    "PBE": ({"GGA_X_PBE": {}}, {"GGA_C_PBE": {}}),
    "MPBE": ({"GGA_X_MPBE": {}}, {"GGA_C_PBE": {}}),
}

# molecule name, atoms, multiplicity, reference, names
CASES = [
    ("Water", WATER, 1, "rks", list(FUNCTIONALS)),
    ("Methylene", METHYLENE, 3, "uks", ["VWN5", "BLYP", "OLYP"]),
]


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 6, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/functional_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// def2-svp energies (hartree), exact Coulomb, (99, 590) grid; the functional")
    print("// names as sums of libxc functionals (listed in the script).")
    for molecule, atoms, mult, ref, names in CASES:
        text = f"0 {mult}\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
        text += "".join(f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n" for z, x, y, w in atoms)
        for name in names:
            psi4.core.clean()
            psi4.geometry(text)
            psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": ref,
                              "e_convergence": 1e-10, "d_convergence": 1e-8, "maxiter": 200,
                              "dft_radial_points": 99, "dft_spherical_points": 590,
                              "dft_basis_tolerance": 1e-14, "guess": "gwh" if ref == "uks" else "core"})
            x, c = FUNCTIONALS[name]
            energy = psi4.energy("scf", dft_functional={"name": "X" + name, "x_functionals": x,
                                                        "c_functionals": c})
            print(f"constexpr double k{molecule}{name.capitalize()} = {energy:.10f};")


if __name__ == "__main__":
    main()

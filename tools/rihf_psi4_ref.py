#!/usr/bin/env python3
"""Writes tests/rihf/rihf_psi4_ref.inc: density-fitted Hartree-Fock and
RI-MP2 reference energies from psi4 (Debian's psi4 1.3.2), with the
orbital set def2-svp and the fitting sets of the shipped libraries
data/basis-jk.lib (JK fit) and data/basis-ri.lib (RI fit), written as psi4
.gbs files into a scratch folder so that psi4 uses exactly the library's
exponents and coefficients.

psi4: scf_type df with the fitting set as df_basis_scf; for MP2 mp2_type df
with the same set as df_basis_mp2 (vendrel fits the SCF and MP2 with one
set, the library's $basis2), freeze_core true (one core orbital per oxygen
and neon, the program's default core), e_convergence 1e-11, d_convergence
1e-10, no symmetry, geometries in bohr.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/rihf_psi4_ref.py \\
         > tests/rihf/rihf_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
HYDROXYL = [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]
NEON = [(10, 0.0, 0.0, 0.0)]
# Molecules of the DIIS-driver checks (no other test uses them).
FORMALDEHYDE = [(6, 0.0, 0.0, -1.0), (8, 0.0, 0.0, 1.28), (1, 0.0, 1.77, -2.11), (1, 0.1, -1.77, -2.12)]
AMIDOGEN = [(7, 0.0, 0.0, 0.27), (1, 0.0, 1.51, -0.95), (1, 0.0, -1.51, -0.95)]
FLUORIDE = [(9, 0.0, 0.0, 0.0), (1, 0.0, 0.0, 1.73)]

# name, atoms, multiplicity, reference, fitting library, method
CASES = [
    ("WaterDfRhf", WATER, 1, "rhf", "jk", "scf"),
    ("HydroxylDfUhf", HYDROXYL, 2, "uhf", "jk", "scf"),
    ("HydroxylDfRohf", HYDROXYL, 2, "rohf", "jk", "scf"),
    ("WaterRiMp2", WATER, 1, "rhf", "ri", "mp2"),
    ("HydroxylRiMp2", HYDROXYL, 2, "uhf", "ri", "mp2"),
    ("NeonRiMp2", NEON, 1, "rhf", "ri", "mp2"),
    ("FormaldehydeDfRhf", FORMALDEHYDE, 1, "rhf", "jk", "scf"),
    ("AmidogenDfUhf", AMIDOGEN, 2, "uhf", "jk", "scf"),
    ("AmidogenDfRohf", AMIDOGEN, 2, "rohf", "jk", "scf"),
    ("FluorideRiMp2", FLUORIDE, 1, "rhf", "ri", "mp2"),
]


def light(elements):
    """The elements H to Kr (the names psi4's .gbs writer here knows)."""
    return {z: shells for z, shells in elements.items() if z <= len(SYMBOLS)}


def geometry(mult, atoms):
    text = f"0 {mult}\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in atoms:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-svp.gbs"), light(read_library("basis", "def2-svp")))
    write_gbs(os.path.join(work, "vdl-jk.gbs"), light(read_library("basis2", "def2-svp", "basis-jk.lib")))
    write_gbs(os.path.join(work, "vdl-ri.gbs"), light(read_library("basis2", "def2-svp", "basis-ri.lib")))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/rihf_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// def2-svp, density-fitted SCF (and DF-MP2, frozen core) with the library's fitting sets.")
    for name, atoms, mult, ref, fit, method in CASES:
        psi4.core.clean()
        mol = geometry(mult, atoms)
        psi4.set_options({"basis": "vdl-svp", "scf_type": "df", "df_basis_scf": "vdl-" + fit,
                          "df_basis_mp2": "vdl-" + fit, "mp2_type": "df", "freeze_core": True,
                          "puream": True, "reference": ref, "e_convergence": 1e-11,
                          "d_convergence": 1e-10, "maxiter": 300,
                          "guess": "gwh" if ref != "rhf" else "core"})
        energy = psi4.energy(method, molecule=mol)
        print(f"constexpr double k{name}Energy = {energy:.12f};")
        if method == "mp2":
            print(f"constexpr double k{name}Scf = {psi4.variable('SCF TOTAL ENERGY'):.12f};")
            print(f"constexpr double k{name}Correlation = {psi4.variable('MP2 CORRELATION ENERGY'):.12f};")


if __name__ == "__main__":
    main()

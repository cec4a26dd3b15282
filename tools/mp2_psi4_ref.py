#!/usr/bin/env python3
"""Writes tests/correlation/transform/mp2_psi4_ref.inc: conventional MP2
correlation energies (all electrons correlated) from psi4 (Debian's psi4
1.3.2) with def2-svp of the shipped library data/basis.lib (written as a
psi4 .gbs file, as tools/hf_psi4_ref.py does), for a closed-shell RHF and an
open-shell UHF reference, with the same- and opposite-spin parts; and the
density-fitted MP2 correlation energy of the RHF case (conventional
reference, mp2_type df with the library's RI-fitting set of
data/basis-ri.lib as df_basis_mp2, all electrons correlated).

Conventional integrals (scf_type pk, mp2_type conv), e_convergence 1e-11,
d_convergence 1e-10, no symmetry, geometries in bohr.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/mp2_psi4_ref.py \
         > tests/correlation/transform/mp2_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
HYDROXYL = [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]

CASES = [
    ("WaterRhf", WATER, 0, 1, "rhf"),
    ("HydroxylUhf", HYDROXYL, 0, 2, "uhf"),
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
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    ri = read_library("basis2", "def2-svp", "basis-ri.lib")
    write_gbs(os.path.join(work, "vdl-ri.gbs"), {z: ri[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/mp2_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// MP2/def2-svp, all electrons correlated, conventional integrals; energies in hartree.")
    for name, atoms, charge, mult, ref in CASES:
        psi4.core.clean()
        mol = geometry(charge, mult, atoms)
        psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "mp2_type": "conv", "puream": True,
                          "reference": ref, "freeze_core": False, "e_convergence": 1e-11,
                          "d_convergence": 1e-10, "maxiter": 300,
                          "guess": "gwh" if ref != "rhf" else "core"})
        psi4.energy("mp2", molecule=mol)
        escf = psi4.variable("SCF TOTAL ENERGY")
        ec = psi4.variable("MP2 CORRELATION ENERGY")
        ss = psi4.variable("MP2 SAME-SPIN CORRELATION ENERGY")
        os_ = psi4.variable("MP2 OPPOSITE-SPIN CORRELATION ENERGY")
        coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in atoms)
        print(f"// {name}: {ref.upper()}, charge {charge}, multiplicity {mult}, atoms (Z, bohr) {coords}")
        print(f"constexpr double k{name}Scf = {escf:.12f};")
        print(f"constexpr double k{name}Mp2 = {ec:.12f};")
        print(f"constexpr double k{name}SameSpin = {ss:.12f};")
        print(f"constexpr double k{name}OppositeSpin = {os_:.12f};")
        if ref == "rhf":
            psi4.set_options({"mp2_type": "df", "df_basis_mp2": "vdl-ri"})
            psi4.energy("mp2", molecule=mol)
            print(f"constexpr double k{name}DfMp2 = {psi4.variable('MP2 CORRELATION ENERGY'):.12f};")


if __name__ == "__main__":
    main()

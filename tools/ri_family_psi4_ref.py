#!/usr/bin/env python3
"""Writes tests/correlation/families/ri_family_psi4_ref.inc: the DF-MP2
energy of water in def2-svp from psi4 (Debian's psi4 1.3.2), split into its
opposite- and same-spin parts, with the Coulomb-and-exchange fitting set of
data/basis-jk.lib for both the SCF and the MP2 part (vendrel fits both with
the library's one $basis2), frozen core (oxygen 1s, the program's default).
The sets are written as psi4 .gbs files as tools/rihf_psi4_ref.py does.
Geometry in bohr, no symmetry, no reorientation.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ri_family_psi4_ref.py \\
         > tests/correlation/families/ri_family_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = "0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\nO 0.0 0.0 0.0\nH 0.0 1.43 -1.1\nH 0.1 -1.43 -1.0\n"


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    light = lambda e: {z: s for z, s in e.items() if z <= len(SYMBOLS)}  # noqa: E731
    write_gbs(os.path.join(work, "vdl-svp.gbs"), light(read_library("basis", "def2-svp", "basis-jk.lib")))
    write_gbs(os.path.join(work, "vdl-jk.gbs"), light(read_library("basis2", "def2-svp", "basis-jk.lib")))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    psi4.set_options({"basis": "vdl-svp", "scf_type": "df", "df_basis_scf": "vdl-jk", "df_basis_mp2": "vdl-jk",
                      "mp2_type": "df", "freeze_core": True, "puream": True, "e_convergence": 1e-12,
                      "d_convergence": 1e-11})
    mol = psi4.geometry(WATER)
    psi4.energy("mp2", molecule=mol)
    os_ = psi4.variable("MP2 OPPOSITE-SPIN CORRELATION ENERGY")
    ss = psi4.variable("MP2 SAME-SPIN CORRELATION ENERGY")
    corr = psi4.variable("MP2 CORRELATION ENERGY")
    scf = psi4.variable("SCF TOTAL ENERGY")
    print("// Written by tools/ri_family_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water def2-svp, DF-SCF and DF-MP2 with the library's JK-fitting set, frozen core.")
    print(f"constexpr double kJkWaterScf = {scf:.12f};")
    print(f"constexpr double kJkWaterMp2OppositeSpin = {os_:.14f};")
    print(f"constexpr double kJkWaterMp2SameSpin = {ss:.14f};  // both spins")
    print(f"constexpr double kJkWaterMp2 = {corr:.14f};")


if __name__ == "__main__":
    main()

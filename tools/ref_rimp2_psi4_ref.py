#!/usr/bin/env python3
"""Writes tests/correlation/reference/ref_rimp2_psi4_ref.inc: the energies of
the in-memory reference path's fitted SCF and RI-MP2 for water in def2-svp,
from psi4 (Debian's psi4 1.3.2): scf_type df and mp2_type df, both with the
RI-fitting set of data/basis-ri.lib (the path fits SCF and MP2 with one
set), every electron correlated (the path freezes no core in RI-MP2),
written as psi4 .gbs files as tools/rihf_psi4_ref.py does; and the
fitted UHF energy of the water cation (doublet) at the same geometry, for
the open-shell fitted SCF of the path.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ref_rimp2_psi4_ref.py \\
         > tests/correlation/reference/ref_rimp2_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    light = lambda e: {z: s for z, s in e.items() if z <= len(SYMBOLS)}  # noqa: E731
    write_gbs(os.path.join(work, "vdl-svp.gbs"), light(read_library("basis", "def2-svp")))
    write_gbs(os.path.join(work, "vdl-ri.gbs"), light(read_library("basis2", "def2-svp", "basis-ri.lib")))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = psi4.geometry("0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
                        "O 0.0 0.0 0.0\nH 0.0 1.43 -1.1\nH 0.1 -1.43 -1.0\n")
    psi4.set_options({"basis": "vdl-svp", "scf_type": "df", "df_basis_scf": "vdl-ri", "df_basis_mp2": "vdl-ri",
                      "mp2_type": "df", "freeze_core": False, "puream": True, "e_convergence": 1e-11,
                      "d_convergence": 1e-10})
    psi4.energy("mp2", molecule=mol)
    print("// Written by tools/ref_rimp2_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water def2-svp, DF-SCF and DF-MP2 with the library's RI set, all electrons correlated.")
    print(f"constexpr double kRefWaterRiScf = {psi4.variable('SCF TOTAL ENERGY'):.12f};")
    print(f"constexpr double kRefWaterRiMp2 = {psi4.variable('MP2 CORRELATION ENERGY'):.12f};")
    psi4.core.clean()
    cation = psi4.geometry("1 2\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
                           "O 0.0 0.0 0.0\nH 0.0 1.43 -1.1\nH 0.1 -1.43 -1.0\n")
    psi4.set_options({"reference": "uhf"})
    uhf = psi4.energy("scf", molecule=cation)
    print("// The water cation (doublet), DF-UHF with the same sets.")
    print(f"constexpr double kRefWaterCationRiUhf = {uhf:.12f};")


if __name__ == "__main__":
    main()

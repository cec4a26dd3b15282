#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/mp2/rimp2df_psi4_ref.inc: density-fitted
SCF and density-fitted MP2 energies from psi4 (Debian's psi4 1.3.2) for the
fitted MP2 drivers: water (RHF) and hydroxyl (UHF) in def2-svp of
data/basis.lib, with the RI-fitting set of data/basis-ri.lib for both the
SCF and the MP2 part (vendrel fits both with the library's one $basis2),
all electrons correlated, written as psi4 .gbs files as
tools/rihf_psi4_ref.py does. Geometries in bohr, no symmetry, no
reorientation; e_convergence 1e-11, d_convergence 1e-10.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/rimp2df_psi4_ref.py \\
         > tests/correlation/dispatch/mp2/rimp2df_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

CASES = [
    ("WaterRhf", "0 1\nO 0.0 0.0 0.0\nH 0.0 1.43 -1.1\nH 0.1 -1.43 -1.0\n", "rhf"),
    ("HydroxylUhf", "0 2\nO 0.0 0.0 0.0\nH 0.2 0.1 1.83\n", "uhf"),
]


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    light = lambda e: {z: s for z, s in e.items() if z <= len(SYMBOLS)}  # noqa: E731
    write_gbs(os.path.join(work, "vdl-svp.gbs"), light(read_library("basis", "def2-svp")))
    write_gbs(os.path.join(work, "vdl-ri.gbs"), light(read_library("basis2", "def2-svp", "basis-ri.lib")))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/rimp2df_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// def2-svp, DF-SCF and DF-MP2 with the library's RI set for both, all electrons correlated.")
    for name, geometry, ref in CASES:
        psi4.core.clean()
        mol = psi4.geometry(geometry + "units bohr\nno_reorient\nno_com\nsymmetry c1\n")
        psi4.set_options({"basis": "vdl-svp", "scf_type": "df", "df_basis_scf": "vdl-ri",
                          "df_basis_mp2": "vdl-ri", "mp2_type": "df", "reference": ref, "freeze_core": False,
                          "puream": True, "e_convergence": 1e-11, "d_convergence": 1e-10, "maxiter": 300})
        psi4.energy("mp2", molecule=mol)
        print(f"constexpr double k{name}RiScf = {psi4.variable('SCF TOTAL ENERGY'):.12f};")
        print(f"constexpr double k{name}RiMp2 = {psi4.variable('MP2 CORRELATION ENERGY'):.12f};")


if __name__ == "__main__":
    main()

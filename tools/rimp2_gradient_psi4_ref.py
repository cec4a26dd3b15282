#!/usr/bin/env python3
"""Writes tests/rihf/rimp2_gradient_psi4_ref.inc: the DF-MP2 gradient and
the orbital-relaxed DF-MP2 dipole of water in def2-svp from psi4 (Debian's
psi4 1.3.2), with the fitting set of data/basis-ri.lib for both the SCF and
the MP2 part (vendrel fits both with the library's one $basis2), frozen
core (one core orbital on oxygen, the program's default), written as psi4
.gbs files as tools/rihf_psi4_ref.py does. Geometry in bohr, no symmetry,
no reorientation. The dipole is psi4's relaxed MP2 dipole (a.u., nuclear
part included) from properties('mp2').

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/rimp2_gradient_psi4_ref.py \\
         > tests/rihf/rimp2_gradient_psi4_ref.inc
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
    write_gbs(os.path.join(work, "vdl-svp.gbs"), light(read_library("basis", "def2-svp")))
    write_gbs(os.path.join(work, "vdl-ri.gbs"), light(read_library("basis2", "def2-svp", "basis-ri.lib")))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    options = {"basis": "vdl-svp", "scf_type": "df", "df_basis_scf": "vdl-ri", "df_basis_mp2": "vdl-ri",
               "mp2_type": "df", "freeze_core": True, "puream": True, "e_convergence": 1e-12,
               "d_convergence": 1e-11}
    psi4.set_options(options)
    mol = psi4.geometry(WATER)
    grad = psi4.gradient("mp2", molecule=mol)
    energy = psi4.variable("CURRENT ENERGY")
    print("// Written by tools/rimp2_gradient_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water def2-svp, DF-SCF and DF-MP2 with the library's RI set, frozen core.")
    print(f"constexpr double kWaterRiMp2GradEnergy = {energy:.12f};")
    g = grad.np.flatten()
    print("constexpr double kWaterRiMp2Gradient[9] = {" + ", ".join(f"{x:.12f}" for x in g) + "};")
    psi4.core.clean()
    psi4.set_options(options)
    mol = psi4.geometry(WATER)
    psi4.properties("mp2", properties=["dipole"], molecule=mol)
    dip = [psi4.variable("MP2 DIPOLE " + c) for c in "XYZ"]
    # psi4 reports the dipole in debye; back to atomic units.
    au = [d / psi4.constants.dipmom_au2debye for d in dip]
    print("constexpr double kWaterRiMp2Dipole[3] = {" + ", ".join(f"{x:.12f}" for x in au) + "};")


if __name__ == "__main__":
    main()

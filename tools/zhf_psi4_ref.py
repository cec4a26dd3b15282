#!/usr/bin/env python3
"""Writes tests/correlation/reference/twocomponent/zhf_psi4_ref.inc: the
conventional RHF energy and the frozen-core MP2 correlation energy (oxygen 1s
frozen) of water in def2-svp from psi4 (Debian's psi4 1.3.2), basis written
from data/basis.lib as tools/fit_psi4_ref.py does, at the geometry of
tools/ref_rimp2_psi4_ref.py. The two-component code on spin-free spinor
matrices built from real integrals must reproduce both.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/zhf_psi4_ref.py \\
         > tests/correlation/reference/twocomponent/zhf_psi4_ref.inc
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
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = psi4.geometry("0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
                        "O 0.0 0.0 0.0\nH 0.0 1.43 -1.1\nH 0.1 -1.43 -1.0\n")
    psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "mp2_type": "conv", "freeze_core": True,
                      "puream": True, "e_convergence": 1e-12, "d_convergence": 1e-11})
    psi4.energy("mp2", molecule=mol)
    print("// Written by tools/zhf_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water def2-svp, conventional RHF and MP2 with the oxygen 1s frozen.")
    print(f"constexpr double kZhfWaterScf = {psi4.variable('SCF TOTAL ENERGY'):.12f};")
    print(f"constexpr double kZhfWaterFcMp2 = {psi4.variable('MP2 CORRELATION ENERGY'):.12f};")


if __name__ == "__main__":
    main()

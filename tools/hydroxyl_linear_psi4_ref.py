#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/hydroxyl_linear_psi4_ref.inc: psi4's
analytic UHF-CCSD gradient (ccenergy, cclambda, ccdensity; all electrons) of
the hydroxyl radical on the z axis (X 2-Pi, def2-svp of the shipped
library, conventional integrals) at two bond lengths. The x and y
components of a linear molecule's gradient vanish; the z components are
psi4's.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/hydroxyl_linear_psi4_ref.py \\
         > tests/correlation/dispatch/hydroxyl_linear_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from amplitude_psi4_ref import setup  # noqa: E402
from fit_psi4_ref import read_library, write_gbs  # noqa: E402

BONDS = (("Equilibrium", 1.85), ("Stretched", 2.4))


def main():
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/hydroxyl_linear_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Hydroxyl on the z axis, O at the origin, H at (0, 0, R) bohr; UHF-CCSD, def2-svp, all electrons.")
    for name, r in BONDS:
        mol = setup(False, {"guess": "gwh"}, [(8, 0.0, 0.0, 0.0), (1, 0.0, 0.0, r)], 2, "uhf")
        g = psi4.gradient("ccsd", molecule=mol).to_array().ravel()
        print(f"// E = {psi4.variable('CURRENT ENERGY'):.12f}")
        print(f"constexpr double kLinearHydroxyl{name}Bond = {r};")
        print(f"constexpr double kLinearHydroxyl{name}Energy = {psi4.variable('CURRENT ENERGY'):.12f};")
        print(f"constexpr double kLinearHydroxyl{name}GradientZ = {g[5]:.12f};  // H; O has the opposite")
        print(f"// psi4's x and y components: {g[0]:.3e} {g[1]:.3e} {g[3]:.3e} {g[4]:.3e}")


if __name__ == "__main__":
    main()

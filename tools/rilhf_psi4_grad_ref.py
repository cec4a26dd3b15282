#!/usr/bin/env python3
"""Writes tests/rihf/rilhf_psi4_grad_ref.inc: psi4's (Debian's psi4 1.3.2)
density-fitted RHF gradient of water, orbital set def2-svp and the JK
fitting set of data/basis-jk.lib, both written as psi4 .gbs files from the
library so that psi4 uses exactly its exponents and coefficients.

psi4: scf_type df with the fitting set as df_basis_scf, e_convergence 1e-11,
d_convergence 1e-10, no symmetry, geometry in bohr (the water of
tests/rihf/rihf_psi4_ref.inc).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/rilhf_psi4_grad_ref.py \\
         > tests/rihf/rilhf_psi4_grad_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]


def light(elements):
    return {z: shells for z, shells in elements.items() if z <= len(SYMBOLS)}


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-svp.gbs"), light(read_library("basis", "def2-svp")))
    write_gbs(os.path.join(work, "vdl-jk.gbs"), light(read_library("basis2", "def2-svp", "basis-jk.lib")))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    text = "0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in WATER:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    mol = psi4.geometry(text)
    psi4.set_options({"basis": "vdl-svp", "scf_type": "df", "df_basis_scf": "vdl-jk", "puream": True,
                      "reference": "rhf", "e_convergence": 1e-11, "d_convergence": 1e-10, "maxiter": 300,
                      "guess": "core"})
    grad = psi4.gradient("scf", molecule=mol).np.ravel()
    print("// Written by tools/rilhf_psi4_grad_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// def2-svp, density-fitted RHF gradient of water (hartree/bohr) with the library's JK fitting set.")
    print("constexpr double kWaterDfRhfGradient[9] = {" + ", ".join(f"{g:.12f}" for g in grad) + "};")


if __name__ == "__main__":
    main()

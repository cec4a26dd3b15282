#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/mp2/mp2_gradient_psi4_ref.inc: the
analytic gradients of conventional MP2 (every electron correlated) from
psi4 (Debian's psi4 1.3.2), for water on an RHF and hydroxyl on a UHF
reference, def2-svp of data/basis.lib written as a psi4 .gbs file as
tools/mp2_psi4_ref.py does. scf_type pk, mp2_type conv, no symmetry,
geometries in bohr, gradients in hartree/bohr, atom-major.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/mp2_gradient_psi4_ref.py \\
         > tests/correlation/dispatch/mp2/mp2_gradient_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402

CASES = [
    ("WaterRhf", "0 1\nO 0.0 0.0 0.0\nH 0.0 1.43 -1.1\nH 0.1 -1.43 -1.0\n", "rhf"),
    ("HydroxylUhf", "0 2\nO 0.0 0.0 0.0\nH 0.2 0.1 1.83\n", "uhf"),
]


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/mp2_gradient_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Conventional MP2/def2-svp analytic gradients, all electrons correlated (hartree/bohr).")
    for name, geometry, ref in CASES:
        psi4.core.clean()
        mol = psi4.geometry(geometry + "units bohr\nno_reorient\nno_com\nsymmetry c1\n")
        psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "mp2_type": "conv", "reference": ref,
                          "freeze_core": False, "puream": True, "e_convergence": 1e-12, "d_convergence": 1e-11,
                          "r_convergence": 1e-11, "maxiter": 300, "guess": "gwh" if ref != "rhf" else "core"})
        grad = psi4.gradient("mp2", molecule=mol)
        g = grad.np.flatten()
        print(f"constexpr double k{name}Mp2Energy = {psi4.variable('CURRENT ENERGY'):.12f};")
        print(f"constexpr double k{name}Mp2Gradient[{len(g)}] = {{" + ", ".join(f"{x:.12f}" for x in g) + "};")


if __name__ == "__main__":
    main()

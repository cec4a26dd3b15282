#!/usr/bin/env python3
"""Writes tests/scf/dft_gradient_psi4_ref.inc: analytic PBE nuclear gradients
from psi4 (Debian's psi4 1.3.2) with the basis set def2-svp of the shipped
library data/basis.lib (written as a psi4 .gbs file into a scratch folder, as
tools/hf_psi4_ref.py does).

Conventional integrals (scf_type pk, exact Coulomb), a (99, 590) grid,
e_convergence 1e-10, d_convergence 1e-9, no symmetry, geometries in bohr;
gradients in hartree/bohr, atom by atom (x, y, z). psi4's gradient leaves out
the derivatives of the grid weights, so it and a gradient of the moving grid
agree to about 1e-5.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/dft_gradient_psi4_ref.py \\
         > tests/scf/dft_gradient_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.05, 0.0, 0.2217), (1, 0.0, 1.4309, -0.8867), (1, 0.1, -1.40, -0.90)]
IMIDOGEN = [(7, 0.0, 0.0, 0.0), (1, 0.3, -0.2, 1.95)]

# name, atoms, charge, multiplicity, reference
CASES = [
    ("WaterRks", WATER, 0, 1, "rks"),
    ("ImidogenUks", IMIDOGEN, 0, 3, "uks"),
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
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 7, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/dft_gradient_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// PBE/def2-svp analytic gradients (hartree/bohr), exact Coulomb, (99, 590) grid,")
    print("// grid-weight derivatives left out.")
    for name, atoms, charge, mult, ref in CASES:
        psi4.core.clean()
        mol = geometry(charge, mult, atoms)
        psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": ref,
                          "e_convergence": 1e-10, "d_convergence": 1e-9, "maxiter": 300,
                          "dft_radial_points": 99, "dft_spherical_points": 590,
                          "guess": "gwh" if ref != "rks" else "core"})
        grad, wfn = psi4.gradient("pbe", molecule=mol, return_wfn=True)
        g = grad.to_array().reshape(-1)
        coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in atoms)
        print(f"// {name}: {ref.upper()}, charge {charge}, multiplicity {mult}, atoms (Z, bohr) {coords}")
        print(f"constexpr double k{name}Energy = {wfn.energy():.12f};")
        print(f"constexpr double k{name}Gradient[{len(g)}] = {{" + ", ".join(f"{x:.10f}" for x in g) + "};")


if __name__ == "__main__":
    main()

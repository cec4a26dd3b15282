#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/hf_gradient_psi4_ref.inc: analytic
Hartree-Fock nuclear gradients from psi4 (Debian's psi4 1.3.2) with the
basis set def2-svp of the shipped library data/basis.lib (written as a psi4
.gbs file into a scratch folder, as tools/hf_psi4_ref.py does).

Conventional integrals (scf_type pk), e_convergence 1e-11, d_convergence
1e-10, no symmetry, geometries in bohr; gradients in hartree/bohr, atom by
atom (x, y, z).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/hf_gradient_psi4_ref.py \
         > tests/correlation/dispatch/hf_gradient_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
HYDROXYL = [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]

# name, atoms, charge, multiplicity, reference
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
    # Only the elements of the cases (the library reaches past the symbol table).
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/hf_gradient_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Hartree-Fock/def2-svp analytic gradients (hartree/bohr), conventional (PK) integrals.")
    for name, atoms, charge, mult, ref in CASES:
        psi4.core.clean()
        mol = geometry(charge, mult, atoms)
        psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": ref,
                          "e_convergence": 1e-11, "d_convergence": 1e-10, "maxiter": 300,
                          "guess": "gwh" if ref != "rhf" else "core"})
        grad, wfn = psi4.gradient("scf", molecule=mol, return_wfn=True)
        g = grad.to_array().reshape(-1)
        coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in atoms)
        print(f"// {name}: {ref.upper()}, charge {charge}, multiplicity {mult}, atoms (Z, bohr) {coords}")
        print(f"constexpr double k{name}Energy = {wfn.energy():.12f};")
        print(f"constexpr double k{name}Gradient[{len(g)}] = {{" + ", ".join(f"{x:.10f}" for x in g) + "};")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes tests/correlation/families/family_drivers_psi4_ref.inc: correlation
energies from psi4 (Debian's psi4 1.3.2) for the whole-run tests of the
family drivers, with the basis sets sto-3g and def2-svp of the shipped library
data/basis.lib (written as a psi4 .gbs file into a scratch folder, so psi4
uses exactly the library's exponents and coefficients; spherical functions).

Conventional integrals (scf_type pk, mp_type and mp2_type conv), frozen core
(the 1s orbital of oxygen), e_convergence 1e-12, d_convergence 1e-10,
r_convergence 1e-10, no symmetry, geometries in bohr.
- water in def2-svp, RHF: MP2, MP4(SDQ), CISD (fnocc), CCSD and CC2
  (ccenergy); in sto-3g: MP2, MP3 (occ) and MP4 (detci);
- the OH radical in def2-svp, UHF: MP2 (occ) and CCSD (ccenergy).
Each value is the correlation energy (total minus SCF).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/family_drivers_psi4_ref.py \
         > tests/correlation/families/family_drivers_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
HYDROXYL = [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]

# basis, name, atoms, multiplicity, reference, psi4 method, module, psi4 variable
CASES = [
    ("def2-svp", "SvpWaterMp2", WATER, 1, "rhf", "mp2", "fnocc", "MP2 CORRELATION ENERGY"),
    ("def2-svp", "SvpWaterMp4sdq", WATER, 1, "rhf", "mp4(sdq)", "fnocc", "MP4(SDQ) CORRELATION ENERGY"),
    ("def2-svp", "SvpWaterCisd", WATER, 1, "rhf", "cisd", "fnocc", "CISD CORRELATION ENERGY"),
    ("def2-svp", "SvpWaterCcsd", WATER, 1, "rhf", "ccsd", "ccenergy", "CCSD CORRELATION ENERGY"),
    ("def2-svp", "SvpWaterCc2", WATER, 1, "rhf", "cc2", "ccenergy", "CC2 CORRELATION ENERGY"),
    ("def2-svp", "SvpHydroxylMp2", HYDROXYL, 2, "uhf", "mp2", "occ", "MP2 CORRELATION ENERGY"),
    ("def2-svp", "SvpHydroxylCcsd", HYDROXYL, 2, "uhf", "ccsd", "ccenergy", "CCSD CORRELATION ENERGY"),
    # sto-3g: the closed-shell runs of these methods check their densities by
    # finite differences, which stays quick only in a minimal basis.
    ("sto-3g", "StoWaterMp2", WATER, 1, "rhf", "mp2", "occ", "MP2 CORRELATION ENERGY"),
    ("sto-3g", "StoWaterMp3", WATER, 1, "rhf", "mp3", "occ", "MP3 CORRELATION ENERGY"),
    ("sto-3g", "StoWaterMp4", WATER, 1, "rhf", "mp4", "detci", "MP4 CORRELATION ENERGY"),
]


def geometry(mult, atoms):
    text = f"0 {mult}\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in atoms:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    for name in ("sto-3g", "def2-svp"):
        lib = read_library("basis", name)
        write_gbs(os.path.join(work, "vdl-" + name + ".gbs"), {z: lib[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/family_drivers_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Conventional integrals, frozen oxygen 1s; correlation energies.")
    for basis, name, atoms, mult, ref, method, module, var in CASES:
        psi4.core.clean()
        psi4.core.clean_options()
        mol = geometry(mult, atoms)
        psi4.set_options({"basis": "vdl-" + basis, "scf_type": "pk", "puream": True, "reference": ref,
                          "e_convergence": 1e-12, "d_convergence": 1e-10, "r_convergence": 1e-10,
                          "mp_type": "conv", "mp2_type": "conv", "freeze_core": True, "maxiter": 300,
                          "nat_orbs": False, "qc_module": module,
                          "guess": "gwh" if ref != "rhf" else "core"})
        psi4.energy(method, molecule=mol)
        print(f"constexpr double k{name} = {psi4.variable(var):.14f};  // {method} ({module}), {ref.upper()}, {basis}")


if __name__ == "__main__":
    main()

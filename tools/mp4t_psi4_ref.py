#!/usr/bin/env python3
"""Writes tests/correlation/contract/mp4t_psi4_ref.inc: the triples part of
the fourth-order Moller-Plesset energy from psi4 (Debian's psi4 1.3.2, its
MP4 module) for the closed-shell water of tools/mp2_psi4_ref.py, with def2-svp
of the shipped library data/basis.lib, all electrons correlated and with the
oxygen 1s orbital frozen. The triples part is MP4(SDTQ) - MP4(SDQ).

Conventional integrals (scf_type pk), e_convergence 1e-11, d_convergence
1e-10, r_convergence 1e-10, no symmetry, geometry in bohr.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/mp4t_psi4_ref.py \
         > tests/correlation/contract/mp4t_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import WATER, geometry  # noqa: E402


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/mp4t_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water (atoms of tools/mp2_psi4_ref.py) RHF/def2-svp: SCF energy and the MP4 triples energy")
    print("// MP4(SDTQ) - MP4(SDQ), all electrons and with one frozen core orbital; hartree.")
    for name, frozen in (("All", False), ("FrozenCore", True)):
        psi4.core.clean()
        mol = geometry(0, 1, WATER)
        psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": "rhf",
                          "freeze_core": frozen, "e_convergence": 1e-11, "d_convergence": 1e-10,
                          "r_convergence": 1e-10, "maxiter": 300, "guess": "core"})
        psi4.energy("mp4", molecule=mol)
        sdtq = psi4.variable("MP4(SDTQ) TOTAL ENERGY")
        sdq = psi4.variable("MP4(SDQ) TOTAL ENERGY")
        if name == "All":
            print(f"constexpr double kWaterScf = {psi4.variable('SCF TOTAL ENERGY'):.12f};")
        print(f"constexpr double kWaterMp4Triples{name} = {sdtq - sdq:.14f};")


if __name__ == "__main__":
    main()

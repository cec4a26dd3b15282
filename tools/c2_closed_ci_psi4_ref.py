#!/usr/bin/env python3
"""Prints the reference numbers of tests/correlation/solvers/closed_doubles_c2_test.sh:
psi4 (Debian's psi4 1.3.2) CID (detci with the singles left out of the CISD
space, ex_allow 0 1) and CISD (fnocc) correlation energies of C2 in the
sto-3g set of data/basis.lib (written as a psi4 .gbs file), RHF, frozen
carbon 1s, conventional integrals, geometry in bohr: C (0, 0, 0),
C (0, 0.03, 2.35).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/c2_closed_ci_psi4_ref.py
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    lib = read_library("basis", "sto-3g")
    write_gbs(os.path.join(work, "vdl-sto-3g.gbs"), {6: lib[6]})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = psi4.geometry("0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\nC 0.0 0.0 0.0\nC 0.0 0.03 2.35\n")
    base = {"basis": "vdl-sto-3g", "scf_type": "pk", "puream": True, "reference": "rhf", "guess": "sad",
            "e_convergence": 1e-12, "d_convergence": 1e-10, "r_convergence": 1e-10, "freeze_core": True}
    psi4.set_options(dict(base, qc_module="fnocc"))
    e = psi4.energy("cisd", molecule=mol)
    print("CISD correlation energy %.12f" % (e - psi4.variable("SCF TOTAL ENERGY")))
    psi4.core.clean_options()
    psi4.set_options(dict(base, ex_level=2, ex_allow=[0, 1]))
    e = psi4.energy("detci", molecule=mol)
    print("CID correlation energy %.12f" % (e - psi4.variable("SCF TOTAL ENERGY")))


if __name__ == "__main__":
    main()

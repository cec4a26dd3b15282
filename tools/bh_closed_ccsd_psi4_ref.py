#!/usr/bin/env python3
"""Prints the reference numbers of tests/correlation/solvers/ccsd_closed_bh_test.sh
and tests/correlation/families/unrestricted_cis_states_test.sh: psi4 (Debian's
psi4 1.3.2) CCSD correlation energy, the first EOM-CCSD excitation energy (a
1Pi state) and the CISD (fnocc) correlation energy of BH in the sto-3g set of data/basis.lib
(written as a psi4 .gbs file), RHF, frozen boron 1s, conventional integrals,
geometry in bohr: B (0, 0, 0), H (0, 0.05, 2.33).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/bh_closed_ccsd_psi4_ref.py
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
    write_gbs(os.path.join(work, "vdl-sto-3g.gbs"), {z: lib[z] for z in (1, 5)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = psi4.geometry("0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\nB 0.0 0.0 0.0\nH 0.0 0.05 2.33\n")
    psi4.set_options({"basis": "vdl-sto-3g", "scf_type": "pk", "puream": True, "reference": "rhf",
                      "e_convergence": 1e-12, "d_convergence": 1e-10, "r_convergence": 1e-10,
                      "freeze_core": True, "guess": "sad", "roots_per_irrep": [2]})
    psi4.energy("ccsd", molecule=mol)
    print("CCSD correlation energy %.12f" % psi4.variable("CCSD CORRELATION ENERGY"))
    psi4.energy("eom-ccsd", molecule=mol)
    text = open(os.path.join(work, "psi4.out")).read().split("Final Energetic Summary")[-1]
    line = [x for x in text.split("\n") if x.startswith("EOM State 1")][0]
    print("EOM-CCSD first excitation energy %s" % line.split()[5])
    psi4.set_options({"qc_module": "fnocc"})
    e = psi4.energy("cisd", molecule=mol)
    print("CISD correlation energy %.12f" % (e - psi4.variable("SCF TOTAL ENERGY")))


if __name__ == "__main__":
    main()

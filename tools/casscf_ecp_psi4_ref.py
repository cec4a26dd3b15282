#!/usr/bin/env python3
"""Prints the CAS-SCF(2,2) energy of HI in def2-SVP with iodine's def2
effective core potential (psi4's def2-svp.gbs, the source of the shipped
library), all 12 doubly occupied valence orbitals inactive: the reference
of tests/driver/mcscf_ecp_core_test.sh. Molecule in bohr, no symmetry.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/casscf_ecp_psi4_ref.py
"""
import os
import tempfile

import psi4

os.chdir(tempfile.mkdtemp())  # psi4 leaves scratch files in the working directory
psi4.set_memory("2 GB")
psi4.core.set_output_file("cas.out", False)
psi4.geometry("units bohr\nno_com\nno_reorient\nsymmetry c1\n0 1\n"
              "H 0.10 0.20 -0.30\nI 0.20 -0.10 2.80\n")
psi4.set_options({"basis": "def2-svp", "scf_type": "pk", "puream": True, "e_convergence": 1e-11,
                  "d_convergence": 1e-9, "mcscf_type": "conv", "restricted_docc": [12], "active": [2],
                  "mcscf_e_convergence": 1e-11, "mcscf_r_convergence": 1e-8})
print("HI CAS-SCF(2,2) %.10f" % psi4.energy("casscf"))

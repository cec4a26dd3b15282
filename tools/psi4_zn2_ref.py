#!/usr/bin/env python3
"""RHF/def2-SVP of Zn2+ with psi4 (Debian's psi4 1.3.2), the reference of
tests/scf/start_configuration_test.sh: -1776.6812594091.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_zn2_ref.py
"""
import psi4

psi4.core.set_output_file("psi4_zn2.log", False)
psi4.set_memory("2 GB")
psi4.geometry("2 1\nZn 0 0 0\nsymmetry c1")
psi4.set_options({"basis": "def2-svp", "scf_type": "pk", "puream": True,
                  "e_convergence": 1e-10, "d_convergence": 1e-8})
print("%.10f" % psi4.energy("scf"))

#!/usr/bin/env python3
"""UKS PBE/def2-SVP of the copper atom (doublet, 3d10 4s1) with psi4
(Debian's psi4 1.3.2) on a fine grid, the reference of
tests/scf/excited_configuration_advice_test.sh: -1639.9748531368.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_cu_uks_ref.py
"""
import psi4

psi4.core.set_output_file("psi4_cu_uks.log", False)
psi4.set_memory("2 GB")
psi4.geometry("0 2\nCu 0 0 0\nsymmetry c1")
psi4.set_options({"basis": "def2-svp", "scf_type": "pk", "puream": True, "reference": "uks",
                  "dft_radial_points": 99, "dft_spherical_points": 590,
                  "e_convergence": 1e-10, "d_convergence": 1e-8})
print("%.10f" % psi4.energy("pbe"))

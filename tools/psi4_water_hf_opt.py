# Reference numbers of tests/geometry/optimize/opt_hf_test.sh: psi4's
# RHF/def2-SVP energy of water (examples/water_hf_optimize.inp) at the
# example's start geometry and at its optimised geometry, and the optimised
# energy of formic acid from the test's z-matrix.
# Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_water_hf_opt.py
import os
import psi4

psi4.core.set_output_file(os.devnull, False)
psi4.set_memory("500 MB")
mol = psi4.geometry("""
units angstrom
symmetry c1
O 0.0  0.0     0.1173
H 0.0  0.7572 -0.4692
H 0.0 -0.7572 -0.4692
""")
psi4.set_options({"basis": "def2-svp", "scf_type": "pk", "e_convergence": 1e-12, "d_convergence": 1e-10,
                  "g_convergence": "gau_verytight", "puream": True})
print("start %.10f" % psi4.energy("scf"))
print("optimised %.10f" % psi4.optimize("scf"))
psi4.core.clean()
formic = psi4.geometry("""
symmetry c1
C
O 1 1.20
O 1 1.34 2 125.0
H 1 1.09 2 124.0 3 180.0
H 3 0.97 1 106.0 2 0.0
""")
print("formic acid optimised %.10f" % psi4.optimize("scf", molecule=formic))

# Reference numbers of tests/correlation/amplitude/one_spin_occupied_test.sh:
# psi4's full-CI energy of triplet H2 (both electrons alpha) at 1.4 bohr in
# def2-SVP, which UHF-based CCSD and CISD of two electrons reproduce, and the
# UHF energy of the hydrogen atom in the same basis (one electron: no
# correlation energy).
# Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_one_spin_ref.py
import os
import psi4

psi4.core.set_output_file(os.devnull, False)
psi4.set_memory("500 MB")
psi4.geometry("""
units bohr
symmetry c1
0 3
H 0 0 0
H 0 0 1.4
""")
psi4.set_options({"basis": "def2-svp", "reference": "rohf", "scf_type": "pk", "e_convergence": 1e-12,
                  "d_convergence": 1e-10, "puream": True})
print("triplet H2 FCI %.10f" % psi4.energy("fci"))
psi4.core.clean()
psi4.geometry("""
units bohr
symmetry c1
0 2
H 0 0 0
""")
psi4.set_options({"reference": "uhf"})
print("H atom UHF %.10f" % psi4.energy("scf"))

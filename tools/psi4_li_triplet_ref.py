# Reference numbers of tests/correlation/contract/triples_os_none_test.sh:
# psi4's UHF and CCSD(T) energies of the Li+ 1s2s triplet (both electrons
# alpha) in def2-SVP. With two alpha electrons there is no triple
# excitation, so CCSD(T) equals CCSD; the empty beta 1s lies below the
# occupied alpha 2s.
# Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_li_triplet_ref.py
import os
import psi4

psi4.core.set_output_file(os.devnull, False)
psi4.set_memory("500 MB")
psi4.geometry("""
units bohr
1 3
Li 0 0 0
""")
# D2h occupations pin the 1s2s state: both singly occupied orbitals in ag.
psi4.set_options({"basis": "def2-svp", "reference": "uhf", "scf_type": "pk", "e_convergence": 1e-12,
                  "d_convergence": 1e-10, "puream": True, "freeze_core": False,
                  "docc": [0] * 8, "socc": [2, 0, 0, 0, 0, 0, 0, 0]})
print("Li+ triplet UHF %.10f" % psi4.energy("scf"))
print("Li+ triplet CCSD(T) %.10f" % psi4.energy("ccsd(t)"))

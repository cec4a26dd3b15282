#!/usr/bin/env python3
"""Writes tests/correlation/reference/ref_ritest_psi4_ref.txt: the exact
pair integrals (pq|pq) of water in STO-3G (geometry of tools/dci_psi4_ref.py,
bohr) from psi4's ao_eri (Debian's psi4 1.3.2), one line "q p value" for
p = 0..N-1, q = 0..p, the order of the RITEST task's lines. psi4's real
solid harmonics (puream) come in vendrel's order m = 0, +1, -1.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ref_ritest_psi4_ref.py \\
         > tests/correlation/reference/ref_ritest_psi4_ref.txt
"""
import numpy as np
import psi4

psi4.core.be_quiet()
mol = psi4.geometry("""
units bohr
no_reorient
no_com
symmetry c1
O 0.0 0.0 0.0
H 0.0 1.43 -1.1
H 0.1 -1.43 -1.0
""")
psi4.set_options({"basis": "sto-3g", "puream": True})
wfn = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("basis"))
eri = np.asarray(psi4.core.MintsHelper(wfn.basisset()).ao_eri())
n = eri.shape[0]
for p in range(n):
    for q in range(p + 1):
        print("%d %d %.12f" % (q, p, eri[p, q, p, q]))

#!/usr/bin/env python3
"""Times psi4's density-fitted Coulomb matrix (DF-J, one thread) of benzene
in def2-SVP with the library's fitting set, the matrix that
bench/fit_coulomb_bench.cpp builds. The basis sets are taken from
data/basis.lib as in tools/fit_psi4_ref.py.

psi4 computes its three-index integrals once in initialize() and contracts
them in compute(); both times are printed, best of five.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/fit_psi4_bench.py
"""
import os
import sys
import tempfile
import time

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402

BENZENE = """
C  1.390000  0.000000 0.0
C  0.695000  1.203775 0.0
C -0.695000  1.203775 0.0
C -1.390000  0.000000 0.0
C -0.695000 -1.203775 0.0
C  0.695000 -1.203775 0.0
H  2.480000  0.000000 0.0
H  1.240000  2.147743 0.0
H -1.240000  2.147743 0.0
H -2.480000  0.000000 0.0
H -1.240000 -2.147743 0.0
H  1.240000 -2.147743 0.0
symmetry c1
no_reorient
no_com
"""


def main():
    psi4.core.be_quiet()
    psi4.set_memory("2 GB")
    psi4.set_num_threads(1)
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-svp.gbs"), read_library("basis", "def2-svp"))
    write_gbs(os.path.join(work, "vdl-jfit.gbs"), read_library("basis2", "def2-svp"))
    os.chdir(work)
    mol = psi4.geometry(BENZENE)
    psi4.set_options({"basis": "vdl-svp", "scf_type": "df", "ints_tolerance": 1e-10})
    orb = psi4.core.BasisSet.build(mol, "BASIS", "vdl-svp", puream=1)
    aux = psi4.core.BasisSet.build(mol, "DF_BASIS_SCF", "vdl-jfit", "JKFIT", "vdl-svp", puream=1)
    print(f"benzene def2-SVP: {orb.nbf()} functions, {aux.nbf()} fitting functions")
    nocc = 21
    C = psi4.core.Matrix(orb.nbf(), nocc)
    for i in range(orb.nbf()):
        for k in range(nocc):
            C.set(i, k, 0.1 * ((i * 7 + k * 3) % 11 - 5) / 5.0)
    best_init = best_compute = 1e9
    for _ in range(5):
        jk = psi4.core.JK.build(orb, aux)
        jk.set_do_K(False)
        jk.set_memory(int(1e8))  # doubles
        t0 = time.perf_counter()
        jk.initialize()
        t1 = time.perf_counter()
        jk.C_left_add(C)  # after initialize(): psi4 1.3 crashes the other way round
        jk.compute()
        t2 = time.perf_counter()
        best_init = min(best_init, t1 - t0)
        best_compute = min(best_compute, t2 - t1)
        jk.finalize()
    print(f"psi4 {psi4.__version__} DF-J: initialize (three-index integrals, metric) {1e3 * best_init:.1f} ms, "
          f"compute (J from them) {1e3 * best_compute:.1f} ms, together {1e3 * (best_init + best_compute):.1f} ms")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times psi4's conventional four-index transformation (MintsHelper.mo_eri,
one thread) of the classes that the level-4 closed-shell transformation of
bench/transform_bench.cpp makes for benzene in def2-SVP: (oo|oo), (vo|oo),
(vo|vo), (vv|oo), (vv|vo), (vv|vv) over 6 core, 15 correlated occupied and
93 virtual orbitals, with the library's def2-SVP (tools/fit_psi4_ref.py).
Stand-in orbitals as in the benchmark (the time does not depend on their
values). mo_eri computes the AO integrals on every call: the AO integral
time (ao_eri) is printed beside the totals so that it can be taken out.
Best of three.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/transform_psi4_bench.py
"""
import os
import sys
import tempfile
import time

import numpy as np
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


def best(f, n=3):
    t = []
    for _ in range(n):
        t0 = time.perf_counter()
        f()
        t.append(time.perf_counter() - t0)
    return min(t)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("8 GB")
    psi4.set_num_threads(1)
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 6)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = psi4.geometry(BENZENE)
    psi4.set_options({"basis": "vdl-svp", "puream": True})
    basis = psi4.core.BasisSet.build(mol, "BASIS", "vdl-svp")
    mints = psi4.core.MintsHelper(basis)
    n = basis.nbf()
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    C = np.eye(n) + 0.01 * np.cos(0.3 * i + 0.7 * j)
    o = psi4.core.Matrix.from_array(C[:, 6:21])
    v = psi4.core.Matrix.from_array(C[:, 21:])
    classes = [("(oo|oo)", o, o, o, o), ("(vo|oo)", v, o, o, o), ("(vo|vo)", v, o, v, o),
               ("(vv|oo)", v, v, o, o), ("(vv|vo)", v, v, v, o), ("(vv|vv)", v, v, v, v)]
    t_ao = best(lambda: mints.ao_eri())
    total = 0.0
    for name, a, b, c, d in classes:
        t = best(lambda: mints.mo_eri(a, b, c, d))
        total += t
        print(f"psi4 mo_eri {name}: {t:.2f} s")
    print(f"psi4 ao_eri: {t_ao:.2f} s")
    print(f"psi4 total of mo_eri: {total:.2f} s; without the AO integrals: {total - len(classes) * t_ao:.2f} s")


if __name__ == "__main__":
    main()

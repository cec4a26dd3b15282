"""Time of one exchange-correlation matrix build in psi4 (a peer program),
for the benchmark bench/grid_bench.cpp: PBE, benzene in def2-SVP, psi4's
default grid (75 radial x 302 angular points), one process and thread.

Run:  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/psi4_grid_bench.py
"""
import os
import tempfile
import time

import psi4

psi4.set_output_file(os.path.join(tempfile.gettempdir(), "psi4_grid_bench.out"))
psi4.set_num_threads(1)
psi4.set_memory("2 GB")
psi4.geometry("""
units bohr
symmetry c1
no_reorient
no_com
C  2.6389  0.0000 0.0
C  1.3195  2.2854 0.0
C -1.3195  2.2854 0.0
C -2.6389  0.0000 0.0
C -1.3195 -2.2854 0.0
C  1.3195 -2.2854 0.0
H  4.6869  0.0000 0.0
H  2.3435  4.0590 0.0
H -2.3435  4.0590 0.0
H -4.6869  0.0000 0.0
H -2.3435 -4.0590 0.0
H  2.3435 -4.0590 0.0
""")
psi4.set_options({"basis": "def2-svp", "puream": True, "maxiter": 3, "fail_on_maxiter": False})
_, wfn = psi4.energy("pbe", return_wfn=True)
vp = wfn.V_potential()
vp.set_D([wfn.Da()])
n = wfn.basisset().nbf()
V = psi4.core.Matrix(n, n)
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    vp.compute_V([V])
    best = min(best, time.perf_counter() - t)
npts = vp.grid().npoints()
print(f"psi4 PBE V build, benzene def2-SVP, {npts} points: {best:.3f} s, {npts / best:.3e} points/s")

#!/usr/bin/env python3
"""Peer timing for bench/triples_bench.cpp: psi4's (Debian 1.3.2) MP4 triples
for benzene cc-pVDZ (C-C 1.39, C-H 1.09 angstrom; 6 frozen core, 15
correlated occupied, 93 virtual orbitals) on one thread. The triples time is
the time of energy('mp4') minus that of energy('mp4(sdq)') (same SCF,
transformation and iterations; psi4's triples step is the (T) kernel on
first-order amplitudes). Best of two runs each.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/triples_psi4_bench.py
"""
import os
import tempfile
import time

import psi4

BENZENE = """
0 1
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


def timed(method):
    best = None
    for _ in range(2):
        psi4.core.clean()
        mol = psi4.geometry(BENZENE)
        t0 = time.process_time()
        psi4.energy(method, molecule=mol)
        t = time.process_time() - t0
        best = t if best is None else min(best, t)
    return best


def main():
    psi4.core.be_quiet()
    psi4.set_memory("4 GB")
    psi4.set_num_threads(1)
    work = tempfile.mkdtemp()
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    psi4.set_options({"basis": "cc-pvdz", "scf_type": "pk", "freeze_core": True, "e_convergence": 1e-8,
                      "d_convergence": 1e-8, "r_convergence": 1e-7})
    sdq = timed("mp4(sdq)")
    full = timed("mp4")
    print(f"psi4 {psi4.__version__} benzene cc-pVDZ: mp4(sdq) {sdq:.1f} s, mp4 {full:.1f} s CPU, "
          f"triples {full - sdq:.1f} s CPU")


if __name__ == "__main__":
    main()

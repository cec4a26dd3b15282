#!/usr/bin/env python3
"""Peer timing for bench/ccsd_bench.cpp: one closed-shell CCSD iteration of
psi4 (Debian 1.3.2, ccenergy, conventional integrals) for benzene cc-pVDZ
(C-C 1.39, C-H 1.09 angstrom; 6 frozen core, 15 correlated occupied, 93
virtual orbitals) on one thread. The time of one iteration is the CPU time
of energy('ccsd') stopped after 8 iterations minus that stopped after 3
(each in a process of its own after the same SCF, with the same
transformation and set-up; psi4 1.3.2 can hang when a second calculation
follows one stopped at its iteration limit), divided by 5.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ccsd_psi4_bench.py
"""
import os
import subprocess
import sys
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


def timed(iterations, wfn):
    psi4.set_options({"maxiter": iterations})
    t0 = time.process_time()
    try:
        psi4.energy("ccsd", ref_wfn=wfn)
    except Exception:  # stopped at the iteration limit, as intended
        pass
    return time.process_time() - t0


def run(iterations):
    """CPU seconds of energy('ccsd') stopped after the given iterations."""
    psi4.core.be_quiet()
    psi4.set_memory("4 GB")
    psi4.set_num_threads(1)
    work = tempfile.mkdtemp()
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    psi4.set_options({"basis": "cc-pvdz", "scf_type": "pk", "freeze_core": True, "e_convergence": 1e-10,
                      "d_convergence": 1e-8, "r_convergence": 1e-12})
    _, wfn = psi4.energy("scf", molecule=psi4.geometry(BENZENE), return_wfn=True)
    print(f"{timed(iterations, wfn):.2f}")
    sys.stdout.flush()
    os._exit(0)


def main():
    if len(sys.argv) > 1:
        run(int(sys.argv[1]))
    jobs = [subprocess.Popen([sys.executable, __file__, str(n)], stdout=subprocess.PIPE, text=True) for n in (3, 8)]
    short, long = (float(j.communicate()[0].split()[-1]) for j in jobs)
    print(f"psi4 {psi4.__version__} benzene cc-pVDZ CCSD: 3 iterations {short:.1f} s, 8 iterations {long:.1f} s CPU,"
          f" one iteration {(long - short) / 5:.2f} s CPU")


if __name__ == "__main__":
    main()

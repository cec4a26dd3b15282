#!/usr/bin/env python3
"""Peer timing for bench/ccsd_os_bench.cpp: one open-shell (UHF) CCSD
iteration of psi4 (Debian 1.3.2, ccenergy, conventional integrals) for the
phenyl radical cc-pVDZ (benzene of tools/ccsd_psi4_bench.py without one
hydrogen; 6 frozen core, 15 alpha and 14 beta correlated occupied, 88 alpha
and 89 beta virtual orbitals) on one thread. The time of one iteration is the CPU time
of energy('ccsd') stopped after 8 iterations minus that stopped after 3
(each in a process of its own after the same UHF, with the same
transformation and set-up; psi4 1.3.2 can hang when a second calculation
follows one stopped at its iteration limit), divided by 5.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ccsd_os_psi4_bench.py
"""
import os
import subprocess
import sys
import tempfile
import time

import psi4

PHENYL = """
0 2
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
    # The UHF reference need not be tight for a timing: a loose density
    # convergence, and no failure at the SCF iteration limit.
    psi4.set_options({"basis": "cc-pvdz", "scf_type": "pk", "freeze_core": True, "reference": "uhf",
                      "e_convergence": 1e-8, "d_convergence": 1e-6, "r_convergence": 1e-12, "maxiter": 300,
                      "fail_on_maxiter": False})
    _, wfn = psi4.energy("scf", molecule=psi4.geometry(PHENYL), return_wfn=True)
    print(f"{timed(iterations, wfn):.2f}")
    sys.stdout.flush()
    os._exit(0)


def main():
    if len(sys.argv) > 1:
        run(int(sys.argv[1]))
    jobs = [subprocess.Popen([sys.executable, __file__, str(n)], stdout=subprocess.PIPE, text=True) for n in (3, 8)]
    short, long = (float(j.communicate()[0].split()[-1]) for j in jobs)
    print(f"psi4 {psi4.__version__} phenyl radical cc-pVDZ UHF-CCSD: 3 iterations {short:.1f} s, 8 iterations {long:.1f} s CPU,"
          f" one iteration {(long - short) / 5:.2f} s CPU")


if __name__ == "__main__":
    main()

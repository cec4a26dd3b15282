#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/core_count_open_psi4_ref.txt: the UMP2,
UCCSD and UCCSD(T) total energies of the quintet carbon atom (1s2 2s1 2p3:
five alpha electrons, one beta) in 6-31G* of the shipped library
data/basis.lib with its 1s frozen (psi4's num_frozen_docc 1), so that the
one beta electron lies in the core and only alpha electrons are
correlated; from psi4 (Debian's psi4 1.3.2). One line: MP2, CCSD and
CCSD(T) totals (hartree).

Conventional integrals (scf_type pk), spherical d functions as in the
program, e_convergence 1e-12, d_convergence 1e-10, r_convergence 1e-10.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/core_count_open_psi4_ref.py \\
         > tests/correlation/dispatch/core_count_open_psi4_ref.txt
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import geometry  # noqa: E402


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-631gs.gbs"), {6: read_library("basis", "6-31g*")[6]})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = geometry(0, 5, [(6, 0.0, 0.0, 0.0)])
    psi4.set_options({"basis": "vdl-631gs", "scf_type": "pk", "puream": True, "reference": "uhf",
                      "num_frozen_docc": 1, "e_convergence": 1e-12, "d_convergence": 1e-10,
                      "r_convergence": 1e-10, "maxiter": 300, "mp2_type": "conv"})
    e, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    totals = [psi4.energy(m, molecule=mol, ref_wfn=wfn) for m in ("mp2", "ccsd", "ccsd(t)")]
    print("# Written by tools/core_count_open_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("# UMP2, UCCSD, UCCSD(T) totals: quintet C atom, UHF/6-31G*, 1s frozen, hartree")
    print(" ".join(f"{t:.12f}" for t in totals))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/core_count_psi4_ref.txt: the MP2 and
CCSD total energies of the water of tools/mp2_psi4_ref.py in STO-3G of the
shipped library data/basis.lib with 0 to 4 frozen core orbitals (the
lowest RHF orbitals; psi4's num_frozen_docc), from psi4 (Debian's psi4
1.3.2). One line per core count: core, MP2 total, CCSD total (hartree).

Conventional integrals (scf_type pk), e_convergence 1e-12, d_convergence
1e-10, r_convergence 1e-10, no symmetry, geometry in bohr.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/core_count_psi4_ref.py \
         > tests/correlation/dispatch/core_count_psi4_ref.txt
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import WATER, geometry  # noqa: E402


def energy(method, core):
    psi4.core.clean()
    psi4.core.clean_options()
    mol = geometry(0, 1, WATER)
    psi4.set_options({"basis": "vdl-sto3g", "scf_type": "pk", "puream": False, "reference": "rhf",
                      "num_frozen_docc": core, "e_convergence": 1e-12, "d_convergence": 1e-10,
                      "r_convergence": 1e-10, "maxiter": 300, "mp2_type": "conv"})
    return psi4.energy(method, molecule=mol)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "sto-3g")
    write_gbs(os.path.join(work, "vdl-sto3g.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("# Written by tools/core_count_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("# core, MP2 total, CCSD total: water (tools/mp2_psi4_ref.py) RHF/STO-3G, hartree")
    for core in range(5):
        print(f"{core} {energy('mp2', core):.12f} {energy('ccsd', core):.12f}")


if __name__ == "__main__":
    main()

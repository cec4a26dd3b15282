#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/closed/ri_cc_psi4_ref.inc: density-fitted
correlated energies of water from psi4's DF-CC code (Debian's psi4 1.3.2,
module dfocc): DF-MP2, DF-MP3, DF-CCD and DF-CCSD on the DF-SCF reference,
in def2-svp of data/basis.lib with the RI-fitting set of data/basis-ri.lib
for both the SCF and the correlated part (vendrel fits both with the
library's one $basis2), written as psi4 .gbs files as tools/rihf_psi4_ref.py
does. The oxygen 1s orbital is frozen. Geometry in bohr (that of
tools/mp2_psi4_ref.py), no symmetry, no reorientation.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ri_cc_psi4_ref.py \\
         > tests/correlation/dispatch/closed/ri_cc_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import WATER, geometry  # noqa: E402


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    light = lambda e: {z: s for z, s in e.items() if z <= len(SYMBOLS)}  # noqa: E731
    write_gbs(os.path.join(work, "vdl-svp.gbs"), light(read_library("basis", "def2-svp")))
    write_gbs(os.path.join(work, "vdl-ri.gbs"), light(read_library("basis2", "def2-svp", "basis-ri.lib")))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    common = {"basis": "vdl-svp", "scf_type": "df", "df_basis_scf": "vdl-ri", "df_basis_cc": "vdl-ri",
              "df_basis_mp2": "vdl-ri", "freeze_core": True, "puream": True, "e_convergence": 1e-11,
              "d_convergence": 1e-10, "r_convergence": 1e-10, "maxiter": 200, "qc_module": "occ"}
    results = []
    for method, options, variable in [
            ("mp2", {"mp2_type": "df"}, "MP2 CORRELATION ENERGY"),
            ("mp3", {"mp_type": "df"}, "MP3 CORRELATION ENERGY"),
            ("ccd", {"cc_type": "df"}, "CCD CORRELATION ENERGY"),
            ("ccsd", {"cc_type": "df"}, "CCSD CORRELATION ENERGY")]:
        psi4.core.clean()
        psi4.core.clean_options()
        mol = geometry(0, 1, WATER)
        psi4.set_options(dict(common, **options))
        psi4.energy(method, molecule=mol)
        results.append((method, psi4.variable("SCF TOTAL ENERGY"), psi4.variable(variable)))
    print("// Written by tools/ri_cc_psi4_ref.py (psi4 %s, dfocc); do not edit." % psi4.__version__)
    print("// Water def2-svp, DF-SCF and DF correlation with the library's RI set for both, O 1s frozen.")
    print(f"constexpr double kWaterDfScf = {results[0][1]:.12f};")
    for method, _, ec in results:
        print(f"constexpr double kWaterDf{method.capitalize()} = {ec:.12f};")


if __name__ == "__main__":
    main()

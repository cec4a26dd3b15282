#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/closed/eom_gradient_psi4_ref.inc: the
EOM-CCSD energies and analytic nuclear gradients of the two lowest singlet
excited states of the water of tools/mp2_psi4_ref.py (def2-svp of the
shipped library, all electrons correlated: psi4 1.3.2 has no frozen-core
EOM-CCSD gradient), from psi4's cceom/cclambda/ccdensity.

Any three atoms lie in one plane, so this water has the symmetry Cs; its two
lowest singlet states are A'' (out-of-plane excitations) while the ground
state is A'. For a state of another symmetry than the ground state the
reference coefficient of the EOM-CCSD vector vanishes, and then the excited
states on the CCSD ground state of this program (CCSDSD, which solves the
singles-doubles projections without a reference row) are the EOM-CCSD
states, energies and gradients alike. The A' states are not (the reference
row couples to them), so they are not written here.

Conventional integrals (scf_type pk), no symmetry (C1), geometry in bohr;
e_convergence 1e-12, d_convergence 1e-10, r_convergence 1e-10 (cceom 1e-8).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/eom_gradient_psi4_ref.py \
         > tests/correlation/dispatch/closed/eom_gradient_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from closed_driver_psi4_ref import setup, values  # noqa: E402


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/eom_gradient_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water (atoms of tools/mp2_psi4_ref.py) RHF/def2-svp, all electrons; EOM-CCSD singlet")
    print("// states 1 and 2 (both A''): total energies (hartree) and gradients (hartree/bohr).")
    energies, gradients = [], []
    for root in (1, 2):
        mol = setup({"freeze_core": False, "roots_per_irrep": [2], "prop_root": root,
                     "cceom__r_convergence": 1e-8, "cceom__e_convergence": 1e-11})
        g = np.asarray(psi4.gradient("eom-ccsd", molecule=mol)).ravel()
        energies.append(psi4.variable("CURRENT ENERGY"))
        gradients.append(g)
    print(f"constexpr double kWaterEomEnergy[2] = {{{values(energies)}}};")
    print("constexpr double kWaterEomGradient[2][9] = {")
    for g in gradients:
        print(f"    {{{values(g)}}},")
    print("};")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes tests/properties/tddft_psi4_ref.inc: singlet TDDFT excitation
energies (full linear response, no Tamm-Dancoff) of water with PBE from
psi4's tdscf_excitations (Debian's psi4 1.3.2), basis def2-svp and the
def2 universal JK-fitting set of the shipped library data/basis-jk.lib
(written as psi4 .gbs files, as tools/fit_psi4_ref.py does).

psi4 fits the Coulomb matrix in the same auxiliary set but evaluates the
exchange-correlation potential and kernel on the orbital density; vendrel
evaluates both on the fitted density, so the two agree to the fitting
error of the kernel (a few 1e-4 hartree with this set), not to the last
digit.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/tddft_psi4_ref.py \\
         > tests/properties/tddft_psi4_ref.inc
"""
import os
import sys
import tempfile

import psi4
from psi4.driver.procrouting.response.scf_response import tdscf_excitations

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs, molecule  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
NSTATES = 6


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: read_library("basis", "def2-svp")[z] for z in (1, 8)})
    write_gbs(os.path.join(work, "vdl-jfit.gbs"), {z: read_library("basis2", "def2-svp", "basis-jk.lib")[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = molecule(WATER)
    psi4.set_options({"basis": "vdl-svp", "df_basis_scf": "vdl-jfit", "scf_type": "df", "puream": True,
                      "e_convergence": 1e-11, "d_convergence": 1e-10, "dft_radial_points": 99,
                      "dft_spherical_points": 590, "save_jk": True})
    e, wfn = psi4.energy("pbe", molecule=mol, return_wfn=True)
    res = tdscf_excitations(wfn, states_per_irrep=[NSTATES], r_tol=1e-9, e_tol=1e-10)
    om = sorted(x[0] for x in res)
    coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in WATER)
    print("// Written by tools/tddft_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water PBE/def2-svp, Coulomb fitted in the def2 universal JK set, (99, 590) grid;")
    print(f"// atoms (Z, bohr) {coords}. Singlet TDDFT excitation energies (hartree).")
    print(f"constexpr double kWaterPbeScfEnergy = {e:.10f};")
    print(f"constexpr double kWaterPbeOmega[{NSTATES}] = {{" + ", ".join(f"{x:.10f}" for x in om) + "};")
    eps = wfn.epsilon_a().to_array()
    print(f"constexpr double kWaterPbeOrbitalEnergies[{len(eps)}] = {{" + ", ".join(f"{x:.10f}" for x in eps) + "};")


if __name__ == "__main__":
    main()

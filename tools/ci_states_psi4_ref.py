#!/usr/bin/env python3
"""Writes tests/correlation/excited/ci_states_psi4_ref.inc: the lowest
states of the several-state CI solvers, ammonia (C3v: degenerate E states)
in the sto-3g set of the shipped library data/basis.lib (written as a psi4
.gbs file, spherical functions),
nitrogen 1s frozen, geometry in bohr, no symmetry.

- psi4 detci (Debian's psi4 1.3.2, full diagonalisation, diag_method rsp)
  on the RHF orbitals at excitation levels 2 (CISD), 3 (CISDT) and 4
  (CISDTQ): its lowest roots, every state of the determinants with Ms = 0
  (singlets, triplets, quintets), the states of the solvers over
  unrestricted determinants.
- From psi4's RHF orbitals and integrals (MintsHelper), the Hamiltonian over
  spin-orbital determinants by the Slater-Condon rules of
  tools/hx_psi4_ref.py, at the same levels (its Ms = 0 spectrum checked
  against detci's to 1e-9): the singlets (Ms = 0 less Ms = 1), the states
  of the solvers over closed-shell records, and the singlets with three
  copies of each triplet, the states of the spin-orbital solvers started
  from spin-orbital CIS vectors.
All energies minus the RHF energy, the quantity the solvers print.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ci_states_psi4_ref.py \\
         > tests/correlation/excited/ci_states_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from hx_psi4_ref import sector, solver_spectrum, spin_orbitals  # noqa: E402

AMMONIA = ("0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\nN 0.0 0.0 0.0\nH 1.7720 0.0 -0.7211\n"
           "H -0.886 1.534597 -0.7211\nH -0.886 -1.534597 -0.7211\n")
OPTS = {"basis": "vdl-sto-3g", "scf_type": "pk", "puream": True, "e_convergence": 1e-12, "d_convergence": 1e-11,
        "reference": "rhf", "freeze_core": True, "diag_method": "rsp"}
ROOTS = 8
NFZ = 1


def setup(extra=None):
    psi4.core.clean()
    psi4.core.clean_options()
    psi4.geometry(AMMONIA)
    psi4.set_options(OPTS)
    if extra:
        psi4.set_options(extra)


def row(vals):
    return "  {" + ", ".join("%.12f" % v for v in vals) + "}"


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    lib = read_library("basis", "sto-3g")
    write_gbs(os.path.join(work, "vdl-sto-3g.gbs"), {z: lib[z] for z in (1, 7)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    setup()
    escf, wfn = psi4.energy("scf", return_wfn=True)
    C = wfn.Ca()
    mints = psi4.core.MintsHelper(wfn.basisset())
    F = (C.to_array().T @ wfn.Fa().to_array() @ C.to_array())[NFZ:, NFZ:]
    eri = np.asarray(mints.mo_eri(C, C, C, C))[NFZ:, NFZ:, NFZ:, NFZ:]
    n, no = wfn.nmo() - NFZ, wfn.nalpha() - NFZ
    f, g, spin = spin_orbitals(n, no, F, eri)
    detci, singlets, ms0, so = [], [], [], []
    for level in (2, 3, 4):
        setup({"ex_level": level, "num_roots": ROOTS})
        psi4.energy("detci")
        detci.append([psi4.variable("CI ROOT %d TOTAL ENERGY" % k) - escf for k in range(ROOTS)])
        ms0.append(sorted(sector(f, g, spin, 2 * no, level, 0))[:ROOTS])
        spec, sing, _ = solver_spectrum(f, g, spin, 2 * no, level, ROOTS)
        so.append(spec)
        # detci's full diagonalisation keeps every state of the Ms = 0
        # determinants.
        for a, b in zip(detci[-1], ms0[-1]):
            assert abs(a - b) < 1e-9, (level, a, b)
        singlets.append(sing[:ROOTS])
    out = ["// Written by tools/ci_states_psi4_ref.py (psi4 1.3.2); do not edit.\n",
           "// Ammonia, sto-3g, N 1s frozen; energies minus the RHF energy, ascending; rows: levels 2, 3, 4.\n",
           "constexpr double kAmmoniaScf = %.12f;\n" % escf,
           "// psi4 detci: every state of the determinants with Ms = 0 (singlets, triplets, quintets).\n",
           "constexpr double kAmmoniaMs0[3][%d] = {\n%s};\n" % (ROOTS, ",\n".join(row(r) for r in detci)),
           "// The singlets among them.\n",
           "constexpr double kAmmoniaSinglets[3][%d] = {\n%s};\n" % (ROOTS, ",\n".join(row(r) for r in singlets)),
           "// Singlets and three copies of each triplet.\n",
           "constexpr double kAmmoniaSpinOrbital[3][%d] = {\n%s};\n" % (ROOTS, ",\n".join(row(r) for r in so))]
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()

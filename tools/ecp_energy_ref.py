#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/ecp_energy_ref.inc: restricted
Hartree-Fock energies of small molecules of iodine, xenon, caesium, gold,
lead and radon in def2-SVP with the def2 effective core potentials as
published (psi4's def2-svp.gbs, the source of the shipped library), and of
I2 with iodine's potential declared to hold a core of 27 electrons (an odd
core: charge 26 per atom, 52 electrons).

Every integral comes from psi4 1.3.2: overlap, kinetic, nuclear attraction
(charges Z - Ncore) and the four-centre integrals from MintsHelper, the
potential as tools/ecp_ref.py forms it (the semi-local part by ao_ecp over a
copy of the source with the local coefficients set to zero, the local part
by three-centre overlaps: psi4's own quadrature of the local terms is not
converged for gold). The SCF is a plain numpy RHF with DIIS from psi4's own
SCF density, converged until the commutator FDS - SDF is below 1e-11.

Usage (from the top of the source tree; psi4's start SCF prints its own
lines on standard output, so the fixture is written to the file named):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ecp_energy_ref.py \\
      tests/correlation/dispatch/ecp_energy_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ecp_ref import SOURCE, geometry, local_by_overlaps, read_ecps, write_gbs  # noqa: E402

MOLECULES = [  # (name, atoms in bohr)
    ("HI", [("H", 0.10, 0.20, -0.30), ("I", 0.20, -0.10, 2.80)]),
    # Xenon with hydrogen: with fluorine psi4's quadrature of the semi-local
    # part is off by 1.4e-8 in the matrix (tests/integrals/oneel/ecp_matrix_mpi_test.cpp)
    # and 2.7e-8 in the energy.
    ("XeH2", [("Xe", 0.0, 0.1, 0.0), ("H", 0.2, 0.0, 3.30), ("H", -0.1, 0.0, -3.25)]),
    ("CsH", [("Cs", 0.0, 0.0, 0.0), ("H", 0.2, -0.1, 4.70)]),
    ("AuH", [("Au", 0.0, 0.0, 0.0), ("H", 0.1, -0.2, 2.90)]),
    ("PbO", [("Pb", 0.0, 0.0, 0.0), ("O", 0.1, 0.2, 3.80)]),
    ("RnF2", [("Rn", 0.0, 0.0, 0.1), ("F", 0.1, 0.2, 3.90), ("F", -0.2, 0.0, -3.85)]),
]
# A core of an odd number of electrons: iodine's def2 potential declared to
# hold 27 electrons (charge 26 each), two atoms, 52 electrons, a singlet.
ODD_CORE = ("I2Core27", [("I", 0.0, 0.0, 0.0), ("I", 0.1, -0.2, 5.10)], {"I": 27})


def with_cores(lines, cores):
    """The source with the core counts of the given elements replaced."""
    out = []
    for line in lines:
        w = line.split()
        if len(w) == 3 and w[0].upper().endswith("-ECP") and w[0][:-4].upper() in cores:
            line = f"{w[0]}     {w[1]}     {cores[w[0][:-4].upper()]}"
        out.append(line)
    return out


def rhf(S, H, I, nocc, D, Enuc):
    """Energy of the RHF state reached from the density D (occupied part
    C C^T) by DIIS."""
    s, U = np.linalg.eigh(S)
    X = U / np.sqrt(s)
    focks, errors = [], []
    for it in range(300):
        F = H + 2.0 * np.einsum("pqrs,rs->pq", I, D) - np.einsum("prqs,rs->pq", I, D)
        E = np.sum(D * (H + F)) + Enuc
        err = X.T @ (F @ D @ S - S @ D @ F) @ X
        if np.abs(err).max() < 1e-11:
            return E, it
        focks.append(F)
        errors.append(err)
        focks, errors = focks[-8:], errors[-8:]
        n = len(focks)
        B = -np.ones((n + 1, n + 1))
        B[n, n] = 0.0
        for a in range(n):
            for b in range(n):
                B[a, b] = np.sum(errors[a] * errors[b])
        rhs = np.zeros(n + 1)
        rhs[n] = -1.0
        c = np.linalg.solve(B, rhs)[:n]
        F = sum(ck * Fk for ck, Fk in zip(c, focks))
        e, Cp = np.linalg.eigh(X.T @ F @ X)
        C = X @ Cp[:, :nocc]
        D = C @ C.T
    sys.exit("the reference SCF did not converge")


def main():
    out_path = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "tests/correlation/dispatch/ecp_energy_ref.inc")
    lines_out = []
    work = tempfile.mkdtemp()
    os.chdir(work)
    os.environ["PSIPATH"] = work
    with open(SOURCE) as f:
        lines = f.read().split("\n")
    ecps = read_ecps(lines)
    with open("def2-svp-nolocal.gbs", "w") as f:
        f.write("\n".join(write_gbs(lines, ecps, True)))
    odd = with_cores(lines, ODD_CORE[2])
    with open("def2-svp-odd.gbs", "w") as f:
        f.write("\n".join(odd))
    with open("def2-svp-odd-nolocal.gbs", "w") as f:
        f.write("\n".join(write_gbs(odd, ecps, True)))
    psi4.core.be_quiet()
    psi4.set_memory("4 GB")
    lines_out.append("// Written by tools/ecp_energy_ref.py (psi4 %s integrals, numpy RHF); do not edit." % psi4.__version__)
    lines_out.append("// RHF/def2-SVP with the def2 core potentials as published; hartree; atoms in bohr as in the script.")
    for name, atoms, source in [m + ("def2-svp",) for m in MOLECULES] + [ODD_CORE[:2] + ("def2-svp-odd",)]:
        psi4.core.clean()
        psi4.core.clean_options()
        mol = geometry("0 1", atoms, "m")
        symbols = [s.upper() for s, _, _, _ in atoms]
        psi4.set_options({"basis": source, "puream": True, "scf_type": "pk", "e_convergence": 1e-10,
                          "d_convergence": 1e-8, "maxiter": 200})
        _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
        D0 = np.asarray(wfn.Da())
        bs = psi4.core.BasisSet.build(mol, "ORBITAL", source + "-nolocal", puream=True)
        mints = psi4.core.MintsHelper(bs)
        Vecp = np.asarray(mints.ao_ecp()) + local_by_overlaps(bs, atoms, ecps, "0 1", symbols)
        S = np.asarray(mints.ao_overlap())
        H = np.asarray(mints.ao_kinetic()) + np.asarray(mints.ao_potential()) + Vecp
        I = np.asarray(mints.ao_eri())
        charges = [mol.Z(a) for a in range(mol.natom())]
        nel = int(round(sum(charges)))
        assert nel % 2 == 0
        E, it = rhf(S, H, I, nel // 2, D0, mol.nuclear_repulsion_energy())
        lines_out.append(f"constexpr double kEcp{name}Rhf = {E!r};  // {nel} electrons, charges {charges}, "
                         f"{it} iterations")
    with open(out_path, "w") as f:
        f.write("\n".join(lines_out) + "\n")


if __name__ == "__main__":
    main()

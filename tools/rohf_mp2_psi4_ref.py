#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/mp2/rohf_mp2_psi4_ref.inc: the
restricted open-shell second-order energy of hydroxyl (def2-svp of
data/basis.lib, written as a psi4 .gbs file as tools/mp2_psi4_ref.py does)
on psi4's ROHF orbitals (Debian's psi4 1.3.2), every electron correlated.

The energy is second-order Rayleigh-Schroedinger theory in spin orbitals on
the canonical ROHF orbitals (those that diagonalise the effective Fock
matrix, block by block: doubly occupied, singly occupied and virtual, each
with (Fa + Fb)/2), with the zeroth-order Hamiltonian diagonal in them: the
alpha and beta orbital energies are Fa_pp and Fb_pp for a singly occupied
orbital and (Fa + Fb)_pp / 2 otherwise. What is left of the spin Fock
operators enters the perturbation, so the singles sum_ia |f_ia|^2 / (e_i -
e_a) of both spins add to the doubles 1/4 sum |<ij||ab>|^2 / (e_i + e_j -
e_a - e_b). Computed here with numpy from psi4's orbitals, Fock matrices
and integrals, in spin blocks.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/rohf_mp2_psi4_ref.py \\
         > tests/correlation/dispatch/mp2/rohf_mp2_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402

HYDROXYL = "0 2\nO 0.0 0.0 0.0\nH 0.2 0.1 1.83\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = psi4.geometry(HYDROXYL)
    psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "reference": "rohf", "puream": True,
                      "e_convergence": 1e-12, "d_convergence": 1e-11, "maxiter": 300, "guess": "gwh"})
    escf, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    nd, na = wfn.nbeta(), wfn.nalpha()
    C = wfn.Ca().to_array()
    Fa, Fb = wfn.Fa().to_array(), wfn.Fb().to_array()
    n = C.shape[1]
    # Canonical orbitals: each diagonal block of the effective Fock matrix.
    Fav = C.T @ (0.5 * (Fa + Fb)) @ C
    for lo, hi in ((0, nd), (nd, na), (na, n)):
        w, U = np.linalg.eigh(Fav[lo:hi, lo:hi])
        C[:, lo:hi] = C[:, lo:hi] @ U
    fa, fb = C.T @ Fa @ C, C.T @ Fb @ C
    eav = 0.5 * np.diag(fa + fb)
    ea, eb = eav.copy(), eav.copy()
    ea[nd:na] = np.diag(fa)[nd:na]
    eb[nd:na] = np.diag(fb)[nd:na]
    eri = psi4.core.MintsHelper(wfn.basisset()).ao_eri().to_array()
    g = np.einsum("pqrs,pi,qj,rk,sl->ijkl", eri, C, C, C, C, optimize=True)  # (ij|kl)
    oa, va, ob, vb = slice(0, na), slice(na, n), slice(0, nd), slice(nd, n)

    def same(o, v, e):
        K = g[o, v, o, v]  # (ia|jb)
        A = K - K.transpose(0, 3, 2, 1)
        eo, ev = e[o], e[v]
        D = eo[:, None, None, None] - ev[None, :, None, None] + eo[None, None, :, None] - ev[None, None, None, :]
        return 0.25 * np.sum(A * A / D)

    K = g[oa, va, ob, vb]
    D = ea[oa][:, None, None, None] - ea[va][None, :, None, None] + eb[ob][None, None, :, None] - eb[vb][None, None, None, :]
    e_ab = np.sum(K * K / D)
    e_aa, e_bb = same(oa, va, ea), same(ob, vb, eb)
    singles = np.sum(fa[oa, va] ** 2 / (ea[oa][:, None] - ea[va][None, :]))
    singles += np.sum(fb[ob, vb] ** 2 / (eb[ob][:, None] - eb[vb][None, :]))
    e2 = e_aa + e_bb + e_ab + singles
    print("// Written by tools/rohf_mp2_psi4_ref.py (psi4 %s, numpy); do not edit." % psi4.__version__)
    print("// Hydroxyl def2-svp, ROHF, second order on the canonical ROHF orbitals, all electrons correlated.")
    print(f"constexpr double kHydroxylRohfScf = {escf:.12f};")
    print(f"constexpr double kHydroxylRohfMp2 = {e2:.12f};")
    print(f"constexpr double kHydroxylRohfSingles = {singles:.12f};")


if __name__ == "__main__":
    main()

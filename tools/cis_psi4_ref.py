#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/cis/cis_psi4_ref.inc: CI-singles
excitation energies from psi4 (Debian's psi4 1.3.2) with the basis set
def2-svp of the shipped library data/basis.lib (written as a psi4 .gbs file
into a scratch folder).

Conventional (PK) integrals, no symmetry, geometries in bohr, all orbitals
correlated.
- Water, closed shell: psi4's determinant CI with ex_level 1 on the RHF
  reference, singlets (S = 0) and triplets (S = 1, Ms = 0), the lowest
  roots. The same numbers are recomputed here from psi4's MO integrals
  (A = de + 2(ia|jb) - (ij|ab) for singlets, de - (ij|ab) for triplets)
  and the two must agree to 1e-9.
- Hydroxyl, unrestricted: the lowest eigenvalues of the spin-orbital CIS
  matrix on psi4's UHF orbitals and integrals (detci has no UHF reference).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/cis_psi4_ref.py \\
         > tests/correlation/dispatch/cis/cis_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
HYDROXYL = [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]
NROOTS = 5


def geometry(charge, mult, atoms):
    text = f"{charge} {mult}\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in atoms:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def array(values):
    return ", ".join(f"{x:.12f}" for x in values)


def scf(atoms, charge, mult, ref):
    psi4.core.clean()
    mol = geometry(charge, mult, atoms)
    psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": ref,
                      "e_convergence": 1e-12, "d_convergence": 1e-10, "maxiter": 300,
                      "guess": "gwh" if ref != "rhf" else "core"})
    e, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    return mol, e, wfn


def mo_eri(mints, C1, C2, C3, C4):
    return np.asarray(mints.mo_eri(psi4.core.Matrix.from_array(C1), psi4.core.Matrix.from_array(C2),
                                   psi4.core.Matrix.from_array(C3), psi4.core.Matrix.from_array(C4)))


def closed_cis(wfn):
    mints = psi4.core.MintsHelper(wfn.basisset())
    C = wfn.Ca().to_array()
    e = wfn.epsilon_a().to_array()
    no = wfn.nalpha()
    Co, Cv = C[:, :no], C[:, no:]
    nv = Cv.shape[1]
    iajb = mo_eri(mints, Co, Cv, Co, Cv)  # (ia|jb)
    ijab = mo_eri(mints, Co, Co, Cv, Cv)  # (ij|ab)
    de = (e[no:][None, :] - e[:no][:, None]).reshape(-1)
    K = np.einsum("ijab->iajb", ijab).reshape(no * nv, no * nv)
    J = iajb.reshape(no * nv, no * nv)
    singlet = np.linalg.eigvalsh(np.diag(de) + 2 * J - K)
    triplet = np.linalg.eigvalsh(np.diag(de) - K)
    return singlet, triplet


def unrestricted_cis(wfn):
    mints = psi4.core.MintsHelper(wfn.basisset())
    blocks = []
    for C, e, n in ((wfn.Ca().to_array(), wfn.epsilon_a().to_array(), wfn.nalpha()),
                    (wfn.Cb().to_array(), wfn.epsilon_b().to_array(), wfn.nbeta())):
        blocks.append((C[:, :n], C[:, n:], e[:n], e[n:]))
    dim = [b[0].shape[1] * b[1].shape[1] for b in blocks]
    A = np.zeros((sum(dim), sum(dim)))
    off = [0, dim[0]]
    for s, (Co, Cv, eo, ev) in enumerate(blocks):
        no, nv = Co.shape[1], Cv.shape[1]
        A[off[s]:off[s] + dim[s], off[s]:off[s] + dim[s]] += np.diag((ev[None, :] - eo[:, None]).reshape(-1))
        ijab = mo_eri(mints, Co, Co, Cv, Cv)
        A[off[s]:off[s] + dim[s], off[s]:off[s] + dim[s]] -= np.einsum("ijab->iajb", ijab).reshape(dim[s], dim[s])
        for t, (Co2, Cv2, _, _) in enumerate(blocks):
            iajb = mo_eri(mints, Co, Cv, Co2, Cv2).reshape(dim[s], dim[t])
            A[off[s]:off[s] + dim[s], off[t]:off[t] + dim[t]] += iajb
    return np.linalg.eigvalsh(A)


def detci_roots(mol, spin):
    psi4.set_options({"ex_level": 1, "num_roots": NROOTS, "s": spin, "ms0": True, "r_convergence": 1e-7, "maxiter": 200,
                      "e_convergence": 1e-12, "freeze_core": False})
    e0, wfn = psi4.energy("detci", molecule=mol, return_wfn=True)
    eref = psi4.variable("SCF TOTAL ENERGY")
    roots = [psi4.variable(f"CI ROOT {k} TOTAL ENERGY") - eref for k in range(NROOTS)]
    return roots


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    # Hydrogen and oxygen: the only elements used here.
    svp = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: svp[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/cis_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// CI singles on Hartree-Fock/def2-svp, conventional (PK) integrals, all orbitals correlated;")
    print("// excitation energies in hartree, ascending.")
    mol, e, wfn = scf(WATER, 0, 1, "rhf")
    singlet, triplet = closed_cis(wfn)
    # detci's singlet roots: the ground state (root 0) and the excited states.
    ci_s = detci_roots(mol, 0)
    assert abs(ci_s[0]) < 1e-9, ci_s
    assert np.allclose(ci_s[1:], singlet[:NROOTS - 1], atol=1e-9), (ci_s, singlet[:NROOTS])
    mol, e, wfn = scf(WATER, 0, 1, "rhf")
    ci_t = detci_roots(mol, 1)
    assert np.allclose(ci_t, triplet[:NROOTS], atol=1e-9), (ci_t, triplet[:NROOTS])
    print("// Water (Z, bohr) 8 (0, 0, 0); 1 (0, 1.43, -1.1); 1 (0.1, -1.43, -1.0): RHF, detci ex_level 1.")
    print(f"constexpr double kWaterCisScf = {e:.12f};")
    print(f"constexpr double kWaterCisSinglets[{NROOTS - 1}] = {{{array(ci_s[1:])}}};")
    print(f"constexpr double kWaterCisTriplets[{NROOTS}] = {{{array(ci_t)}}};")

    mol, e, wfn = scf(HYDROXYL, 0, 2, "uhf")
    roots = unrestricted_cis(wfn)
    print("// Hydroxyl (Z, bohr) 8 (0, 0, 0); 1 (0.2, 0.1, 1.83), doublet: UHF, spin-orbital CIS matrix.")
    print(f"constexpr double kHydroxylCisScf = {e:.12f};")
    print(f"constexpr double kHydroxylCisStates[{NROOTS}] = {{{array(roots[:NROOTS])}}};")


if __name__ == "__main__":
    main()

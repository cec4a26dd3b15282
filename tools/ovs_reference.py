#!/usr/bin/env python3
"""Writes tests/correlation/spinpair/ovs_ref.inc: second-order (MP2) and CI
doubles (CID) correlation energies of water in 6-31G* (spherical d, the
library data/basis.lib written as a psi4 .gbs file) with the oxygen 1s
frozen, in an optimised virtual space of Nva = 2 orbitals: the energy
minimised over all rotations of the first two canonical virtual orbitals
against the other virtual orbitals.

psi4 (Debian's psi4 1.3.2) gives the RHF orbitals, the Fock matrix and the
MO integrals; the optimisation is numpy/scipy:
- the virtual space is span(C_virt U[:, :2]) with U = expm([[0, -X^T],
  [X, 0]]) over (v, u), X of nu x nv free parameters, started at X = 0;
- MP2: the first-order energy in the space with the Fock matrix
  diagonalised inside it (the energy of the space, invariant under v-v
  rotations);
- CID: the lowest eigenvalue of the Hamiltonian (minus the reference
  energy) over the reference and the spin-orbital double substitutions into
  the space (doubles-only CI), checked here against psi4's detci CID with
  the same canonical start space (the higher virtual orbitals frozen);
- BFGS on X (finite-difference gradient) from X = 0; the program starts
  from other orbitals (the guess virtual orbitals) and must reach the same
  minimum.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ovs_reference.py \
         > tests/correlation/spinpair/ovs_ref.inc
"""
import itertools
import os
import sys
import tempfile

import numpy as np
import psi4
import scipy.linalg
import scipy.optimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import WATER, geometry  # noqa: E402

NC, NVA = 1, 2


def setup():
    psi4.core.clean()
    psi4.core.clean_options()
    mol = geometry(0, 1, WATER)
    psi4.set_options({"basis": "vdl-631gs", "scf_type": "pk", "puream": True, "reference": "rhf",
                      "freeze_core": True, "e_convergence": 1e-12, "d_convergence": 1e-11,
                      "r_convergence": 1e-10, "maxiter": 300, "guess": "core"})
    return mol


def mp2_space(eri, F, no, V):
    """MP2 energy with occupied orbitals NC..no-1 and the virtual space V
    (columns over the virtual MOs), semicanonical in the space."""
    fv = V.T @ F[no:, no:] @ V
    ev, W = np.linalg.eigh(fv)
    Vs = V @ W
    eo = np.diag(F)[NC:no]
    ovov = eri[NC:no, no:, NC:no, no:]
    K = np.einsum("iajb,ac,bd->icjd", ovov, Vs, Vs, optimize=True)
    d = eo[:, None, None, None] - ev[None, :, None, None] + eo[None, None, :, None] - ev[None, None, None, :]
    return float(np.sum(K * (2 * K - K.transpose(0, 3, 2, 1)) / d))


def cid_space(eri, F, no, V):
    """Lowest eigenvalue of the doubles-only CI (reference plus double
    substitutions into the space), spin orbitals, minus the reference."""
    n = F.shape[0]
    Ct = np.zeros((n, (no - NC) + V.shape[1]))
    for k in range(no - NC):
        Ct[NC + k, k] = 1.0
    Ct[no:, no - NC:] = V
    mo = np.einsum("pqrs,pa,qb,rc,sd->abcd", eri, Ct, Ct, Ct, Ct, optimize=True)  # (pq|rs)
    f = Ct.T @ F @ Ct
    m = Ct.shape[1]
    sp = np.array([p for p in range(m) for s in (0, 1)])
    ss = np.array([s for p in range(m) for s in (0, 1)])
    order = np.argsort([0 if p < no - NC else 1 for p in sp], kind="stable")
    sp, ss = sp[order], ss[order]
    chem = mo[np.ix_(sp, sp, sp, sp)] * (ss[:, None, None, None] == ss[None, :, None, None]) \
        * (ss[None, None, :, None] == ss[None, None, None, :])
    phys = chem.transpose(0, 2, 1, 3)
    g = phys - phys.transpose(0, 1, 3, 2)
    fs = f[np.ix_(sp, sp)] * (ss[:, None] == ss[None, :])
    o = 2 * (no - NC)
    O, Vs = slice(0, o), slice(o, 2 * m)
    nv = 2 * m - o
    pairs_o = list(itertools.combinations(range(o), 2))
    pairs_v = list(itertools.combinations(range(nv), 2))
    dets = [(i, j, a, b) for (i, j) in pairs_o for (a, b) in pairs_v]
    T = np.zeros((len(dets), o, o, nv, nv))
    for k, (i, j, a, b) in enumerate(dets):
        T[k, i, j, a, b] = T[k, j, i, b, a] = 1.0
        T[k, j, i, a, b] = T[k, i, j, b, a] = -1.0
    foo, fvv = fs[O, O], fs[Vs, Vs]
    S = np.einsum("be,kijae->kijab", fvv, T) - np.einsum("ae,kijbe->kijab", fvv, T)
    S -= np.einsum("mj,kimab->kijab", foo, T) - np.einsum("mi,kjmab->kijab", foo, T)
    S += 0.5 * np.einsum("mnij,kmnab->kijab", g[O, O, O, O], T)
    S += 0.5 * np.einsum("abef,kijef->kijab", g[Vs, Vs, Vs, Vs], T)
    W = np.einsum("kimae,mbej->kijab", T, g[O, Vs, Vs, O])
    S += W - W.transpose(0, 2, 1, 3, 4) - W.transpose(0, 1, 2, 4, 3) + W.transpose(0, 2, 1, 4, 3)
    idx = tuple(np.array(c) for c in zip(*dets))
    Hdd = S[(slice(None),) + idx].T
    b = g[O, O, Vs, Vs][idx]
    H = np.zeros((len(dets) + 1, len(dets) + 1))
    H[0, 1:] = H[1:, 0] = b
    H[1:, 1:] = 0.5 * (Hdd + Hdd.T)
    assert np.max(np.abs(Hdd - Hdd.T)) < 1e-10
    return float(np.linalg.eigvalsh(H)[0])


def optimise(energy, nvirt):
    nu = nvirt - NVA

    def space(x):
        X = x.reshape(NVA, nu).T
        K = np.zeros((nvirt, nvirt))
        K[NVA:, :NVA] = X
        K[:NVA, NVA:] = -X.T
        return scipy.linalg.expm(K)[:, :NVA]

    res = scipy.optimize.minimize(lambda x: energy(space(x)), np.zeros(NVA * nu), method="BFGS",
                                  options={"gtol": 1e-9, "maxiter": 2000})
    return res.fun, res


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "6-31g*")
    write_gbs(os.path.join(work, "vdl-631gs.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    mol = setup()
    escf, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    C = wfn.Ca().to_array()
    no = wfn.nalpha()
    F = C.T @ wfn.Fa().to_array() @ C
    eri = np.asarray(psi4.core.MintsHelper(wfn.basisset()).mo_eri(wfn.Ca(), wfn.Ca(), wfn.Ca(), wfn.Ca()))
    nvirt = C.shape[1] - no
    # The doubles CI of the canonical start space against detci.
    start = cid_space(eri, F, no, np.eye(nvirt)[:, :NVA])
    mol = setup()
    psi4.set_options({"ex_level": 2, "ex_allow": [0, 1], "frozen_uocc": [nvirt - NVA]})
    detci = psi4.energy("detci", molecule=mol) - escf
    assert abs(start - detci) < 1e-9, (start, detci)
    e_mp2, r1 = optimise(lambda V: mp2_space(eri, F, no, V), nvirt)
    e_cid, r2 = optimise(lambda V: cid_space(eri, F, no, V), nvirt)
    # BFGS stops on precision loss near the minimum; the gradient there is
    # at the level of the finite differences.
    assert np.linalg.norm(r1.jac) < 1e-6 and np.linalg.norm(r2.jac) < 1e-6, (r1.jac, r2.jac)
    print("// tools/ovs_reference.py: water 6-31G* (spherical d), oxygen 1s frozen, Nva = 2 optimised virtual")
    print("// orbitals; psi4 1.3.2 RHF orbitals and integrals, numpy/scipy optimisation of the virtual space.")
    print(f"constexpr double kOvsWaterScf = {escf:.12f};")
    print(f"constexpr double kOvsWaterMp2 = {mp2_space(eri, F, no, np.eye(nvirt)[:, :NVA]):.12f};  // canonical start")
    print(f"constexpr double kOvsWaterCid = {start:.12f};  // canonical start, = detci")
    print(f"constexpr double kOvsWaterOmp2 = {e_mp2:.12f};")
    print(f"constexpr double kOvsWaterOcid = {e_cid:.12f};")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/closed/ri_cc_psi4_ref.inc: density-fitted
correlated energies of water from psi4's DF-CC code (Debian's psi4 1.3.2,
module dfocc): DF-MP2, DF-MP3, DF-CCD and DF-CCSD on the DF-SCF reference,
in def2-svp of data/basis.lib with the RI-fitting set of data/basis-ri.lib
for both the SCF and the correlated part (vendrel fits both with the
library's one $basis2), written as psi4 .gbs files as tools/rihf_psi4_ref.py
does. The oxygen 1s orbital is frozen. Geometry in bohr (that of
tools/mp2_psi4_ref.py), no symmetry, no reorientation.

dfocc has no CI or MP4: on psi4's DF-SCF orbitals and the fitted integrals
(pq|rs) = sum_PQ (pq|P) [V^-1]_PQ (Q|rs) of the same set, the spin-orbital
CISD and CID equations (those of tools/amplitude_psi4_ref.py) are solved
with numpy, and the fourth-order singles and doubles parts E(4)S, E(4)D
are formed from the first-order doubles; the same integrals reproduce
dfocc's DF-MP2 and DF-MP3 (checked here).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ri_cc_psi4_ref.py \\
         > tests/correlation/dispatch/closed/ri_cc_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import WATER, geometry  # noqa: E402
from amplitude_psi4_ref import denominators  # noqa: E402


def fitted_spin_orbital(wfn, nc):
    """Antisymmetrised fitted integrals <pq||rs>, Fock matrix, occupied and
    virtual slices and orbital energies over the correlated spin orbitals."""
    C = wfn.Ca().to_array()
    basis = wfn.basisset()
    aux = wfn.get_basisset("DF_BASIS_SCF")
    zero = psi4.core.BasisSet.zero_ao_basis_set()
    mints = psi4.core.MintsHelper(basis)
    pmn = np.asarray(mints.ao_eri(aux, zero, basis, basis))[:, 0, :, :]
    metric = np.asarray(mints.ao_eri(aux, zero, aux, zero))[:, 0, :, 0]
    w, u = np.linalg.eigh(metric)
    b = np.einsum('PQ,Qmn->Pmn', u @ np.diag(w ** -0.5) @ u.T, pmn)
    b = np.einsum('Pmn,mp,nq->Ppq', b, C, C)
    eri = np.einsum('Ppq,Prs->pqrs', b, b)
    n, no = wfn.nmo(), wfn.nalpha()
    F = C.T @ wfn.Fa().to_array() @ C
    orb = [(i, 0) for i in range(nc, no)] + [(i, 1) for i in range(nc, no)] + \
          [(a, 0) for a in range(no, n)] + [(a, 1) for a in range(no, n)]
    sp = np.array([o for o, s in orb])
    ss = np.array([s for o, s in orb])
    chem = eri[np.ix_(sp, sp, sp, sp)] * (ss[:, None, None, None] == ss[None, :, None, None]) \
        * (ss[None, None, :, None] == ss[None, None, None, :])
    phys = chem.transpose(0, 2, 1, 3)
    g = phys - phys.transpose(0, 1, 3, 2)
    fs = F[np.ix_(sp, sp)] * (ss[:, None] == ss[None, :])
    O = slice(0, 2 * (no - nc))
    V = slice(2 * (no - nc), len(orb))
    return g, fs, O, V, np.diag(fs)[O], np.diag(fs)[V]


def ci_numpy(g, fs, O, V, eo, ev, singles):
    """Spin-orbital CISD (or CID without singles) correlation energy in
    intermediate normalisation."""
    d1, D = denominators(eo, ev)
    f = fs[O, V] if singles else 0.0 * fs[O, V]
    t1 = f / d1
    t2 = g[O, O, V, V] / D
    e = 0.0
    for _ in range(1000):
        s1 = f - d1 * t1
        s1 += np.einsum('akic,kc->ia', g[V, O, O, V], t1)
        s1 += np.einsum('kc,ikac->ia', f, t2)
        s1 += 0.5 * np.einsum('akcd,ikcd->ia', g[V, O, V, V], t2)
        s1 -= 0.5 * np.einsum('klic,klac->ia', g[O, O, O, V], t2)
        s2 = g[O, O, V, V] - D * t2
        tmp = np.einsum('abcj,ic->ijab', g[V, V, V, O], t1)
        s2 += tmp - tmp.transpose(1, 0, 2, 3)
        tmp = np.einsum('kbij,ka->ijab', g[O, V, O, O], t1)
        s2 -= tmp - tmp.transpose(0, 1, 3, 2)
        tmp = np.einsum('ia,jb->ijab', t1, f)
        s2 += tmp - tmp.transpose(1, 0, 2, 3) - tmp.transpose(0, 1, 3, 2) + tmp.transpose(1, 0, 3, 2)
        s2 += 0.5 * np.einsum('klij,klab->ijab', g[O, O, O, O], t2)
        s2 += 0.5 * np.einsum('abcd,ijcd->ijab', g[V, V, V, V], t2)
        tmp = np.einsum('kbcj,ikac->ijab', g[O, V, V, O], t2)
        s2 += tmp - tmp.transpose(1, 0, 2, 3) - tmp.transpose(0, 1, 3, 2) + tmp.transpose(1, 0, 3, 2)
        enew = np.einsum('ia,ia->', f, t1) + 0.25 * np.einsum('ijab,ijab->', g[O, O, V, V], t2)
        r1 = (s1 - enew * t1) if singles else 0.0 * t1
        r2 = s2 - enew * t2
        t1 = t1 + r1 / d1
        t2 = t2 + r2 / D
        if abs(enew - e) < 1e-14 and np.abs(r1).max() < 1e-12 and np.abs(r2).max() < 1e-12:
            return enew
        e = enew
    raise RuntimeError("numpy CI did not converge")


def perturbation_numpy(g, fs, O, V, eo, ev):
    """E(2), E(3), E(4)S and E(4)D from the first-order doubles."""
    d1, D = denominators(eo, ev)
    t = g[O, O, V, V] / D
    u = 0.5 * np.einsum('akcd,ikcd->ia', g[V, O, V, V], t) - 0.5 * np.einsum('klic,klac->ia', g[O, O, O, V], t)
    w = 0.5 * np.einsum('klij,klab->ijab', g[O, O, O, O], t) + 0.5 * np.einsum('abcd,ijcd->ijab', g[V, V, V, V], t)
    tmp = np.einsum('kbcj,ikac->ijab', g[O, V, V, O], t)
    w += tmp - tmp.transpose(1, 0, 2, 3) - tmp.transpose(0, 1, 3, 2) + tmp.transpose(1, 0, 3, 2)
    e2 = 0.25 * np.einsum('ijab,ijab->', t, g[O, O, V, V])
    e3 = 0.25 * np.einsum('ijab,ijab->', t, w)
    return e2, e3, np.einsum('ia,ia->', u * u, 1.0 / d1), 0.25 * np.einsum('ijab,ijab->', w * w, 1.0 / D)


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
    wfn = None
    for method, options, variable in [
            ("mp2", {"mp2_type": "df"}, "MP2 CORRELATION ENERGY"),
            ("mp3", {"mp_type": "df"}, "MP3 CORRELATION ENERGY"),
            ("ccd", {"cc_type": "df"}, "CCD CORRELATION ENERGY"),
            ("ccsd", {"cc_type": "df"}, "CCSD CORRELATION ENERGY")]:
        psi4.core.clean()
        psi4.core.clean_options()
        mol = geometry(0, 1, WATER)
        psi4.set_options(dict(common, **options))
        _, w = psi4.energy(method, molecule=mol, return_wfn=True)
        wfn = wfn or w
        results.append((method, psi4.variable("SCF TOTAL ENERGY"), psi4.variable(variable)))
    so = fitted_spin_orbital(wfn, 1)
    e2, e3, e4s, e4d = perturbation_numpy(*so)
    if abs(e2 - results[0][2]) > 1e-9 or abs(e2 + e3 - results[1][2]) > 1e-9:
        raise RuntimeError("the fitted integrals do not reproduce dfocc's MP2 and MP3")
    cisd, cid = ci_numpy(*so, True), ci_numpy(*so, False)
    print("// Written by tools/ri_cc_psi4_ref.py (psi4 %s, dfocc); do not edit." % psi4.__version__)
    print("// Water def2-svp, DF-SCF and DF correlation with the library's RI set for both, O 1s frozen.")
    print(f"constexpr double kWaterDfScf = {results[0][1]:.12f};")
    for method, _, ec in results:
        print(f"constexpr double kWaterDf{method.capitalize()} = {ec:.12f};")
    print("// numpy on the fitted integrals and psi4's DF-SCF orbitals (no dfocc method):")
    print(f"constexpr double kWaterDfCisd = {cisd:.12f};")
    print(f"constexpr double kWaterDfCid = {cid:.12f};")
    print(f"constexpr double kWaterDfMp4Singles = {e4s:.12f};  // E(4)S")
    print(f"constexpr double kWaterDfMp4Doubles = {e4d:.12f};  // E(4)D")


if __name__ == "__main__":
    main()

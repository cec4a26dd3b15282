#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/closed/closed_driver_psi4_ref.inc:
reference numbers for whole closed-shell correlated runs of the water of
tools/mp2_psi4_ref.py in def2-svp of the shipped library data/basis.lib,
oxygen 1s frozen, from psi4 (Debian's psi4 1.3.2). The plain correlation
energies (MP3, MP4, CID, CISD, CCD, CCSD) are those of
tools/amplitude_psi4_ref.py; this adds:
- CCSD(T): ccenergy, (T) correction and total correlation energy;
- CC2: psi4's standard CC2 (cc2 in ccenergy), for comparison;
- EOM-CCSD: the three lowest singlet excitation energies (cceom, C1);
- CCD4S singles: E(4)1 of the converged CCD doubles (numpy spin-orbital
  CCD on psi4's orbitals and integrals, then the second-order singles of
  those doubles over their denominators);
- gradients (hartree/bohr, 9 values) by psi4's 5-point finite differences
  of energies (psi4 1.3.2 has no analytic frozen-core CC gradient): MP3,
  MP4(SDQ), MP4 (fnocc), CID and CISD (detci), CCSD and CCSD(T) (ccenergy).

Conventional integrals (scf_type pk), e_convergence 1e-12, d_convergence
1e-10, r_convergence 1e-10, no symmetry, geometry in bohr.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/closed_driver_psi4_ref.py \
         > tests/correlation/dispatch/closed/closed_driver_psi4_ref.inc
"""
import contextlib
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import WATER, geometry  # noqa: E402
from amplitude_psi4_ref import denominators, spin_orbital  # noqa: E402


def setup(extra=None):
    psi4.core.clean()
    psi4.core.clean_options()
    mol = geometry(0, 1, WATER)
    psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": "rhf",
                      "freeze_core": True, "e_convergence": 1e-12, "d_convergence": 1e-10,
                      "r_convergence": 1e-10, "maxiter": 300, "guess": "core", "mp_type": "conv",
                      "points": 5})
    if extra:
        psi4.set_options(extra)
    return mol


def ccd4s_singles_numpy():
    g, fs, O, V, eo, ev = spin_orbital(True)
    d1, D = denominators(eo, ev)
    t = g[O, O, V, V] / D
    ecc = 0.0
    for _ in range(500):
        Fae = -0.5 * np.einsum('mnaf,mnef->ae', t, g[O, O, V, V])
        Fmi = 0.5 * np.einsum('inef,mnef->mi', t, g[O, O, V, V])
        Wmnij = g[O, O, O, O] + 0.25 * np.einsum('ijef,mnef->mnij', t, g[O, O, V, V])
        Wabef = g[V, V, V, V] + 0.25 * np.einsum('mnab,mnef->abef', t, g[O, O, V, V])
        Wmbej = g[O, V, V, O] - 0.5 * np.einsum('jnfb,mnef->mbej', t, g[O, O, V, V])
        r = g[O, O, V, V].copy()
        tmp = np.einsum('ijae,be->ijab', t, Fae)
        r += tmp - tmp.transpose(0, 1, 3, 2)
        tmp = np.einsum('imab,mj->ijab', t, Fmi)
        r -= tmp - tmp.transpose(1, 0, 2, 3)
        r += 0.5 * np.einsum('mnab,mnij->ijab', t, Wmnij)
        r += 0.5 * np.einsum('ijef,abef->ijab', t, Wabef)
        tmp = np.einsum('imae,mbej->ijab', t, Wmbej)
        r += tmp - tmp.transpose(1, 0, 2, 3) - tmp.transpose(0, 1, 3, 2) + tmp.transpose(1, 0, 3, 2)
        t = r / D
        enew = 0.25 * np.einsum('ijab,ijab->', g[O, O, V, V], t)
        if abs(enew - ecc) < 1e-14:
            break
        ecc = enew
    else:
        raise RuntimeError("numpy CCD did not converge")
    u = 0.5 * np.einsum('akcd,ikcd->ia', g[V, O, V, V], t) - 0.5 * np.einsum('klic,klac->ia', g[O, O, O, V], t)
    return np.einsum('ia,ia->', u * u, 1.0 / d1)


def values(x):
    return ", ".join(f"{v:.12f}" for v in x)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/closed_driver_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water (atoms of tools/mp2_psi4_ref.py) RHF/def2-svp, oxygen 1s frozen; hartree, bohr.")

    mol = setup()
    psi4.energy("ccsd(t)", molecule=mol)
    print(f"constexpr double kWaterScf = {psi4.variable('SCF TOTAL ENERGY'):.12f};")
    print(f"constexpr double kWaterCcsdT = {psi4.variable('(T) CORRECTION ENERGY'):.14f};  // ccenergy (T)")
    print(f"constexpr double kWaterCcsdPlusT = {psi4.variable('CCSD(T) CORRELATION ENERGY'):.14f};  // ccenergy")

    mol = setup()
    psi4.energy("cc2", molecule=mol)
    print(f"constexpr double kWaterCc2Standard = {psi4.variable('CC2 CORRELATION ENERGY'):.14f};  // ccenergy CC2")

    print(f"constexpr double kWaterCcd4sSingles = {ccd4s_singles_numpy():.14f};  // numpy E(4)1 of the CCD doubles")

    mol = setup({"roots_per_irrep": [3], "cceom__r_convergence": 1e-7, "cceom__e_convergence": 1e-10})
    psi4.energy("eom-ccsd", molecule=mol)
    eccsd = psi4.variable("CCSD TOTAL ENERGY")
    states = [psi4.variable(f"CC ROOT {k} TOTAL ENERGY") - eccsd for k in (1, 2, 3)]
    assert min(states) > 0.1, states
    print(f"constexpr double kWaterEomCcsd[3] = {{{values(states)}}};  // cceom, singlets, excitation energies")

    for name, method, extra in (("Mp3", "mp3", {"qc_module": "fnocc"}),
                                ("Mp4Sdq", "mp4(sdq)", {"qc_module": "fnocc"}),
                                ("Mp4Sdtq", "mp4", {"qc_module": "fnocc"}),
                                ("Cid", "detci", {"ex_level": 2, "ex_allow": [0, 1]}),
                                ("Cisd", "cisd", {"qc_module": "detci"}),
                                ("Ccsd", "ccsd", None), ("CcsdPlusT", "ccsd(t)", None)):
        mol = setup(extra)
        with contextlib.redirect_stdout(sys.stderr):  # the progress lines of the differences
            g = np.asarray(psi4.gradient(method, molecule=mol, dertype=0)).ravel()
        print(f"constexpr double kWater{name}Gradient[9] = {{{values(g)}}};  // 5-point differences")
        sys.stdout.flush()


if __name__ == "__main__":
    main()

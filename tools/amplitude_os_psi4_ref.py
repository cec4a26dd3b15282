#!/usr/bin/env python3
"""Writes tests/correlation/amplitude/amplitude_os_psi4_ref.inc: open-shell
doubles and singles-doubles correlation energies of the hydroxyl radical of
tools/mp2_psi4_ref.py, UHF/def2-svp of the shipped library, all electrons,
with the UHF state of tools/amplitude_psi4_ref.py (guess gwh):
- UCCSD: psi4's ccenergy (reference uhf);
- UCCD and UCID: psi4 1.3.2 has neither for UHF, so the spin-orbital CCD
  and doubles-only CI equations are solved here with numpy on psi4's UHF
  orbitals and integrals. The numpy CCD is the one that gives
  kWaterCcdAll of tools/amplitude_psi4_ref.py; the numpy CID is checked
  here against detci (doubles alone) on water's RHF orbitals.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/amplitude_os_psi4_ref.py \
         > tests/correlation/amplitude/amplitude_os_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from amplitude_psi4_ref import corr, denominators, setup, spin_orbital, spin_orbital_uhf  # noqa: E402
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import HYDROXYL  # noqa: E402


def ccd_numpy(g, fs, O, V, eo, ev):
    """Spin-orbital CCD correlation energy on canonical orbitals."""
    _, D = denominators(eo, ev)
    t = g[O, O, V, V] / D
    ecc = 0.0
    for _ in range(1000):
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
        tnew = r / D
        enew = 0.25 * np.einsum('ijab,ijab->', g[O, O, V, V], tnew)
        if abs(enew - ecc) < 1e-14 and np.abs(tnew - t).max() < 1e-12:
            return enew
        t, ecc = tnew, enew
    raise RuntimeError("numpy CCD did not converge")


def cid_numpy(g, fs, O, V, eo, ev):
    """Spin-orbital doubles-only CI correlation energy in intermediate
    normalisation (canonical orbitals)."""
    _, D = denominators(eo, ev)
    t = g[O, O, V, V] / D
    e = 0.0
    for _ in range(1000):
        s = g[O, O, V, V] - D * t
        s += 0.5 * np.einsum('klij,klab->ijab', g[O, O, O, O], t)
        s += 0.5 * np.einsum('abcd,ijcd->ijab', g[V, V, V, V], t)
        tmp = np.einsum('kbcj,ikac->ijab', g[O, V, V, O], t)
        s += tmp - tmp.transpose(1, 0, 2, 3) - tmp.transpose(0, 1, 3, 2) + tmp.transpose(1, 0, 3, 2)
        enew = 0.25 * np.einsum('ijab,ijab->', g[O, O, V, V], t)
        r = s - enew * t
        t = t + r / D
        if abs(enew - e) < 1e-14 and np.abs(r).max() < 1e-12:
            return enew
        e = enew
    raise RuntimeError("numpy CID did not converge")


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    water_cid = cid_numpy(*spin_orbital(False))
    detci = corr('detci', False, {'ex_level': 2, 'ex_allow': [0, 1]})
    assert abs(water_cid - detci) < 1e-10, (water_cid, detci)
    print("// Written by tools/amplitude_os_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Hydroxyl radical (atoms of tools/mp2_psi4_ref.py) UHF/def2-svp, all electrons: correlation")
    print("// energies, hartree.")
    mol = setup(False, {"guess": "gwh"}, HYDROXYL, 2, "uhf")
    psi4.energy("ccsd", molecule=mol)
    print(f"constexpr double kHydroxylUhfCc = {psi4.variable('SCF TOTAL ENERGY'):.14f};  // UHF")
    print(f"constexpr double kHydroxylUccsd = {psi4.variable('CCSD CORRELATION ENERGY'):.14f};  // ccenergy")
    mol = setup(False, {"guess": "gwh"}, HYDROXYL, 2, "uhf")
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    so = spin_orbital_uhf(wfn)
    print(f"constexpr double kHydroxylUccd = {ccd_numpy(*so):.14f};  // numpy spin-orbital CCD")
    print(f"constexpr double kHydroxylUcid = {cid_numpy(*so):.14f};  // numpy spin-orbital CID")


if __name__ == "__main__":
    main()

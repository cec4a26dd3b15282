#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/open_shell_psi4_ref.inc: the open-shell
correlated energies of the hydroxyl radical and the closed-shell energies of
water (atoms of tools/mp2_psi4_ref.py) in def2-svp of the shipped library,
from psi4 (Debian's psi4 1.3.2), conventional integrals:
- hydroxyl UHF (guess gwh, the UHF state of tools/amplitude_os_psi4_ref.py,
  whose energy is kHydroxylUhf of tools/amplitude_psi4_ref.py),
  all electrons and with the oxygen 1s frozen: UMP3 (occ), UCCSD and
  UCCSD(T) (ccenergy);
- water RHF, all electrons and frozen core: CCSD(T) (ccenergy), for the
  unrestricted run of a closed shell;
- the stretched hydroxyl radical (H at 0.4, 0.3, 2.0 bohr), UHF, all
  electrons: the analytic UCCSD and UCCSD(T) gradients (ccenergy, cclambda,
  ccdensity);
- hydroxyl, all electrons, on psi4's UHF orbitals: psi4 1.3.2 has no UHF CCD,
  so the spin-orbital CCD amplitudes are solved with numpy (the equations of
  tools/amplitude_os_psi4_ref.py), and from them the perturbative singles
  E[4]S = sum_ia |r_ia|^2 / (f_ii - f_aa), r_ia = 1/2 sum <am||ef> t_im^ef
  - 1/2 sum <mn||ie> t_mn^ae, and the connected triples E[4]T = 1/36 sum
  |W_ijk^abc|^2 / D_ijk^abc, W = P(i/jk) P(a/bc) [sum_e t_jk^ae <ei||bc>
  - sum_m t_im^bc <ma||jk>].

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/open_shell_driver_psi4_ref.py \\
         > tests/correlation/dispatch/open_shell_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from amplitude_psi4_ref import denominators, setup, spin_orbital_uhf  # noqa: E402
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import HYDROXYL, WATER  # noqa: E402


def run(method, frozen, atoms, mult, reference, extra=None):
    mol = setup(frozen, extra, atoms, mult, reference)
    psi4.energy(method, molecule=mol)
    return psi4.variable('SCF TOTAL ENERGY'), psi4.variable('CURRENT CORRELATION ENERGY')


def ccd_amplitudes(g, fs, O, V, eo, ev):
    """Spin-orbital CCD amplitudes t[i,j,a,b] on canonical orbitals."""
    _, D = denominators(eo, ev)
    t = g[O, O, V, V] / D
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
        if np.abs(tnew - t).max() < 1e-12:
            return tnew
        t = tnew
    raise RuntimeError("numpy CCD did not converge")


def ccd_corrections(g, fs, O, V, eo, ev):
    """CCD energy, E[4]S and E[4]T of the CCD amplitudes."""
    t = ccd_amplitudes(g, fs, O, V, eo, ev)
    e_ccd = 0.25 * np.einsum('ijab,ijab->', g[O, O, V, V], t)
    r = 0.5 * np.einsum('amef,imef->ia', g[V, O, V, V], t) - 0.5 * np.einsum('mnie,mnae->ia', g[O, O, O, V], t)
    e4s = np.sum(r * r / (eo[:, None] - ev[None, :]))
    # W_ijk^abc before the permutations: sum_e t_jk^ae <ei||bc> - sum_m t_im^bc <ma||jk>
    w = np.einsum('jkae,eibc->ijkabc', t, g[V, O, V, V]) - np.einsum('imbc,majk->ijkabc', t, g[O, V, O, O])
    w = w - w.transpose(1, 0, 2, 3, 4, 5) - w.transpose(2, 1, 0, 3, 4, 5)
    w = w - w.transpose(0, 1, 2, 4, 3, 5) - w.transpose(0, 1, 2, 5, 4, 3)
    d = (eo[:, None, None, None, None, None] + eo[None, :, None, None, None, None] + eo[None, None, :, None, None, None]
         - ev[None, None, None, :, None, None] - ev[None, None, None, None, :, None] - ev[None, None, None, None, None, :])
    e4t = np.sum(w * w / d) / 36.0
    return e_ccd, e4s, e4t


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/open_shell_driver_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// def2-svp; correlation energies in hartree, all electrons (All) or with the oxygen 1s")
    print("// frozen (FrozenCore).")
    uhf = {"guess": "gwh"}
    for name, frozen in (("All", False), ("FrozenCore", True)):
        _, mp3 = run("mp3", frozen, HYDROXYL, 2, "uhf", dict(uhf, qc_module="occ"))
        print(f"constexpr double kHydroxylUmp3{name} = {mp3:.14f};  // occ")
        _, ccsd = run("ccsd", frozen, HYDROXYL, 2, "uhf", uhf)
        print(f"constexpr double kHydroxylUccsd{name} = {ccsd:.14f};  // ccenergy")
        _, ccsd_t = run("ccsd(t)", frozen, HYDROXYL, 2, "uhf", uhf)
        print(f"constexpr double kHydroxylUccsdT{name} = {ccsd_t:.14f};  // ccenergy")
    stretched = [(8, 0.0, 0.0, 0.0), (1, 0.4, 0.3, 2.0)]
    for name, method in (("Uccsd", "ccsd"), ("UccsdT", "ccsd(t)")):
        mol = setup(False, uhf, stretched, 2, "uhf")
        g = psi4.gradient(method, molecule=mol).to_array().ravel()
        print(f"// E = {psi4.variable('CURRENT ENERGY'):.12f}")
        print(f"constexpr double kStretchedHydroxyl{name}Gradient[6] = {{" + ", ".join(f"{x:.12f}" for x in g[:3]) +
              ",\n    " + ", ".join(f"{x:.12f}" for x in g[3:]) + "};")
    mol = setup(False, uhf, HYDROXYL, 2, "uhf")
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    e_ccd, e4s, e4t = ccd_corrections(*spin_orbital_uhf(wfn))
    print(f"constexpr double kHydroxylUccdAll = {e_ccd:.14f};  // numpy spin-orbital CCD")
    print(f"constexpr double kHydroxylUccdE4sAll = {e4s:.14f};  // numpy E[4]S of the CCD amplitudes")
    print(f"constexpr double kHydroxylUccdE4tAll = {e4t:.14f};  // numpy E[4]T of the CCD amplitudes")
    for name, frozen in (("All", False), ("FrozenCore", True)):
        _, ccsd_t = run("ccsd(t)", frozen, WATER, 1, "rhf")
        print(f"constexpr double kWaterCcsdT{name} = {ccsd_t:.14f};  // ccenergy")


if __name__ == "__main__":
    main()

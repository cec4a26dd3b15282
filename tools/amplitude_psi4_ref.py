#!/usr/bin/env python3
"""Writes tests/correlation/amplitude/amplitude_psi4_ref.inc: closed-shell
correlation energies of the water of tools/mp2_psi4_ref.py in def2-svp of the
shipped library data/basis.lib, all electrons correlated and with the oxygen
1s orbital frozen, from psi4 (Debian's psi4 1.3.2):
- CID: detci with doubles alone; CISD: detci;
- CCSD: ccenergy; MP3: fnocc;
- CCD: psi4 1.3.2 has no conventional CCD, so the spin-orbital CCD
  equations are solved here with numpy on psi4's orbitals and integrals;
- the program's CC2 model (singles equations of CISD with the shift
  -(t1|f) t1, first-order doubles equations, energy (t1|f) + <t2|K>), which
  no peer has, solved the same way;
- open-shell MP3: the hydroxyl radical of tools/mp2_psi4_ref.py, UHF,
  all electrons, occ (conventional);
- open-shell CISD on the same UHF orbitals: spin-orbital CISD solved with
  numpy (checked here against detci on water's RHF orbitals);
- MP4: fnocc MP4(SDQ) and MP4(SDTQ); the singles and doubles parts E(4)S
  and E(4)D from numpy (second-order singles and doubles over their
  denominators), the quadruples E(4)Q = MP4(SDQ) - MP3 - E(4)S - E(4)D and
  the triples E(4)T = MP4(SDTQ) - MP4(SDQ).

Conventional integrals (scf_type pk), e_convergence 1e-12, d_convergence
1e-10, r_convergence 1e-10, no symmetry, geometry in bohr.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/amplitude_psi4_ref.py \
         > tests/correlation/amplitude/amplitude_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import read_library, write_gbs  # noqa: E402
from mp2_psi4_ref import HYDROXYL, WATER, geometry  # noqa: E402


def setup(frozen, extra=None, atoms=WATER, mult=1, reference="rhf"):
    psi4.core.clean()
    psi4.core.clean_options()
    mol = geometry(0, mult, atoms)
    psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": reference,
                      "freeze_core": frozen, "e_convergence": 1e-12, "d_convergence": 1e-10,
                      "r_convergence": 1e-10, "maxiter": 300, "guess": "core", "mp_type": "conv"})
    if extra:
        psi4.set_options(extra)
    return mol


def spin_orbital(frozen):
    """Antisymmetrised integrals g[p,q,r,s] = <pq||rs>, occupied and virtual
    slices and orbital energies over the correlated spin orbitals."""
    mol = setup(frozen)
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    C = wfn.Ca().to_array()
    mints = psi4.core.MintsHelper(wfn.basisset())
    n = wfn.nmo()
    nc = 1 if frozen else 0
    no = wfn.nalpha()
    F = C.T @ wfn.Fa().to_array() @ C
    eri = np.asarray(mints.mo_eri(wfn.Ca(), wfn.Ca(), wfn.Ca(), wfn.Ca()))  # (pq|rs)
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
    eo = np.diag(fs)[O]
    ev = np.diag(fs)[V]
    return g, fs, O, V, eo, ev


def spin_orbital_uhf(wfn):
    """As spin_orbital for the UHF orbitals of wfn, all electrons:
    occupied alpha, occupied beta, virtual alpha, virtual beta."""
    Ca, Cb = wfn.Ca().to_array(), wfn.Cb().to_array()
    na, nb, n = wfn.nalpha(), wfn.nbeta(), wfn.nmo()
    cols = [Ca[:, :na], Cb[:, :nb], Ca[:, na:], Cb[:, nb:]]
    spins = [0] * na + [1] * nb + [0] * (n - na) + [1] * (n - nb)
    C = np.hstack(cols)
    ss = np.array(spins)
    ao = np.asarray(psi4.core.MintsHelper(wfn.basisset()).ao_eri())
    chem = np.einsum('pi,qj,pqrs,rk,sl->ijkl', C, C, ao, C, C, optimize=True)
    chem *= (ss[:, None, None, None] == ss[None, :, None, None]) * (ss[None, None, :, None] == ss[None, None, None, :])
    phys = chem.transpose(0, 2, 1, 3)
    g = phys - phys.transpose(0, 1, 3, 2)
    Fa, Fb = wfn.Fa().to_array(), wfn.Fb().to_array()
    fs = np.zeros((len(spins), len(spins)))
    for sp, Fx in ((0, Fa), (1, Fb)):
        m = ss == sp
        fs[np.ix_(m, m)] = C[:, m].T @ Fx @ C[:, m]
    O = slice(0, na + nb)
    V = slice(na + nb, len(spins))
    return g, fs, O, V, np.diag(fs)[O], np.diag(fs)[V]


def cisd_numpy(g, fs, O, V, eo, ev):
    """Spin-orbital CISD correlation energy in intermediate normalisation."""
    d1, D = denominators(eo, ev)
    f = fs[O, V]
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
        r1 = s1 - enew * t1
        r2 = s2 - enew * t2
        t1 = t1 + r1 / d1
        t2 = t2 + r2 / D
        if abs(enew - e) < 1e-14 and np.abs(r1).max() < 1e-12 and np.abs(r2).max() < 1e-12:
            return enew
        e = enew
    raise RuntimeError("numpy CISD did not converge")


def denominators(eo, ev):
    d1 = eo[:, None] - ev[None, :]
    D = eo[:, None, None, None] + eo[None, :, None, None] - ev[None, None, :, None] - ev[None, None, None, :]
    return d1, D


def ccd_numpy(frozen):
    g, fs, O, V, eo, ev = spin_orbital(frozen)
    _, D = denominators(eo, ev)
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
            return enew
        ecc = enew
    raise RuntimeError("numpy CCD did not converge")


def cc2_model_numpy(frozen):
    g, fs, O, V, eo, ev = spin_orbital(frozen)
    d1, D = denominators(eo, ev)
    f = fs[O, V]
    t1 = f / d1
    t2 = g[O, O, V, V] / D
    e = 0.0
    for _ in range(500):
        e1 = np.einsum('ia,ia->', f, t1)
        # singles: CISD singles with the shift -e1 t1
        r1 = f - d1 * t1 - e1 * t1
        r1 += np.einsum('akic,kc->ia', g[V, O, O, V], t1)
        r1 += np.einsum('kc,ikac->ia', f, t2)
        r1 += 0.5 * np.einsum('akcd,ikcd->ia', g[V, O, V, V], t2)
        r1 -= 0.5 * np.einsum('klic,klac->ia', g[O, O, O, V], t2)
        # doubles: integrals, orbital energies, terms linear in t1
        r2 = g[O, O, V, V] - D * t2
        tmp = np.einsum('abcj,ic->ijab', g[V, V, V, O], t1)
        r2 += tmp - tmp.transpose(1, 0, 2, 3)
        tmp = np.einsum('kbij,ka->ijab', g[O, V, O, O], t1)
        r2 -= tmp - tmp.transpose(0, 1, 3, 2)
        tmp = np.einsum('ia,jb->ijab', t1, f)
        r2 += tmp - tmp.transpose(1, 0, 2, 3) - tmp.transpose(0, 1, 3, 2) + tmp.transpose(1, 0, 3, 2)
        t1 = t1 + r1 / d1
        t2 = t2 + r2 / D
        enew = np.einsum('ia,ia->', f, t1) + 0.25 * np.einsum('ijab,ijab->', g[O, O, V, V], t2)
        if abs(enew - e) < 1e-14 and np.abs(r2).max() < 1e-12 and np.abs(r1).max() < 1e-12:
            return enew
        e = enew
    raise RuntimeError("numpy CC2 model did not converge")


def mp4_singles_doubles_numpy(frozen):
    """E(4)S and E(4)D from the first-order doubles t = <ij||ab>/D."""
    g, fs, O, V, eo, ev = spin_orbital(frozen)
    d1, D = denominators(eo, ev)
    t = g[O, O, V, V] / D
    u = 0.5 * np.einsum('akcd,ikcd->ia', g[V, O, V, V], t) - 0.5 * np.einsum('klic,klac->ia', g[O, O, O, V], t)
    w = 0.5 * np.einsum('klij,klab->ijab', g[O, O, O, O], t) + 0.5 * np.einsum('abcd,ijcd->ijab', g[V, V, V, V], t)
    tmp = np.einsum('kbcj,ikac->ijab', g[O, V, V, O], t)
    w += tmp - tmp.transpose(1, 0, 2, 3) - tmp.transpose(0, 1, 3, 2) + tmp.transpose(1, 0, 3, 2)
    e3 = 0.25 * np.einsum('ijab,ijab->', t, w)
    return np.einsum('ia,ia->', u * u, 1.0 / d1), 0.25 * np.einsum('ijab,ijab->', w * w, 1.0 / D), e3


def corr(method, frozen, extra=None):
    mol = setup(frozen, extra)
    psi4.energy(method, molecule=mol)
    return psi4.variable("CURRENT CORRELATION ENERGY")


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))
    print("// Written by tools/amplitude_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Water (atoms of tools/mp2_psi4_ref.py) RHF/def2-svp: correlation energies, hartree,")
    print("// all electrons (All) and with the oxygen 1s orbital frozen (FrozenCore).")
    for name, frozen in (("All", False), ("FrozenCore", True)):
        print(f"constexpr double kWaterCcd{name} = {ccd_numpy(frozen):.14f};  // numpy spin-orbital CCD")
        print(f"constexpr double kWaterCid{name} = "
              f"{corr('detci', frozen, {'ex_level': 2, 'ex_allow': [0, 1]}):.14f};  // detci, doubles alone")
        print(f"constexpr double kWaterCisd{name} = {corr('cisd', frozen, {'qc_module': 'detci'}):.14f};  // detci")
        print(f"constexpr double kWaterCcsd{name} = {corr('ccsd', frozen):.14f};  // ccenergy")
        print(f"constexpr double kWaterMp3{name} = {corr('mp3', frozen, {'qc_module': 'fnocc'}):.14f};  // fnocc")
        print(f"constexpr double kWaterCc2Model{name} = {cc2_model_numpy(frozen):.14f};  // numpy CC2 model")
        sdtq = corr('mp4', frozen, {'qc_module': 'fnocc'})
        mp2, mp3, sdq = (psi4.variable(v + " CORRELATION ENERGY") for v in ("MP2", "MP3", "MP4(SDQ)"))
        e4s, e4d, e3 = mp4_singles_doubles_numpy(frozen)
        assert abs(mp2 + e3 - mp3) < 1e-10, (mp2 + e3, mp3)
        print(f"constexpr double kWaterMp4S{name} = {e4s:.14f};  // numpy E(4)S")
        print(f"constexpr double kWaterMp4D{name} = {e4d:.14f};  // numpy E(4)D")
        print(f"constexpr double kWaterMp4Q{name} = {sdq - mp3 - e4s - e4d:.14f};  // fnocc SDQ - MP3 - E(4)S - E(4)D")
        print(f"constexpr double kWaterMp4Sdq{name} = {sdq:.14f};  // fnocc MP4(SDQ)")
        print(f"constexpr double kWaterMp4Sdtq{name} = {sdtq:.14f};  // fnocc MP4(SDTQ)")
    mol = setup(False, {"qc_module": "occ", "guess": "gwh"}, HYDROXYL, 2, "uhf")
    psi4.energy("mp3", molecule=mol)
    print(f"constexpr double kHydroxylUhf = {psi4.variable('SCF TOTAL ENERGY'):.14f};  // UHF")
    print(f"constexpr double kHydroxylUmp2 = {psi4.variable('MP2 CORRELATION ENERGY'):.14f};  // occ, UHF")
    print(f"constexpr double kHydroxylUmp3 = {psi4.variable('MP3 CORRELATION ENERGY'):.14f};  // occ, UHF")
    water_cisd = cisd_numpy(*spin_orbital(False))
    assert abs(water_cisd - corr('cisd', False, {'qc_module': 'detci'})) < 1e-10, water_cisd
    mol = setup(False, {"guess": "gwh"}, HYDROXYL, 2, "uhf")
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    print(f"constexpr double kHydroxylUcisd = {cisd_numpy(*spin_orbital_uhf(wfn)):.14f};  // numpy, UHF orbitals")


if __name__ == "__main__":
    main()

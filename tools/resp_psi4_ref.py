#!/usr/bin/env python3
"""Writes tests/correlation/response/resp_psi4_ref.inc: reference numbers of
the second-order energy and relaxed-density tests, from psi4 (Debian's psi4
1.3.2) with the basis set 6-31g* of the shipped library data/basis.lib
(written as a psi4 .gbs file, so psi4 uses exactly the library's exponents
and coefficients; psi4 keeps the shells in library order and orders the real
solid harmonics m = 0, +1, -1, +2, -2 as this program does, so psi4's
orbital coefficients are this program's).

Cases, geometries in bohr, no symmetry, conventional integrals (scf_type pk,
mp2_type conv), e_convergence 1e-12, d_convergence 1e-10, frozen core
(oxygen 1s):
  WaterRhf: closed-shell MP2 of water;
  HydroxylUhf: unrestricted MP2 of OH (doublet).
  WaterCationRohf: the restricted open-shell model of the program's
    open-shell pass (below) for H2O+ (doublet).
For each: the SCF energy, psi4's orbital coefficients (column p of C at
offset p N, AO index fastest) and orbital energies, psi4's second-order
correlation energy and its same-spin and opposite-spin parts (the
same-spin part split into alpha-alpha and beta-beta by a numpy evaluation
over psi4's integrals, which is also checked against psi4's totals), and
the relaxed MP2 dipole moment as the field derivative of psi4's MP2 total
energies: E(F) with psi4's dipole perturbation (perturb_h), the five-point
formula mu = -[8 (E(h) - E(-h)) - (E(2h) - E(-2h))] / (12 h), h = 1e-3,
whose sign convention is checked on the SCF energies against psi4's SCF
dipole.

Open-shell model (no psi4 method computes it; evaluated here with numpy over
psi4's ROHF orbitals and integrals at every field): the ROHF orbitals
canonicalised by diagonalising the average Fock matrix (F^a + F^b)/2 within
the doubly occupied, singly occupied and virtual blocks (energies e), spin
shifts d_t = (F^a - F^b)_tt / 2 of the singly occupied orbitals; the
second-order energy is the unrestricted pair energy over these orbitals for
both spins with the alpha energies e_t + d_t and the beta energies e_t - d_t
of the singly occupied orbitals, plus the singles 1/2 sum v_ia^2 / (e_i -
e_a) with v_ia = sum_t (a t|t i) (i doubly occupied, a virtual). Written:
the canonical orbitals and energies, the packed AO Fock matrices F^a, F^b,
the model's second-order energy and the field derivative of SCF plus
second-order energy.

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/resp_psi4_ref.py \
         > tests/correlation/response/resp_psi4_ref.inc
"""
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

DEBYE_PER_AU = psi4.constants.dipmom_au2debye
WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
HYDROXYL = [(8, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 1.83)]
CASES = [("WaterRhf", WATER, 0, 1, "rhf"), ("HydroxylUhf", HYDROXYL, 0, 2, "uhf")]
H = 1e-3
NCORE = 1


def geometry(charge, mult, atoms):
    text = f"{charge} {mult}\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in atoms:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def options(ref, field=None, guess=None):
    o = {"basis": "vdl-631gs", "scf_type": "pk", "mp2_type": "conv", "puream": True, "reference": ref,
         "freeze_core": True, "e_convergence": 1e-12, "d_convergence": 1e-10, "maxiter": 300,
         "guess": guess or ("core" if ref == "rhf" else "gwh")}
    if field is not None:
        o.update({"perturb_h": True, "perturb_with": "dipole", "perturb_dipole": list(field)})
    psi4.core.clean_options()
    psi4.set_options(o)


def numpy_mp2(wfn):
    """(E_aa, E_bb, E_ab) over psi4's integrals and orbitals, frozen core."""
    mints = psi4.core.MintsHelper(wfn.basisset())
    I = np.asarray(mints.ao_eri())
    Ca, Cb = wfn.Ca().to_array(), wfn.Cb().to_array()
    ea, eb = wfn.epsilon_a().to_array(), wfn.epsilon_b().to_array()
    na, nb = wfn.nalpha(), wfn.nbeta()

    def mo(C1, o1, C2, o2):
        # (i a | j b)
        return np.einsum("pi,qa,rj,sb,pqrs->iajb", C1[:, NCORE:o1], C1[:, o1:], C2[:, NCORE:o2], C2[:, o2:], I,
                         optimize=True)

    def den(e1, o1, e2, o2):
        return (e1[NCORE:o1, None, None, None] - e1[None, o1:, None, None] + e2[None, None, NCORE:o2, None] -
                e2[None, None, None, o2:])

    g = mo(Ca, na, Ca, na)
    eaa = 0.5 * np.sum(g * (g - g.transpose(0, 3, 2, 1)) / den(ea, na, ea, na))
    g = mo(Cb, nb, Cb, nb)
    ebb = 0.5 * np.sum(g * (g - g.transpose(0, 3, 2, 1)) / den(eb, nb, eb, nb))
    g = mo(Ca, na, Cb, nb)
    eab = np.sum(g * g / den(ea, na, eb, nb))
    return eaa, ebb, eab


def rohf_model(wfn):
    """Canonical orbitals, energies, d_t and the open-shell model energy."""
    mints = psi4.core.MintsHelper(wfn.basisset())
    I = np.asarray(mints.ao_eri())
    C = wfn.Ca().to_array()
    Fa, Fb = wfn.Fa().to_array(), wfn.Fb().to_array()
    na, nb = wfn.nalpha(), wfn.nbeta()
    N = C.shape[1]
    Fbar = C.T @ (0.5 * (Fa + Fb)) @ C
    for lo, hi in ((0, nb), (nb, na), (na, N)):
        w, U = np.linalg.eigh(Fbar[lo:hi, lo:hi])
        C[:, lo:hi] = C[:, lo:hi] @ U
    e = np.diag(C.T @ (0.5 * (Fa + Fb)) @ C).copy()
    dshift = np.zeros(N)
    dshift[nb:na] = np.diag(C.T @ (0.5 * (Fa - Fb)) @ C)[nb:na]
    ea, eb = e + dshift, e - dshift
    g = np.einsum("pi,qa,rj,sb,pqrs->iajb", C, C, C, C, I, optimize=True)  # (pq|rs) all MO

    def pair(e1, o1, e2, o2, same):
        G = g[NCORE:o1, o1:, NCORE:o2, o2:]
        D = (e1[NCORE:o1, None, None, None] - e1[None, o1:, None, None] + e2[None, None, NCORE:o2, None] -
             e2[None, None, None, o2:])
        if same:
            return 0.5 * np.sum(G * (G - G.transpose(0, 3, 2, 1)) / D)
        return np.sum(G * G / D)

    e2 = pair(ea, na, ea, na, True) + pair(eb, nb, eb, nb, True) + pair(ea, na, eb, nb, False)
    v = np.einsum("atti->ia", g[na:, nb:na, nb:na, NCORE:nb])
    e2 += 0.5 * np.sum(v * v / (e[NCORE:nb, None] - e[None, na:]))
    return C, e, Fa, Fb, e2


def packed(M):
    n = M.shape[0]
    return [M[p, q] for p in range(n) for q in range(p + 1)]


def rohf_case(name, atoms, charge, mult):
    psi4.core.clean()
    mol = geometry(charge, mult, atoms)
    options("rohf")
    e_scf, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    scf_dip = [psi4.variable("SCF DIPOLE " + c) / DEBYE_PER_AU for c in "XYZ"]
    C, e, Fa, Fb, e2 = rohf_model(wfn)
    scf_ff, tot_ff = [], []
    for k in range(3):
        Es, Et = {}, {}
        for s in (-2, -1, 1, 2):
            psi4.core.clean()
            f = [0.0, 0.0, 0.0]
            f[k] = s * H
            options("rohf", f, "sad")
            Es[s], w = psi4.energy("scf", molecule=mol, return_wfn=True)
            Et[s] = Es[s] + rohf_model(w)[4]
        d = lambda E: (8 * (E[1] - E[-1]) - (E[2] - E[-2])) / (12 * H)  # noqa: E731
        scf_ff.append(d(Es))
        tot_ff.append(d(Et))
    sign = 1.0 if abs(scf_ff[2] - scf_dip[2]) < abs(scf_ff[2] + scf_dip[2]) else -1.0
    sys.stderr.write(f"{name}: SCF dipole {scf_dip}, finite field {[sign * x for x in scf_ff]}\n")
    assert max(abs(sign * a - b) for a, b in zip(scf_ff, scf_dip)) < 1e-6
    N = C.shape[0]
    coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in atoms)
    print(f"// {name}: ROHF, charge {charge}, multiplicity {mult}, atoms (Z, bohr) {coords}; {N} functions;"
          f" alpha {wfn.nalpha()}, beta {wfn.nbeta()} electrons; orbitals canonical in the average Fock matrix")
    print(f"constexpr double k{name}Scf = {e_scf:.12f};")
    print(f"constexpr double k{name}E2 = {e2:.12f};")
    print(f"constexpr double k{name}RelaxedDipole[3] = {{{array([sign * x for x in tot_ff])}}};  // au")
    print(f"constexpr double k{name}Ea[{N}] = {{{array(e)}}};")
    print(f"constexpr double k{name}Ca[{N * N}] = {{{array(C.T.ravel())}}};")
    print(f"constexpr double k{name}Fa[{N * (N + 1) // 2}] = {{{array(packed(Fa))}}};")
    print(f"constexpr double k{name}Fb[{N * (N + 1) // 2}] = {{{array(packed(Fb))}}};")


def array(values):
    return ", ".join(f"{x:.12f}" for x in values)


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-631gs.gbs"), read_library("basis", "6-31g*"))
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    print("// Written by tools/resp_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// MP2/6-31g* (library set), conventional integrals, frozen oxygen 1s, e_convergence 1e-12.")
    for name, atoms, charge, mult, ref in CASES:
        psi4.core.clean()
        mol = geometry(charge, mult, atoms)
        options(ref)
        e_mp2, wfn = psi4.energy("mp2", molecule=mol, return_wfn=True)
        e_scf = psi4.variable("SCF TOTAL ENERGY")
        e_ss = psi4.variable("MP2 SAME-SPIN CORRELATION ENERGY")
        e_os = psi4.variable("MP2 OPPOSITE-SPIN CORRELATION ENERGY")
        scf_dip = [psi4.variable("SCF DIPOLE " + c) / DEBYE_PER_AU for c in "XYZ"]
        eaa, ebb, eab = numpy_mp2(wfn)
        sys.stderr.write(f"{name}: psi4 ss {e_ss:.12f} os {e_os:.12f}; numpy ss {eaa + ebb:.12f} os {eab:.12f}\n")
        assert abs(eaa + ebb - e_ss) < 1e-10 and abs(eab - e_os) < 1e-10
        Ca, Cb = wfn.Ca().to_array(), wfn.Cb().to_array()
        ea, eb = wfn.epsilon_a().to_array(), wfn.epsilon_b().to_array()

        # Field derivative of the SCF and MP2 energies.
        scf_ff, mp2_ff = [], []
        for k in range(3):
            Es, Em = {}, {}
            for s in (-2, -1, 1, 2):
                psi4.core.clean()
                f = [0.0, 0.0, 0.0]
                f[k] = s * H
                # The open shell converges from the superposition of atoms
                # when a field is on.
                options(ref, f, "sad")
                Em[s] = psi4.energy("mp2", molecule=mol)
                Es[s] = psi4.variable("SCF TOTAL ENERGY")
            d = lambda E: (8 * (E[1] - E[-1]) - (E[2] - E[-2])) / (12 * H)  # noqa: E731
            scf_ff.append(d(Es))
            mp2_ff.append(d(Em))
        # psi4 adds F . mu to the Hamiltonian: E(F) = E0 + F . mu, so mu = +dE/dF.
        sign = 1.0 if abs(scf_ff[2] - scf_dip[2]) < abs(scf_ff[2] + scf_dip[2]) else -1.0
        sys.stderr.write(f"{name}: SCF dipole {scf_dip}, finite field {[sign * x for x in scf_ff]}\n")
        assert max(abs(sign * a - b) for a, b in zip(scf_ff, scf_dip)) < 1e-6
        dip = [sign * x for x in mp2_ff]

        N = Ca.shape[0]
        coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in atoms)
        print(f"// {name}: {ref.upper()}, charge {charge}, multiplicity {mult}, atoms (Z, bohr) {coords};"
              f" {N} functions; alpha {wfn.nalpha()}, beta {wfn.nbeta()} electrons")
        print(f"constexpr double k{name}Scf = {e_scf:.12f};")
        print(f"constexpr double k{name}Mp2 = {e_mp2:.12f};")
        print(f"constexpr double k{name}E2aa = {eaa:.12f};")
        print(f"constexpr double k{name}E2bb = {ebb:.12f};")
        print(f"constexpr double k{name}E2ab = {e_os:.12f};")
        print(f"constexpr double k{name}RelaxedDipole[3] = {{{array(dip)}}};  // au")
        print(f"constexpr double k{name}Ea[{N}] = {{{array(ea)}}};")
        print(f"constexpr double k{name}Ca[{N * N}] = {{{array(Ca.T.ravel())}}};")
        if ref == "uhf":
            print(f"constexpr double k{name}Eb[{N}] = {{{array(eb)}}};")
            print(f"constexpr double k{name}Cb[{N * N}] = {{{array(Cb.T.ravel())}}};")
    rohf_case("WaterCationRohf", WATER, 1, 2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes tests/properties/props_psi4_ref.inc: one-electron properties of
water from psi4 (Debian's psi4 1.3.2), Hartree-Fock/def2-svp with the basis
set of the shipped library data/basis.lib (written as a psi4 .gbs file, so
psi4 uses exactly the library's exponents and coefficients), conventional
integrals, e_convergence 1e-12, d_convergence 1e-12, no symmetry, bohr.

For the test tests/properties/props_psi4_test.cpp:
  - the three lowest occupied-virtual orbital-energy differences with the
    sizes of the transition dipoles <v| r |o>;
  - the energy terms: total, kinetic (2 tr D T), electron-nuclear
    attraction (2 tr D V), Coulomb (2 tr D J[D]) and exchange (-tr D K[D])
    with D the alpha density, and the dipole moment (au);
  - the electrostatic potential (nuclei minus electrons, au) at a few fixed
    points (psi4 GRID_ESP) and at the nuclei without the nucleus' own
    charge (psi4 ESP_AT_NUCLEI);
  - the field gradient at every nucleus: second derivatives of minus the
    potential of the electrons and the other nuclei, the electrons' part by
    central differences (step 1e-4 bohr, four-point stencil) of the field
    from psi4's field integrals, the nuclei's part in closed form, as the
    traceless tensor packed xx, xy, yy, xz, yz, zz;
  - the finite-field polarisability and first hyperpolarisability: dipoles at
    the 19 fields of the DIPOLE task (strength 0.005) put through the task's
    central-difference formulas and symmetrisations. The field enters psi4
    as perturb_dipole; its sign is chosen so that E(F) = E0 + mu.F, the
    convention of this program, and alpha is printed positive (-d mu/dF).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/props_psi4_ref.py \
         > tests/properties/props_psi4_ref.inc
"""
import itertools
import os
import sys
import tempfile

import numpy as np
import psi4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_psi4_ref import SYMBOLS, read_library, write_gbs  # noqa: E402

DEBYE_PER_AU = psi4.constants.dipmom_au2debye
WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
POINTS = [(0.3, -0.4, 2.5), (3.0, 0.2, -0.7), (-1.1, 2.6, 0.9), (0.05, 0.1, -3.2), (1.7, -2.2, -1.8),
          (-2.4, -0.6, 1.3)]
FIELD = 0.005


def geometry():
    text = "0 1\nunits bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in WATER:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def scf(field=None):
    psi4.core.clean()
    opts = {"basis": "vdl-svp", "scf_type": "pk", "puream": True, "reference": "rhf",
            "e_convergence": 1e-12, "d_convergence": 1e-12, "maxiter": 300, "guess": "core"}
    if field is not None:
        opts.update({"perturb_h": True, "perturb_with": "dipole", "perturb_dipole": list(field)})
    else:
        opts.update({"perturb_h": False})
    psi4.set_options(opts)
    mol = geometry()
    energy, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    dipole = np.array([psi4.variable("SCF DIPOLE " + c) / DEBYE_PER_AU for c in "XYZ"])
    return energy, dipole, wfn


def grid_oeprop(wfn, points, what):
    with open("grid.dat", "w") as f:
        for p in points:
            f.write("%.12f %.12f %.12f\n" % tuple(p))
    oe = psi4.core.OEProp(wfn)
    oe.add(what)
    oe.compute()
    if what == "GRID_ESP":
        return np.array(oe.Vvals())
    return np.array([oe.Exvals(), oe.Eyvals(), oe.Ezvals()]).T


def array(values, fmt="%.12f"):
    return ", ".join(fmt % x for x in values)


def field_gradients(wfn):
    """EFG (second derivatives of -V, traceless, packed) at every nucleus.

    The field of the electrons alone comes from psi4's field integrals
    contracted with the density (its sign fixed against GRID_FIELD minus the
    nuclei's field at a test point); differentiated by the four-point central
    stencil, step 1e-4. The other nuclei's part is added in closed form.
    """
    mints = psi4.core.MintsHelper(wfn.basisset())
    D = 2.0 * wfn.Da().to_array()

    def electrons(p):
        return np.array([np.sum(D * np.asarray(m)) for m in mints.electric_field(origin=list(p))])

    def nuclei(p, skip=-1):
        e = np.zeros(3)
        for b, (zb, xb, yb, wb) in enumerate(WATER):
            if b != skip:
                d = np.asarray(p) - np.array([xb, yb, wb])
                e += zb * d / np.linalg.norm(d) ** 3
        return e

    test = np.array([1.3, -0.7, 2.1])
    total = grid_oeprop(wfn, [test], "GRID_FIELD")[0]
    sign = 1.0 if np.linalg.norm(total - nuclei(test) - electrons(test)) < np.linalg.norm(
        total - nuclei(test) + electrons(test)) else -1.0
    assert np.linalg.norm(total - nuclei(test) - sign * electrons(test)) < 1e-8

    h = 1e-4
    out = []
    for a, (za, xa, ya, wa) in enumerate(WATER):
        R = np.array([xa, ya, wa])
        d2 = np.zeros((3, 3))  # second derivatives of the potential V = -dE
        for i in range(3):
            dE = np.zeros(3)
            for s, c in ((-2, 1.0), (-1, -8.0), (1, 8.0), (2, -1.0)):
                p = R.copy()
                p[i] += s * h
                dE += c * sign * electrons(p)
            d2[i, :] = -dE / (12 * h)
        for b, (zb, xb, yb, wb) in enumerate(WATER):  # V = sum_b Z_b/|r - R_b|
            if b == a:
                continue
            d = R - np.array([xb, yb, wb])
            r = np.linalg.norm(d)
            d2 += zb * (3 * np.outer(d, d) - r * r * np.eye(3)) / r**5
        d2 = 0.5 * (d2 + d2.T)
        # The tensor of this program is of minus the potential: -d2V.
        q = -d2 + np.trace(d2) / 3.0 * np.eye(3)
        out.append([q[0, 0], q[0, 1], q[1, 1], q[0, 2], q[1, 2], q[2, 2]])
    return out


def finite_field(E0, mu0, sign):
    F = FIELD
    zero = np.zeros(3)

    def run(f):
        e, mu, _ = scf(sign * np.asarray(f))
        return e, mu

    E2 = np.zeros((3, 3))
    alpha = np.zeros((3, 3))
    beta = np.zeros((3, 3, 3))
    for k in range(3):
        E2[k, k] -= 2 * E0 / F**2
        beta[k, k, :] -= 2 * mu0 / F**2
    for k in range(3):
        f = zero.copy()
        f[k] = F
        ep, mup = run(f)
        f[k] = -F
        em, mum = run(f)
        E2[k, k] += (ep + em) / F**2
        alpha[k, :] = (mup - mum) / (2 * F)
        beta[k, k, :] += (mup + mum) / F**2
    for k, l in ((1, 0), (2, 0), (2, 1)):
        res = []
        for sl, sk in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
            f = zero.copy()
            f[l] = sl * F
            f[k] = sk * F
            res.append(run(f))
        E2[k, l] = E2[l, k] = (res[0][0] - res[1][0] - res[2][0] + res[3][0]) / (4 * F**2)
        beta[k, l, :] = beta[l, k, :] = (res[0][1] - res[1][1] - res[2][1] + res[3][1]) / (4 * F**2)
    alpha = 0.5 * (alpha + alpha.T)
    for cls in set(tuple(sorted(t)) for t in itertools.product(range(3), repeat=3)):
        members = set(itertools.permutations(cls))
        mean = sum(beta[m] for m in members) / len(members)
        for m in members:
            beta[m] = mean
    pol = [-alpha[0, 0], -alpha[1, 0], -alpha[1, 1], -alpha[2, 0], -alpha[2, 1], -alpha[2, 2]]
    order = [(0, 0, 0), (0, 0, 1), (0, 1, 1), (1, 1, 1), (0, 0, 2), (0, 1, 2), (1, 1, 2), (0, 2, 2), (1, 2, 2),
             (2, 2, 2)]
    hyper = [beta[t] for t in order]
    return pol, hyper, [-E2[0, 0], -E2[1, 1], -E2[2, 2]]


def main():
    psi4.core.be_quiet()
    psi4.set_memory("1 GB")
    work = tempfile.mkdtemp()
    library = read_library("basis", "def2-svp")
    write_gbs(os.path.join(work, "vdl-svp.gbs"), {z: library[z] for z in (1, 8)})
    os.chdir(work)
    psi4.set_output_file(os.path.join(work, "psi4.out"))

    E0, mu0, wfn = scf()
    mints = psi4.core.MintsHelper(wfn.basisset())
    D = wfn.Da().to_array()
    T = np.asarray(mints.ao_kinetic())
    V = np.asarray(mints.ao_potential())
    jk = psi4.core.JK.build(wfn.basisset())
    jk.initialize()
    jk.C_left_add(wfn.Ca_subset("AO", "OCC"))
    jk.compute()
    J = jk.J()[0].to_array()
    K = jk.K()[0].to_array()
    ET = 2 * np.sum(D * T)
    EV = 2 * np.sum(D * V)
    EJ = 2 * np.sum(D * J)
    EK = -np.sum(D * K)

    # One-electron excitations: the three lowest orbital-energy differences
    # and the sizes of <v| r |o> (psi4's dipole integrals carry the electron's
    # charge: -r; orbital phases are arbitrary, so only magnitudes).
    eps = wfn.epsilon_a().to_array()
    C = wfn.Ca().to_array()
    nocc = wfn.nalpha()
    rows = sorted((eps[v] - eps[o], o, v) for o in range(nocc) for v in range(nocc, len(eps)))[:3]
    dip = [np.asarray(m) for m in mints.ao_dipole()]
    excitations = [[de, o + 1, v + 1] + [abs(C[:, v] @ m @ C[:, o]) for m in dip] for de, o, v in rows]

    esp = grid_oeprop(wfn, POINTS, "GRID_ESP")
    oe = psi4.core.OEProp(wfn)
    oe.add("ESP_AT_NUCLEI")
    oe.compute()
    esp_nuc = [psi4.variable("ESP AT CENTER %d" % (i + 1)) for i in range(len(WATER))]
    efg = field_gradients(wfn)

    # The sign of psi4's field that gives E(F) = E0 + mu.F.
    e1, _, _ = scf([0.0, 0.0, 1e-3])
    sign = 1.0 if (e1 - E0) * mu0[2] > 0 else -1.0
    pol, hyper, pol_energy = finite_field(E0, mu0, sign)

    coords = "; ".join(f"{z} ({x}, {y}, {w})" for z, x, y, w in WATER)
    print("// Written by tools/props_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print(f"// Water, atoms (Z, bohr) {coords}; RHF/def2-svp, conventional integrals.")
    print(f"constexpr double kWaterEnergy = {E0:.12f};")
    print(f"constexpr double kWaterTerms[4] = {{{array([ET, EV, EJ, EK])}}};  // T, V, J, Ex")
    print(f"constexpr double kWaterDipole[3] = {{{array(mu0)}}};  // au")
    print("constexpr double kExcitations[3][6] = {  // ev - eo, o, v (1-based), |x|, |y|, |z|")
    for row in excitations:
        print(f"    {{{array(row, '%.10f')}}},")
    print("};")
    print(f"constexpr int kEspPoints = {len(POINTS)};")
    print(f"constexpr double kEspXyz[{3 * len(POINTS)}] = {{{array([c for p in POINTS for c in p], '%.4f')}}};")
    print(f"constexpr double kEspValue[{len(POINTS)}] = {{{array(esp)}}};  // nuclei minus electrons")
    print(f"constexpr double kEspNuclei[{len(WATER)}] = {{{array(esp_nuc)}}};  // without the own nucleus")
    print(f"constexpr double kEfg[{len(WATER)}][6] = {{")
    for q in efg:
        print(f"    {{{array(q, '%.10f')}}},")
    print("};  // xx, xy, yy, xz, yz, zz")
    print(f"constexpr double kFieldStrength = {FIELD};")
    print(f"constexpr double kPolarizability[6] = {{{array(pol, '%.9f')}}};  // xx, xy, yy, xz, yz, zz")
    print(f"constexpr double kPolarizabilityFromEnergy[3] = {{{array(pol_energy, '%.9f')}}};  // xx, yy, zz")
    print(f"constexpr double kHyperpolarizability[10] = {{{array(hyper, '%.9f')}}};"
          "  // xxx xxy xyy yyy xxz xyz yyz xzz yzz zzz")


if __name__ == "__main__":
    main()

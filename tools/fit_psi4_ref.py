#!/usr/bin/env python3
"""Writes tests/integrals/fitting/fit_psi4_ref.inc: reference numbers of the
density-fitting integrals computed by psi4 (Debian's psi4 1.3.2) with the
basis sets of the shipped library data/basis.lib.

The orbital set def2-svp ($basis) and the fitting set that the library
gives def2-svp ($basis2, the def2 universal J-fitting set) are written as
psi4 .gbs files into a scratch folder, so psi4 uses exactly the exponents
and coefficients of the library. Both programs normalise every contraction
and use real solid harmonics ordered m = 0, +1, -1, +2, -2, ...; shells stay
in library order (grouped by l), functions atom by atom, as in vendrel.

Fingerprints instead of whole matrices keep the fixture small:
  x_K = sin(0.37 K + 0.5), y_K = cos(0.91 K + 0.2)  (K from 0),
  c_K = 0.1 cos(0.23 K + 0.1)
  metric: diag V, V x, V y;
  three-centre Coulomb: g = sum_mn D_mn (mn|K) and J = sum_K c_K (mn|K),
  J packed lower triangle (mu >= nu);
  three-centre overlap: the same with (mn K) = int phi_m phi_n phi_K;
  D the SCF density (alpha + beta) of water from psi4, packed;
  E_J = 1/2 sum D (mn|ls) D (exact four-centre value);
  q = tr(D S).

Run: PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/fit_psi4_ref.py \
         > tests/integrals/fitting/fit_psi4_ref.inc
"""
import math
import os
import sys
import tempfile

import numpy as np
import psi4

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
LETTERS = "SPDFGHIK"
SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe "
           "Co Ni Cu Zn Ga Ge As Se Br Kr").split()

# Geometries in bohr, without symmetry (a symmetric molecule hides sign errors).
WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]
ZNH = [(30, 0.0, 0.0, 0.0), (1, 0.2, 0.1, 2.9)]


def read_library(group, set_name, library="basis.lib"):
    """{Z: [(l, [(exponent, coefficient)])]} of one set of one group."""
    lines = open(os.path.join(ROOT, "data", library)).read().split("\n")
    i = 0
    while lines[i].strip() != "$" + group:
        i += 1
    i += 1
    sets = {}
    current = None
    while lines[i].strip() != "$end":
        words = lines[i].split()
        if len(words) >= 3 and words[0] == "set":
            current = words[2].split("|")
            i += 1
            continue
        if len(words) == 2 and lines[i].startswith(" ") and not lines[i].startswith("  ") and current:
            z, nshell = int(words[0]), int(words[1])
            i += 1
            shells = []
            for _ in range(nshell):
                l, nprim = map(int, lines[i].split())
                prims = [tuple(map(float, lines[i + 1 + k].split())) for k in range(nprim)]
                shells.append((l, prims))
                i += 1 + nprim
            for name in current:
                sets.setdefault(name, {})[z] = shells
            continue
        i += 1
    return sets[set_name]


def write_gbs(path, elements):
    with open(path, "w") as f:
        f.write("spherical\n\n****\n")
        for z in sorted(elements):
            if z > len(SYMBOLS):  # the library's def2 sets reach Rn; no molecule here goes past Kr
                continue
            f.write(f"{SYMBOLS[z - 1]}     0\n")
            for l, prims in elements[z]:
                f.write(f"{LETTERS[l]}   {len(prims)}   1.00\n")
                for a, c in prims:
                    f.write(f"  {a:.10e}  {c:.10e}\n")
            f.write("****\n")


def molecule(atoms):
    text = "units bohr\nno_reorient\nno_com\nsymmetry c1\n"
    for z, x, y, w in atoms:
        text += f"{SYMBOLS[z - 1]} {x:.10f} {y:.10f} {w:.10f}\n"
    return psi4.geometry(text)


def bases(mol):
    orb = psi4.core.BasisSet.build(mol, "BASIS", "vdl-svp", puream=1)
    aux = psi4.core.BasisSet.build(mol, "DF_BASIS_SCF", "vdl-jfit", "JKFIT", "vdl-svp", puream=1)
    return orb, aux


def pattern(n, a, b, scale=1.0):
    return np.array([scale * math.cos(a * k + b) for k in range(n)])


def packed(M):
    n = M.shape[0]
    return np.array([M[i, j] for i in range(n) for j in range(i + 1)])


def emit(name, values):
    vals = list(values)
    print(f"const double {name}[{len(vals)}] = {{")
    for k in range(0, len(vals), 4):
        print("    " + ", ".join(f"{v:.17g}" for v in vals[k:k + 4]) + ",")
    print("};")


def metric_block(name, atoms):
    mol = molecule(atoms)
    orb, aux = bases(mol)
    zero = psi4.core.BasisSet.zero_ao_basis_set()
    mints = psi4.core.MintsHelper(orb)
    n = aux.nbf()
    V = np.asarray(mints.ao_eri(aux, zero, aux, zero)).reshape(n, n)
    x = np.array([math.sin(0.37 * k + 0.5) for k in range(n)])
    y = pattern(n, 0.91, 0.2)
    print(f"const int k{name}Naux = {n};")
    emit(f"k{name}MetricDiag", np.diag(V))
    emit(f"k{name}MetricX", V @ x)
    emit(f"k{name}MetricY", V @ y)
    return mol, orb, aux, mints, V


def main():
    psi4.core.be_quiet()
    psi4.set_memory("500 MB")
    work = tempfile.mkdtemp()
    write_gbs(os.path.join(work, "vdl-svp.gbs"), read_library("basis", "def2-svp"))
    write_gbs(os.path.join(work, "vdl-jfit.gbs"), read_library("basis2", "def2-svp"))
    os.chdir(work)

    print("// Written by tools/fit_psi4_ref.py (psi4 %s); do not edit." % psi4.__version__)
    print("// Geometries in bohr: water O (0, 0, 0), H (0, 1.43, -1.1), H (0.1, -1.43, -1.0);")
    print("// ZnH Zn (0, 0, 0), H (0.2, 0.1, 2.9). Sets: def2-svp and its library fitting set.")
    metric_block("ZnH", ZNH)
    mol, orb, aux, mints, V = metric_block("Water", WATER)

    psi4.set_options({"basis": "vdl-svp", "scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-10})
    _, wfn = psi4.energy("scf", molecule=mol, return_wfn=True)
    D = np.asarray(wfn.Da()) + np.asarray(wfn.Db())
    n, naux = orb.nbf(), aux.nbf()
    zero = psi4.core.BasisSet.zero_ao_basis_set()
    Pmn = np.asarray(mints.ao_eri(aux, zero, orb, orb)).reshape(naux, n, n)
    c = pattern(naux, 0.23, 0.1, 0.1)
    print(f"const int kWaterNbf = {n};")
    emit("kWaterDensity", packed(D))
    emit("kWaterG", np.einsum("kmn,mn->k", Pmn, D))
    emit("kWaterJ", packed(np.einsum("kmn,k->mn", Pmn, c)))
    eri = np.asarray(mints.ao_eri()).reshape(n, n, n, n)
    J = np.einsum("mnls,ls->mn", eri, D)
    print(f"const double kWaterEJExact = {0.5 * np.sum(D * J):.17g};")
    g = np.einsum("kmn,mn->k", Pmn, D)
    print(f"const double kWaterEJFit = {0.5 * g @ np.linalg.solve(V, g):.17g};")

    S3 = np.asarray(mints.ao_3coverlap(aux, orb, orb)).reshape(naux, n, n)
    S = np.asarray(mints.ao_overlap())
    emit("kWaterOverlapG", np.einsum("kmn,mn->k", S3, D))
    emit("kWaterOverlapJ", packed(np.einsum("kmn,k->mn", S3, c)))
    print(f"const double kWaterCharge = {np.sum(D * S):.17g};")


if __name__ == "__main__":
    main()

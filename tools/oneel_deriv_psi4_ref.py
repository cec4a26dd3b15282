#!/usr/bin/env python3
"""Writes the reference one-electron derivative integrals of the derivative
tests with psi4 (Debian package psi4; run with
PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/oneel_deriv_psi4_ref.py).

The molecules and geometries (bohr) of tools/oneel_psi4_ref.py: water in
cc-pVDZ (24 functions, d on O) and HSO in cc-pVTZ (78 functions, d and f).

Each file holds, as little-endian doubles:
 1. the first-derivative matrices dS/dX, dT/dX, dV/dX (MintsHelper
    ao_oei_deriv1 OVERLAP, KINETIC, POTENTIAL; the derivative of V includes
    the moving nucleus), for every operator the 3N matrices of coordinate
    X = 3a + c (atom-major) as packed lower triangles (element (p, q),
    q <= p, at p(p+1)/2 + q); for HSO matrix m (numbered over the 27) keeps
    only the packed elements k with k % 11 == m % 11;
 2. for S, T and V the packed lower triangle (order 3N) of the second
    derivatives sum over p, q of M(p, q) d2X(p, q) / dR_r dR_s
    (ao_oei_deriv2), with the symmetric matrix M whose packed element k is
    0.3 sin(0.731 k + 1.1); the tests build the same M.
psi4 keeps the shells in file order and orders the real solid harmonics
m = 0, +1, -1, +2, -2, ..., as this program does.

Usage: tools/oneel_deriv_psi4_ref.py [OUTPUT_DIR]  (default tests/integrals/oneel)
"""
import os
import struct
import sys
import tempfile

import numpy as np
import psi4

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "tests/integrals/oneel")

MOLECULES = [
    ("psi4_deriv_water_ccpvdz.bin", "cc-pvdz", 0, """
0 1
O  0.10 -0.05  0.20
H  1.43  0.10 -0.90
H -1.50  0.20 -0.85
"""),
    ("psi4_deriv_hso_ccpvtz.bin", "cc-pvtz", 11, """
0 2
H -2.30  0.30 -0.60
S  0.00  0.00  0.00
O  0.20  0.10  2.80
"""),
]
TYPES = ["OVERLAP", "KINETIC", "POTENTIAL"]


def packed(M):
    n = M.shape[0]
    return np.array([M[p, q] for p in range(n) for q in range(p + 1)])


def test_matrix(n):
    M = np.zeros((n, n))
    k = 0
    for p in range(n):
        for q in range(p + 1):
            M[p, q] = M[q, p] = 0.3 * np.sin(0.731 * k + 1.1)
            k += 1
    return M


def main():
    os.chdir(tempfile.mkdtemp())  # psi4 leaves timer.dat and scratch files in the working directory
    psi4.core.be_quiet()
    for name, basis, stride, geometry in MOLECULES:
        psi4.core.clean()
        psi4.set_options({"basis": basis, "puream": True})
        mol = psi4.geometry("units bohr\nno_com\nno_reorient\nsymmetry c1\n" + geometry)
        wfn = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS"))
        mints = psi4.core.MintsHelper(wfn.basisset())
        natom = mol.natom()
        values = []
        m = 0
        for t in TYPES:
            for a in range(natom):
                for d in mints.ao_oei_deriv1(t, a):
                    v = packed(np.asarray(d))
                    if stride:
                        v = v[[k for k in range(len(v)) if k % stride == m % stride]]
                    values.extend(v)
                    m += 1
        M = test_matrix(wfn.basisset().nbf())
        for t in TYPES:
            H = np.zeros((3 * natom, 3 * natom))
            for a in range(natom):
                for b in range(natom):
                    d2 = mints.ao_oei_deriv2(t, a, b)  # 3 i + j: direction i of atom a, j of atom b
                    for i in range(3):
                        for j in range(3):
                            H[3 * a + i, 3 * b + j] = np.sum(M * np.asarray(d2[3 * i + j]))
            assert np.abs(H - H.T).max() < 1e-10
            values.extend(packed(H))
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(struct.pack("<%dd" % len(values), *values))
        print(name, len(values), "values")


if __name__ == "__main__":
    main()

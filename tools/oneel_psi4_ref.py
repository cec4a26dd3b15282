#!/usr/bin/env python3
"""Writes the reference one-electron matrices of the one-electron integral
tests with psi4 (Debian package psi4; run with
PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/oneel_psi4_ref.py).

Two molecules, geometries in bohr (psi4 neither shifts nor turns them):
  water in cc-pVDZ (24 functions), every element of every matrix;
  HSO in cc-pVTZ (78 functions, f functions on S and O), of matrix m only
  the packed elements k with k % 11 == m % 11 (every element is in one of
  the twelve matrices, and each matrix keeps 1/11 of its elements).

Each file holds twelve packed lower triangles (element (p, q), q <= p, at
p(p+1)/2 + q), little-endian doubles, one after another in the order
S, T, V, x, y, z, xx, yy, zz, xy, xz, yz, all in this program's
conventions: psi4's multipole matrices carry the electron charge (-r,
-r_i r_j) and its quadrupole order is xx xy xz yy yz zz; both are mapped
here. psi4 keeps the shells in file order and orders the real solid
harmonics m = 0, +1, -1, +2, -2, ..., as this program does.

Usage: tools/oneel_psi4_ref.py [OUTPUT_DIR]  (default tests/integrals/oneel)
"""
import os
import struct
import sys
import tempfile

import numpy as np
import psi4

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "tests/integrals/oneel")

# (file, basis, psi4 geometry block); the tests build the same molecules.
MOLECULES = [
    ("psi4_water_ccpvdz.bin", "cc-pvdz", 0, """
0 1
O  0.10 -0.05  0.20
H  1.43  0.10 -0.90
H -1.50  0.20 -0.85
"""),
    ("psi4_hso_ccpvtz.bin", "cc-pvtz", 11, """
0 2
H -2.30  0.30 -0.60
S  0.00  0.00  0.00
O  0.20  0.10  2.80
"""),
]


def packed(M):
    n = M.shape[0]
    return np.array([M[p, q] for p in range(n) for q in range(p + 1)])


def matrices(basis, geometry):
    psi4.core.clean()
    psi4.set_options({"basis": basis, "puream": True})
    mol = psi4.geometry("units bohr\nno_com\nno_reorient\nsymmetry c1\n" + geometry)
    wfn = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS"))
    mints = psi4.core.MintsHelper(wfn.basisset())
    S = np.asarray(mints.ao_overlap())
    T = np.asarray(mints.ao_kinetic())
    V = np.asarray(mints.ao_potential())
    d = [-np.asarray(m) for m in mints.ao_dipole()]
    q = [-np.asarray(m) for m in mints.ao_quadrupole()]  # xx xy xz yy yz zz
    return [S, T, V, d[0], d[1], d[2], q[0], q[3], q[5], q[1], q[2], q[4]]


def main():
    os.chdir(tempfile.mkdtemp())  # psi4 leaves timer.dat and scratch files in the working directory
    psi4.core.be_quiet()
    for name, basis, stride, geometry in MOLECULES:
        values = []
        for m, M in enumerate(matrices(basis, geometry)):
            v = packed(M)
            if stride:
                v = v[[k for k in range(len(v)) if k % stride == m % stride]]
            values.extend(v)
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(struct.pack("<%dd" % len(values), *values))
        print(name, len(values), "values")


if __name__ == "__main__":
    main()

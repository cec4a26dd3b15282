#!/usr/bin/env python3
"""Writes the reference matrices of the relativistic and magnetic one-electron
tests with psi4 (Debian package psi4; run with
PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/oneel_rel_psi4_ref.py).

Water in cc-pVDZ (24 functions) in the geometry of tools/oneel_psi4_ref.py
(bohr). The file holds, as little-endian doubles:
  P      packed lower triangle of <grad p| v_nuc |grad q> (MintsHelper
         ao_pvp; v_nuc the attraction of the point nuclei, negative);
  L      3 full 24 x 24 matrices (element (p, q) at p + 24 q) of
         <p| r x grad |q>, r about the origin (ao_angular_momentum);
  N      3 full matrices of <p| d/dx_c |q> (ao_nabla).
psi4 orders the real solid harmonics m = 0, +1, -1, ... as this program
does; its sign conventions of L and N are kept as they are, the test states
how they meet this program's terms.

Usage: tools/oneel_rel_psi4_ref.py [OUTPUT_DIR]  (default tests/integrals/oneel)
"""
import os
import struct
import sys
import tempfile

import numpy as np
import psi4

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "tests/integrals/oneel")

GEOMETRY = """
0 1
O  0.10 -0.05  0.20
H  1.43  0.10 -0.90
H -1.50  0.20 -0.85
"""


def main():
    os.chdir(tempfile.mkdtemp())  # psi4 leaves timer.dat and scratch files in the working directory
    psi4.core.be_quiet()
    psi4.set_options({"basis": "cc-pvdz", "puream": True})
    mol = psi4.geometry("units bohr\nno_com\nno_reorient\nsymmetry c1\n" + GEOMETRY)
    wfn = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS"))
    mints = psi4.core.MintsHelper(wfn.basisset())
    P = np.asarray(mints.ao_pvp())
    n = P.shape[0]
    values = [P[p, q] for p in range(n) for q in range(p + 1)]
    for M in list(mints.ao_angular_momentum()) + list(mints.ao_nabla()):
        values.extend(np.asarray(M).flatten(order="F"))
    with open(os.path.join(OUT, "psi4_rel_water_ccpvdz.bin"), "wb") as f:
        f.write(struct.pack("<%dd" % len(values), *values))
    print(n, "functions,", len(values), "values")


if __name__ == "__main__":
    main()

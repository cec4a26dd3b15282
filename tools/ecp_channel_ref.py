#!/usr/bin/env python3
"""Writes the reference semi-local ECP matrix of a potential whose channels
carry terms of every power n = 0, 1, 2 (c r^(n-2) exp(-a r^2)), among them
an f channel of power 0, with psi4 (Debian psi4), and checks it against
libecpint (Debian libecpint-dev) when tools/ecp_libecpint_ref.cpp has been
built, as tools/ecp_ref.py does.

The system (bohr): a mercury centre (60 core electrons) with one shell of
each of s to f, two hydrogens with two s, a p and a d shell; the potential
has no local part (psi4 reads a g block of coefficient 0) and one term in
each channel s, p, d, f. The same basis and potential stand in the test
(tests/integrals/oneel/ecp_matrix_mpi_test.cpp, kChannelLibrary), in this
program's library form. libecpint 1.0.7 agrees with psi4 to 1.5e-8 here
(its own quadrature; printed, not a stop criterion), this program to 1e-14.

Output: tests/integrals/oneel/ecp_ref_hgh2_f0.bin, the packed lower triangle
(element (p, q), q <= p, at p(p+1)/2 + q) of psi4's ao_ecp, little-endian
doubles; harmonics m = 0, +1, -1, ... as in this program.

Usage (from the top of the source tree):
  g++ -O2 -std=c++17 tools/ecp_libecpint_ref.cpp -o /tmp/ecp_libecpint_ref \\
      -I/usr/include/libecpint -lecpint -lFaddeeva -lpugixml      (optional)
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ecp_channel_ref.py [OUTPUT_DIR]
"""
import os
import struct
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ecp_ref  # noqa: E402  (psi4, the harmonic transformation, libecpint)

import psi4  # noqa: E402

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "tests/integrals/oneel")
NAME = "ecp_ref_hgh2_f0.bin"
ATOMS = [("Hg", 0.0, 0.0, 0.0), ("H", 0.1, 0.15, 3.1), ("H", -0.2, 0.05, -3.05)]
# Channel terms (l, n, exponent, coefficient); the g block is the (empty) local part.
TERMS = [(4, 2, 1.0, 0.0), (0, 2, 2.0, 1.5), (1, 1, 1.3, -0.9), (2, 0, 1.1, 0.6), (3, 0, 0.7, 8.0)]
GBS = """spherical
****
H     0
S   2   1.00
 1.3  0.7
 0.35  0.4
S   1   1.00
 0.12  1.0
P   1   1.00
 0.8  1.0
D   1   1.00
 1.1  1.0
****
HG     0
S   2   1.00
 2.1  0.6
 0.45  0.5
P   1   1.00
 0.9  1.0
D   1   1.00
 0.7  1.0
F   1   1.00
 0.8  1.0
****
HG     0
HG-ECP     4     60
""" + "".join(
    f"{'spdfg'[l]}-ul potential\n  1\n{n}  {e!r}  {c!r}\n" for l, n, e, c in TERMS)


def main():
    work = tempfile.mkdtemp()
    os.chdir(work)
    os.environ["PSIPATH"] = work
    with open("channels.gbs", "w") as f:
        f.write(GBS)
    psi4.core.be_quiet()
    mol = ecp_ref.geometry("0 1", ATOMS, "m")
    psi4.set_options({"basis": "channels", "puream": True})
    bs = psi4.core.BasisSet.build(mol, "ORBITAL", "channels", puream=True)
    V = np.asarray(psi4.core.MintsHelper(bs).ao_ecp())
    note = ""
    if os.path.exists(ecp_ref.ENGINE):
        psi4.set_options({"puream": False})
        bs_cart = psi4.core.BasisSet.build(mol, "ORBITAL", "channels", puream=False)
        psi4.set_options({"puream": True})
        T = ecp_ref.transformation(bs, bs_cart)
        L = T @ ecp_ref.libecpint_matrix(mol, bs_cart, {"HG": TERMS}, ["HG", "H", "H"]) @ T.T
        note = f", libecpint - psi4 {np.abs(L - V).max():.1e}"
    print(f"{NAME}: {V.shape[0]} functions{note}")
    values = ecp_ref.packed(V)
    with open(os.path.join(OUT, NAME), "wb") as f:
        f.write(struct.pack("<%dd" % len(values), *values))


if __name__ == "__main__":
    main()

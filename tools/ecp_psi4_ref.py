#!/usr/bin/env python3
"""Writes the reference effective-core-potential matrices of the ECP tests
with psi4 (Debian package psi4; run with
PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ecp_psi4_ref.py).

Molecules in def2-SVP, geometries in bohr (psi4 neither shifts nor turns
them): HI, H-Au-Cl (bent) and RbH. Each file holds the packed lower
triangle (element (p, q), q <= p, at p(p+1)/2 + q) of psi4's ao_ecp matrix
(the local and the semi-local part together), little-endian doubles. psi4
orders shells as the file does and the real solid harmonics
m = 0, +1, -1, +2, -2, ..., as this program does.

The basis sets and potentials come from psi4's own def2-svp.gbs, as the
shipped library does (tools/gbs_to_lib.py). Iodine's potential does not fit
the program's record in the source's form (a local f part and channels of up
to 10 terms); the library holds it in the semi-local form (channels s to f,
no local part), and psi4 is given that same form here, through a copy of
def2-svp.gbs with iodine's block rewritten (a local g part of coefficient 0
standing for the empty local part).

Usage: tools/ecp_psi4_ref.py [OUTPUT_DIR]  (default tests/integrals/oneel)
"""
import os
import struct
import sys
import tempfile

import numpy as np
import psi4

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "tests/integrals/oneel")
SOURCE = "/usr/share/psi4/basis/def2-svp.gbs"

MOLECULES = [  # (file, psi4 geometry block)
    ("psi4_ecp_hi.bin", """
0 1
H  0.10  0.20 -0.30
I  0.20 -0.10  2.80
"""),
    ("psi4_ecp_hauc.bin", """
0 2
H  -2.90  0.30  0.20
Au  0.00  0.00  0.00
Cl  0.30 -0.20  4.20
"""),
    ("psi4_ecp_rbh.bin", """
0 1
Rb  0.00  0.00  0.00
H   0.30  0.10  4.50
"""),
]


def semilocal_iodine(lines):
    """The I-ECP block of the source with the local terms moved into an f
    channel and removed from the s, p and d channels."""
    start = next(i for i, l in enumerate(lines) if l.split()[:1] == ["I-ECP"])
    blocks, i = [], start + 1
    for _ in range(4):
        count = int(lines[i + 1])
        blocks.append([tuple(lines[i + 2 + k].split()) for k in range(count)])
        i += 2 + count
    local = blocks[0]
    channels = []
    for terms in blocks[1:]:
        rest = [t for t in terms if not any(t[0] == n and float(t[1]) == float(a) and
                                            float(t[2]) == -float(c) for n, a, c in local)]
        assert len(rest) == len(terms) - len(local)
        channels.append(rest)
    channels.append(local)
    text = ["I-ECP     4     28", "g-ul potential", "  1", "2      1.0     0.0"]
    for name, terms in zip("spdf", channels):
        text += [f"{name}-ul potential", f"  {len(terms)}"] + ["   ".join(t) for t in terms]
    return lines[:start] + text + lines[i:]


def packed(M):
    n = M.shape[0]
    return np.array([M[p, q] for p in range(n) for q in range(p + 1)])


def main():
    work = tempfile.mkdtemp()
    os.chdir(work)  # psi4 leaves timer.dat and scratch files in the working directory
    os.environ["PSIPATH"] = work  # where psi4 looks for the rewritten basis file
    with open(SOURCE) as f:
        lines = f.read().split("\n")
    with open(os.path.join(work, "def2-svp-ecp4.gbs"), "w") as f:
        f.write("\n".join(semilocal_iodine(lines)))
    psi4.core.be_quiet()
    psi4.core.set_global_option("BASIS", "def2-svp-ecp4")
    for name, geometry in MOLECULES:
        psi4.core.clean()
        psi4.set_options({"basis": "def2-svp-ecp4", "puream": True})
        mol = psi4.geometry("units bohr\nno_com\nno_reorient\nsymmetry c1\n" + geometry)
        wfn = psi4.core.Wavefunction.build(mol, psi4.core.get_global_option("BASIS"))
        mints = psi4.core.MintsHelper(wfn.basisset())
        values = packed(np.asarray(mints.ao_ecp()))
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(struct.pack("<%dd" % len(values), *values))
        print(name, wfn.basisset().nbf(), "functions,", len(values), "values")


if __name__ == "__main__":
    main()

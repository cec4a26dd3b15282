#!/usr/bin/env python3
"""Writes the reference effective-core-potential matrices of the ECP tests
with psi4 (Debian psi4) and checks them against libecpint (Debian
libecpint-dev) where that agrees closely enough to tell.

The basis and the potentials are those of psi4's def2-svp.gbs, the source of
the shipped library, as published (tools/gbs_to_lib.py copies them
unchanged): the highest channel is the local part, the lower channels hold
U_l - U_L.

The matrix is the sum of two psi4 routes:
- the semi-local part: ao_ecp over a copy of the source with the
  coefficients of every local block set to zero;
- the local part: three-centre overlaps (ao_3coverlap with one s function per
  local term, every local term of the def2 potentials being a Gaussian,
  n = 2), c <p|exp(-e r^2)|q>.
psi4 1.3.2's ao_ecp is not used for the local part itself: its quadrature of
the local terms does not converge for gold ("Failed to converge") and is off
by up to 5e-3. The semi-local part of psi4 agrees with a converged
Gauss-Legendre quadrature of this program's projections to 1e-13.

When /tmp/ecp_libecpint_ref exists (tools/ecp_libecpint_ref.cpp), the whole
matrix is also computed by libecpint over psi4's Cartesian shells and turned
to harmonics with T_l = S(pure, cart) S(cart, cart)^-1 on each shell's
diagonal block; the largest difference is printed (it is not a stop
criterion).

psi4 orders shells as the file does and the real solid harmonics
m = 0, +1, -1, +2, -2, ..., as this program does. Each file holds the packed
lower triangle (element (p, q), q <= p, at p(p+1)/2 + q) of the whole matrix,
little-endian doubles. Molecules in bohr (psi4 neither shifts nor turns them).

Usage (from the top of the source tree):
  g++ -O2 -std=c++17 tools/ecp_libecpint_ref.cpp -o /tmp/ecp_libecpint_ref \\
      -I/usr/include/libecpint -lecpint -lFaddeeva -lpugixml      (optional)
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ecp_ref.py [OUTPUT_DIR]
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import psi4

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "tests/integrals/oneel")
ENGINE = os.environ.get("ECP_ENGINE", "/tmp/ecp_libecpint_ref")
SOURCE = "/usr/share/psi4/basis/def2-svp.gbs"

MOLECULES = [  # (file, charge and multiplicity, atoms in bohr)
    ("ecp_ref_hi.bin", "0 1", [("H", 0.10, 0.20, -0.30), ("I", 0.20, -0.10, 2.80)]),
    ("ecp_ref_hauc.bin", "0 2", [("H", -2.90, 0.30, 0.20), ("Au", 0.0, 0.0, 0.0), ("Cl", 0.30, -0.20, 4.20)]),
    ("ecp_ref_rbh.bin", "0 1", [("Rb", 0.0, 0.0, 0.0), ("H", 0.30, 0.10, 4.50)]),
    ("ecp_ref_xef2.bin", "0 1", [("Xe", 0.0, 0.1, 0.0), ("F", 0.2, 0.0, 3.75), ("F", -0.1, 0.0, -3.70)]),
    ("ecp_ref_csh.bin", "0 1", [("Cs", 0.0, 0.0, 0.0), ("H", 0.2, -0.1, 4.70)]),
    ("ecp_ref_pbo.bin", "0 1", [("Pb", 0.0, 0.0, 0.0), ("O", 0.1, 0.2, 3.80)]),
    ("ecp_ref_rnf2.bin", "0 1", [("Rn", 0.0, 0.0, 0.1), ("F", 0.1, 0.2, 3.90), ("F", -0.2, 0.0, -3.85)]),
]


def read_ecps(lines):
    """{symbol: [(l, n, exponent, coefficient)]}: the local block as l = L."""
    ecps = {}
    i = 0
    while i < len(lines):
        w = lines[i].split()
        if len(w) == 3 and w[0].upper().endswith("-ECP"):
            sym, top = w[0][:-4].upper(), int(w[1])
            i += 1
            terms = []
            for b in range(top + 1):
                l = top if b == 0 else b - 1
                count = int(lines[i + 1])
                for k in range(count):
                    n, a, c = lines[i + 2 + k].split()
                    terms.append((l, int(n), float(a.replace("D", "E")), float(c.replace("D", "E"))))
                i += 2 + count
            ecps[sym] = terms
        else:
            i += 1
    return ecps


def write_gbs(lines, ecps, zero_local):
    """The source with every potential replaced by the given terms (the local
    blocks zeroed when zero_local is set)."""
    out, i = [], 0
    while i < len(lines):
        w = lines[i].split()
        if len(w) == 3 and w[0].upper().endswith("-ECP"):
            sym, top = w[0][:-4].upper(), int(w[1])
            i += 1
            for b in range(top + 1):
                i += 2 + int(lines[i + 1])
            terms = ecps[sym]
            L = max(l for l, _, _, _ in terms)
            out.append(f"{w[0]}     {L}     {w[2]}")
            for l in [L] + list(range(L)):
                block = [t for t in terms if t[0] == l]
                out += [f"{'spdfghik'[l]}-ul potential", f"  {len(block)}"]
                out += [f"{n}  {e!r}  {0.0 if (zero_local and l == L) else c!r}" for _, n, e, c in block]
        else:
            out.append(lines[i])
            i += 1
    return out


def without_local(lines):
    """The source with the coefficients of every local block set to zero."""
    out = list(lines)
    i = 0
    while i < len(out):
        w = out[i].split()
        if len(w) == 3 and w[0].upper().endswith("-ECP"):
            count = int(out[i + 2])
            for k in range(count):
                n, a, c = out[i + 3 + k].split()
                out[i + 3 + k] = f"{n} {a} 0.0"
            i += 3 + count
        else:
            i += 1
    return out


def geometry(charge_mult, atoms, name):
    text = "units bohr\nno_com\nno_reorient\nsymmetry c1\n" + charge_mult + "\n"
    text += "".join(f"{s} {x} {y} {z}\n" for s, x, y, z in atoms)
    return psi4.geometry(text, name)


def transformation(bs_pure, bs_cart):
    """Block-diagonal Cartesian-to-harmonic matrix of the basis from psi4's
    overlaps, shell by shell."""
    S_pc = np.asarray(psi4.core.MintsHelper(bs_pure).ao_overlap(bs_pure, bs_cart))
    S_cc = np.asarray(psi4.core.MintsHelper(bs_cart).ao_overlap())
    T = np.zeros((bs_pure.nbf(), bs_cart.nbf()))
    for s in range(bs_pure.nshell()):
        p0, np_ = bs_pure.shell(s).function_index, bs_pure.shell(s).nfunction
        c0, nc = bs_cart.shell(s).function_index, bs_cart.shell(s).nfunction
        T[p0:p0 + np_, c0:c0 + nc] = S_pc[p0:p0 + np_, c0:c0 + nc] @ np.linalg.inv(S_cc[c0:c0 + nc, c0:c0 + nc])
    err = np.abs(T @ S_cc @ T.T - np.asarray(psi4.core.MintsHelper(bs_pure).ao_overlap())).max()
    if err > 1e-12:
        sys.exit(f"the harmonic transformation does not reproduce the overlap ({err:.1e})")
    return T


def libecpint_matrix(mol, bs_cart, ecps, symbols):
    text = [str(bs_cart.nshell())]
    for s in range(bs_cart.nshell()):
        sh = bs_cart.shell(s)
        x, y, z = (mol.x(sh.ncenter), mol.y(sh.ncenter), mol.z(sh.ncenter))
        text.append(f"{sh.am} {sh.nprimitive} {x!r} {y!r} {z!r}")
        text += [f"{sh.exp(k)!r} {sh.coef(k)!r}" for k in range(sh.nprimitive)]
    centres = [a for a in range(mol.natom()) if symbols[a] in ecps]
    text.append(str(len(centres)))
    for a in centres:
        terms = ecps[symbols[a]]
        text.append(f"{mol.x(a)!r} {mol.y(a)!r} {mol.z(a)!r} {len(terms)}")
        text += [f"{l} {n} {e!r} {c!r}" for l, n, e, c in terms]
    run = subprocess.run([ENGINE], input="\n".join(text) + "\n", capture_output=True, text=True, check=True)
    values = run.stdout.split()
    n = int(values[0])
    return np.array([float(v) for v in values[1:]]).reshape(n, n)


def local_by_overlaps(bs, mol_name_atoms, ecps, charge_mult, symbols):
    """sum over ECP atoms and local terms c exp(-e r^2) of c <p|exp(-e r^2)|q>."""
    n = bs.nbf()
    V = np.zeros((n, n))
    for a, (sym, x, y, z) in enumerate(mol_name_atoms):
        if symbols[a] not in ecps:
            continue
        top = max(l for l, _, _, _ in ecps[symbols[a]])
        for l, nn, e, c in ecps[symbols[a]]:
            if l != top or c == 0.0:
                continue
            if nn != 2:
                sys.exit("a local term other than a Gaussian")
            with open("sfun.gbs", "w") as f:
                f.write(f"spherical\n****\n{sym.upper()} 0\nS 1 1.00\n {e!r} 1.0\n****\n")
            mol1 = geometry("0 %d" % (1 + psi4.core.Molecule.from_string(f"{sym} 0 0 0").Z(0) % 2), [(sym, x, y, z)], "one")
            bs3 = psi4.core.BasisSet.build(mol1, "ORBITAL", "sfun")
            M = np.asarray(psi4.core.MintsHelper(bs).ao_3coverlap(bs, bs, bs3)).reshape(n, n)
            V += c * M / (2 * e / np.pi) ** 0.75  # psi4 normalises the s function
    return V


def packed(M):
    return np.array([M[p, q] for p in range(M.shape[0]) for q in range(p + 1)])


def main():
    work = tempfile.mkdtemp()
    os.chdir(work)  # psi4 leaves timer.dat and scratch files in the working directory
    os.environ["PSIPATH"] = work
    with open(SOURCE) as f:
        lines = f.read().split("\n")
    ecps = read_ecps(lines)
    with open("def2-svp-nolocal.gbs", "w") as f:
        f.write("\n".join(write_gbs(lines, ecps, True)))
    psi4.core.be_quiet()
    for name, cm, atoms in MOLECULES:
        psi4.core.clean()
        mol = geometry(cm, atoms, "m")
        symbols = [s.upper() for s, _, _, _ in atoms]
        psi4.set_options({"basis": "def2-svp-nolocal", "puream": True})
        bs_semi = psi4.core.BasisSet.build(mol, "ORBITAL", "def2-svp-nolocal", puream=True)
        V = np.asarray(psi4.core.MintsHelper(bs_semi).ao_ecp())
        V = V + local_by_overlaps(bs_semi, atoms, ecps, cm, symbols)
        note = ""
        if os.path.exists(ENGINE):
            psi4.set_options({"puream": False})
            bs_cart = psi4.core.BasisSet.build(mol, "ORBITAL", "def2-svp-nolocal", puream=False)
            psi4.set_options({"puream": True})
            if bs_cart.nbf() == bs_semi.nbf():
                sys.exit("psi4 gave no Cartesian basis")
            T = transformation(bs_semi, bs_cart)
            L = T @ libecpint_matrix(mol, bs_cart, ecps, symbols) @ T.T
            note = f", libecpint - psi4 {np.abs(L - V).max():.1e}"
        print(f"{name}: {V.shape[0]} functions{note}")
        values = packed(V)
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(struct.pack("<%dd" % len(values), *values))


if __name__ == "__main__":
    main()

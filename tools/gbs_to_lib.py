#!/usr/bin/env python3
"""Writes data/basis.lib, the shipped basis-set library, from Gaussian-format
(.gbs) files of the Basis Set Exchange as Debian's psi4-data package ships
them in /usr/share/psi4/basis.

Orbital sets go into the $basis group, Coulomb-fitting sets into $basis2.
Each element entry is "Z nshells", each shell "l nprim" followed by
"exponent coefficient" pairs (coefficients of normalised primitives; one
coefficient per primitive, the form for non-relativistic runs). SP shells
are split into an s and a p shell over the same exponents.

Usage: tools/gbs_to_lib.py [SOURCE_DIR] > data/basis.lib
"""
import os
import sys

SOURCE = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/psi4/basis"
MAX_Z = 36  # H to Kr

ORBITAL = [  # (set name as users write it, source file)
    ("sto-3g", "sto-3g.gbs"),
    ("6-31g*", "6-31gs.gbs"),
    ("cc-pvdz", "cc-pvdz.gbs"),
    ("cc-pvtz", "cc-pvtz.gbs"),
    ("def2-svp", "def2-svp.gbs"),
    ("def2-tzvp", "def2-tzvp.gbs"),
]
FITTING = [  # (set list, source file)
    # The def2 universal J-fitting set (the same set serves every def2 basis).
    ("def2-svp|def2-tzvp|sto-3g|6-31g*", "def2-universal-jfit.gbs"),
    ("cc-pvdz", "cc-pvdz-jkfit.gbs"),
    ("cc-pvtz", "cc-pvtz-jkfit.gbs"),
]
FALLBACK = {"def2-universal-jfit.gbs": "def2-svp-jfit.gbs"}

SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe "
           "Co Ni Cu Zn Ga Ge As Se Br Kr").split()
L_OF = {"S": 0, "P": 1, "D": 2, "F": 3, "G": 4, "H": 5, "I": 6, "K": 7}


def number(text):
    return float(text.replace("D", "E").replace("d", "e"))


def read_gbs(path):
    """Returns {Z: [(l, [(exponent, coefficient)])]} for Z <= MAX_Z."""
    with open(path) as f:
        lines = [ln.strip() for ln in f]
    elements = {}
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if len(words) == 2 and words[0] in SYMBOLS and words[1] == "0":
            z = SYMBOLS.index(words[0]) + 1
            shells = []
            i += 1
            while i < len(lines) and lines[i] != "****":
                head = lines[i].split()
                kind, nprim, scale = head[0].upper(), int(head[1]), number(head[2])
                prims = [lines[i + 1 + k].split() for k in range(nprim)]
                i += 1 + nprim
                if kind == "SP":
                    shells.append((0, [(number(p[0]) * scale**2, number(p[1])) for p in prims]))
                    shells.append((1, [(number(p[0]) * scale**2, number(p[2])) for p in prims]))
                else:
                    shells.append((L_OF[kind], [(number(p[0]) * scale**2, number(p[1])) for p in prims]))
            elements[z] = shells
        i += 1
    return elements


def source_file(name):
    path = os.path.join(SOURCE, name)
    if not os.path.exists(path) and name in FALLBACK:
        path = os.path.join(SOURCE, FALLBACK[name])
    return path


def write_group(out, group, sets, default):
    out.write(f"${group}\n default = {default}\n")
    for set_name, fname in sets:
        path = source_file(fname)
        out.write(f"\n set = {set_name}\n")
        for z, shells in sorted(read_gbs(path).items()):
            # Shells are grouped by l: the program orders contractions by l.
            shells = sorted(shells, key=lambda s: s[0])
            out.write(f" {z} {len(shells)}\n")
            for l, prims in shells:
                out.write(f"  {l} {len(prims)}\n")
                for a, c in prims:
                    out.write(f"   {a:.10e} {c: .10e}\n")
    out.write("$end\n\n")


def main():
    out = sys.stdout
    out.write(" Basis-set library of vendrel, written by tools/gbs_to_lib.py from the\n"
              " Basis Set Exchange files shipped by Debian's psi4-data package\n"
              f" ({SOURCE}). Orbital sets in group basis, Coulomb-fitting sets in\n"
              " group basis2. Elements H to Kr where a set defines them.\n\n")
    write_group(out, "basis", ORBITAL, "def2-svp")
    write_group(out, "basis2", FITTING, "def2-svp")


if __name__ == "__main__":
    main()

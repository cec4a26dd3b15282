#!/usr/bin/env python3
"""Writes data/basis.lib, the shipped basis-set library, from Gaussian-format
(.gbs) files of the Basis Set Exchange as Debian's psi4-data package ships
them in /usr/share/psi4/basis.

Orbital sets go into the $basis group, fitting sets into $basis2: the
Coulomb (J) fits for basis.lib, the Coulomb-and-exchange (JK) fits for
basis-jk.lib (density-fitted Hartree-Fock and hybrid functionals), the RI
(MP2) fits for basis-ri.lib. The three files hold the same orbital sets and
potentials, so that an input picks the fitting kind by the file name alone.
Each element entry is "Z nshells", each shell "l nprim" followed by
"exponent coefficient" pairs (coefficients of normalised primitives; one
coefficient per primitive, the form for non-relativistic runs). SP shells
are split into an s and a p shell over the same exponents.

The def2 sets run from H to Rn; from Rb on they go with the def2 effective
core potentials, written to the $ecp group: per element "Z Ncore Lmax", the
local part (count, then "c n a" terms for c r^(n-2) exp(-a r^2)) and the
channels l = 0 .. Lmax-1 in the same form. The source gives every potential
with its highest channel as the local part and the channels as differences
U_l - U_L, each channel repeating the local terms with the opposite sign;
the library holds them in that form, as published (the record holds up to
16 terms per part; the largest def2 channel, d of iodine and xenon, has 10).

Usage: tools/gbs_to_lib.py [SOURCE_DIR] > data/basis.lib
       tools/gbs_to_lib.py --fit jk [SOURCE_DIR] > data/basis-jk.lib
       tools/gbs_to_lib.py --fit ri [SOURCE_DIR] > data/basis-ri.lib
"""
import os
import sys

ARGS = sys.argv[1:]
KIND = "j"
if ARGS[:1] == ["--fit"]:
    KIND, ARGS = ARGS[1], ARGS[2:]
SOURCE = ARGS[0] if ARGS else "/usr/share/psi4/basis"
KR, RN = 36, 86

ORBITAL = [  # (set name as users write it, source file, last element)
    ("sto-3g", "sto-3g.gbs", KR),
    ("6-31g*", "6-31gs.gbs", KR),
    ("cc-pvdz", "cc-pvdz.gbs", KR),
    ("cc-pvtz", "cc-pvtz.gbs", KR),
    ("def2-svp", "def2-svp.gbs", RN),
    ("def2-tzvp", "def2-tzvp.gbs", RN),
]
FITTING = [  # (set list, source file, last element)
    # The def2 universal J-fitting set (the same set serves every def2 basis).
    ("def2-svp|def2-tzvp|sto-3g|6-31g*", "def2-universal-jfit.gbs", RN),
    ("cc-pvdz", "cc-pvdz-jkfit.gbs", KR),
    ("cc-pvtz", "cc-pvtz-jkfit.gbs", KR),
]
FITTING_JK = [
    # The def2 universal JK-fitting set (def2-tzvp-jkfit in the source holds
    # it from H to Rn; the def2-svp file stops before the lanthanides).
    ("def2-svp|def2-tzvp|sto-3g|6-31g*", "def2-tzvp-jkfit.gbs", RN),
    ("cc-pvdz", "cc-pvdz-jkfit.gbs", KR),
    ("cc-pvtz", "cc-pvtz-jkfit.gbs", KR),
]
FITTING_RI = [
    ("def2-svp|sto-3g|6-31g*", "def2-svp-ri.gbs", RN),
    ("def2-tzvp", "def2-tzvp-ri.gbs", RN),
    ("cc-pvdz", "cc-pvdz-ri.gbs", KR),
    ("cc-pvtz", "cc-pvtz-ri.gbs", KR),
]
FALLBACK = {"def2-universal-jfit.gbs": "def2-svp-jfit.gbs"}
# The def2 effective core potentials (the same in every def2 file).
ECP_SOURCE = "def2-svp.gbs"
ECP_CHECK = "def2-tzvp.gbs"
ECP_MAX_TERMS = 16  # terms per channel and of the local part in the program's record
ECP_MAX_CHANNELS = 4

SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe "
           "Co Ni Cu Zn Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn "
           "Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W "
           "Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn").split()
L_OF = {"S": 0, "P": 1, "D": 2, "F": 3, "G": 4, "H": 5, "I": 6, "K": 7}


def number(text):
    return float(text.replace("D", "E").replace("d", "e"))


def is_ecp_head(line):
    words = line.split()
    return len(words) == 3 and words[0].upper().endswith("-ECP")


def read_gbs(path, max_z):
    """Returns {Z: [(l, [(exponent, coefficient)])]} for Z <= max_z."""
    with open(path) as f:
        lines = [ln.strip() for ln in f]
    elements = {}
    i = 0
    while i < len(lines):
        words = lines[i].split()
        # "I 0" also heads the potential block "I-ECP ..." of the ECP section.
        if (len(words) == 2 and words[0] in SYMBOLS and words[1] == "0" and
                SYMBOLS.index(words[0]) < max_z and not
                (i + 1 < len(lines) and is_ecp_head(lines[i + 1]))):
            z = SYMBOLS.index(words[0]) + 1
            shells = []
            i += 1
            while i < len(lines) and lines[i] != "****":
                if lines[i] == "*":  # a stray separator in some RI files
                    i += 1
                    continue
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
    for set_name, fname, max_z in sets:
        path = source_file(fname)
        out.write(f"\n set = {set_name}\n")
        for z, shells in sorted(read_gbs(path, max_z).items()):
            # Shells are grouped by l: the program orders contractions by l.
            shells = sorted(shells, key=lambda s: s[0])
            out.write(f" {z} {len(shells)}\n")
            for l, prims in shells:
                out.write(f"  {l} {len(prims)}\n")
                for a, c in prims:
                    out.write(f"   {a:.10e} {c: .10e}\n")
    out.write("$end\n\n")


def read_ecps(path):
    """Returns {Z: (ncore, [local terms], [channel terms of l = 0 .. L-1])},
    each term (n, exponent, coefficient), in the source's order."""
    with open(path) as f:
        lines = [ln.strip() for ln in f]
    ecps = {}
    i = 0
    while i < len(lines):
        if not is_ecp_head(lines[i]):
            i += 1
            continue
        head = lines[i].split()
        sym = head[0][:-4]
        z = [s.upper() for s in SYMBOLS].index(sym.upper()) + 1
        top, ncore = int(head[1]), int(head[2])
        i += 1
        blocks = []
        for b in range(top + 1):
            name = lines[i].split()[0].upper()
            # The first block is channel top (the local part), then s, p, ...
            want = "SPDFGHIK"[top if b == 0 else b - 1]
            if name[0] != want:
                sys.exit(f"{path}: {sym}: block '{lines[i]}' where channel {want} belongs")
            count = int(lines[i + 1])
            terms = []
            for k in range(count):
                n, a, c = lines[i + 2 + k].split()
                terms.append((int(n), number(a), number(c)))
            blocks.append(terms)
            i += 2 + count
        ecps[z] = (ncore, blocks[0], blocks[1:])
    return ecps


def write_ecps(out):
    ecps = read_ecps(source_file(ECP_SOURCE))
    if read_ecps(source_file(ECP_CHECK)) != ecps:
        sys.exit(f"{ECP_SOURCE} and {ECP_CHECK} hold different potentials")
    out.write("$ecp\n")
    for z, (ncore, local, channels) in sorted(ecps.items()):
        if len(channels) > ECP_MAX_CHANNELS or max(len(t) for t in [local] + channels) > ECP_MAX_TERMS:
            sys.exit(f"Z = {z}: the potential does not fit the record")
        out.write(f" {z} {ncore} {len(channels)}\n")
        for terms in [local] + channels:
            out.write(f"  {len(terms)}\n")
            for n, a, c in terms:
                out.write(f"   {c: .10e} {n} {a:.10e}\n")
    out.write("$end\n\n")


def main():
    out = sys.stdout
    out.write(" Basis-set library of vendrel, written by tools/gbs_to_lib.py from the\n"
              " Basis Set Exchange files shipped by Debian's psi4-data package\n"
              f" ({SOURCE}). Orbital sets in group basis, "
              + {"j": "Coulomb", "jk": "Coulomb-and-exchange", "ri": "RI (MP2)"}[KIND]
              + "-fitting sets in\n"
              " group basis2. Elements H to Kr where a set defines them, the def2\n"
              " sets H to Rn; their effective core potentials (Rb to Rn) in group ecp.\n\n")
    write_group(out, "basis", ORBITAL, "def2-svp")
    fitting = {"j": FITTING, "jk": FITTING_JK, "ri": FITTING_RI}[KIND]
    write_group(out, "basis2", fitting, "def2-svp")
    write_ecps(out)


if __name__ == "__main__":
    main()

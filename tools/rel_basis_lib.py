#!/usr/bin/env python3
"""Writes data/basis-rel.lib, the library for the scalar-relativistic model
(four=1), from data/basis.lib: the all-electron def2-svp set (H to Kr) with
a second coefficient column equal to the first in every primitive line
(small-component coefficients by kinetic balance within each contraction),
and its Coulomb-fitting set unchanged.

Run from the tree's root: python3 tools/rel_basis_lib.py
"""
import sys

SET = "def2-svp"
ZMAX = 36


def groups(lines):
    """(name, [lines]) of every $group ... $end block."""
    out, name, body = [], None, None
    for line in lines:
        s = line.strip()
        if name is None and s.startswith("$") and s != "$end":
            name, body = s[1:], []
        elif name is not None and s == "$end":
            out.append((name, body))
            name = None
        elif name is not None:
            body.append(line)
    return out


def sets(body):
    """(set names, [lines]) of a group's sets."""
    out = []
    for line in body:
        s = line.strip()
        if s.startswith("set ="):
            out.append((s.split("=", 1)[1].strip(), []))
        elif out:
            out[-1][1].append(line)
    return out


def elements(lines):
    """(Z, [lines]) of a set: element lines have one leading blank."""
    out = []
    for line in lines:
        if not line.strip():
            continue
        if line.startswith(" ") and not line.startswith("  "):
            out.append((int(line.split()[0]), [line]))
        else:
            out[-1][1].append(line)
    return out


def main():
    lines = open("data/basis.lib").read().splitlines()
    g = dict(groups(lines))
    orbital = [s for s in sets(g["basis"]) if SET in s[0].split("|")]
    fitting = [s for s in sets(g["basis2"]) if SET in s[0].split("|")]
    if len(orbital) != 1 or len(fitting) != 1:
        sys.exit("set %s not found once in both groups" % SET)
    out = [" Basis-set library of vendrel for the scalar-relativistic model (four=1),",
           " written by tools/rel_basis_lib.py from data/basis.lib: the all-electron",
           " %s set (H to Kr) with a second coefficient column (small component)" % SET,
           " equal to the first, and its Coulomb-fitting set.", "", "$basis", " default = %s" % SET, "",
           " set = %s" % SET]
    for z, block in elements(orbital[0][1]):
        if z > ZMAX:
            continue
        for line in block:
            w = line.split()
            if len(w) == 2 and "." in w[0] and "." in w[1]:
                line = line + "  " + w[1]
            out.append(line)
    out += ["$end", "", "$basis2", " default = %s" % SET, "", " set = %s" % fitting[0][0]]
    for z, block in elements(fitting[0][1]):
        if z <= ZMAX:
            out += block
    out += ["$end"]
    open("data/basis-rel.lib", "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes data/basis-2c.lib, the library of the two-component code (four=2
to 4), from data/basis-rel.lib: the all-electron def2-svp set (H to Kr) whose
s shells keep their two coefficient columns (large and small component) and
whose shells of higher l carry four (large and small component of the
j = l - 1/2 spinors, then of the j = l + 1/2 spinors), the two pairs equal,
and its Coulomb-fitting set unchanged.

Run from the tree's root: python3 tools/two_component_basis_lib.py
"""
ZMAX = 36


def main():
    lines = open("data/basis-rel.lib").read().splitlines()
    out = [" Basis-set library of vendrel for the two-component code (four=2 to 4),",
           " written by tools/two_component_basis_lib.py from data/basis-rel.lib: the",
           " all-electron def2-svp set (H to Kr), shells above s with the large- and",
           " small-component columns repeated for the j = l + 1/2 spinors, and its",
           " Coulomb-fitting set."]
    group, z, l = None, 0, 0
    body = False
    for line in lines:
        s = line.strip()
        if s.startswith("$") and s != "$end":
            group, body = s[1:], True
            out.append(line)
            continue
        if not body:
            continue
        if s == "$end":
            out.append(line)
            continue
        w = s.split()
        if line.startswith(" ") and not line.startswith("  ") and len(w) == 2 and w[0].isdigit():
            z = int(w[0])
        elif line.startswith("  ") and not line.startswith("   ") and len(w) >= 2 and w[0].isdigit():
            l = int(w[0])
        elif group == "basis" and len(w) == 3 and l > 0:
            line = line + "  " + w[1] + "  " + w[2]
        if z > ZMAX and not s.startswith("set") and not s.startswith("default"):
            continue
        out.append(line)
    open("data/basis-2c.lib", "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

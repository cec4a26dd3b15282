#!/usr/bin/env python3
"""Checks that no source file includes from a layer above its own.

Usage: check_layers.py ROOT

Reads the layer table of ROOT/README.md (section "## Layout": rows
"| layer | `folder` | what it holds | may include |") and every
#include "..." of ROOT/src. A file under src/F may include headers of F and
of the folders F's row lists ("every folder" allows all). Fails (status 1,
one line per fault) on an include that the table does not allow, on a top
folder of src/ missing from the table, and on a table whose allowances form
a cycle. Standard library only.
"""
import os
import re
import sys


def read_table(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("## Layout")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    table = {}
    for line in section.splitlines():
        m = re.match(r"\|\s*(\d+)\s*\|\s*`([a-z_]+)`\s*\|[^|]*\|([^|]*)\|", line)
        if not m:
            continue
        layer, folder, allowed = int(m.group(1)), m.group(2), m.group(3).strip()
        if allowed == "every folder":
            table[folder] = (layer, None)
        else:
            table[folder] = (layer, {a.strip() for a in allowed.split(",") if a.strip()})
    return table


def find_cycle(table):
    # Depth-first search over "may include" edges, self-edges aside.
    state = {}

    def visit(f, path):
        state[f] = 1
        deps = table[f][1]
        for g in sorted(deps if deps is not None else table):
            if g == f or g not in table:
                continue
            if state.get(g) == 1:
                return path + [g]
            if g not in state:
                cyc = visit(g, path + [g])
                if cyc:
                    return cyc
        state[f] = 2
        return None

    for f in sorted(table):
        if f not in state:
            cyc = visit(f, [f])
            if cyc:
                return cyc
    return None


def main(root):
    table = read_table(os.path.join(root, "README.md"))
    faults = []
    if not table:
        faults.append("README.md: no layer table in the Layout section")
    cyc = find_cycle(table)
    if cyc:
        faults.append("README.md: the layer table allows a cycle: " + " -> ".join(cyc))
    src = os.path.join(root, "src")
    tops = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for top in tops:
        if top not in table:
            faults.append(f"src/{top}: top folder missing from the layer table of README.md")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            top = rel.split(os.sep)[0]
            if top not in table:
                continue
            allowed = table[top][1]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = include.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")[0]
                    if "/" not in m.group(1) or target not in tops:
                        continue  # a sibling file or a non-project header
                    if target == top or allowed is None or target in allowed:
                        continue
                    faults.append(f"src/{rel}:{number}: includes \"{m.group(1)}\": "
                                  f"{top} (layer {table[top][0]}) may not include {target} "
                                  f"(layer {table.get(target, ('?',))[0]})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_layers.py ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))

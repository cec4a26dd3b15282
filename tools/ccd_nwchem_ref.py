#!/usr/bin/env python3
"""Writes tests/correlation/dispatch/ccd_nwchem_ref.inc: CCD energies of
NWChem's tensor contraction engine (TCE, NWChem 7.0.2 as Debian ships it)
for the water (RHF) and the hydroxyl radical (UHF) of tools/mp2_psi4_ref.py
in def2-svp as the shipped library data/basis.lib holds it (written into
the NWChem input, spherical functions), oxygen 1s frozen ("freeze atomic").

SCF thresh 1e-10, tol2e 1e-14; TCE thresh 1e-10. Geometry in bohr, no
centring, no symmetry.

Run (nwchem on the path, one process without mpirun; the molecules and the
library reader come from the psi4 scripts, so psi4 must be importable):
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/ccd_nwchem_ref.py > tests/correlation/dispatch/ccd_nwchem_ref.inc
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mp2_psi4_ref import WATER, HYDROXYL  # noqa: E402
from fit_psi4_ref import read_library  # noqa: E402

SYMBOLS = {1: "H", 8: "O"}
LETTERS = "spdfghi"
CASES = [  # (name, atoms, multiplicity, reference)
    ("Water", WATER, 1, "rhf"),
    ("Hydroxyl", HYDROXYL, 2, "uhf"),
]


def nwchem_input(atoms, mult, reference, library):
    text = ["start ccd", "memory 1000 mb", "geometry units bohr noautoz nocenter noautosym"]
    text += [f" {SYMBOLS[z]} {x:.10f} {y:.10f} {w:.10f}" for z, x, y, w in atoms]
    text += ["end", "basis spherical"]
    for z in sorted({a[0] for a in atoms}):
        for l, prims in library[z]:
            text.append(f" {SYMBOLS[z]} {LETTERS[l]}")
            text += [f"  {a:.10e} {c:.10e}" for a, c in prims]
    text += ["end", "scf", f" {reference}", {1: " singlet", 2: " doublet"}[mult],
             " thresh 1e-10", " tol2e 1e-14", "end",
             "tce", " scf", " ccd", " freeze atomic", " thresh 1e-10", "end", "task tce energy"]
    return "\n".join(text) + "\n"


def value(out, pattern):
    m = re.findall(pattern + r"\s*=\s*(-?\d+\.\d+)", out)
    if not m:
        sys.exit(f"no '{pattern}' in the NWChem output")
    return float(m[-1])


def main():
    library = read_library("basis", "def2-svp")
    work = tempfile.mkdtemp()
    print("// Written by tools/ccd_nwchem_ref.py (NWChem TCE); do not edit.")
    print("// def2-svp of data/basis.lib, oxygen 1s frozen; hartree.")
    for name, atoms, mult, reference in CASES:
        path = os.path.join(work, "ccd.nw")
        with open(path, "w") as f:
            f.write(nwchem_input(atoms, mult, reference, library))
        run = subprocess.run(["nwchem", "ccd.nw"], cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(run.stdout[-2000:] + run.stderr[-2000:])
        scf = value(run.stdout, r"Total SCF energy")
        ec = value(run.stdout, r"CCD correlation energy / hartree")
        print(f"constexpr double k{name}NwchemScf = {scf:.12f};")
        print(f"constexpr double k{name}NwchemCcd = {ec:.12f};  // correlation energy")
        for f in os.listdir(work):
            os.remove(os.path.join(work, f))


if __name__ == "__main__":
    main()

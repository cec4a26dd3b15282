#!/usr/bin/env python3
"""Reference NMR shieldings of water from NWChem (Debian's nwchem package):
GIAO shielding tensors (property block "shielding") of a closed-shell PBE
reference, basis def2-svp with the Coulomb potential fitted in the def2
universal J-fitting set, both written from the shipped library
data/basis.lib (groups $basis and $basis2, spherical functions) so that
NWChem uses exactly the exponents and coefficients vendrel uses.

Prints the isotropic shielding and the anisotropy (ppm) of every atom, and
the C++ lines of the fixture in tests/properties/nmr_test.cpp.

Options: --nofit runs without the fitting set (exact Coulomb): the fixture
kNwchemIso/kNwchemAniso comes from that run, the default run (fitting set
for the SCF) gives the numbers quoted beside it; --grid NAME picks NWChem's
grid (default xfine; fine gives the same numbers to 1e-4 ppm).

Run: /usr/bin/python3 tools/nmr_nwchem_ref.py [--nofit] [--grid xfine]
(nwchem on PATH; set NWCHEM to a command such as
 "mpirun --allow-run-as-root -np 1 nwchem" to launch it differently).
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
LETTERS = "SPDFGHIK"
SYMBOLS = {1: "H", 8: "O"}
# Atoms (Z, bohr), the geometry of the test; no symmetry.
WATER = [(8, 0.0, 0.0, 0.0), (1, 0.0, 1.43, -1.1), (1, 0.1, -1.43, -1.0)]


def read_library(group, set_name, library="basis.lib"):
    """{Z: [(l, [(exponent, coefficient)])]} of one set of one group."""
    lines = open(os.path.join(ROOT, "data", library)).read().split("\n")
    i = 0
    while lines[i].strip() != "$" + group:
        i += 1
    i += 1
    sets = {}
    current = None
    while lines[i].strip() != "$end":
        words = lines[i].split()
        if len(words) >= 3 and words[0] == "set":
            current = words[2].split("|")
            i += 1
            continue
        if len(words) == 2 and lines[i].startswith(" ") and not lines[i].startswith("  ") and current:
            z, nshell = int(words[0]), int(words[1])
            i += 1
            shells = []
            for _ in range(nshell):
                l, nprim = map(int, lines[i].split())
                prims = [tuple(map(float, lines[i + 1 + k].split())) for k in range(nprim)]
                shells.append((l, prims))
                i += 1 + nprim
            for name in current:
                sets.setdefault(name, {})[z] = shells
            continue
        i += 1
    return sets[set_name]


def basis_block(title, elements):
    out = [f'basis "{title}" spherical']
    for z in sorted(elements):
        for l, prims in elements[z]:
            out.append(f"  {SYMBOLS[z]} {LETTERS[l]}")
            out += [f"    {a:.10e} {c:.10e}" for a, c in prims]
    out.append("end")
    return "\n".join(out)


def nwchem_input(work, fit, grid):
    orb = read_library("basis", "def2-svp")
    aux = read_library("basis2", "def2-svp")
    geom = "\n".join(f"  {SYMBOLS[z]} {x:.10f} {y:.10f} {w:.10f}" for z, x, y, w in WATER)
    parts = [
        "start water_nmr",
        f"scratch_dir {work}",
        f"permanent_dir {work}",
        "geometry units bohr noautoz nocenter noautosym",
        "  symmetry c1",
        geom,
        "end",
        basis_block("ao basis", {z: orb[z] for z in (1, 8)}),
    ]
    if fit:
        parts.append(basis_block("cd basis", {z: aux[z] for z in (1, 8)}))
    parts += [
        "dft",
        "  xc xpbe96 cpbe96",
        f"  grid {grid}",
        "  convergence energy 1e-11 density 1e-9 gradient 1e-8",
        "  iterations 100",
        "end",
        "property",
        "  shielding",
        "end",
        "task dft property",
    ]
    return "\n".join(parts) + "\n"


def parse(out):
    """[(atom, isotropic, anisotropy)] and the SCF energy from NWChem's output."""
    energy = float(re.findall(r"Total DFT energy =\s+(-?\d+\.\d+)", out)[-1])
    blocks = re.findall(r"Atom:\s+(\d+)\s+(\w+)\s.*?isotropic\s*=\s*(-?\d+\.\d+)\s*anisotropy\s*=\s*(-?\d+\.\d+)",
                        out, re.S)
    return energy, [(int(a), s, float(i), float(n)) for a, s, i, n in blocks]


def main():
    fit = "--nofit" not in sys.argv
    grid = sys.argv[sys.argv.index("--grid") + 1] if "--grid" in sys.argv else "xfine"
    work = tempfile.mkdtemp()
    path = os.path.join(work, "water_nmr.nw")
    with open(path, "w") as f:
        f.write(nwchem_input(work, fit, grid))
    cmd = shlex.split(os.environ.get("NWCHEM", "nwchem")) + [path]
    run = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
    out = run.stdout
    with open(os.path.join(work, "water_nmr.out"), "w") as f:
        f.write(out)
    if run.returncode != 0 or "isotropic" not in out:
        sys.exit(f"nwchem failed (exit {run.returncode}); see {work}/water_nmr.out\n{run.stderr[-2000:]}")
    energy, atoms = parse(out)
    print(f"# NWChem output in {work}/water_nmr.out; fitted Coulomb: {fit}; grid {grid}")
    print(f"# SCF energy {energy:.10f}")
    for a, s, iso, aniso in atoms:
        print(f"# atom {a} {s}: isotropic {iso:.4f} ppm, anisotropy {aniso:.4f} ppm")
    print("constexpr double kNwchemIso[3] = {" + ", ".join(f"{iso:.4f}" for _, _, iso, _ in atoms) + "};")
    print("constexpr double kNwchemAniso[3] = {" + ", ".join(f"{an:.4f}" for _, _, _, an in atoms) + "};")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Grid convergence of the PBE/def2-SVP energies of bench/scf_bench.py on both
sides: vendrel with several $grid settings and psi4 with several
(radial x angular) grids, all with the bench's other settings (fitted Coulomb
with the library's def2-SVP fitting set, exchange-correlation of the orbital
density). Used to choose the bench's grids so that the two programs' energies
agree to 1e-6 hartree and to tell which side's quadrature a difference comes
from. Besides the bench's molecules it knows ammonia and formamide, small
molecules with N-H bonds.

Run from the source tree after building (build/vendrel), with Debian's psi4:
  PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 tools/scf_bench_grids.py \\
      --molecule formamide \\
      --vendrel "accuracy=1e-10 nradial(1)=60 nradial(6)=80 nradial(7)=80 nradial(8)=80" \\
      --vendrel "accuracy=1e-10 nradial(1)=90 nradial(6)=80 nradial(7)=80 nradial(8)=80" \\
      --psi4 99x974 --psi4 200x2702
Each line gives the energy and its difference from the last psi4 grid listed
(the finest, by convention); psi4 runs are skipped when psi4 is not importable.
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from scf_bench import MOLECULES, run_psi4, run_vendrel  # noqa: E402

# Ammonia (C3v, N-H 1.0126 A) and planar formamide (angstrom).
EXTRA = {
    "nh3": """
N  0.0000  0.0000  0.1173
H  0.0000  0.9377 -0.2737
H  0.8121 -0.4689 -0.2737
H -0.8121 -0.4689 -0.2737
""",
    "formamide": """
C  0.0000  0.4190 0.0
O  1.2090  0.3270 0.0
N -0.7160 -0.7350 0.0
H -0.5270  1.3870 0.0
H -0.2460 -1.6270 0.0
H -1.7230 -0.6680 0.0
""",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--molecule", default="formamide")
    parser.add_argument("--vendrel", action="append", default=[], help="$grid keywords of one run")
    parser.add_argument("--psi4", action="append", default=[], help="radial x angular points, e.g. 99x974")
    args = parser.parse_args()
    atoms = {**MOLECULES, **EXTRA}[args.molecule]
    work = tempfile.mkdtemp()
    rows = []
    for spec in args.psi4:
        radial, angular = (int(n) for n in spec.split("x"))
        energy, _ = run_psi4(args.molecule, atoms, work, grid=(radial, angular))
        if energy is not None:
            rows.append((f"psi4 {spec}", energy))
    for grid in args.vendrel:
        energy, _ = run_vendrel(args.molecule, atoms, 1, work, grid=grid)
        rows.append((f"vendrel {grid}", energy))
    psi4_rows = [e for label, e in rows if label.startswith("psi4")]
    reference = psi4_rows[-1] if psi4_rows else None
    for label, energy in rows:
        if energy is None:
            print(f"{label:80s} failed")
            continue
        diff = f"{energy - reference:10.1e}" if reference is not None else ""
        print(f"{label:80s} {energy:18.10f} {diff}")


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# HESSIAN from provided results: psi4's HF/STO-3G water Hessian and dipole
# derivatives (fixtures/water_hf_hessian.txt, made by
# tools/psi4_water_hessian.py) given as the input group `energy`: no
# calculation is made and the analysis reproduces psi4's frequencies (after
# converting psi4's mass unit and wavenumber factor, CODATA 2014, to this
# program's CODATA 2018 ones: a change of 3e-11; 0.01 cm^-1) and IR
# intensities (1e-5 relative).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
py=/usr/bin/python3
[ -x "$py" ] || py=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fixture="$src/tests/geometry/optimize/fixtures/water_hf_hessian.txt"
export energy=/bin/false  # any calculation would fail the run
{
  printf ' $system memory=32 disk=-16 $end\n $control task=hessian theory=script $end\n'
  printf ' $molecule units=bohr\n  cartesian\n'
  grep '^atom' "$fixture" | sed 's/^atom/ /'
  printf ' $end\n'
  sed -n '/\$energy/,/\$end/p' "$fixture"
} > water.inp
timeout 60 "$vendrel" water.inp > water.out 2>&1 || { echo "FAIL: exit $?: $(tail -3 water.out)"; exit 1; }
"$py" - "$fixture" water.out <<'PY'
import sys
fixture, out = sys.argv[1], sys.argv[2]
ref, consts = [], {}
for line in open(fixture):
    w = line.split()
    if w and w[0] == "ref":
        ref.append((float(w[1]), float(w[2])))
    if line.startswith("# constants of psi4:"):
        consts = {"cm": float(w[5].rstrip(",")), "amu": float(w[7])}
rows = []
for line in open(out):
    w = line.split("|")
    if len(w) == 10 and w[1].strip().isdigit():
        rows.append((float(w[2].strip().rstrip("i")), float(w[4])))
# This program: 1822.888486209 electron masses per amu and 219474.6313632
# cm^-1 per hartree (CODATA 2018).
scale = 219474.6313632 / consts["cm"] * (consts["amu"] / 1822.888486209) ** 0.5
bad = []
if len(rows) != len(ref):
    bad.append("%d modes, expected %d" % (len(rows), len(ref)))
for (w, i), (wr, ir) in zip(rows, ref):
    if abs(w - wr * scale) > 0.01 or abs(i - ir) > 1e-5 * ir + 6e-4:
        bad.append("mode %.2f %.3f, psi4 %.3f %.4f" % (w, i, wr * scale, ir))
print("FAIL: " + "; ".join(bad) if bad else "all passed")
sys.exit(1 if bad else 0)
PY

#!/usr/bin/env bash
# The plane-rotation SCF of the demonstration NDDO parameters on a chain of
# 122 atoms (C40H82): its orbital gradient is formed from the columns of
# F C, so each iteration costs n^3, not n^4 (element by element the run
# took four minutes, and 40 s per iteration for 182 atoms). Reference: the
# energy of the element-by-element gradient, whose sums the columns repeat
# in the same order (its report was the same line for line).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export basis="$src/data"
{
  echo ' $control task=energy theory=nddo basis=nddo_demo.dat $end'
  python3 - <<'PY'
import math
# A planar zig-zag chain: C-C 1.53, C-H 1.09 angstrom, tetrahedral angles.
n = 40
cc, ch, ang = 1.53, 1.09, math.radians(109.47)
dx, dy = cc * math.sin(ang / 2), cc * math.cos(ang / 2)
hy, hz = ch * math.cos(math.radians(54.75)), ch * math.sin(math.radians(54.75))
carbons = [(i * dx, dy if i % 2 else 0.0) for i in range(n)]
atoms = [(6, x, y, 0.0) for x, y in carbons]
for i, (x, y) in enumerate(carbons):
    s = -1 if i % 2 == 0 else 1
    atoms += [(1, x, y + s * hy, hz), (1, x, y + s * hy, -hz)]
    if i == 0:
        atoms.append((1, x - ch * math.sin(ang / 2), y + ch * math.cos(ang / 2), 0.0))
    if i == n - 1:
        atoms.append((1, x + ch * math.sin(ang / 2), y + (1 if i % 2 == 0 else -1) * ch * math.cos(ang / 2), 0.0))
print(" $molecule")
print("  cartesian")
for z, x, y, w in atoms:
    print("  %d %.6f %.6f %.6f" % (z, x, y, w))
print(" $end")
PY
} > chain.inp
timeout 60 "$vendrel" chain.inp > chain.out 2>&1
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL: exit status $rc (124: not done in 60 s): $(tail -3 chain.out)"
  exit 1
fi
grep -q 'Natom=122' chain.out || { echo "FAIL: not the 122-atom chain: $(grep -m1 Natom chain.out)"; exit 1; }
# Reference: the same run with the element-by-element gradient.
grep -qF 'eng> E=-3.179441404662e+02' chain.out || { echo "FAIL: energy: $(grep 'eng> E=' chain.out)"; exit 1; }
echo "1 passed, 0 failed"

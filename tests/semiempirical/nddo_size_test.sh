#!/usr/bin/env bash
# Theory NDDO (model variant 5, the demonstration parameters) on long
# alkanes: the SCF of C32H66 (98 atoms, 194 functions, about 100 iterations)
# finishes within seconds, as its orbital gradient and canonicalisation cost
# n^3 per iteration, and gives the energy of the element-by-element
# products it replaced (-254.7388000402, printed by that code for this
# geometry: the same bits); C16H34 runs with memory=8, as variant 5 keeps
# its SCF arrays off the arena and needs only a few n^2 there beside the
# start-orbital slots.
# Arguments: vendrel binary, mpiexec, source directory.
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export basis="$src/data"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Zig-zag CnH2n+2 (C-C 1.53, C-H 1.09 angstrom, tetrahedral angles), in bohr.
alkane() {
  awk -v n="$1" 'BEGIN {
    A = 1.8897261246; pi = 3.14159265358979; half = 109.47 / 2 * pi / 180
    dx = 1.53 * sin(half); dy = 1.53 * cos(half)
    hy = 1.09 * cos(54.75 * pi / 180); hz = 1.09 * sin(54.75 * pi / 180)
    for (i = 0; i < n; ++i) { x[i] = i * dx; y[i] = (i % 2 == 0) ? dy / 2 : -dy / 2; printf "  6 %.8f %.8f %.8f\n", x[i] * A, y[i] * A, 0 }
    for (i = 0; i < n; ++i) {
      s = y[i] > 0 ? 1 : -1
      printf "  1 %.8f %.8f %.8f\n", x[i] * A, (y[i] + s * hy) * A, hz * A
      printf "  1 %.8f %.8f %.8f\n", x[i] * A, (y[i] + s * hy) * A, -hz * A
      if (i == 0) printf "  1 %.8f %.8f %.8f\n", (x[i] - 1.09 * 0.94) * A, (y[i] - s * 1.09 * 0.33) * A, 0
      if (i == n - 1) printf "  1 %.8f %.8f %.8f\n", (x[i] + 1.09 * 0.94) * A, (y[i] - s * 1.09 * 0.33) * A, 0
    } }'
}
input() {  # n, extra group
  printf ' $control task=energy theory=nddo basis=nddo_demo.dat $end\n%s\n $molecule units=bohr\n  cartesian\n' "$2"
  alkane "$1"
  printf ' $end\n'
}

input 32 "" > c32.inp
timeout 30 "$vendrel" c32.inp > c32.out 2>&1 || fail "C32H66: exit $? (more than 30 s?): $(tail -3 c32.out)"
grep -q "no convergence" c32.out && fail "C32H66: the SCF did not converge"
grep -q "^ NDDO energy: -254.7388000402$" c32.out || fail "C32H66: $(grep 'NDDO energy' c32.out || echo no energy)"

input 16 ' $system memory=8 $end' > c16.inp
timeout 30 "$vendrel" c16.inp > c16.out 2>&1 || fail "C16H34, memory=8: exit $?: $(tail -3 c16.out)"
grep -q "^ NDDO energy: -" c16.out || fail "C16H34, memory=8: no energy"

[ "$fails" -eq 0 ] && echo "nddo size: all passed"
exit "$fails"

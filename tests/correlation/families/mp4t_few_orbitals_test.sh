#!/usr/bin/env bash
# S_MP4T with fewer than three occupied spin orbitals: the helium atom
# (closed shell) and triplet H2 in def2-SVP have no triple excitation, so
# the fourth- and fifth-order triples energies are zero and the triples fit
# has nothing to solve; the run ends normally with finite numbers. Quartet
# H3 (three alpha electrons) still fits its triples.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

run() {  # name molecule-lines
  local inp="$work/$1.inp" out="$work/$1.out"
  printf ' $control task=energy theory=S_MP4T basis=basis.lib $end\n $scf restrict=0 convergence=1e-10 $end\n%s' \
    "$2" > "$inp"
  basis="$src/data" "$vendrel" "$inp" > "$out" 2>&1
  local rc=$?
  [ $rc -eq 0 ] || { fail "$1: exit status $rc"; grep -v '^it ' "$out" | tail -3; }
  grep -qiE '(^|[^a-z])(nan|inf)([^a-z]|$)' "$out" && fail "$1: nan or inf printed"
}
# The triples energies of run $1 (E(4)3 and the three E(5)3), one per line.
triples() { sed -n 's/^ E([45])3 = *//p' "$work/$1.out"; }

run he $' $molecule units=bohr\n  cartesian\n  2 0 0 0\n $end\n'
run h2 $' $molecule units=bohr mult=3\n  cartesian\n  1 0 0 0\n  1 0 0 1.4\n $end\n'
for m in he h2; do
  n=$(triples $m | wc -l)
  [ "$n" -eq 4 ] || fail "$m: $n triples energies printed, 4 expected"
  for e in $(triples $m); do
    awk -v e="$e" 'BEGIN{exit (e + 0 == 0) ? 0 : 1}' || fail "$m: triples energy $e, 0 expected"
  done
done
run h3 $' $molecule units=bohr mult=4\n  cartesian\n  1 0 0 -1.8\n  1 0 0 0\n  1 0 0 1.8\n $end\n'
e4=$(triples h3 | head -1)
awk -v e="$e4" 'BEGIN{exit (e < -1e-9) ? 0 : 1}' || fail "h3: E(4)3 '$e4' not negative"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

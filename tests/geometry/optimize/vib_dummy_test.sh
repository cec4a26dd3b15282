#!/usr/bin/env bash
# Dummy atoms (atomic number 0, no mass) in the vibrational analysis: HCN
# (HF/STO-3G, second derivatives by differences of gradients) given as a
# z-matrix with a dummy atom off the axis gives the frequencies, reduced
# masses, infrared intensities and thermochemistry of the same molecule
# given without it (the energy does not depend on the dummy's position, so
# the analysis of the other atoms is the reference), with the dummy named as
# left out; so does the dummy given a mass (mass=1.0), whose zero Hessian
# rows would otherwise enter the analysis. The mass-weighted path task IRC
# refuses a dummy atom by name, ANHARMONIC also one given a mass.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"
control=' $control task=hessian theory=hf basis=basis.lib derivative=numeric $end
 $scf convergence=1e-10 $end'
zmatrix=' $molecule
  z-matrix
  set=sto-3g
  6
  0 1 1.0
  7 1 1.15 2 90.0
  1 1 1.07 2 90.0 3 180.0
 $end'
printf '%s\n%s\n' "$control" "$zmatrix" > dummy.inp
printf '%s\n%s\n' "$control" "${zmatrix/  0 1 1.0/  0 1 1.0 mass=1.0}" > heavy.inp
printf '%s\n $molecule\n  cartesian\n  set=sto-3g\n  6 0.0 0.0 0.0\n  7 0.0 0.0 1.15\n  1 0.0 0.0 -1.07\n $end\n' \
  "$control" > plain.inp
for name in dummy heavy plain; do
  timeout 300 "$vendrel" $name.inp > $name.out 2>&1 || fail "$name: exit $?: $(tail -3 $name.out)"
done
grep -q "atom 2 has no mass (a dummy atom): left out of the vibrational analysis" dummy.out ||
  fail "dummy: no line naming the dummy atom"
grep -q "atom 2 is a dummy atom (atomic number 0, mass 1 given): left out of the vibrational analysis" heavy.out ||
  fail "heavy: no line naming the dummy atom"
grep -qi "nan\|inf" <(grep "^ |\|^ total\|^ ZPVE" dummy.out) && fail "dummy: non-finite values printed"
# The table rows (frequency, reduced mass, IR intensity) and the total row
# of the thermochemistry agree.
rows() { awk -F'|' 'NF == 10 && $2 + 0 > 0 { print $3, $4, $5 }' "$1"; awk '/^ total/ { print $2, $3, $4, $5, $6; exit }' "$1"; }
rows plain.out > plain.rows
rows dummy.out > dummy.rows
[ "$(wc -l < plain.rows)" -eq 5 ] || fail "plain: $(wc -l < plain.rows) rows, expected 4 modes and the total"
[ "$(wc -l < dummy.rows)" -eq 5 ] || fail "dummy: $(wc -l < dummy.rows) rows, expected 4 modes and the total"
paste -d' ' dummy.rows plain.rows | awk '{ n = NF / 2; for (i = 1; i <= n; ++i) { d = $i - $(i + n); if (d < 0) d = -d;
  if (d > 0.011) { print "FAIL: dummy | plain: " $0; bad = 1 } } } END { exit bad }' || fail "dummy and plain differ"
rows heavy.out > heavy.rows
paste -d' ' heavy.rows plain.rows | awk '{ n = NF / 2; for (i = 1; i <= n; ++i) { d = $i - $(i + n); if (d < 0) d = -d;
  if (d > 0.011) { print "FAIL: heavy | plain: " $0; bad = 1 } } } END { exit bad }' || fail "heavy and plain differ"
printf ' $control task=irc theory=hf basis=basis.lib $end\n%s\n' "$zmatrix" > irc.inp
timeout 60 "$vendrel" irc.inp > irc.out 2>&1 && fail "irc: exit 0 with a dummy atom"
grep -q "IRC: atom 2 has no mass (a dummy atom)" irc.out || fail "irc: $(tail -2 irc.out)"
# ANHARMONIC scans along the modes in mass-weighted coordinates: a dummy
# atom given a mass is refused by name, as one without.
printf ' $control task=anharmonic theory=hf basis=basis.lib derivative=numeric $end\n%s\n' \
  "${zmatrix/  0 1 1.0/  0 1 1.0 mass=1.0}" > anh.inp
timeout 60 "$vendrel" anh.inp > anh.out 2>&1 && fail "anharmonic: exit 0 with a dummy atom given a mass"
grep -q "ANHARMONIC: atom 2 is a dummy atom (atomic number 0)" anh.out || fail "anharmonic: $(tail -2 anh.out)"
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

#!/usr/bin/env bash
# OPTIMIZE and SCAN end to end in internal coordinates on model potentials
# computed by an outside program (theory SCRIPT, model_energy.py beside
# this file): the HOOH valence model (minimum, and the trans saddle from
# 160 degrees with an exact Hessian), the step limit, steps=0 (refused), the scan
# of a harmonic stretch (also one whose points end at the step limit, marked
# as not converged) and a scan without a constraint (refused). Inputs and checks: opt_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/opt_cases.py"
"$py" "$tool" make
for name in hooh hoohts; do
  model=${name%%[0-9]*}
  case $name in hooh*) model=hooh ;; esac
  run "$name" "$model"
  grep -q " OPTIMIZATION CONVERGED in" "$name.out" || fail "$name: not converged"
  msg=$("$py" "$tool" check "$name")
  [ -z "$msg" ] || fail "$name: $msg"
done
grep -q " chosen:" hoohts.out || fail "hoohts: no mode chosen at the first step"

# Step limit: two calculations, one new geometry between them, and the run
# says it did not converge; nothing is left at an uncomputed geometry.
run limit hooh
grep -q "not converged" limit.out || fail "limit: no 'not converged' line"
[ "$(grep -c ' Energy: ' limit.out)" -eq 2 ] || fail "limit: $(grep -c ' Energy: ' limit.out) calculations, expected 2"
[ "$(grep -c '^mol>\$molecule' limit.out)" -eq 1 ] || fail "limit: new geometries written: $(grep -c '^mol>\$molecule' limit.out)"
# With print: the step table and the optimiser's Hessian as a results group.
[ "$(grep -c '^opt>\$Energy' limit.out)" -eq 2 ] || fail "limit: $(grep -c '^opt>\$Energy' limit.out) opt> groups, expected 2"
grep -q "^    i     g(i)       h(i)       d(i)" limit.out || fail "limit: no step table"
# steps=0 would compute nothing: refused before any calculation.
MODEL=hooh timeout 60 "$vendrel" zero.inp > zero.out 2>&1 && fail "zero: steps=0 accepted"
grep -q '\$optimize: steps = 0 outside 1..100000' zero.out || fail "zero: $(tail -1 zero.out)"
grep -q " Energy: " zero.out && fail "zero: a calculation was made with steps=0"

# A mode to follow beyond the variables is refused with the range.
MODEL=hooh timeout 60 "$vendrel" follow.inp > follow.out 2>&1 && fail "follow: follow=7 of 6 accepted"
grep -q "follow = 7, but there are only 6 variables to follow (1..6)" follow.out || fail "follow: $(tail -1 follow.out)"

# Scan of a harmonic stretch.
run scan harmonic
msg=$("$py" "$tool" check scan)
[ -z "$msg" ] || fail "scan: $msg"
grep -q "^ PLOT" scan.out || fail "scan: no plot"
grep -q "is not converged" scan.out && fail "scan: a converged point marked as not converged"
# A scan whose optimisations end at the step limit marks every point in its
# summary: the structures and energies listed are not converged results.
run scanlimit harmonic
[ "$(grep -c "^ point n= *[0-9]* is not converged: the step limit ended its optimisation" scanlimit.out)" -eq 7 ] ||
  fail "scanlimit: $(grep -c "is not converged:" scanlimit.out) of 7 points marked as not converged"
grep -q "^ 7 of the 7 scan points are not converged" scanlimit.out || fail "scanlimit: no count of unconverged points"
# A scan without a constrained coordinate is refused before any calculation.
MODEL=harmonic timeout 60 "$vendrel" noscan.inp > noscan.out 2>&1 && fail "noscan: accepted"
grep -q "task SCAN needs a constrained coordinate to scan" noscan.out || fail "noscan: $(tail -1 noscan.out)"
grep -q " Energy: " noscan.out && fail "noscan: a calculation was made"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

#!/usr/bin/env bash
# OPTIMIZE end to end in Cartesian coordinates, with and without the cubic
# line fit, on model potentials computed by an outside program (theory
# SCRIPT, model_energy.py beside this file): Morse and Lennard-Jones
# clusters, the HOOH valence model's minimum and its trans saddle (exact
# Hessian, from 160 degrees); with the fit, convergence only at a computed
# point. Inputs and checks: opt_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/opt_cases.py"
"$py" "$tool" make
run_cases morse3_c morse4_cf lj7_cf lj13_c hooh_cf hoohts_c
for name in morse3_c morse4_cf lj7_cf lj13_c hooh_cf hoohts_c; do
  grep -q " OPTIMIZATION CONVERGED in" "$name.out" || fail "$name: not converged"
  msg=$("$py" "$tool" check "$name")
  [ -z "$msg" ] || fail "$name: $msg"
done
grep -q " Cubic fit: dE =" morse4_cf.out || fail "morse4_cf: no cubic fit taken"
grep -q " Cubic fit: dE =" morse3_c.out && fail "morse3_c: a cubic fit without cubicfit"
# Convergence is declared only at a computed point, never in a step whose
# energy and gradient a cubic fit estimated (all three fitted cases meet
# the gradient test first at a fitted point).
for name in morse4_cf lj7_cf hooh_cf; do
  [ "$(awk '/Geometry Optimization Step/ { fit = 0 } /Cubic fit/ { fit = 1 } /OPTIMIZATION CONVERGED/ { print fit }' "$name.out")" = 0 ] ||
    fail "$name: converged at a fitted, uncomputed point"
  grep -q "the fitted point meets the gradient test" "$name.out" || fail "$name: no step from the fitted point"
done
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

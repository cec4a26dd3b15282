#!/usr/bin/env bash
# OPTIMIZE end to end in internal coordinates on model potentials computed
# by an outside program (theory SCRIPT, model_energy.py beside this file;
# lj_energy.sh for the Lennard-Jones clusters):
# Morse clusters and Lennard-Jones clusters (LJ6, LJ7, LJ13 within 40
# steps) from perturbed starts, and one
# run on two processes. Inputs and checks: opt_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/opt_cases.py"
"$py" "$tool" make
run_cases morse3 morse4 lj6 lj7 lj13
for name in morse3 morse4 lj6 lj7 lj13; do
  grep -q " OPTIMIZATION CONVERGED in" "$name.out" || fail "$name: not converged"
  msg=$("$py" "$tool" check "$name")
  [ -z "$msg" ] || fail "$name: $msg"
done
# Two processes: the same steps, the same result.
run morse3np2 morse 2
msg=$("$py" "$tool" check morse3np2)
[ -z "$msg" ] || fail "morse3 on 2 processes: $msg"
[ "$(grep -c ' Energy: ' morse3np2.out)" -eq "$(grep -c ' Energy: ' morse3.out)" ] || fail "morse3: step counts differ on 2 processes"

# A saddle search without a Hessian is refused, and the refusal says where
# to give one (internal and Cartesian steps).
for name in saddlenone saddlenone_c; do
  MODEL=hooh timeout $limit "$vendrel" "$name.inp" > "$name.out" 2>&1 && fail "$name: accepted"
  grep -q "no Hessian of the start structure was provided: give it as the H= rows of an \$energy group" "$name.out" ||
    fail "$name: $(tail -2 "$name.out")"
done

# The example of examples/ with its Morse program.
energy="$src/examples/morse_energy.sh" timeout 120 "$vendrel" "$src/examples/optimize_script.inp" > example.out 2>&1 ||
  fail "example: exit $?"
grep -q "^MOL> Energy =      0.00000000" example.out || fail "example: no converged energy 0"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

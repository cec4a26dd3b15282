#!/usr/bin/env bash
# PATHX with its default updated Hessian models (no exact Hessians) on the
# HOOH valence model (theory SCRIPT, hooh_energy.sh): 7 structures between
# perturbed minima converge, within 60 cycles, to the chain of a
# climbing-image NEB (fixtures/hooh_neb.txt, tools/hooh_neb_fixture.py),
# the chain that the exact-Hessian run of chain_script_test.sh reaches.
# Inputs and checks: path_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/path_cases.py"
"$py" "$tool" make
# About 30 cycles of 7 calculations: the model from the quicker awk program.
energy="$src/tests/geometry/optimize/hooh_energy.sh" run pathxdef hooh
msg=$("$py" "$tool" check chain pathxdef)
[ -z "$msg" ] || fail "pathx with updated Hessians: $msg"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

#!/usr/bin/env bash
# Paths from one structure on the HOOH valence model (theory SCRIPT,
# model_energy.py): an IRC from a structure that is not a saddle goes down
# its gradient to the minimum; EXTREMAL from the minimum along its softest
# mode gives points where the gradient is an eigenvector of the Hessian
# (IRC4: irc4_script_test.sh). Inputs and checks: path_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/path_cases.py"
"$py" "$tool" make
run ircdown hooh
msg=$("$py" "$tool" check descent ircdown)
[ -z "$msg" ] || fail "ircdown: $msg"

run extremal hooh
msg=$("$py" "$tool" check extremal extremal)
[ -z "$msg" ] || fail "extremal: $msg"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

#!/usr/bin/env bash
# Paths from one structure on the HOOH valence model (theory SCRIPT,
# model_energy.py): an IRC from a structure that is not a saddle goes down
# its gradient to the minimum; IRC4 from the trans saddle takes the
# directions of a plain re-implementation of its Runge-Kutta scheme;
# EXTREMAL from the minimum along its softest mode gives points where the
# gradient is an eigenvector of the Hessian. Inputs and checks:
# path_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/path_cases.py"
"$py" "$tool" make
run ircdown hooh
msg=$("$py" "$tool" check descent ircdown)
[ -z "$msg" ] || fail "ircdown: $msg"

run irc4 hooh
msg=$("$py" "$tool" check irc4 irc4)
[ -z "$msg" ] || fail "irc4: $msg"
# Its curvature test ends the path before the 3 steps (the re-implementation
# above stops at the same step), and the output says so.
grep -q "The path ends before its 3 steps: the curvature along the path" irc4.out || fail "irc4: no reason for the early end"

run extremal hooh
msg=$("$py" "$tool" check extremal extremal)
[ -z "$msg" ] || fail "extremal: $msg"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

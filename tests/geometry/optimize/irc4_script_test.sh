#!/usr/bin/env bash
# IRC4: from the trans saddle of the HOOH valence model (theory SCRIPT,
# hooh_energy.sh) the path follows the mass-weighted steepest-descent path
# down to its minimum, with the energy falling at every point, and says that
# it has reached a stationary point; uphill along the stiffest mode of a
# harmonic triangle (model_energy.py) the Runge-Kutta steps match a plain
# re-implementation of the scheme and the run says that it reached its step
# limit. The cases and their checks run side by side. Inputs and checks:
# path_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/path_cases.py"
"$py" "$tool" make
(
  energy="$src/tests/geometry/optimize/hooh_energy.sh" run irc4 hooh
  [ $fails -eq 0 ] && "$py" "$tool" check irc4 irc4 > irc4.msg
  exit $fails
) & p1=$!
(
  run irc4up harmonic
  [ $fails -eq 0 ] && "$py" "$tool" check irc4up irc4up > irc4up.msg
  exit $fails
) & p2=$!
wait $p1 || fail "irc4 did not run"
wait $p2 || fail "irc4up did not run"
for name in irc4 irc4up; do
  msg=$(cat "$name.msg" 2>/dev/null)
  [ -z "$msg" ] || fail "$name: $msg"
done

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

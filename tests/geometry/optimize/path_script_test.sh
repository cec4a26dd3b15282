#!/usr/bin/env bash
# Tasks between two structures on the HOOH valence model (theory SCRIPT,
# model_energy.py): SADDLE maximises the energy along the line between a
# 100 and a 230 degree structure (the second turned and moved) and reaches
# the trans saddle (stopped at two cycles, it reports its highest point
# without the MOL> group of a converged structure); TRANSIT with five
# points between mirror-image structures gives a symmetric profile with
# the saddle in the middle; one
# input structure, coincident structures and a path of one point are
# refused with a message. Inputs and checks: path_cases.py. Inputs and checks: path_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/path_cases.py"
"$py" "$tool" make
run saddle hooh
msg=$("$py" "$tool" check saddle saddle)
[ -z "$msg" ] || fail "saddle: $msg"

# Two cycles do not reach the saddle: the highest point is no MOL> result.
run saddlecap hooh
msg=$("$py" "$tool" check saddlecap saddlecap)
[ -z "$msg" ] || fail "saddlecap: $msg"

run transit hooh
msg=$("$py" "$tool" check transit transit)
[ -z "$msg" ] || fail "transit: $msg"

# Refusals: one structure, two equal ones, a path of one point.
for case in "saddle1:needs two structures" "saddle2:the two structures coincide" \
  "transit1:needs at least 2 path points" "pathx1:needs at least 2 path points" \
  "path1:needs at least two structures"; do
  name=${case%%:*} text=${case#*:}
  MODEL=hooh timeout 60 "$vendrel" "$name.inp" > "$name.out" 2>&1 && fail "$name: accepted"
  grep -q "$text" "$name.out" || fail "$name: $(tail -1 "$name.out")"
done

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

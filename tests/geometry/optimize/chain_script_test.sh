#!/usr/bin/env bash
# Chains of structures on the HOOH valence model (theory SCRIPT,
# model_energy.py): PATHX and PATH with 7 structures between perturbed
# minima converge to the chain of a climbing-image NEB (fixtures/
# hooh_neb.txt, made by tools/hooh_neb_fixture.py), the maximised point at
# the trans saddle and the free ends at the minima. Inputs and checks:
# path_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/path_cases.py"
"$py" "$tool" make
# PATHX (two processes) with exact Hessians: 7 structures between
# perturbed minima; the chain agrees with a climbing-image NEB
# (fixtures/hooh_neb.txt, tools/hooh_neb_fixture.py).
run pathx hooh 2
msg=$("$py" "$tool" check chain pathx)
[ -z "$msg" ] || fail "pathx: $msg"

# PATH (internal coordinates, updated Hessian models) on the same ends:
# the maximised point at the saddle, the ends at the minima; its spacing
# is measured in weighted internal coordinates, so the intermediate points
# differ from the NEB chain by some 6e-5 bohr (limit 1e-4).
run path hooh
msg=$("$py" "$tool" check chain path)
[ -z "$msg" ] || fail "path: $msg"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

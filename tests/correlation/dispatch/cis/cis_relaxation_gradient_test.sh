#!/usr/bin/env bash
# The relaxation (Z-vector) equations of the CI-singles states are solved
# together in one subspace. For water in STO-3G with six states (Nvo = 10)
# the solve stopped after its first pass, keeping room for a closing pass
# that does not need it, and the gradient of state 1 came from residuals of
# up to 9e-3: its component y of atom 2 was -0.35074 with status 0. The
# gradient of state 1 must not depend on how many states are solved with it
# (state=1,6 and state=1,1 agree), on one and two processes, and must agree
# with the central difference of the state-1 energy (bohr, step 1e-3,
# $scf convergence=1e-10: E(y2 = 1.431) = -74.46195802247,
# E(y2 = 1.429) = -74.46125607523, so dE/dy2 = -0.35097362; the difference
# error is about h^2 times the third derivative, below 1e-6).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export basis=$src/data
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
write() {  # write NAME STATES
  cat > "$1.inp" <<END
 \$control task=gradient theory=cis basis=basis.lib state=1,$2 \$end
 \$molecule units=bohr mult=1 cartesian
  set=sto-3g
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0
 \$end
END
}
run() {  # run NP NAME
  if [ "$1" -eq 1 ]; then timeout 120 "$vendrel" "$2.inp"
  else env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n "$1" "$vendrel" "$2.inp"; fi
}
# The nine gradient components of the eng> block, one a line.
gradient() { sed -n '/^eng> G=/,/^eng>\$end/p' "$1" | sed 's/^eng> G=//; s/^eng>//; /\$end/d' | tr -s ' ' '\n' | sed '/^$/d'; }
write one 1
write six 6
run 1 one > one.out 2>&1 || fail "state=1,1: exit status $?: $(tail -3 one.out)"
[ "$(gradient one.out | wc -l)" -eq 9 ] || fail "state=1,1: no gradient"
for np in 1 2; do
  run $np six > six$np.out 2>&1 || fail "state=1,6, $np processes: exit status $?: $(tail -3 six$np.out)"
  [ "$(gradient six$np.out | wc -l)" -eq 9 ] || { fail "state=1,6, $np processes: no gradient"; continue; }
  # Both are solved to residuals of 1e-6: their gradients agree to 1e-6.
  paste <(gradient one.out) <(gradient six$np.out) | awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6) bad = 1 }
    END { exit bad }' || fail "state=1,6, $np processes: the gradient of state 1 differs from state=1,1:
$(paste <(gradient one.out) <(gradient six$np.out))"
  gradient six$np.out | sed -n 5p | awk '{ d = $1 + 0.35097362; if (d < 0) d = -d; exit !(d < 2e-6) }' ||
    fail "state=1,6, $np processes: dE/dy of atom 2 is $(gradient six$np.out | sed -n 5p), the difference gives -0.35097362"
done
[ "$fails" -eq 0 ] && echo "CIS relaxation: ok"
exit "$fails"

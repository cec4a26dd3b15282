#!/usr/bin/env bash
# The local MP2 amplitudes (theory RILMP2; RILMP2_NO shares the iteration)
# iterate up to the SCF's iteration limit towards |x.g| below the square of
# the SCF threshold. Water in def2-SVP with 12 iterations: the SCF converges
# (it needs about 10), the amplitudes do not (they need about 27). The run ends with status 1
# and the line naming the step, the iteration count, the residual and the
# threshold; no energy of the method, no results block, no eng> block. With
# the default limit (48) the same run converges and prints its energy.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work" || exit 1
export basis="$src/data"

write_input() {  # file, theory, scf group
  {
    echo " \$control task=energy theory=$2 basis=basis-ri.lib \$end"
    echo " \$scf $3 \$end"
    echo ' $molecule units=bohr cartesian'
    echo '  set=def2-svp'
    echo '  8 0.0 0.0 0.0'
    echo '  1 0.0 1.43 -1.1'
    echo '  1 0.1 -1.43 -1.0'
    echo ' $end'
  } > "$1"
}

line='^ The local MP2 amplitudes did not converge in 12 iterations: preconditioned residual product \|x\.g\| [0-9.]+e-[0-9]+ above the threshold 1\.000e-12; no correlation energy$'
write_input limit.inp rilmp2 "convergence=1e-6 iterations=12"
for np in 1 2; do
  out=limit.$np.out
  timeout 120 "$mpiexec" -n $np "$vendrel" limit.inp > $out 2>&1
  status=$?
  [ $status -eq 1 ] || fail "$np processes: exit status $status, expected 1"
  [ "$(grep -cE "$line" $out)" -eq 1 ] || fail "$np processes: no line matching the message: $(tail -2 $out)"
  grep -qE '^eng>|^  E  = ' $out && fail "$np processes: a result printed"
done

write_input default.inp rilmp2 "convergence=1e-6"
timeout 120 "$vendrel" default.inp > default.out 2>&1 || fail "default limit: exit $?: $(tail -2 default.out)"
grep -q '^ conv\.!$' default.out || fail "default limit: the amplitudes did not converge"
grep -q '^eng> E=' default.out || fail "default limit: no energy"

[ $fails -eq 0 ] && echo "unconverged local MP2: ok"
exit $fails

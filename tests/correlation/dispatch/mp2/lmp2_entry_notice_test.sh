#!/usr/bin/env bash
# Theory LMP2 stops after the integral-direct transformation and pair sort
# with status 0: the only energy in its output is the Hartree-Fock
# reference's "Total Energy", under the heading "LMP2". The run must say
# that no correlation energy was computed (once, on one and two processes)
# and print no results block that a script could take for a local MP2
# result.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export basis=$src/data
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cat > lmp2.inp <<END
 \$control task=energy theory=lmp2 basis=basis.lib \$end
 \$scf convergence=1e-8 \$end
 \$integral direct=1 \$end
 \$molecule
  cartesian
  set=6-31g*
  8  0.0  0.0     0.1173
  1  0.0  0.7572 -0.4692
  1  0.0 -0.7572 -0.4692
 \$end
END
for np in 1 2; do
  if [ $np -eq 1 ]; then timeout 60 "$vendrel" lmp2.inp > out$np 2>&1
  else env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 60 "$mpiexec" -n $np "$vendrel" lmp2.inp > out$np 2>&1; fi
  rc=$?
  [ $rc -eq 0 ] || fail "$np processes: exit status $rc: $(tail -3 out$np)"
  [ "$(grep -c 'no correlation energy is computed' out$np)" -eq 1 ] ||
    fail "$np processes: the notice is missing or repeated: $(tail -5 out$np)"
  ! grep -q '^eng>' out$np || fail "$np processes: a results block was printed"
done
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

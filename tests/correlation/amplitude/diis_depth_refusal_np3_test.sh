#!/usr/bin/env bash
# A DIIS depth of the ci group beyond any memory (ndiis=2147483647) is
# refused before the history is formed. Every process computes the same
# size, so on three processes the run ends with status 1 and the message
# once, from the master (no rank in front of it), as on one process.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
cd "$work" || exit 1
export basis="$src/data"

cat > deep.inp <<INPUT
 \$control task=energy theory=ccsd basis=basis.lib \$end
 \$ci ndiis=2147483647,2147483647 \$end
 \$molecule units=bohr cartesian
  set=sto-3g
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0
 \$end
INPUT
message='the DIIS history of $ci ndiis needs more than 8796093022207 MB; the memory given is 128 MB'
for np in 1 3; do
  out=deep.$np.out
  mpirun -n $np "$vendrel" deep.inp > $out 2>&1
  status=$?
  [ $status -eq 1 ] || fail "$np processes: exit status $status, expected 1"
  count=$(grep -cF "$message" $out)
  [ "$count" -eq 1 ] || fail "$np processes: the message printed $count times: $(grep -F "$message" $out)"
  grep -qxF " $message" $out || fail "$np processes: the message not as the master prints it"
done
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

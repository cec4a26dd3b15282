#!/usr/bin/env bash
# Tasks RITEST and RIOPT hold every integral in memory on one process: on two
# processes the run ends with status 1 and the refusal printed once, by the
# master, as on one process a correct input runs.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 60 "$mpiexec" "$@"; }
cd "$work" || exit 1
export basis="$src/data"

for task in ritest riopt; do
  cat > $task.inp <<INPUT
 \$control task=$task theory=rihf basis=basis.lib \$end
 \$molecule units=bohr cartesian
  set=sto-3g
  1 0.0 0.0 0.0
  1 0.0 0.0 1.4
 \$end
INPUT
  upper=$(echo $task | tr a-z A-Z)
  message="Task $upper runs on one process only"
  mpirun -n 2 "$vendrel" $task.inp > $task.out 2>&1
  status=$?
  [ $status -eq 1 ] || fail "$task on 2 processes: exit status $status, expected 1"
  count=$(grep -cF "$message" $task.out)
  [ "$count" -eq 1 ] || fail "$task on 2 processes: the refusal printed $count times"
done
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

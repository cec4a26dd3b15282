#!/usr/bin/env bash
# Tasks RITEST and RIOPT, and the in-memory reference path (direct=-1 in the
# integral group), hold every integral in memory on one process: on two
# processes the run ends with status 1 and the refusal printed once, by the
# master (the in-memory path printed it once a process), as on one process a
# correct input runs.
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

for task in ritest riopt incore; do
  integral=""
  if [ $task = incore ]; then
    control="task=energy theory=hf" integral=' $integral direct=-1 $end'
    message="The in-memory reference path (direct=-1) runs on one process only"
  else
    control="task=$task theory=rihf"
    message="Task $(echo $task | tr a-z A-Z) runs on one process only"
  fi
  cat > $task.inp <<INPUT
 \$control $control basis=basis.lib \$end
$integral
 \$molecule units=bohr cartesian
  set=sto-3g
  1 0.0 0.0 0.0
  1 0.0 0.0 1.4
 \$end
INPUT
  mpirun -n 2 "$vendrel" $task.inp > $task.out 2>&1
  status=$?
  [ $status -eq 1 ] || fail "$task on 2 processes: exit status $status, expected 1"
  count=$(grep -cF "$message" $task.out)
  [ "$count" -eq 1 ] || fail "$task on 2 processes: the refusal printed $count times"
done
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

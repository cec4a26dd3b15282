#!/usr/bin/env bash
# A disk size beyond the store's scratch files (disk=600 GB per process, at
# most 511 files of one GB) reaches every process alike: on three processes
# the run ends with status 1 and the master alone gives the reason, once (every
# process used to print it).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 60 "$mpiexec" "$@"; }
cd "$work" || exit 1

cat > disk.inp <<'INPUT'
 $system disk=600 $end
 $control task=energy theory=script $end
 $molecule
  cartesian
  1 0 0 0
  1 0 0 0.74
 $end
INPUT
TMPDIR="$work" mpirun -n 3 "$vendrel" disk.inp > disk.out 2>&1
status=$?
[ $status -eq 1 ] || fail "exit status $status, expected 1"
message="at most 511: lower disk (GB per process) in the system group"
count=$(grep -cF "$message" disk.out)
[ "$count" -eq 1 ] || fail "the refusal printed $count times: $(tail -4 disk.out)"
count=$(grep -cF "too many tmp files (600)" disk.out)
[ "$count" -eq 1 ] || fail "the count of files printed $count times"
[ "$(ls -A | tr '\n' ' ')" = "disk.inp disk.out " ] || fail "left in the folder: $(ls -A)"
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

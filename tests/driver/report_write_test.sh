#!/usr/bin/env bash
# A report that cannot be written whole (its disk is full) ends the run with
# status 1 and a line on standard error, not with status 0 and a report cut
# short. /dev/full fails every write with ENOSPC, as a full disk does.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
[ -w /dev/full ] || { echo "no /dev/full: skipped"; exit 0; }
want="writing the report failed ("

"$vendrel" "$src/examples/start.inp" > /dev/full 2> "$work/one.err"
rc=$?
[ $rc -eq 1 ] || fail "standard output full: exit $rc"
grep -qF "0: $want" "$work/one.err" || fail "standard output full: stderr '$(cat "$work/one.err")'"

# The outputs named on the command line, each process its own: the master's
# file is full (the worker of this input prints nothing).
mpirun -n 2 "$vendrel" "$src/examples/start.inp" /dev/full "$work/o1" > /dev/null 2> "$work/two.err"
rc=$?
[ $rc -eq 1 ] || fail "output full on two processes: exit $rc"
grep -qF "0: $want" "$work/two.err" || fail "output full on two processes: stderr '$(cat "$work/two.err")'"

# A report that fits is not refused.
"$vendrel" "$src/examples/start.inp" "$work/fine.out" 2> "$work/fine.err" || fail "normal run: exit $?"
[ ! -s "$work/fine.err" ] || fail "normal run: stderr '$(cat "$work/fine.err")'"

[ $fails -eq 0 ] && echo "all passed"
exit $fails

#!/usr/bin/env bash
# Started with its standard output closed (vendrel INPUT >&-), a run used to
# do all its work and end with "writing the report failed ... free space on
# its disk", advice that does not fit. It now ends at once with status 1
# and says that standard output is closed and to name an output file; with
# an output file named the run goes on as usual.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

"$vendrel" "$src/examples/start.inp" >&- 2> "$work/closed.err"
rc=$?
[ $rc -eq 1 ] || fail "closed standard output: exit $rc"
grep -qF "0: standard output is closed, so the report would be lost: name an output file after the input" \
  "$work/closed.err" || fail "closed standard output: stderr '$(cat "$work/closed.err")'"

"$vendrel" "$src/examples/start.inp" "$work/named.out" >&- 2> "$work/named.err"
rc=$?
[ $rc -eq 0 ] || fail "closed standard output, output file named: exit $rc: $(cat "$work/named.err")"
grep -qF "Vendrel" "$work/named.out" || fail "closed standard output, output file named: no report"

[ $fails -eq 0 ] && echo "all passed"
exit $fails

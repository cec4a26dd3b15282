#!/usr/bin/env bash
# A link planted at the name of a scratch file (tmp<pid>.<rank>.<file>; the
# shell's process id is the program's after exec) is neither followed nor
# removed, and the run ends with status 1 saying that the name is taken and
# what to do; it used to say that the folder could not be written.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
echo "keep me" > "$work/precious"
mkdir "$work/scratch"
printf ' $control task=energy theory=script $end\n $molecule\n  cartesian\n  2 0 0 0\n $end\n' > "$work/input.inp"
TMPDIR="$work/scratch" sh -c 'ln -s ../precious "$TMPDIR/tmp$$.0.0"; exec "$0" "$1"' "$vendrel" "$work/input.inp" \
  > "$work/out" 2>&1
rc=$?
[ $rc -eq 1 ] || fail "exit $rc: $(tail -3 "$work/out")"
grep -qF "a file or link of that name is already in the scratch folder '$work/scratch', not made by this run" \
  "$work/out" || fail "message: $(tail -3 "$work/out")"
[ "$(cat "$work/precious")" = "keep me" ] || fail "the link's target was written"
[ "$(ls "$work/scratch" | wc -l)" -eq 1 ] || fail "the planted link was removed"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

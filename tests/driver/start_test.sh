#!/usr/bin/env bash
# Program start end to end: banner, node list, system options, final report,
# command-line files and refused inputs, alone and under mpiexec.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$3: missing '$2'"; }
hasnt() { ! grep -qF -- "$2" "$1" || fail "$3: unexpected '$2'"; }
# A clean environment for mpiexec started from a test harness.
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

# One process, in-memory store.
"$vendrel" "$src/examples/start.inp" > "$work/one.out" 2> "$work/one.err"
rc=$?
[ $rc -eq 0 ] || fail "start.inp exit $rc"
for s in " Vendrel 6 (2006.08.20)" " date: " " node  0: '" " System options:" \
         " Memory: 64 (32) MB + 16 MB" \
         " ============================================================" \
         " Memory used = " "  Disk  used = " " CPU  time =" " REAL time =" " ratio     ="; do
  has "$work/one.out" "$s" "one process"
done
hasnt "$work/one.out" "parallel execution" "one process"
hasnt "$work/one.out" "Message passing statistics" "one process"
[ "$(grep -c ' node ' "$work/one.out")" -eq 1 ] || fail "one process: node lines"

# Two processes: parallel line, a node line and report lines per process.
mpirun -n 2 "$vendrel" "$src/examples/start.inp" > "$work/two.out" 2> "$work/two.err"
rc=$?
[ $rc -eq 0 ] || fail "two processes exit $rc: $(cat "$work/two.err")"
has "$work/two.out" " parallel execution on  2 processors" "two processes"
has "$work/two.out" " node  1: '" "two processes"
has "$work/two.out" " Memory: 64 (32) MB + 16 MB" "two processes"
has "$work/two.out" " Message passing statistics:" "two processes"
[ "$(grep -c ' Memory used = ' "$work/two.out")" -eq 2 ] || fail "two processes: memory lines"
[ "$(grep -c ' CPU  time =' "$work/two.out")" -eq 2 ] || fail "two processes: CPU lines"

# More processes than the section table has room for (128): a run without
# sections still ends with a whole final report. Launching 131 processes
# takes tens of seconds on two cores, so only larger machines run it.
if [ "$(nproc)" -ge 8 ]; then
  env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout -k 5 90 "$mpiexec" -n 131 \
    "$vendrel" "$src/examples/start.inp" > "$work/many.out" 2>&1
  rc=$?
  [ $rc -eq 0 ] || fail "131 processes exit $rc"
  [ "$(grep -c ' CPU  time =' "$work/many.out")" -eq 131 ] || fail "131 processes: CPU lines"
  has "$work/many.out" " REAL time =" "131 processes"
else
  echo "131-process report check skipped: fewer than 8 cores"
fi

# Defaults and a scratch directory: nothing may remain in it afterwards.
mkdir "$work/scratch"
# A task that ends after the input set-up, on a helium atom.
setup=' $control task=test theory=script $end $molecule cartesian 2 0 0 0 $end'
printf ' $system path=%s $end\n%s\n' "$work/scratch" "$setup" > "$work/path.inp"
"$vendrel" "$work/path.inp" > "$work/path.out" 2>&1 || fail "path.inp exit $?"
has "$work/path.out" " Memory: 128 (128) MB" "defaults"
has "$work/path.out" " Disk:   1 GB '$work/scratch'" "defaults"
[ -z "$(ls -A "$work/scratch")" ] || fail "scratch files remain: $(ls "$work/scratch")"

# TMPDIR serves when no path is given.
printf ' no system group here\n%s\n' "$setup" > "$work/empty.inp"
TMPDIR="$work/scratch" "$vendrel" "$work/empty.inp" > "$work/tmpdir.out" 2>&1 || fail "TMPDIR exit"
has "$work/tmpdir.out" " Disk:   1 GB '$work/scratch'" "TMPDIR"
long=$(printf 'd%.0s' $(seq 1 130))
TMPDIR="/tmp/$long" "$vendrel" "$work/empty.inp" > "$work/longtmp.out" 2>&1
[ $? -eq 1 ] || fail "long TMPDIR accepted"
has "$work/longtmp.out" "TMPDIR has 135 characters, at most 127 are allowed" "long TMPDIR"
printf ' $system path=/tmp/%s $end\n' "$long" > "$work/long.inp"
"$vendrel" "$work/long.inp" > "$work/long.out" 2>&1
[ $? -eq 1 ] || fail "long path accepted"
has "$work/long.out" "at most 127 are allowed" "long path"

# A directory per process; the third process has none and ends the run.
mkdir "$work/d0" "$work/d1"
printf ' $system path=%s:%s $end\n' "$work/d0" "$work/d1" > "$work/dirs.inp"
mpirun -n 3 "$vendrel" "$work/dirs.inp" > "$work/dirs.out" 2>&1
[ $? -eq 1 ] || fail "worker abort did not end the run with 1"
has "$work/dirs.out" "2: path?" "worker abort"

# Command-line files.
"$vendrel" > "$work/none.out" 2>&1
[ $? -ne 0 ] || fail "no input name: exit 0"
has "$work/none.out" " No input file: run as 'vendrel INPUT [OUTPUT ...]'." "no input name"
"$vendrel" "$work/missing.inp" > "$work/missing.out" 2> "$work/missing.err"
[ $? -eq 1 ] || fail "missing input: exit"
has "$work/missing.err" " Cannot open input file '$work/missing.inp'." "missing input"
# An input through a pipe cannot be read again for each group: refused,
# while /dev/stdin on a file serves.
"$vendrel" <(cat "$src/examples/start.inp") > "$work/pipe.out" 2> "$work/pipe.err"
[ $? -eq 1 ] || fail "piped input: exit"
has "$work/pipe.err" " it is a pipe: the input is read from its start for every group; give a file" "piped input"
"$vendrel" /dev/stdin < "$src/examples/start.inp" > "$work/stdin.out" 2>&1 || fail "input on /dev/stdin: exit $?"
# A device that reads without end (it used to keep the run searching for
# its first group for ever).
if [ -c /dev/zero ]; then
  timeout 30 "$vendrel" /dev/zero > "$work/zero.out" 2> "$work/zero.err"
  [ $? -eq 1 ] || fail "input /dev/zero: exit"
  has "$work/zero.err" " it is not a plain file (a device?): give a file" "input /dev/zero"
fi
has "$work/stdin.out" " Memory: 64 (32) MB + 16 MB" "input on /dev/stdin"
mpirun -n 2 "$vendrel" "$src/examples/start.inp" "$work/o0" "$work/o1" > /dev/null 2>&1 || fail "two outputs exit"
has "$work/o0" " node  1: '" "output of the master"
[ -f "$work/o1" ] || fail "worker output file missing"
mpirun -n 2 "$vendrel" "$src/examples/start.inp" "$work/only" > "$work/stdout.out" 2>&1 || fail "one output exit"
has "$work/only" " parallel execution on  2 processors" "single output"
[ ! -s "$work/stdout.out" ] || fail "workers printed with one output name: $(cat "$work/stdout.out")"
"$vendrel" "$src/examples/start.inp" /nonexistent/dir/out > /dev/null 2> "$work/badout.err"
[ $? -eq 1 ] || fail "unwritable output: exit"
has "$work/badout.err" "0: output file '/nonexistent/dir/out'?" "unwritable output"

[ $fails -eq 0 ] && echo "all start-up checks passed"
exit $fails

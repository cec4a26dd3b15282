#!/usr/bin/env bash
# One output name per process: each process writes its own file, so two
# names of one file (the same name twice, or a link to another name) are
# refused before anything is written. They were not: each process emptied
# the file when it opened it, and the master's report began with zero bytes
# where the banner had been, the run ending with status 0.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

cd "$work"
mkdir scratch
cat > h2.inp <<'INPUT'
 $control task=energy theory=hf basis=basis.lib $end
 $molecule units=bohr
  cartesian
  set=sto-3g
  1 0.0 0.0 0.0
  1 0.0 0.0 1.4
 $end
INPUT
run() { basis="$src/data" TMPDIR="$work/scratch" mpirun -n 3 "$vendrel" h2.inp "$@" > stderr.txt 2>&1; }

# The same name for processes 0 and 2.
run o1 o2 o1
rc=$?
[ $rc -eq 1 ] || fail "same name twice: exit $rc, expected 1"
grep -qF "output files 'o1' (process 0) and 'o1' (process 2) are one file: name a different file for each of the 3 processes, or a single output file for the master alone" stderr.txt ||
  fail "same name twice: message missing: $(cat stderr.txt)"
[ ! -s o1 ] || fail "same name twice: o1 was written"

# A link to another process's file.
touch target
ln -s target link
run out0 target link
rc=$?
[ $rc -eq 1 ] || fail "link: exit $rc, expected 1"
grep -qF "output files 'target' (process 1) and 'link' (process 2) are one file" stderr.txt ||
  fail "link: message missing: $(cat stderr.txt)"

# Three files: the master's report is whole, the workers print nothing.
run r0 r1 r2
rc=$?
[ $rc -eq 0 ] || fail "three files: exit $rc: $(cat stderr.txt)"
head -1 r0 | grep -q "^ Vendrel" || fail "three files: r0 does not begin with the banner"
grep -q "^eng> E=" r0 || fail "three files: no energy in r0"
[ ! -s r1 ] && [ ! -s r2 ] || fail "three files: a worker wrote to its file"

# Two names on three processes: the master alone writes, to the first.
run m m
rc=$?
[ $rc -eq 0 ] || fail "two names: exit $rc: $(cat stderr.txt)"
head -1 m | grep -q "^ Vendrel" || fail "two names: m does not begin with the banner"
[ -z "$(ls -A scratch)" ] || fail "scratch files remain: $(ls scratch)"
[ $fails -eq 0 ] && echo "output file checks passed"
exit $fails

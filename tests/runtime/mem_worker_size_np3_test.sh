#!/usr/bin/env bash
# memory=64,2 in the system group gives the master 64 MB and the other
# processes 2 MB each, too little for the Hartree-Fock gradient of water in def2-SVP. On three
# processes the run ends with status 1, and the processes that ran out name
# the value to raise: the second one (they used to advise raising memory as
# the master does, which leaves them their 2 MB).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 60 "$mpiexec" "$@"; }
cd "$work" || exit 1

cat > small.inp <<'INPUT'
 $system memory=64,2 $end
 $control task=gradient theory=hf basis=basis.lib $end
 $molecule units=bohr
  cartesian
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.0 -1.43 -1.1
 $end
INPUT
basis="$src/data" TMPDIR="$work" mpirun -n 3 "$vendrel" small.inp > small.out 2>&1
status=$?
[ $status -eq 1 ] || fail "exit status $status, expected 1"
grep -q "^ process [12] has 2 MB: raise memory (MB per process) in the system group, its second value when one is given" small.out ||
  fail "no process names the second memory value: $(grep -A1 'we need' small.out | head -4)"
grep -qF "this process has 2 MB" small.out && fail "a process of 2 MB is told to raise the master's value"
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

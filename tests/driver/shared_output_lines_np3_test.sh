#!/usr/bin/env bash
# Several processes that print to one shared standard output (no output file
# names) hand it whole lines: the CASPT2 coupling lines, which every process
# prints for its share of the determinants in several pieces each, come out
# on three processes exactly as the lines of the one-process run, none cut
# into or spliced with another.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

cd "$work"
cat > caspt2.inp <<INPUT
 \$control task=energy theory=caspt2 basis=basis.lib \$end
 \$mcscf core=1 occupied=2 virtual=2 \$end
 \$molecule units=bohr cartesian
  set=sto-3g
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.0 -1.43 -1.1
 \$end
INPUT
basis="$src/data" "$vendrel" caspt2.inp > one.out 2>&1 || fail "one process: exit $?"
basis="$src/data" mpirun -n 3 "$vendrel" caspt2.inp > three.out 2>&1 || fail "three processes: exit $?"
# The coupling lines: seven blanks and a bar.
grep '^       |' one.out | sort > one.lines
grep '^       |' three.out | sort > three.lines
[ -s one.lines ] || fail "no coupling lines in the one-process report"
[ "$(wc -l < one.lines)" -eq "$(wc -l < three.lines)" ] ||
  fail "$(wc -l < one.lines) coupling lines on one process, $(wc -l < three.lines) on three"
bad=$(comm -13 one.lines three.lines | head -3)
[ -z "$bad" ] || fail "lines of the three-process run that no whole line of the one-process run matches: $bad"
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

#!/usr/bin/env bash
# The size refusals of the determinant CI on two processes: every process
# reaches them with the same counts, and the message is printed once (it was
# printed by each process), with what would work after the 64-orbital one.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export basis=$src/data TMPDIR=$dir
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# run NAME THEORY SET GEOMETRY EXPECT: the run must end with status 1 and
# print EXPECT exactly once.
run() {
  printf ' $control task=energy theory=%s basis=basis.lib $end\n $molecule units=bohr\n  cartesian set=%s\n%s $end\n' \
    "$2" "$3" "$4" > "$1.inp"
  env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n 2 "$vendrel" "$1.inp" > "$1.out" 2>&1
  local rc=$?
  [ $rc -eq 1 ] || fail "$1: exit status $rc"
  local n
  n=$(grep -cF "$5" "$1.out")
  [ "$n" -eq 1 ] || fail "$1: '$5' printed $n times: $(tail -4 "$1.out")"
}

# CO2 in cc-pVTZ: 87 orbitals outside the frozen core.
run orbitals 'ci(1)' cc-pvtz $'  6 0 0 0\n  8 0 0 2.2\n  8 0 0 -2.2\n' \
  "determinant CI: 87 active orbitals (at most 64)"
grep -qF "its determinants are strings of 64 bits, one per active orbital: give fewer active orbitals" orbitals.out ||
  fail "orbitals: no explanation: $(tail -3 orbitals.out)"
# N2 in cc-pVDZ, CI to level 8: more than 2^31 - 1 determinants.
run space 'ci(8)' cc-pvdz $'  7 0 0 0\n  7 0 0 2.07\n' "determinant CI space too large: more than 2147483647"

[ "$fails" -eq 0 ] && echo "PASS"
[ "$fails" -eq 0 ]

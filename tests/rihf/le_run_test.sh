#!/usr/bin/env bash
# The pair-fit examples run: the le-DFT energy converges, the LEMP2_N3
# gradient prints its second-order energy and gradient; LEMP2_N3 without a
# closed-shell restricted reference is refused before any SCF, with the
# reason. Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work"
export basis="$src/data"
timeout 120 "$vendrel" "$src/examples/water_ledft.inp" > ledft.out 2>&1 || fail "water_ledft.inp: exit $?"
grep -q "^ le-DFT:" ledft.out || fail "water_ledft.inp: no le-DFT iterations"
grep -q "^ converged!" ledft.out || fail "water_ledft.inp did not converge"
grep -q "^eng> E=-7" ledft.out || fail "water_ledft.inp: no energy"
timeout 120 "$vendrel" "$src/examples/water_lemp2.inp" > lemp2.out 2>&1 || fail "water_lemp2.inp: exit $?"
grep -q "^ E2 = " lemp2.out || fail "water_lemp2.inp: no second-order energy"
grep -q "^ HF response:" lemp2.out || fail "water_lemp2.inp: no orbital response"
grep -q "^eng> G=" lemp2.out || fail "water_lemp2.inp: no gradient"
grep -q "not converged" lemp2.out && fail "water_lemp2.inp: something did not converge"
refused() {  # label, sed script for the input
  sed "$2" "$src/examples/water_lemp2.inp" > r.inp
  timeout 60 "$vendrel" r.inp > r.out 2>&1
  local rc=$?
  [ $rc -eq 1 ] || fail "$1: exit $rc"
  grep -qF "LEMP2_N3 needs a closed-shell restricted reference" r.out || fail "$1: no reason in $(tail -3 r.out)"
  grep -q "HF: No=" r.out && fail "$1: the SCF ran before the refusal"
}
refused "triplet" 's/^ \$molecule$/ \$molecule mult=3/'
refused "unrestricted" 's/^ \$end$/ $end\n $scf restrict=0 $end/'
[ $fails -eq 0 ] && echo "pair-fit run checks passed"
exit $fails

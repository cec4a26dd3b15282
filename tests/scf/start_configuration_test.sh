#!/usr/bin/env bash
# Start orbitals chosen by the guess group's order list: Zn2+ from the
# default start stops on 3d(9)4s(1)-type occupations, which the ground-state
# check refuses (bad-input table); exchanging guess orbitals 10 and 15 gives
# the ground state, and an order list that aims at an excited configuration
# on purpose (3d orbital 12 exchanged with 16) is run, not refused.
# Reference: psi4 1.3.2 RHF/def2-SVP of Zn2+, -1776.6812594091
# (tools/psi4_zn2_ref.py).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work"
run() {  # run NAME ORDER: HF of Zn2+ with the given guess order list
  printf ' $control task=energy theory=hf basis=%s/data/basis.lib $end\n $guess n(%s $end\n $molecule charge=2\n  cartesian set=def2-svp\n  30 0 0 0\n $end\n' \
    "$src" "$2" > "$1.inp"
  timeout 60 "$vendrel" "$1.inp" > "$1.out" 2>&1
}
run ground "10)=15,11,12,13,14,10"
[ $? -eq 0 ] || fail "ground: exit status: $(tail -3 ground.out)"
e=$(sed -n 's/^eng> E=//p' ground.out)
awk -v e="$e" 'BEGIN { d = e + 1776.6812594091; exit !(d < 1e-7 && d > -1e-7) }' ||
  fail "ground: energy '$e', psi4 -1776.6812594091"
run excited "12)=16,13,14,15,12"
[ $? -eq 0 ] || fail "excited on purpose: exit status: $(tail -3 excited.out)"
grep -q "excited configuration" excited.out && fail "excited on purpose: refused"
e=$(sed -n 's/^eng> E=//p' excited.out)
awk -v e="$e" 'BEGIN { exit !(e > -1776.0) }' || fail "excited on purpose: energy '$e' not above the ground state"
echo "$fails failures"
[ "$fails" -eq 0 ]

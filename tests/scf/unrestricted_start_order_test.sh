#!/usr/bin/env bash
# The refusal of an unrestricted SCF stopped on an excited configuration of
# its beta orbitals names the beta order list nb= of the guess group (n=
# reorders the alpha orbitals alone and, the start being the input's, would
# go unchecked). UKS PBE of the copper atom from the default start keeps
# 4s beta occupied and a 3d beta orbital empty, below it; nb= exchanging
# beta orbitals 10 and 15 gives 3d10 4s1, the ground state.
# Reference: psi4 1.3.2 UKS PBE/def2-SVP, -1639.9748531368
# (tools/psi4_cu_uks_ref.py); the grids differ by about 1e-6.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work"
run() {  # run NAME GUESS-GROUP: UKS PBE of the copper atom
  printf ' $control task=energy theory=dft basis=%s/data/basis.lib $end\n $scf convergence=1e-8 fitxc=0 $end\n%s\n $dft functional=pbe $end\n $molecule mult=2\n  cartesian set=def2-svp\n  29 0 0 0\n $end\n' \
    "$src" "$2" > "$1.inp"
  timeout 60 "$vendrel" "$1.inp" > "$1.out" 2>&1
}
run default ""
[ $? -ne 0 ] || fail "default start: exit status 0"
grep -q "occupied beta orbital .* order list nb= of the guess group" default.out ||
  fail "default start: the refusal does not name nb=: $(grep 'excited configuration' default.out)"
run named ' $guess nb(10)=15,11,12,13,14,10 $end'
[ $? -eq 0 ] || fail "named list: exit status: $(tail -3 named.out)"
e=$(sed -n 's/^eng> E=//p' named.out)
awk -v e="$e" 'BEGIN { d = e + 1639.9748531368; exit !(d < 2e-6 && d > -2e-6) }' ||
  fail "named list: energy '$e', psi4 -1639.9748531368"
echo "$fails failures"
[ "$fails" -eq 0 ]

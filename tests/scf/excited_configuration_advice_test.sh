#!/usr/bin/env bash
# What the refusal of an SCF stopped on an excited configuration advises.
# The order list is that of the spin at fault: nb= for the beta orbitals of
# an unrestricted run (n= reorders the alpha orbitals alone and, the start
# being the input's, would go unchecked). The Newton step is offered only
# to a main DFT SCF that took the quasi-Newton one: the fitted hybrid SCF
# takes its own step whatever procedure says.
# UKS PBE of the copper atom from the default start keeps 4s beta occupied
# and a 3d beta orbital empty, below it; nb= exchanging beta orbitals 10
# and 15 gives 3d10 4s1, the ground state. Zn2+ keeps 4s occupied and a 3d
# empty (restricted: one list).
# Reference: psi4 1.3.2 UKS PBE/def2-SVP of Cu, -1639.9748531368
# (tools/psi4_cu_uks_ref.py); the grids differ by about 1e-6.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work"
run() {  # run NAME THEORY LIBRARY SCF-VALUES OTHER-GROUPS CHARGE MULT Z
  printf ' $control task=energy theory=%s basis=%s/data/%s $end\n $scf %s $end\n%s\n $molecule charge=%s mult=%s\n  cartesian set=def2-svp\n  %s 0 0 0\n $end\n' \
    "$2" "$src" "$3" "$4" "$5" "$6" "$7" "$8" > "$1.inp"
  timeout 60 "$vendrel" "$1.inp" > "$1.out" 2>&1
}
pbe=' $dft functional=pbe $end'
# name | theory | library | scf values | other groups | charge mult Z | advice expected | advice left out
while IFS='|' read -r name theory lib scf groups system want unwanted; do
  read -r charge mult z <<< "$system"
  run "$name" "$theory" "$lib" "$scf" "$groups" "$charge" "$mult" "$z"
  [ $? -ne 0 ] || fail "$name: exit status 0"
  line=$(grep "excited configuration" "$name.out")
  [[ $line == *"$want"* ]] || fail "$name: no '$want' in: $line"
  [ -z "$unwanted" ] || [[ $line != *"$unwanted"* ]] || fail "$name: '$unwanted' in: $line"
done <<EOF_CASES
cu_quasi_newton|dft|basis.lib|convergence=1e-8 fitxc=0|$pbe|0 2 29|order list nb= of the guess group, or take procedure=NR or DIIS|
cu_newton|dft|basis.lib|convergence=1e-6|$pbe|0 2 29|order list nb= of the guess group)|procedure=
zn2_hybrid|ridft|basis-jk.lib|convergence=1e-6| \$dft functional=b3lyp \$end|2 1 30|order list n= of the guess group)|procedure=
EOF_CASES
run named dft basis.lib "convergence=1e-8 fitxc=0" "$pbe"$'\n $guess nb(10)=15,11,12,13,14,10 $end' 0 2 29
[ $? -eq 0 ] || fail "named list: exit status: $(tail -3 named.out)"
e=$(sed -n 's/^eng> E=//p' named.out)
awk -v e="$e" 'BEGIN { d = e + 1639.9748531368; exit !(d < 2e-6 && d > -2e-6) }' ||
  fail "named list: energy '$e', psi4 -1639.9748531368"
echo "$fails failures"
[ "$fails" -eq 0 ]

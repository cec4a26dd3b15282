#!/usr/bin/env bash
# PRINT=LOCALIZE after the density-functional SCFs: theory DFT (whose SCF
# computes no dipole integrals of its own) and the fitted theories RIDFT and
# LEDFT (whose three-centre entries are freed after the results), energies
# and an RIDFT gradient, closed and open shells, one and two processes. Each
# run must end normally with the localised populations printed, the energy
# unchanged by the print word.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

hcn=$' $molecule\n  cartesian\n  1 0 0 -1.065\n  6 0 0 0\n  7 0 0 1.153\n $end\n'
oh=$' $molecule mult=2\n  cartesian\n  8 0 0 0\n  1 0 0 0.97\n $end\n'

run() {  # name np task theory library print scf molecule
  local name=$1 np=$2 inp="$work/$1.inp" out="$work/$1.out"
  printf ' $control task=%s theory=%s basis=%s %s $end\n $scf %s $end\n $dft functional=pbe $end\n%s' \
    "$3" "$4" "$5" "$6" "$7" "$8" > "$inp"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$inp" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n "$np" "$vendrel" "$inp" > "$out" 2>&1
  fi
  local rc=$?
  [ $rc -eq 0 ] || { fail "$name: exit status $rc"; tail -5 "$out"; }
}
energy() { sed -n 's/^eng> E=//p' "$work/$1.out" | head -1; }

for np in 1 2; do
  for case in "dft basis.lib" "ridft basis-jk.lib" "ledft basis-jk.lib"; do
    set -- $case
    for mol in hcn oh; do
      [ $1 = ledft ] && [ $mol = oh ] && continue  # LEDFT: closed shells only
      s=""; [ $mol = oh ] && s="restrict=0"
      m=${!mol}
      run "${1}_${mol}_plain_$np" $np energy $1 $2 "" "$s" "$m"
      run "${1}_${mol}_loc_$np" $np energy $1 $2 "print=localize" "$s" "$m"
      grep -q '^pop:' "$work/${1}_${mol}_loc_$np.out" || fail "$1 $mol, $np processes: no localised populations"
      [ "$(energy ${1}_${mol}_plain_$np)" = "$(energy ${1}_${mol}_loc_$np)" ] ||
        fail "$1 $mol, $np processes: energy changed by print=localize"
    done
  done
  run "ridft_grad_loc_$np" $np gradient ridft basis-jk.lib "print=localize" "" "$hcn"
  grep -q '^eng> G=' "$work/ridft_grad_loc_$np.out" || fail "RIDFT gradient with print=localize, $np processes: no gradient"
done
[ $fails -eq 0 ] && echo "all localize print runs passed"
exit $((fails > 0))

#!/usr/bin/env bash
# PRINT=ISODENSITY after the fitted density-functional theories, whose
# three-centre entries are freed after the results: RIDFT stored and direct
# (energy and gradient) and LEDFT on one process, the direct open shell and
# an optimisation also on two. Each run must end normally, print the fitted
# surface charges once per point, and give the energy of the same run
# without the print word.
# Arguments: vendrel binary, mpiexec, source directory, and the process
# counts to run (default 1; isodensity_fitted_np2_test.sh gives 2, so that
# each half stays well within the time of one test).
set -u
vendrel=$1 mpiexec=$2 src=$3 counts=${4:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

hcn=$' $molecule\n  cartesian\n  1 0 0 -1.065\n  6 0 0 0\n  7 0 0 1.153\n $end\n'
oh=$' $molecule mult=2\n  cartesian\n  8 0 0 0\n  1 0 0 0.97\n $end\n'

run() {  # name np task theory print scf integral molecule
  local name=$1 np=$2 inp="$work/$1.inp" out="$work/$1.out"
  printf ' $control task=%s theory=%s basis=basis-jk.lib %s $end\n $scf %s $end\n $integral %s $end\n $dft functional=pbe $end\n $espmap n=50 $end\n%s' \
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

for np in $counts; do
  for c in "ridft hcn direct=0" "ridft oh direct=0" "ridft oh direct=1" "ledft hcn direct=0"; do
    # Two processes: the direct open shell only (the store order the fault
    # was in is the master's at any count).
    [ $np -eq 2 ] && [ "$c" != "ridft oh direct=1" ] && continue
    set -- $c
    s=""; [ $2 = oh ] && s="restrict=0"
    m=${!2}
    name="${1}_${2}_${3#direct=}_$np"
    for task in energy gradient; do
      [ $1 = ledft ] && [ $task = gradient ] && continue
      run "${name}_${task}_plain" $np $task $1 "" "$s" "$3" "$m"
      run "${name}_${task}_iso" $np $task $1 "print=isodensity" "$s" "$3" "$m"
      n=$(grep -c 'Isodensity Surface:' "$work/${name}_${task}_iso.out")
      [ "$n" = 1 ] || fail "$name $task: $n isodensity surfaces"
      [ "$(energy ${name}_${task}_plain)" = "$(energy ${name}_${task}_iso)" ] ||
        fail "$name $task: energy changed by print=isodensity"
    done
  done
  # Two points in one run: an optimisation writes the surface at each.
  run "ridft_opt_$np" $np optimize ridft "print=isodensity" "" "direct=0" "$hcn"
  grep -q 'converged' "$work/ridft_opt_$np.out" || fail "RIDFT optimisation with print=isodensity, $np processes"
done
[ $fails -eq 0 ] && echo "all isodensity runs after fitted theories passed"
exit $((fails > 0))

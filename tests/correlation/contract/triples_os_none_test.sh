#!/usr/bin/env bash
# Unrestricted CCSD(T) without any triple excitation: the Li+ 1s2s triplet
# in def2-SVP has two alpha and no beta electrons, so the perturbative
# triples vanish and CCSD(T) is CCSD, although the empty beta 1s lies below
# the occupied alpha 2s. Energy and gradient, on one and two processes.
# References: tools/psi4_li_triplet_ref.py (psi4 UHF and CCSD(T)).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
near() {  # a b tolerance label
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN{d=a-b; if (d<0) d=-d; exit (a != "" && b != "" && d <= t) ? 0 : 1}' ||
    fail "$4: '$1' against '$2'"
}
ccsd_t=-4.9988018983

run() {  # name np task
  local name=$1 np=$2 inp="$work/$1.inp" out="$work/$1.out"
  printf ' $control task=%s theory=CCSD4T basis=basis.lib $end\n $scf restrict=0 convergence=1e-10 $end\n%s' \
    "$3" $' $molecule units=bohr charge=1 mult=3\n  cartesian\n  3 0 0 0\n $end\n' > "$inp"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$inp" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n "$np" "$vendrel" "$inp" > "$out" 2>&1
  fi
  local rc=$?
  [ $rc -eq 0 ] || { fail "$name: exit status $rc"; tail -5 "$out"; }
}
energy() { sed -n 's/^eng> E=//p' "$work/$1.out"; }

for np in 1 2; do
  for task in energy gradient; do
    run "li_${task}_$np" $np $task
    near "$(energy "li_${task}_$np")" $ccsd_t 1e-9 "Li+ triplet CCSD(T) $task, $np processes"
    e3=$(sed -n 's/^ E(4)3   = *//p' "$work/li_${task}_$np.out")
    near "$e3" 0 1e-14 "Li+ triplet triples energy, $task, $np processes"
  done
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

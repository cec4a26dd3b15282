#!/usr/bin/env bash
# Unrestricted correlated methods with no occupied orbital of one spin:
# triplet H2 (both electrons alpha) and the hydrogen atom, def2-SVP, on one
# and two processes. For two electrons CCSD, CCSD(T) and CISD are exact (full
# CI) and CCD equals CID; one electron has no correlation energy.
# References: tools/psi4_one_spin_ref.py (psi4 full CI of triplet H2 at 1.4
# bohr, UHF energy of the atom).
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
fci=-0.7711512780 atom=-0.4992784057

run() {  # name np task theory molecule-lines
  local name=$1 np=$2 task=$3 theory=$4 mol=$5 inp="$work/$1.inp" out="$work/$1.out"
  printf ' $control task=%s theory=%s basis=basis.lib $end\n $scf restrict=0 convergence=1e-10 $end\n%s' \
    "$task" "$theory" "$mol" > "$inp"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$inp" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n "$np" "$vendrel" "$inp" > "$out" 2>&1
  fi
  local rc=$?
  [ $rc -eq 0 ] || { fail "$name: exit status $rc"; tail -5 "$out"; }
}
energy() { sed -n 's/^eng> E=//p' "$work/$1.out"; }
# The z-component of the second atom's gradient.
gz2() { awk '/^eng> G=/{getline; print $4}' "$work/$1.out"; }

h2=$' $molecule units=bohr mult=3\n  cartesian\n  1 0 0 0\n  1 0 0 1.4\n $end\n'
h=$' $molecule units=bohr mult=2\n  cartesian\n  1 0 0 0\n $end\n'
for np in 1 2; do
  for m in CCSD CCSD4T CISD CCD CID; do run "h2_${m}_$np" $np energy $m "$h2"; done
  for m in CCSD CCSD4T CISD; do near "$(energy h2_${m}_$np)" $fci 1e-9 "triplet H2 $m, $np processes"; done
  near "$(energy h2_CCD_$np)" "$(energy h2_CID_$np)" 1e-10 "triplet H2 CCD and CID, $np processes"
  for m in CCSD CCD; do
    run "h_${m}_$np" $np energy $m "$h"
    near "$(energy h_${m}_$np)" $atom 1e-9 "hydrogen atom $m, $np processes"
  done
  # The exact methods share the gradient; CISD's comes through other code.
  run "h2g_CCSD_$np" $np gradient CCSD "$h2"
  run "h2g_CISD_$np" $np gradient CISD "$h2"
  g=$(gz2 "h2g_CCSD_$np")
  near "$g" "$(gz2 "h2g_CISD_$np")" 1e-8 "triplet H2 CCSD and CISD gradients, $np processes"
  awk -v g="$g" 'BEGIN{exit (g < -0.1) ? 0 : 1}' || fail "triplet H2 gradient '$g' not repulsive"
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

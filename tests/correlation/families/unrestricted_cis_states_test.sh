#!/usr/bin/env bash
# The CIS states that the unrestricted family prints before every method are
# at most the singles there are: the number of states belongs to the method
# (CISD counts the ground state) and a molecule may have no singles. Before,
# the CIS step refused the run as if "state" were out of range. Helium in
# sto-3g has no virtual orbital (U_CCSD: correlation energy 0); BH in sto-3g
# (12 singles, frozen boron 1s) asks U_CISD for 13 states, the ground state
# matching psi4 fnocc CISD (-0.055102317114; tools/bh_closed_ccsd_psi4_ref.py
# lists the molecule and the settings).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

run() {  # name theory state atoms
  {
    printf ' $control task=energy theory=%s basis=basis.lib state=%s $end\n' "$2" "$3"
    printf ' $scf convergence=1e-10 $end\n $integral cutij=1e-13 direct=0 $end\n'
    printf ' $molecule units=bohr cartesian\n  set=sto-3g\n%s $end\n' "$4"
  } > "$work/$1.inp"
  (cd "$work" && basis="$src/data" "$vendrel" "$1.inp" > "$1.out" 2>&1)
  local rc=$?
  [ $rc -eq 0 ] || { fail "$1: exit status $rc"; grep -v '^ time' "$work/$1.out" | tail -2; }
}
near() {  # what value reference tolerance
  awk -v v="$2" -v r="$3" -v t="$4" 'BEGIN{d = v - r; exit (v != "" && d <= t && -d <= t) ? 0 : 1}' ||
    fail "$1: '$2', expected $3"
}
energy() { sed -n "s/^ $2 energy = *\([-0-9.]*\).*/\1/p" "$work/$1.out"; }

run he U_CCSD 0,1 $'  2 0.0 0.0 0.0\n'
near "He U_CCSD" "$(energy he U_CCSD)" 0 1e-12
run bh U_CISD 0,13 $'  5 0.0 0.0 0.0\n  1 0.0 0.05 2.33\n'
near "BH U_CISD" "$(energy bh U_CISD)" -0.055102317114 1e-8
[ "$(grep -c '^ St\. ' "$work/bh.out")" -ge 13 ] || fail "BH U_CISD: fewer than 13 states printed"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

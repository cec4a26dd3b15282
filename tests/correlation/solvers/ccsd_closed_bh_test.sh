#!/usr/bin/env bash
# Closed-shell CCSD of BH in sto-3g (theories R_CCSD and R_CCSDSD): the
# doubles iterations keep t_ijab = t_jiba. Without that, the part of the
# left-hand doubles that lacks the symmetry (seeded by rounding) grew by half
# each step and the left-hand iteration ended the run by divergence after
# its physical part had converged. References from psi4
# (tools/bh_closed_ccsd_psi4_ref.py): the CCSD correlation energy and the
# first EOM-CCSD excitation energy (1Pi, where the singles-doubles projection
# of CCSDSD gives the EOM-CCSD value).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

run() {  # name theory control-extra
  printf ' $control task=energy theory=%s basis=basis.lib %s $end\n $scf convergence=1e-10 $end\n' "$2" "$3" \
    > "$work/$1.inp"
  printf ' $integral cutij=1e-13 direct=0 $end\n $molecule units=bohr cartesian\n  set=sto-3g\n' >> "$work/$1.inp"
  printf '  5 0.0 0.0 0.0\n  1 0.0 0.05 2.33\n $end\n' >> "$work/$1.inp"
  (cd "$work" && basis="$src/data" "$vendrel" "$1.inp" > "$1.out" 2>&1)
  local rc=$?
  [ $rc -eq 0 ] || { fail "$2: exit status $rc"; grep -v '^ time' "$work/$1.out" | tail -3; }
}
near() {  # what value reference tolerance
  awk -v v="$2" -v r="$3" -v t="$4" 'BEGIN{d = v - r; exit (v != "" && d <= t && -d <= t) ? 0 : 1}' ||
    fail "$1: '$2', expected $3"
}

run ccsd R_CCSD ""
near "R_CCSD energy" "$(sed -n 's/^ R_CCSD energy = *\([-0-9.]*\).*/\1/p' "$work/ccsd.out")" -0.056740918770 1e-8
run ccsdsd R_CCSDSD "state=1,3"
grep -q '^ R_CCSDSD energy = ' "$work/ccsdsd.out" || fail "R_CCSDSD: no energy line"
near "R_CCSDSD excitation energy" "$(sed -n 's/^ St\.  1: .*E-E0= *\([-0-9.]*\),.*/\1/p' "$work/ccsdsd.out")" \
  0.1485962785 1e-7
[ $fails -eq 0 ] && echo "all passed"
exit $fails

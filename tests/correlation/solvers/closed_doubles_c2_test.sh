#!/usr/bin/env bash
# Closed-shell CID, CISD and CCD4S of C2 in sto-3g (theories R_CID, R_CISD,
# R_CCD4S): their Jacobi steps keep t_ijab = t_jiba. Without that, the part
# of the doubles that lacks the symmetry (seeded by rounding) grew from step
# to step: CID and CISD ended by divergence and CCD4S with a non-finite
# energy. References: CID and CISD correlation energies from psi4 (detci
# without singles, fnocc; tools/c2_closed_ci_psi4_ref.py); the CCD doubles of
# CCD4S are those of CCD, whose solver keeps the symmetry and converges by
# DIIS (R_CCD of this molecule: -0.233861214647).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

run() {  # theory
  {
    printf ' $control task=energy theory=%s basis=basis.lib $end\n $scf convergence=1e-10 $end\n' "$1"
    printf ' $integral cutij=1e-13 direct=0 $end\n $molecule units=bohr cartesian\n  set=sto-3g\n'
    printf '  6 0.0 0.0 0.0\n  6 0.0 0.03 2.35\n $end\n'
  } > "$work/$1.inp"
  (cd "$work" && basis="$src/data" "$vendrel" "$1.inp" > "$1.out" 2>&1)
  local rc=$?
  [ $rc -eq 0 ] || { fail "$1: exit status $rc"; grep -v '^ time' "$work/$1.out" | tail -2; }
}
near() {  # what value reference tolerance
  awk -v v="$2" -v r="$3" -v t="$4" 'BEGIN{d = v - r; exit (v != "" && d <= t && -d <= t) ? 0 : 1}' ||
    fail "$1: '$2', expected $3"
}
energy() { sed -n "s/^ $1 energy = *\([-0-9.]*\).*/\1/p" "$work/$1.out"; }

run R_CID
near R_CID "$(energy R_CID)" -0.204037305953 1e-8
run R_CISD
near R_CISD "$(energy R_CISD)" -0.215177844238 1e-8
run R_CCD4S
# The last energy of the CCD iteration, the line before " E1=".
near "R_CCD4S doubles" "$(grep -B1 '^ E1=' "$work/R_CCD4S.out" | sed -n 's/^ E = *\([-0-9.]*\),.*/\1/p')" \
  -0.233861214647 1e-7
grep -q '^ R_CCD4S energy = ' "$work/R_CCD4S.out" || fail "R_CCD4S: no energy line"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

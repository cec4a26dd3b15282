#!/usr/bin/env bash
# HESSIAN end to end on model potentials through theory SCRIPT
# (model_energy.py): the Morse diatomic frequency against sqrt(k/mu), the
# HOOH valence model against a GF-matrix analysis with its thermochemistry
# against the closed forms, the analytic Hessian against central
# differences (also on two processes) with no polarisability printed (the
# program gives none), a split numerical run completed from
# its printed point groups, a missing point group, and the trans saddle's
# imaginary mode in the table and the frequency block. Inputs and checks:
# hess_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
py=/usr/bin/python3
[ -x "$py" ] || py=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export energy="$src/tests/geometry/optimize/model_energy.py"
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
# run NAME MODEL [NPROC] [OUT]: input NAME.inp, output OUT.out (NAME.out).
run() {
  local out=${4:-$1}
  if [ "${3:-1}" -eq 1 ]; then
    MODEL=$2 timeout 120 "$vendrel" "$1.inp" > "$out.out" 2>&1
  else
    MODEL=$2 mpirun -n "$3" "$vendrel" "$1.inp" > "$out.out" 2>&1
  fi
  rc=$?
}
tool="$src/tests/geometry/optimize/hess_cases.py"
"$py" "$tool" make
check() {
  local msg
  msg=$("$py" "$tool" check "$1")
  [ -z "$msg" ] || fail "$1: $msg"
}

run h2 morse
[ $rc -eq 0 ] || fail "h2: exit $rc"
grep -q " Molecule assumed to be linear" h2.out || fail "h2: not taken as linear"
check h2
for name in hooh hoohnum hoohts splitA splitB splitall; do
  run $name hooh
  [ $rc -eq 0 ] || fail "$name: exit $rc: $(tail -3 $name.out)"
done
check hooh
check hoohnum
check hoohts
grep -q "^freq>" hooh.out && fail "hooh: frequency block printed without MOLDEN"
# The outside program gives no polarisability: the analytic step prints none.
grep -q "ANALYTICAL COMPUTATION" hooh.out || fail "hooh: not the analytic step"
grep -q "Dipole Polarizability" hooh.out && fail "hooh: a polarisability the program does not give is printed"
# The parts of a split run compute only their steps and stop before the
# analysis; the completing run makes no calculation.
grep -q " steps 13 to 24" splitB.out || fail "splitB: no steps line"
[ "$(grep -c ' Energy=' splitA.out)" -eq 13 ] || fail "splitA: $(grep -c ' Energy=' splitA.out) calculations"
grep -q "VIBRATIONAL ANALYSIS" splitA.out && fail "splitA: analysis of an incomplete Hessian"
"$py" "$tool" split
run splitC hooh
[ $rc -eq 0 ] || fail "splitC: exit $rc: $(tail -3 splitC.out)"
grep -q " Energy=" splitC.out && fail "splitC: a calculation was made"
check splitC
# A point group missing from the completing input is named.
sed '/^\$Energy013/,/^\$end/d' splitC.inp > splitD.inp
run splitD hooh
[ $rc -ne 0 ] || fail "splitD: a missing point group was accepted"
grep -q 'energy013' splitD.out || fail "splitD: the missing group is not named: $(tail -2 splitD.out)"

# Two processes: the same finite differences.
run hoohnum hooh 2 hoohnum
[ $rc -eq 0 ] || fail "hoohnum on 2: exit $rc: $(tail -3 hoohnum.out)"
check hoohnum

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

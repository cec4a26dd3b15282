#!/usr/bin/env bash
# Task dispatch end to end: ENERGY and GRADIENT with theory SCRIPT (the
# fake energy program of tests/driver/fake_energy.sh), MULTIPLY, TEST...,
# an unknown task, a subsystem not built yet and a failing energy program,
# alone and under mpiexec; and the examples a new user runs.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$3: missing '$2'"; }
hasnt() { ! grep -qF -- "$2" "$1" || fail "$3: unexpected '$2'"; }
count() { [ "$(grep -cF -- "$2" "$1")" -eq "$3" ] || fail "$4: '$2' not $3 times"; }
# A clean environment for mpiexec started from a test harness.
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
# run NAME NPROC INPUT: output in NAME.out, exit status in $rc.
run() {
  if [ "$2" -eq 1 ]; then
    timeout 120 "$vendrel" "$3" > "$1.out" 2> "$1.err"
  else
    mpirun -n "$2" "$vendrel" "$3" > "$1.out" 2> "$1.err"
  fi
  rc=$?
}
export energy="$src/tests/driver/fake_energy.sh"

# H2 with the atoms 2 bohr apart. The fake program's springs (k = 1,
# r0 = 1.5 bohr) give E = 1/2 (2 - 1.5)^2 + 0.001 (multiplicity 1) = 0.126
# and gradient components -+0.5 along z.
molecule=' $molecule units=bohr
  cartesian
  1 0.0 0.0 0.0
  1 0.0 0.0 2.0
 $end'
input() { printf ' $system memory=32 disk=-16 $end\n $control task=%s theory=%s $end\n%s\n' "$1" "$2" "$molecule" > "$3"; }

input energy script energy.inp
input gradient script gradient.inp
for np in 1 2; do
  run "energy$np" "$np" energy.inp
  [ $rc -eq 0 ] || fail "ENERGY on $np: exit $rc: $(cat "energy$np.err")"
  count "energy$np.out" " Energy=    0.1260000000" 1 "ENERGY on $np"
  count "energy$np.out" "eng>\$Energy" 1 "ENERGY on $np"
  has "energy$np.out" "eng> E= 1.260000000000e-01" "ENERGY on $np"
  has "energy$np.out" "eng>\$end" "ENERGY on $np"
  hasnt "energy$np.out" "eng> G=" "ENERGY on $np"
  hasnt "energy$np.out" " G(max) =" "ENERGY on $np"

  run "gradient$np" "$np" gradient.inp
  [ $rc -eq 0 ] || fail "GRADIENT on $np: exit $rc: $(cat "gradient$np.err")"
  count "gradient$np.out" " Energy=    0.1260000000" 1 "GRADIENT on $np"
  count "gradient$np.out" "eng>\$Energy" 1 "GRADIENT on $np"
  has "gradient$np.out" "eng> G= 0.00000000e+00  0.00000000e+00 -5.00000000e-01" "GRADIENT on $np"
  has "gradient$np.out" "eng>    0.00000000e+00  0.00000000e+00  5.00000000e-01" "GRADIENT on $np"
  count "gradient$np.out" " G(max) = 0.50000000" 1 "GRADIENT on $np"
done
[ -z "$(ls z*.in z*.out 2>/dev/null)" ] || fail "request or answer files left: $(ls z*)"

# The energy program's failure ends the run with status 1, also when only
# the master knows of it; a name with shell syntax is not run by a shell.
for np in 1 2; do
  energy=/bin/false run "false$np" "$np" energy.inp
  [ $rc -eq 1 ] || fail "failing program on $np: exit $rc"
  has "false$np.out" " command failed" "failing program on $np"
  energy="$src/tests/driver/fake_energy.sh; touch $work/marker" run "shell$np" "$np" energy.inp
  [ $rc -eq 1 ] || fail "program name with shell syntax on $np: exit $rc"
  has "shell$np.out" "cannot start the energy program" "program name with shell syntax on $np"
  [ ! -e "$work/marker" ] || fail "a shell ran the program name on $np"
done

# MULTIPLY (any word beginning with it) prints a timing line per triple.
printf ' $system memory=32 disk=-16 $end\n $control task=multiply_small theory=script $end\n%s\n $test nabc=40,30,20, 64,64,64 nnn=1 $end\n' \
  "$molecule" > multiply.inp
for np in 1 2; do
  run "multiply$np" "$np" multiply.inp
  [ $rc -eq 0 ] || fail "MULTIPLY on $np: exit $rc: $(cat "multiply$np.err")"
  count "multiply$np.out" "NA=  40, NB=  30, NC=  20, M=   41:  t=" 1 "MULTIPLY on $np"
  count "multiply$np.out" "NA=  64, NB=  64, NC=  64, M=    3:  t=" 1 "MULTIPLY on $np"
done

# TEST... ends with status 0 after the set-up, through the exit handlers.
input test_anything script test.inp
run test 1 test.inp
[ $rc -eq 0 ] || fail "TEST_ANYTHING: exit $rc"
has test.out " 2 atoms, 2 electrons" "TEST_ANYTHING"
has test.out " CPU  time =" "TEST_ANYTHING"
hasnt test.out "eng>" "TEST_ANYTHING"

# A word that names no task (ENERGYX only begins with ENERGY).
input energyx script unknown.inp
for np in 1 2; do
  run "unknown$np" "$np" unknown.inp
  [ $rc -eq 1 ] || fail "unknown task on $np: exit $rc"
  count "unknown$np.out" " unknown task 'ENERGYX'" 1 "unknown task on $np"
done

# The parameter fit reads its own groups (no set-up); dynamics only on the
# force field.
input nddo script nddo.inp
run nddo 1 nddo.inp
[ $rc -eq 1 ] || fail "task NDDO: exit $rc"
has nddo.out " fit: the input holds no group \$file ... \$end" "task NDDO"
hasnt nddo.out "molecule input" "task NDDO"
# The two-component gradient check (HF in def2-svp with its fitting set):
# 3N lines for the attraction and 3N for the fitted Coulomb term, each
# analytic value with its difference from central differences (order h^2).
printf ' $system memory=64 disk=-16 $end\n $control task=gcun_y53drd basis=basis.lib $end\n $molecule units=bohr\n  cartesian\n  1 0.0 0.0 0.0\n  9 0.1 0.2 1.8\n $end\n' > gradient_test.inp
for np in 1 2; do
  basis="$src/data" run "gradient_test$np" "$np" gradient_test.inp
  [ $rc -eq 0 ] || fail "task GCUN_Y53DRD on $np: exit $rc: $(cat "gradient_test$np.err")"
  count "gradient_test$np.out" " g( 5)=" 2 "task GCUN_Y53DRD on $np"
  awk '/^ g\(/ { n++; k = split($0, f, "("); d = f[k] + 0; if (d < 0) d = -d; if (d > 1e-6) bad++ }
       END { exit !(n == 12 && bad == 0) }' "gradient_test$np.out" ||
    fail "task GCUN_Y53DRD on $np: analytic and numerical gradients differ"
done
input dynamic script dynamic.inp
run dynamic 1 dynamic.inp
[ $rc -eq 1 ] || fail "task DYNAMIC: exit $rc"
has dynamic.out " task DYNAMIC runs on the force field: it needs theory=mm, not 'SCRIPT'" "task DYNAMIC"

# The examples of examples/.
energy="$src/examples/morse_energy.sh" run example_script 1 "$src/examples/script_gradient.inp"
[ $rc -eq 0 ] || fail "examples/script_gradient.inp: exit $rc: $(cat example_script.err)"
has example_script.out " Energy=    0.0020190181" "examples/script_gradient.inp"
has example_script.out " G(max) = 0.03444703" "examples/script_gradient.inp"
run example_multiply 2 "$src/examples/multiply.inp"
[ $rc -eq 0 ] || fail "examples/multiply.inp: exit $rc: $(cat example_multiply.err)"
count example_multiply.out "NA=" 2 "examples/multiply.inp"

[ $fails -eq 0 ] && echo "all task dispatch checks passed"
exit $fails

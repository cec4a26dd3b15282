# Set-up shared by the script tests of the optimiser (sourced; needs
# vendrel, mpiexec and src): a scratch folder removed at exit, the fail
# counter, the model program for theory SCRIPT, and run NAME MODEL [NPROC]
# (input NAME.inp, output NAME.out).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export energy="$src/tests/geometry/optimize/model_energy.py"
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
# run NAME MODEL [NPROC]: input NAME.inp, output NAME.out.
run() {
  if [ "${3:-1}" -eq 1 ]; then
    MODEL=$2 timeout 120 "$vendrel" "$1.inp" > "$1.out" 2>&1
  else
    MODEL=$2 mpirun -n "$3" "$vendrel" "$1.inp" > "$1.out" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || fail "$1: exit $rc: $(tail -3 "$1.out")"
}

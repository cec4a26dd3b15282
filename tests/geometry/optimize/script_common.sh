# Set-up shared by the script tests of the optimiser (sourced; needs
# vendrel, mpiexec and src): a scratch folder removed at exit, the fail
# counter, the model program for theory SCRIPT, run NAME MODEL [NPROC]
# (input NAME.inp, output NAME.out) and run_cases NAME... (side by side).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export energy="$src/tests/geometry/optimize/model_energy.py"
# A run takes 15-40 s alone; the limit only stops a hang, and leaves room
# for a machine loaded several times over.
limit=200
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout $limit "$mpiexec" "$@"; }
# run NAME MODEL [NPROC]: input NAME.inp, output NAME.out.
run() {
  if [ "${3:-1}" -eq 1 ]; then
    MODEL=$2 timeout $limit "$vendrel" "$1.inp" > "$1.out" 2>&1
  else
    MODEL=$2 mpirun -n "$3" "$vendrel" "$1.inp" > "$1.out" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || fail "$1: exit $rc: $(tail -3 "$1.out")"
}
# run_cases NAME...: every case side by side, each in its own subshell, on
# the model its name begins with (hooh for the hooh cases); the
# Lennard-Jones clusters take the same model from a quicker program.
run_cases() {
  local pids="" name model p
  for name in "$@"; do
    model=${name%%[0-9_]*}
    case $name in hooh*) model=hooh ;; esac
    (
      case $name in lj*) energy="$src/tests/geometry/optimize/lj_energy.sh" ;; esac
      run "$name" "$model"
      exit $fails
    ) &
    pids="$pids $!"
  done
  for p in $pids; do wait "$p" || fail "a case did not run"; done
}

#!/usr/bin/env bash
# ./run.sh INPUT [NPROC]: an NPROC that is not a whole number of 1 or more
# is refused with the usage line (status 2) before the set-up; it once fell
# through to a run on one process. A count of more than 19 digits (beyond
# the shell's integers) goes to mpiexec; it too ran on one process. A copy
# of run.sh beside a stub set-up, a stub program and a stub mpiexec, so
# that nothing is installed or built.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mkdir -p "$work/scripts" "$work/build" "$work/bin"
cp "$src/run.sh" "$work/run.sh"
printf '#!/usr/bin/env bash\ntouch "%s/setup_ran"\n' "$work" > "$work/scripts/setup.sh"
printf '#!/usr/bin/env bash\necho "program ran on $*"\n' > "$work/build/vendrel"
chmod +x "$work/scripts/setup.sh" "$work/build/vendrel"

for bad in abc 0 -2 2x; do
  rm -f "$work/setup_ran"
  out=$(bash "$work/run.sh" input.inp "$bad" 2>&1)
  rc=$?
  [ $rc -eq 2 ] || fail "NPROC '$bad': exit $rc: $out"
  [[ $out == *"NPROC '$bad' is not a number of processes"*"usage: ./run.sh INPUT [NPROC]"* ]] ||
    fail "NPROC '$bad': message: $out"
  [ ! -e "$work/setup_ran" ] || fail "NPROC '$bad': the set-up ran"
done
out=$(bash "$work/run.sh" input.inp 1 2>&1) || fail "NPROC 1: exit $?: $out"
[ "$out" = "program ran on input.inp" ] || fail "NPROC 1: $out"
# A count of more digits than the shell's integers hold goes to mpiexec (a
# stub here), which refuses it; it used to run on one process.
printf '#!/usr/bin/env bash\necho "mpiexec $*"\n' > "$work/bin/mpiexec.mpich"
chmod +x "$work/bin/mpiexec.mpich"
huge=99999999999999999999
out=$(PATH="$work/bin:$PATH" bash "$work/run.sh" input.inp $huge 2>&1) || fail "NPROC $huge: exit $?: $out"
[ "$out" = "mpiexec -n $huge $work/build/vendrel input.inp" ] || fail "NPROC $huge: $out"
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

#!/usr/bin/env bash
# A fatal signal on a worker of a two-process run, while the worker waits in
# an exchange (the optimiser's barrier, with the master inside the outside
# energy program): the whole run ends within seconds with status 1 and the
# worker's line " process 1 received signal 15". The handler makes no MPI
# call (MPI_Abort would add MPICH's own "application called MPI_Abort"
# line; it also left the process manager too little time, and about one run
# in 60 ended without the worker's line).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2
work=$(mktemp -d)
job=""
trap '[ -n "$job" ] && kill "$job" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cd "$work" || exit 1
# The energy program: marks that it runs, then outlasts the test.
cat > slow.sh <<'SCRIPT'
#!/bin/sh
cat > /dev/null
: > started
exec sleep 60
SCRIPT
chmod +x slow.sh
printf ' $control task=optimize theory=script $end\n $molecule units=bohr\n  cartesian\n  1 0 0 0\n  1 0 0 1.4\n $end\n' \
  > opt.inp

env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT energy="$work/slow.sh" TMPDIR="$work" \
  timeout 60 "$mpiexec" -n 2 "$vendrel" opt.inp > out 2>&1 &
job=$!

# The worker: the vendrel process of rank 1 working in this folder.
worker=""
for _ in $(seq 300); do
  if [ -e started ]; then
    for p in $(pgrep -x vendrel); do
      [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$work" ] || continue
      tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx PMI_RANK=1 && worker=$p
    done
  fi
  [ -n "$worker" ] && break
  sleep 0.1
done
if [ -z "$worker" ]; then
  fail "no worker found: $(tail -5 out)"
  exit 1
fi
sleep 0.5  # the worker reaches the barrier
start=$(date +%s%N)
kill -TERM "$worker"
wait "$job"
rc=$?
job=""
ms=$((($(date +%s%N) - start) / 1000000))

[ $rc -eq 1 ] || fail "exit status $rc (124: the run did not end): $(tail -5 out)"
# 300 ms for the process manager to pass the line on, then the abort; 10 s
# leaves room for a loaded machine.
[ $ms -lt 10000 ] || fail "the run ended $ms ms after the signal"
grep -qF "  process 1 received signal 15" out || fail "no line of the worker: $(tail -5 out)"
! grep -qF "MPI_Abort" out || fail "MPI called from the signal handler: $(grep -F MPI_Abort out)"

[ $fails -eq 0 ] && echo "signal on a worker: status 1 after $ms ms with its line"
exit $fails

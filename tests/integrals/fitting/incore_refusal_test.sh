#!/usr/bin/env bash
# The in-core three-centre pass on two processes ends the run with a
# message and status 1 (FitIncore.RefusesSeveralProcesses of incore_test).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
build=$(dirname "$1") mpiexec=$2
test_bin="$build/tests/integrals_fitting_incore_test"
[ -x "$test_bin" ] || { echo "FAIL: $test_bin missing"; exit 1; }
out=$(env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n 2 "$test_bin" \
        --gtest_filter=FitIncore.RefusesSeveralProcesses 2>&1)
rc=$?
fails=0
[ $rc -eq 1 ] || { echo "FAIL: exit status $rc, expected 1"; fails=1; }
grep -qF "fit_3c_incore_all: the in-core three-centre integrals run on one process only, not 2" <<< "$out" ||
  { echo "FAIL: message missing in:"; echo "$out"; fails=1; }
! grep -qF "ran on 2 processes" <<< "$out" || { echo "FAIL: the pass ran"; fails=1; }
exit $fails

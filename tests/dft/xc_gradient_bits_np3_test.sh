#!/usr/bin/env bash
# The exchange-correlation gradient of fitted densities has the same bits on
# one, two and three processes: the processes claim units of chunks and the
# units' sums are added in unit order (the fitted-pass case of
# dft_xc_gradient_mpi_test writes its result's bits where VENDREL_XC_BITS says).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2
binary=$(dirname "$vendrel")/tests/dft_xc_gradient_mpi_test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

[ -x "$binary" ] || { echo "FAIL: no test program $binary"; exit 1; }
for n in 1 2 3; do
  VENDREL_XC_BITS="$work/bits.$n" mpirun -n $n "$binary" --gtest_filter=XcGradient.FittedPassClaimsUnitsWithTheSameBits \
    > "$work/out.$n" 2>&1 || fail "$n processes: exit $? ($(tail -3 "$work/out.$n"))"
  [ -s "$work/bits.$n" ] || fail "$n processes: no result written"
done
for n in 2 3; do
  cmp -s "$work/bits.1" "$work/bits.$n" || fail "$n processes: bits differ from one process
$(paste "$work/bits.1" "$work/bits.$n")"
done
[ $fails -eq 0 ] && echo "the fitted exchange-correlation gradient has the same bits on 1, 2 and 3 processes"
exit $fails

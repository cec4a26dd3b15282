#!/usr/bin/env bash
# The spin-pair kernel tests (not the water drivers) on five processes:
# more processes than the occupied orbitals of their models, so some
# processes own no block and still take part in every broadcast and sum.
# (CTest runs them on 1 to 4.)
# Arguments (from CTest): vendrel binary, mpiexec, source root.
set -euo pipefail
bin=$(dirname "$1")/tests
mpiexec=$2
found=0
for t in "$bin"/correlation_spinpair_{arrays,extract,terms,cc_terms,direct}_mpi_test; do
  [ -x "$t" ] || continue
  found=$((found + 1))
  if ! out=$("$mpiexec" -n 5 "$t" 2>&1); then
    echo "FAIL: $(basename "$t") on 5 processes" >&2
    echo "$out" | grep -E "Failure|FAILED|Expected|Which is|actual" | head -40 >&2
    exit 1
  fi
done
[ "$found" -gt 0 ] || { echo "FAIL: no spin-pair test program in $bin" >&2; exit 1; }
echo "spin-pair tests on 5 processes: $found programs passed"

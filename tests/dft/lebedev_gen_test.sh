#!/usr/bin/env bash
# Regenerates the Lebedev constant table from the published parameters and
# checks that the committed source is what the generator writes.
# Arguments (from ctest): program, mpiexec, source directory.
set -euo pipefail
src=$3
data="$src/../shared/data/lebedev.dat"
if [ ! -f "$data" ]; then
  echo "lebedev_gen_test: no $data, nothing to compare"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
python3 "$src/tools/lebedev_gen.py" "$data" "$out"
diff -u "$src/src/dft/lebedev_table.cpp" "$out"

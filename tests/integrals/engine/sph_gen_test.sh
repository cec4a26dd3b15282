#!/usr/bin/env bash
# Regenerates the solid-harmonic coefficients with exact rational arithmetic
# and checks that the committed header is what the generator writes.
# Arguments (from ctest): program, mpiexec, source directory.
set -euo pipefail
src=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
python3 "$src/tools/sph_gen.py" "$out"
diff -u "$src/src/integrals/engine/sph_coef.hpp" "$out"
echo "sph_gen_test: committed table matches the generator"

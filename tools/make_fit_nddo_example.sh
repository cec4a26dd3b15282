#!/usr/bin/env bash
# Writes the reference data of the NDDO fit example (examples/fit/nddo/):
# for each structure examples/fit/nddo/NAME.geo (a $molecule group) the
# energy, dipole, gradient and second derivatives (central differences of
# the gradient) of theory NDDO on the demonstration parameters
# data/nddo_demo.dat, as the $energy group of NAME.mol. The fit of
# examples/fit_nddo.inp, started away from those parameters, must give them
# back.
# Usage: tools/make_fit_nddo_example.sh BUILD_DIR   (run from the source root)
set -eu
vendrel=$(cd "$1" && pwd)/vendrel
src=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for geo in "$src"/examples/fit/nddo/*.geo; do
  name=$(basename "$geo" .geo)
  { echo " \$control task=hessian theory=nddo basis=$src/data/nddo_demo.dat \$end"
    cat "$geo"; } > "$work/$name.inp"
  (cd "$work" && env -u basis "$vendrel" "$name.inp" > "$name.out")
  { echo " Reference data of $name: theory NDDO on data/nddo_demo.dat"
    echo " (written by tools/make_fit_nddo_example.sh)."
    cat "$geo"
    # The last energy block is that of the structure itself, after the
    # displaced gradients of the second derivatives.
    awk '/^eng>\$Energy/ {b = ""} /^eng>/ {b = b substr($0, 5) "\n"} END {printf "%s", b}' "$work/$name.out" |
      sed 's/^\$Energy/ $energy/'
  } > "$src/examples/fit/nddo/$name.mol"
done

#!/usr/bin/env bash
# Writes the reference data of the force-field fit example (examples/fit/):
# for each structure examples/fit/NAME.geo (a $molecule group) the energy,
# dipole, gradient and second derivatives of theory MM on the demonstration
# force field data/forcefield_demo.mm, as the $energy group of NAME.mol.
# The fit started from examples/fit/start.mm must give back the values of
# data/forcefield_demo.mm.
# Usage: tools/make_fit_example.sh BUILD_DIR   (run from the source root)
set -eu
vendrel=$(cd "$1" && pwd)/vendrel
src=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for geo in "$src"/examples/fit/*.geo; do
  name=$(basename "$geo" .geo)
  { echo " \$control task=hessian theory=mm derivative=analytic basis=$src/data/forcefield_demo.mm \$end"
    cat "$geo"; } > "$work/$name.inp"
  (cd "$work" && env -u basis "$vendrel" "$name.inp" > "$name.out")
  { echo " Reference data of $name: theory MM on data/forcefield_demo.mm"
    echo " (written by tools/make_fit_example.sh)."
    cat "$geo"
    sed -n 's/^eng>//p' "$work/$name.out" | sed 's/^\$Energy/ $energy/'
  } > "$src/examples/fit/$name.mol"
done

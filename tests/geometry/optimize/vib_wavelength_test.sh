#!/usr/bin/env bash
# The incident-light wavelength above the polarisability derivatives is the
# wavelength of the control group read back: the input turns it into a photon
# energy with 219474.6 cm^-1 per hartree, and the analysis must turn it back
# with the same factor (with the CODATA factor 10000 nm came back as
# 9999.999 nm). The force-field Hessian of water is enough: the line is
# printed whenever a wavelength is given.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"
for w in 10000 250000; do
  printf '%s\n' " \$control task=hessian theory=mm basis=forcefield_demo.mm wavelength=$w \$end
 \$molecule connect
  cartesian
  8  0.0  0.0     0.1173 type=O
  1  0.0  0.7572 -0.4692 type=HO
  1  0.0 -0.7572 -0.4692 type=HO
 \$end" > w$w.inp
  timeout 60 "$vendrel" w$w.inp > w$w.out 2>&1 || { fail "$w nm: exit $?: $(tail -3 w$w.out)"; continue; }
  got=$(sed -n 's/^ incident light wavelength = *\([^ ]*\) nm$/\1/p' w$w.out)
  [ "$got" = "$w.000" ] || fail "$w nm printed as '$got' nm"
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

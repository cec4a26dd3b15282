#!/usr/bin/env bash
# The shipped open-shell singlet example (methylene, energy and gradient)
# through the program on one and two processes: the model's table is
# printed, the results block holds the energy and gradient, the gradient's
# atom sum vanishes, and both runs give the same energy.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$3: missing '$2'"; }

energy() { sed -n 's/^eng> E=//p' "$1"; }
for np in 1 2; do
  out="$work/out$np"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$src/examples/ch2_osdft_gradient.inp" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n 2 "$vendrel" "$src/examples/ch2_osdft_gradient.inp" > "$out" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || { fail "$np processes: exit status $rc"; tail -20 "$out"; continue; }
  has "$out" " Open-Shell Singlet Density Functional Model:" "$np processes"
  # Three gradient lines: every component's atom sum vanishes, the molecule
  # is not at its minimum.
  awk '/^eng> G=/{n=1; sub(/^eng> G=/, ""); for (c=1;c<=3;c++) s[c]+=$c; next}
       n>0 && n<3 && /^eng> /{n++; sub(/^eng> /, ""); for (c=1;c<=3;c++) {s[c]+=$c; if ($c*$c > 1e-6) big=1}}
       END{for (c=1;c<=3;c++) if (s[c]*s[c] > 1e-16) bad=1; exit (n==3 && big && !bad) ? 0 : 1}' "$out" ||
    fail "$np processes: gradient atom sums or size"
done
e1=$(energy "$work/out1") e2=$(energy "$work/out2")
awk -v a="$e1" -v b="$e2" 'BEGIN{d=a-b; if (d<0) d=-d; exit (a != "" && d < 1e-8) ? 0 : 1}' ||
  fail "energies of one and two processes differ: '$e1' '$e2'"
# PBE energies of methylene in this basis lie near -39.0 hartree; without
# the functional (Coulomb alone) the model would give about -33.
awk -v a="$e1" 'BEGIN{exit (a < -38.9 && a > -39.1) ? 0 : 1}' || fail "energy $e1 outside (-39.1, -38.9)"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

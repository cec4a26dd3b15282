#!/usr/bin/env bash
# The shipped two-component DFT example (hydrogen chloride, four=3, energy
# and gradient) through the program on one and two processes: the SCF
# converges, the gradient's atom sum vanishes, and both runs give the same
# energy and gradient.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

energy() { sed -n 's/^eng> E=//p' "$1"; }
gradient() { awk '/^eng> G=/{sub(/^eng> G=/, ""); printf "%s ", $0; getline; sub(/^eng>/, ""); print}' "$1"; }
for np in 1 2; do
  out="$work/out$np"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$src/examples/hcl_two_component_gradient.inp" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n 2 "$vendrel" "$src/examples/hcl_two_component_gradient.inp" > "$out" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || { fail "$np processes: exit status $rc"; tail -20 "$out"; continue; }
  grep -qF " converged!" "$out" || fail "$np processes: the SCF did not converge"
  grep -qF "no convergence" "$out" && fail "$np processes: non-convergence reported"
  # Gradient lines of the two atoms: opposite and not zero.
  awk '/^eng> G=/{a=$NF; getline; b=$NF; s=a+b; if (s < 0) s=-s; if (s > 1e-8 || a*a < 1e-6) bad=1; seen=1}
       END{exit (seen && !bad) ? 0 : 1}' "$out" || fail "$np processes: gradient atom sum or size"
done
e1=$(energy "$work/out1") e2=$(energy "$work/out2")
awk -v a="$e1" -v b="$e2" 'BEGIN{d=a-b; if (d<0) d=-d; exit (a != "" && d < 1e-8) ? 0 : 1}' ||
  fail "energies of one and two processes differ: '$e1' '$e2'"
g1=$(gradient "$work/out1") g2=$(gradient "$work/out2")
awk -v a="$g1" -v b="$g2" 'BEGIN{n = split(a, x, " "); m = split(b, y, " "); if (n != 6 || m != 6) exit 1;
  for (k = 1; k <= n; ++k) { d = x[k] - y[k]; if (d < 0) d = -d; if (d > 1e-7) exit 1 } exit 0}' ||
  fail "gradients of one and two processes differ: '$g1' '$g2'"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

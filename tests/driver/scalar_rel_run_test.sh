#!/usr/bin/env bash
# The shipped scalar-relativistic example (hydrogen bromide, four=1, energy
# and gradient) through the program on one and two processes: the SCF
# converges, the results block (energies, dipole, gradient) is printed, the
# gradient's atom sum vanishes and both runs print the same iterations and
# results: every sum over the processes' shares is formed in the same order
# at both counts (the degenerate pi orbitals turn a last-bit difference into
# a different path: energies apart by 1e-6 in the second iteration and
# dipoles by 5e-8 at the end).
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
    basis="$src/data" "$vendrel" "$src/examples/hbr_scalar_rel_gradient.inp" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n 2 "$vendrel" "$src/examples/hbr_scalar_rel_gradient.inp" > "$out" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || { fail "$np processes: exit status $rc"; tail -20 "$out"; continue; }
  has "$out" " Scalar Relativistic Density Functional Calculation:" "$np processes"
  has "$out" " converged!" "$np processes"
  has "$out" "  dipole = " "$np processes"
  # Gradient lines of the two atoms: z components opposite and not zero.
  awk '/^eng> G=/{a=$NF; getline; b=$NF; s=a+b; if (s < 0) s=-s; if (s > 1e-8 || a*a < 1e-6) bad=1; seen=1}
       END{exit (seen && !bad) ? 0 : 1}' "$out" || fail "$np processes: gradient atom sum or size"
done
e1=$(energy "$work/out1")
# The iteration table without its time column, the energy and the dipole;
# of the gradient the z components (x and y vanish by symmetry and print as
# rounding noise).
same() {
  awk '/^ it\. /{on=1; next} /converged!/{on=0} on && /^ +[0-9]+ /{NF--; print}' "$1"
  grep -E '^eng> (E|D)=' "$1"
  awk '/^eng> G=/{print $NF; getline; print $NF}' "$1"
}
[ -n "$(same "$work/out1")" ] || fail "no iterations or results to compare"
diff <(same "$work/out1") <(same "$work/out2") > "$work/diff" || {
  fail "one and two processes print different iterations or results"
  head -20 "$work/diff"
}
# The scalar-relativistic energy lies below -2604 hartree (non-relativistic
# HBr in this basis: -2574.05; bromine's relativistic correction is about
# -30 hartree).
awk -v a="$e1" 'BEGIN{exit (a < -2600 && a > -2610) ? 0 : 1}' || fail "energy $e1 outside (-2610, -2600)"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

#!/usr/bin/env bash
# Task NDDO (the NDDO parameter fit) end to end on the shipped example:
# started away from the demonstration parameters, it recovers them from
# reference data computed with them (to the 1e-8 of the reference files'
# digits); 1 and 3 processes (2 on a machine with fewer cores) print the same
# fit; an unknown parameter name ends the run with status 1 and a message;
# so do a molecule whose SCF does not converge (no fitted parameters), a
# Slater exponent that the fit's displacement makes negative and a molecule
# with an element that the parameters lack.
# Arguments: vendrel binary, mpiexec, source directory.
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
ln -s "$src/examples" examples
unset basis
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

timeout 120 "$vendrel" examples/fit_nddo.inp > fit1.out 2>&1 || fail "fit: exit $?: $(tail -3 fit1.out)"
# The last "new parameters" block against the values of data/nddo_demo.dat.
awk '/new parameters:/ {delete v} / p= / && /d=/ {v[$2] = $3 == "p=" ? $4 : substr($3, 3)} END {
  want["1h0"] = -0.45; want["6h1"] = -1.45; want["8h1"] = -2.70; want["7h0"] = -2.60
  want["1bh0"] = -0.30; want["8bh1"] = -0.40; want["8au0"] = 2.275; want["6ah0"] = 1.625; want["6ah1"] = 1.625
  for (k in want) { d = v[k] - want[k]; if (d < 0) d = -d; if (!(k in v) || d > 1e-6) { print k, v[k]; bad = 1 } }
  exit bad }' fit1.out || fail "the fit did not recover the parameters"
# The fitted table is printed as a group the reader takes back.
sed -n '/ fitted parameters:/,$p' fit1.out | sed -n '/^\$nddo$/,/^\$end$/p' > fitted.dat
grep -q '^ah= 1.62500000, 1.62500000$' fitted.dat || fail "fitted group not printed"
[ "$(grep -c '^atom=' fitted.dat)" = 4 ] || fail "fitted group: not four elements"
grep -q '^\*nddo$' fit1.out || fail "no parameter table printed during the fit"

np=3
[ "$(nproc)" -lt 3 ] && np=2
mpirun -n $np "$vendrel" examples/fit_nddo.inp > fitn.out 2>&1 || fail "fit on $np processes: exit $?"
report() { sed -n '/--- PARAMETRIZATION ---/,/^\$end$/p' "$1" | grep -v -e ' time: ' -e '^ n=' -e ' n= [0-9]$'; }
cmp -s <(report fit1.out) <(report fitn.out) || fail "1 and $np processes print different fits"
[ "$(report fit1.out | wc -l)" -gt 100 ] || fail "fit report missing"

sed 's/^  1h0 6h1/  1h0 6xx1/' examples/fit_nddo.inp > bad.inp
timeout 60 "$vendrel" bad.inp > bad.out 2>&1
rc=$?
[ $rc -eq 1 ] || fail "unknown name: exit $rc"
grep -qF "'6xx1'?" bad.out || fail "unknown name: message: $(tail -2 bad.out)"

# A molecule whose SCF cannot converge within its 256 iterations: one
# electron (charge 1, doublet) on two s-only atoms 6 bohr apart whose h
# differ by 3e-5 hartree, started in the upper orbital (the order group);
# the same molecule as the unconverged case of nddo_tasks_test.sh, here
# beside the example's water, so that on 2 processes the other process
# computes it. Its energy and gradient are no model values, so the fit must
# not go on with them: status 1, the line naming the molecule, no fitted
# parameters.
record() {
  printf 'atom=%s\nL=0 ne=1 nr=1\nkg=1\nE0= 0.0\nh = %s\nah= 1.2\nbh= -0.3\nat= 1.2\nct= 1.0\n' "$1" "$2"
  printf 'au= 1.0\nav= 1.1\nap= 1.1\naq= 1.1\nbr= 0.0\ncq= 0.0\ncw= 0.0\nbw= 2.0\na0= 1.2\nf0= -0.5\nnc=0\nac=\nec=\n'
}
cat > slow.mol <<'IN'
 $molecule charge=1 mult=2
  cartesian
  1 0 0 0
  3 0 0 6.0
 $end
 $order n=2,1 $end
 $energy
 E=-0.5
 G= 0 0 0.01 0 0 -0.01
 H= 1 0 1 0 0 1 0 0 0 1 0 0 0 0 1 0 0 0 0 0 1
 $end
IN
{
  printf ' $control task=nddo $end\n $file\n w = 1, 1, 1, 0\n water examples/fit/nddo/water.mol\n slow slow.mol\n $end\n'
  printf ' $optimize tol=1e-7 iter=3\n 1h0\n $end\n'
  # The example's parameters (hydrogen's h is -0.40 there) and record 3.
  sed -n '/^ \$nddo$/,/^ \$end$/p' examples/fit_nddo.inp | sed '$d'
  record 3 -0.39997
  printf ' $end\n'
} > slow.inp
for np in 1 2; do
  if [ $np = 1 ]; then timeout 120 "$vendrel" slow.inp > slow$np.out 2>&1; else mpirun -n 2 "$vendrel" slow.inp > slow$np.out 2>&1; fi
  rc=$?
  [ $rc -eq 1 ] || fail "unconverged SCF ($np processes): exit $rc"
  grep -qE "^ The NDDO SCF of molecule 'slow' did not converge in 256 iterations: largest orbital gradient [0-9.]+e-05 above the threshold 1.000e-08; no fitted parameters\$" slow$np.out ||
    fail "unconverged SCF ($np processes): message: $(tail -2 slow$np.out)"
  grep -qE "fitted parameters:|iteration +[0-9]+:" slow$np.out && fail "unconverged SCF ($np processes): the fit went on"
done

# Oxygen's au[0] at 5e-5: its displacement by -1e-4 for the derivative gives
# a negative exponent, for which the integrals are not defined (a zero or
# negative Slater exponent gave NaN energies or a failed assertion).
sed 's/^ au= 2.20000000, 2.27500000/ au= 0.00005000, 2.27500000/' examples/fit_nddo.inp > exponent.inp
timeout 60 "$vendrel" exponent.inp > exponent.out 2>&1
rc=$?
[ $rc -eq 1 ] || fail "negative exponent in the fit: exit $rc"
grep -qF "NDDO: element O, keyword 'au': the Slater exponent of l=0 is -5e-05; exponents must be positive" exponent.out ||
  fail "negative exponent in the fit: message: $(tail -2 exponent.out)"

# A molecule with an element that the parameters lack (water with fluorine
# for oxygen, a doublet): refused naming the molecule and its file.
sed 's/^  8  /  9  /; s/\$molecule/$molecule mult=2/' examples/fit/nddo/water.mol > water_f.mol
for np in 1 3; do
  sed 's|examples/fit/nddo/water.mol|water_f.mol|' examples/fit_nddo.inp > element$np.inp
  if [ $np = 1 ]; then timeout 60 "$vendrel" element$np.inp > element$np.out 2>&1; else mpirun -n $np "$vendrel" element$np.inp > element$np.out 2>&1; fi
  rc=$?
  [ $rc -eq 1 ] || fail "element without parameters ($np processes): exit $rc"
  grep -qF "fit: molecule water, atom 1: element F (9) has no record in the NDDO parameters" element$np.out &&
    grep -qF "'water_f.mol'" element$np.out || fail "element without parameters ($np processes): message: $(tail -2 element$np.out)"
done

[ $fails -eq 0 ] && echo "nddo fit tasks: ok"
exit $((fails > 0))

#!/usr/bin/env bash
# Task MM (the force-field fit) end to end on the shipped example: started
# away from the demonstration values, it recovers them (to the 1e-8 the
# report prints) from reference data computed with them; 1 and 3 processes
# (2 on a machine with fewer cores) print the same fit; a line search that
# cannot lower the sum, and the iteration limit, end the fit said to be
# unconverged (at the best point; with the residuals of the last one); bad
# fitting input (limits, weights, a reference set that determines nothing
# or only combinations of parameters, an atom type the force field lacks, a
# molecule group that cannot be read) ends the run with status 1 and a
# message naming what is wrong.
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

timeout 120 "$vendrel" examples/fit_mm.inp > fit1.out 2>&1 || fail "fit: exit $?: $(tail -3 fit1.out)"
# The last "new parameters" block against the values of data/forcefield_demo.mm.
awk '/new parameters:/ {n = 0; delete v} / p= / && /d=/ {v[$2] = $3 == "p=" ? $4 : substr($3, 3)} END {
  want["A0(C,H)"] = 2.06; want["A1(C,H)"] = 0.308; want["A0(O,HO)"] = 1.81; want["A1(H,C,H)"] = 0.115
  want["A0(HO,O,HO)"] = 1.8238; want["A1(H,C,C,H)"] = 0.00026; want["A3(C,C,H)"] = 0.01; want["A4(C,C,H)"] = 0.01
  for (k in want) { d = v[k] - want[k]; if (d < 0) d = -d; if (!(k in v) || d > 1e-6) { print k, v[k]; bad = 1 } }
  exit bad }' fit1.out || fail "the fit did not recover the parameters"
grep -q '^C        H        0 0 2.06000000 0.30800000  0.05000000$' fit1.out || fail "fitted group not printed"

np=3
[ "$(nproc)" -lt 3 ] && np=2
mpirun -n $np "$vendrel" examples/fit_mm.inp > fitn.out 2>&1 || fail "fit on $np processes: exit $?"
report() { sed -n '/--- PARAMETRIZATION ---/,/^pair$/p' "$1" | grep -v -e ' time: ' -e '^ n=' -e ' n= [0-9]$'; }
cmp -s <(report fit1.out) <(report fitn.out) || fail "1 and $np processes print different fits"
[ "$(report fit1.out | wc -l)" -gt 100 ] || fail "fit report missing"

# With a tol far below any step the fit goes on at the minimum until no
# halved step lowers the sum: the line search gives up and the last
# evaluated point, the minimum, is printed.
sed 's/ \$optimize tol=1e-7 iter=20/ $optimize tol=1e-300 iter=20/' examples/fit_mm.inp > tol0.inp
timeout 120 "$vendrel" tol0.inp > tol0.out 2>&1 || fail "tol=1e-300: exit $?"
grep -q "^ line search failed$" tol0.out || fail "tol=1e-300: the line search did not give up"
[ "$(grep -c '^ dx=' tol0.out)" -ge 16 ] || fail "tol=1e-300: fewer than 16 trials"
grep -q '^C        H        0 0 2.06000000 0.30800000  0.05000000$' tol0.out || fail "tol=1e-300: not the minimum"
grep -q '^ No halving of the last step lowered the sum: the fit has not converged (step .* above tol 1.000e-300)' \
  tol0.out || fail "tol=1e-300: the fit is not said to be unconverged"

# Stopped by the iteration limit two steps into the fit: said so, with the
# residuals of the parameters it ends on. The ethane energy recomputed by
# theory MM with the printed group, minus its reference, is the residual
# printed last: the group rounds the parameters to 1e-8, which moves that
# energy by 4.3e-8 here; tolerance 1e-6, far below the 2.5e-4 by which the
# residual of the step before differs.
sed 's/ \$optimize tol=1e-7 iter=20/ $optimize tol=1e-7 iter=2/' examples/fit_mm.inp > iter2.inp
timeout 120 "$vendrel" iter2.inp > iter2.out 2>&1 || fail "iter=2: exit $?"
grep -q '^ Iteration limit of 2 reached: the fit has not converged (last step .* above tol 1.000e-07)' iter2.out ||
  fail "iter=2: the iteration limit is not reported"
{ echo ' $control task=energy theory=mm $end'; cat examples/fit/ethane.geo; sed -n '/^\$mmdata$/,/^\$end$/p' iter2.out; } \
  > ethane.inp
timeout 60 "$vendrel" ethane.inp > ethane.out 2>&1 || fail "ethane with the fitted group: exit $?"
e_fit=$(sed -n 's/^eng> E= *//p' ethane.out)
e_ref=$(sed -n 's/^ E= *//p' examples/fit/ethane.mol)
e_res=$(sed -n 's/^ ethane  *E= *\([-0-9.]*\) .*/\1/p' iter2.out | tail -1)
awk -v a="$e_fit" -v b="$e_ref" -v r="$e_res" 'BEGIN {d = a - b - r; if (d < 0) d = -d; exit !(a != "" && r != "" && d <= 1e-6)}' ||
  fail "iter=2: ethane E - E_ref = $e_fit - $e_ref, last printed residual $e_res"
grep -q 'has not converged' fit1.out && fail "the converged example fit is said to be unconverged"

# Bad input: each case replaces the optimize or reaction group or the weights.
bad() {  # NAME MESSAGE SED-EXPRESSION
  sed "$3" examples/fit_mm.inp > "$1.inp"
  timeout 60 "$vendrel" "$1.inp" > "$1.out" 2>&1
  local rc=$?
  [ $rc -eq 1 ] || fail "$1: exit $rc"
  grep -qF -- "$2" "$1.out" || fail "$1: missing '$2': $(tail -2 "$1.out")"
}
bad first_tie 'the parameter list begins with "="' 's/^  A0(C,H) A1(C,H)/  = A0(C,H) A1(C,H)/'
bad unknown_name "'A0(C,Q)'?" 's/^  A0(C,H) A1(C,H)/  A0(C,Q) A1(C,H)/'
bad same_value "names the same value as 'A0(C,H)'" 's/^  A0(C,H) A1(C,H)/  A0(C,H) A0(H,C)/'
bad no_paren "'2'!" 's/^  ( 2 ethane/  2 ethane/'
bad weights "at least three" 's/^  w = 1, 1, 1, 0, 0.1/  w = 1, 1/'
bad no_optimize 'the input holds no group $optimize' 's/\$optimize/$optimise/'
# Limits that would compute nothing, weights that leave nothing to fit, a
# reference set that cannot determine a parameter: refused before any step.
bad tol_zero "tol must be positive" 's/ tol=1e-7 / tol=0 /'
bad iter_negative "'-4'?" 's/ iter=20/ iter=-4/'
bad iter_zero "iter outside 1..100000" 's/ iter=20/ iter=0/'
bad iter_huge "iter outside 1..100000" 's/ iter=20/ iter=2147483647/'
bad no_molecule "the group lists no molecule" '/^  \(water\|ethane\|propane\) /d'
bad weight_negative "'water'?" 's/^  water    examples/  water examples/; s/water.mol$/water.mol w = 1, -1/'
bad zero_weights "every weight of every molecule is 0" \
  's/^  w = 1, 1, 1, 0, 0.1/  w = 0, 0, 0/; s/ethane.mol  w = 2/ethane.mol/; /( 2 ethane/d'
# Only gradients and second derivatives weigh in: the atom energies shift
# energies alone, so nothing determines A0(H).
bad undetermined "no weighted reference value depends on the parameter 'A0(H)'" \
  's/^  w = 1, 1, 1, 0, 0.1/  w = 0, 1, 0, 0, 0.1/; s/ethane.mol  w = 2/ethane.mol/; /( 2 ethane/d; s/^  A0(C,H) A1(C,H)/  A0(H) A0(C,H) A1(C,H)/'
# Water alone with both atom energies: only A0(O) + 2 A0(HO) moves a
# residual, so J^T W J is singular along 0.894 A0(O) - 0.447 A0(HO).
bad singular "the reference data determine no value along a combination of the parameters" \
  '/^  \(ethane\|propane\) /d; /( 2 ethane/d; /^  A3(C,C,H) = A4(C,C,H)$/d; s/^  A0(C,H) A1(C,H) .*/  A0(O) A0(HO) A0(O,HO)/'
grep -q '^ *-0.447214  A0(HO)$' singular.out || fail "singular: the direction is not named: $(tail -4 singular.out)"
# A molecule file with an atom type that the force field lacks: refused
# naming the molecule and its file (on 2 processes the molecule may belong
# to the other one).
sed 's/type=HO$/type=HX/' examples/fit/water.mol > water_hx.mol
for np in 1 2; do
  sed 's|examples/fit/water.mol|water_hx.mol|' examples/fit_mm.inp > type$np.inp
  if [ $np = 1 ]; then timeout 60 "$vendrel" type$np.inp > type$np.out 2>&1; else mpirun -n 2 "$vendrel" type$np.inp > type$np.out 2>&1; fi
  rc=$?
  [ $rc -eq 1 ] || fail "unknown type ($np processes): exit $rc"
  grep -qF "fit: molecule water, atom 2: its type 'HX' is not in the force field (type=NAME)" type$np.out &&
    grep -qF "'water_hx.mol'" type$np.out || fail "unknown type ($np processes): message: $(tail -2 type$np.out)"
done
# A molecule file whose molecule group is refused (an odd electron count
# with the default multiplicity 1): the message names the file, which the
# fit reads without the molecule summary.
sed 's/^  1   -0.22000    0.93000    0.00000 type=HO$/&\n  1    4.00000    0.00000    0.00000 type=HO/' examples/fit/water.mol > water_odd.mol
grep -q '4.00000' water_odd.mol || fail "odd molecule: the test file was not made"
sed 's|examples/fit/water.mol|water_odd.mol|' examples/fit_mm.inp > odd.inp
timeout 60 "$vendrel" odd.inp > odd.out 2>&1
rc=$?
[ $rc -eq 1 ] || fail "odd molecule: exit $rc"
grep -qF "cannot have multiplicity 1" odd.out && grep -qF " (the molecule group of the file 'water_odd.mol')" odd.out ||
  fail "odd molecule: message: $(tail -3 odd.out)"

[ $fails -eq 0 ] && echo "fit tasks: ok"
exit $((fails > 0))

#!/usr/bin/env bash
# Every counted option of the optimize, dynamic, thermo, nmr and fitting
# groups at its largest accepted value either runs or is refused cleanly
# (status 1 and a message naming the group and value), and one past it is
# refused: no count wraps, nothing is allocated from a wrapped size.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
ln -s "$src/examples" examples
export energy="$src/tests/driver/fake_energy.sh" basis="$src/data"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
h2=' $molecule
  cartesian
  1 0 0 0
  1 0 0 0.74
 $end'
# A wrapped size or count shows as one of these.
bad_size() { grep -q -e 'negative size' -e 'out of disk space' -e 'we need' -e 'runtime error' "$1"; }

# runs NAME INPUT: status 0. refused NAME MESSAGE INPUT: status 1 and the message.
runs() {
  printf '%s\n' "$2" > "$1.inp"
  timeout 120 "$vendrel" "$1.inp" > "$1.out" 2>&1 || fail "$1: exit $?: $(tail -3 "$1.out")"
  bad_size "$1.out" && fail "$1: $(grep -m1 -e 'negative size' -e 'out of disk' -e 'we need' -e 'runtime error' "$1.out")"
}
refused() {
  printf '%s\n' "$3" > "$1.inp"
  timeout 120 "$vendrel" "$1.inp" > "$1.out" 2>&1
  local rc=$?
  [ $rc -eq 1 ] || fail "$1: exit $rc"
  grep -qF -- "$2" "$1.out" || fail "$1: no '$2' in: $(tail -2 "$1.out")"
}

# optimize: steps and points (1..100000), follow (1..3N).
runs steps_max " \$control task=optimize theory=script \$end
 \$optimize steps=100000 \$end
$h2"
grep -q "OPTIMIZATION CONVERGED" steps_max.out || fail "steps_max: not converged"
refused steps_over '$optimize: steps = 100001 outside 1..100000' " \$control task=optimize theory=script \$end
 \$optimize steps=100001 \$end
$h2"
refused points_int_max '$optimize: points = 2147483647 outside 1..100000' " \$control task=scan theory=script \$end
 \$optimize fix=1,1,2,0,0 value=0.7,0.9 points=2147483647 \$end
$h2"
# The largest scan is accepted and runs (stopped after a while: it would
# take 100000 optimisations).
printf '%s\n' " \$control task=scan theory=script \$end
 \$optimize fix=1,1,2,0,0 value=0.7,0.9 points=100000 \$end
$h2" > points_max.inp
timeout 15 "$vendrel" points_max.inp > points_max.out 2>&1
rc=$?
[ $rc -eq 124 ] || fail "points_max: exit $rc (expected to be still running): $(tail -3 points_max.out)"
[ "$(grep -c 'OPTIMIZATION CONVERGED' points_max.out)" -ge 2 ] || fail "points_max: fewer than two scan points done"
bad_size points_max.out && fail "points_max: $(tail -2 points_max.out)"
refused follow_max 'follow = 6, but there are only' " \$control task=optimize theory=script \$end
 \$optimize saddle=1 follow=6 \$end
$h2"
refused follow_over '$optimize: follow = 7 outside 1..6' " \$control task=optimize theory=script \$end
 \$optimize saddle=1 follow=7 \$end
$h2"

# thermo: 64 temperatures up to the largest; a 65th is refused by the reader.
temps=$(seq -s, 1 63),1000000
runs thermo_max " \$control task=hessian theory=script \$end
 \$thermo temperature=$temps \$end
$h2"
[ "$(grep -c '^ T = ' thermo_max.out)" -eq 64 ] || fail "thermo_max: $(grep -c '^ T = ' thermo_max.out) tables"
grep -q -e inf -e nan thermo_max.out && fail "thermo_max: $(grep -m1 -e inf -e nan thermo_max.out)"
refused thermo_over "error in '\$thermo'" " \$control task=hessian theory=script \$end
 \$thermo temperature=$temps,2 \$end
$h2"

# dynamic: the geometry interval at the largest int, the step count at its limit.
water=' $molecule connect
  cartesian
  8 0 0 0 type=O
  1 0.96 0 0 type=HO
  1 -0.24 0.93 0 type=HO
 $end'
runs dynamic_nt_max " \$control task=dynamic theory=mm basis=forcefield_demo.mm \$end
 \$dynamic t=1,1 dt=0.1 nt=2147483647 \$end
$water"
refused dynamic_steps_over 'steps are too many' " \$control task=dynamic theory=mm basis=forcefield_demo.mm \$end
 \$dynamic t=1e300,0 dt=0.1 \$end
$water"

# nmr: 10000 extra points run; one more is refused by the reader.
pts=$(awk 'BEGIN { for (i = 0; i < 10000; ++i) printf "%s0.1,0.2,%g", i ? "," : "", 0.001 * i }')
runs nmr_max " \$control task=nmr theory=dft basis=basis.lib \$end
 \$nmr points=$pts \$end
 \$molecule
  cartesian
  set=sto-3g
  1 0 0 0
  1 0 0 0.74
 \$end"
grep -q "Point 10000 :" nmr_max.out || fail "nmr_max: point 10000 not printed"
refused nmr_over 'points' " \$control task=nmr theory=dft basis=basis.lib \$end
 \$nmr points=$pts,1,1,1 \$end
 \$molecule
  cartesian
  set=sto-3g
  1 0 0 0
  1 0 0 0.74
 \$end"

# fit: the largest iteration limit runs (the fit converges long before it).
sed 's/ iter=20/ iter=100000/' examples/fit_mm.inp > fit_max.inp
timeout 120 "$vendrel" fit_max.inp > fit_max.out 2>&1 || fail "fit_max: exit $?: $(tail -3 fit_max.out)"
grep -q "fitted parameters:" fit_max.out || fail "fit_max: no fitted parameters"

[ $fails -eq 0 ] && echo "largest counts: ok"
exit $((fails > 0))

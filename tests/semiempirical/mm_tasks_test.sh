#!/usr/bin/env bash
# Theory MM through the driver on the shipped demonstration force field:
# the example optimisation of n-butane converges; at its geometry the
# frequencies from the analytic second derivatives equal those from central
# differences of analytic gradients (0.05 cm-1), and so do the dipole
# derivatives and the infrared intensities, with no polarisability printed;
# energy and gradient print the same on 1 and 2 processes; a bad force-field file ends the run with
# status 1 and its message; the dynamics example prints the same on 1 and 2
# processes, and dt = 0 is refused.
# Arguments: vendrel binary, mpiexec, source directory.
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export basis="$src/data"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

timeout 120 "$vendrel" "$src/examples/butane_mm.inp" > opt.out 2>&1 || fail "optimisation: exit $?: $(tail -3 opt.out)"
grep -q "OPTIMIZATION CONVERGED" opt.out || fail "the optimisation did not converge"

# The optimised structure as a molecule group.
{
  echo ' $molecule connect'
  echo '  cartesian'
  sed -n '/^MOL> cartesian/,/^MOL>\$end/p' opt.out | sed -n 's/^MOL>\( *[0-9].*type=[A-Za-z]*\).*/\1/p'
  echo ' $end'
} > mol.grp
[ "$(grep -c type= mol.grp)" -eq 14 ] || fail "optimised geometry not found"

hess() {  # hess NAME DERIVATIVE
  { echo " \$control task=hessian theory=mm basis=forcefield_demo.mm derivative=$2 \$end"
    echo ' $d2edr2 length=0.002 $end'
    cat mol.grp; } > "$1.inp"
  timeout 120 "$vendrel" "$1.inp" > "$1.out" 2>&1 || fail "$1: exit $?: $(tail -3 "$1.out")"
  sed -n 's/^ mode *[0-9]*, freq= *\([0-9.]*\).*/\1/p' "$1.out" > "$1.freq"
}
hess analytic analytic
hess numeric numeric
[ "$(wc -l < analytic.freq)" -eq 36 ] || fail "expected 36 frequencies, got $(wc -l < analytic.freq)"
grep -q "ANALYTICAL COMPUTATION" analytic.out || fail "analytic second derivatives not used"
grep -q "NUMERICAL COMPUTATION" numeric.out || fail "numerical second derivatives not used"
paste analytic.freq numeric.freq | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 0.05 || $1 < 50) bad = 1}
  END {exit bad}' || fail "analytic and numerical frequencies differ: $(paste analytic.freq numeric.freq | head -8)"
# The dipole derivatives of the fixed charges (the Dx lines of the last eng>
# group, 3 per coordinate): the analytic step gives what the differences of
# the dipoles give, so the infrared intensities agree. Their sum over the
# vibrations does not depend on the Hessian, only on the dipole derivatives
# and the masses (printed to 0.001 km/mol: 36 roundings). Neither mode prints
# a polarisability: the force field has none.
dx() { awk '/^eng> Dx=/ {on = 1; n = 0} /^eng> H=/ {on = 0}
  on {sub(/^eng> *(Dx=)?/, ""); out[n++] = $0} END {for (i = 0; i < n; ++i) print out[i]}' "$1"; }
ir() { awk -F'|' '/^ \| +[0-9]+ \|/ {s += $5} END {printf "%.3f\n", s}' "$1"; }
[ "$(dx analytic.out | wc -l)" -eq 42 ] || fail "analytic: $(dx analytic.out | wc -l) dipole-derivative lines, not 42"
paste <(dx analytic.out) <(dx numeric.out) | awk '{for (i = 1; i <= 3; ++i) {d = $i - $(i + 3); if (d < 0) d = -d;
  if (d > 1e-7 || NF != 6) bad = 1}} END {exit bad}' \
  || fail "analytic and numerical dipole derivatives differ: $(paste <(dx analytic.out) <(dx numeric.out) | head -3)"
ia=$(ir analytic.out) in=$(ir numeric.out)
awk -v a="$ia" -v b="$in" 'BEGIN {d = a - b; if (d < 0) d = -d; exit !(b > 1 && d <= 0.02 + 1e-4 * b)}' \
  || fail "summed infrared intensities: analytic $ia, numerical $in km/mol"
grep -q "Dipole Polarizability" analytic.out numeric.out && fail "a polarisability of the force field is printed"

# One and two processes print the same results group.
{ echo ' $control task=gradient theory=mm basis=forcefield_demo.mm $end'; cat mol.grp; } > grad.inp
timeout 60 "$vendrel" grad.inp > grad1.out 2>&1 || fail "gradient on 1 process: exit $?"
mpirun -n 2 "$vendrel" grad.inp > grad2.out 2>&1 || fail "gradient on 2 processes: exit $?"
cmp -s <(grep '^eng>' grad1.out) <(grep '^eng>' grad2.out) || fail "1 and 2 processes print different results"
grep -q '^eng> E=' grad1.out || fail "no energy printed"

# The dynamics example prints the same trajectory on 1 and 2 processes.
trajectory() { sed -n '/^ Dynamics:/,/^ =====/p' "$1" | grep -v '^ ====='; }
timeout 60 "$vendrel" "$src/examples/butane_dynamic.inp" > dyn1.out 2>&1 || fail "dynamics on 1 process: exit $?"
mpirun -n 2 "$vendrel" "$src/examples/butane_dynamic.inp" > dyn2.out 2>&1 || fail "dynamics on 2 processes: exit $?"
[ "$(trajectory dyn1.out | grep -c '^t=')" -eq 60 ] || fail "dynamics: expected 60 step lines"
cmp -s <(trajectory dyn1.out) <(trajectory dyn2.out) || fail "dynamics: 1 and 2 processes differ"
printf ' $control task=dynamic theory=mm basis=forcefield_demo.mm $end\n $dynamic dt=0 $end\n' > baddyn.inp
cat mol.grp >> baddyn.inp
timeout 60 "$vendrel" baddyn.inp > baddyn.out 2>&1
[ $? -eq 1 ] && grep -q "dt = 0; the time step must be positive" baddyn.out || fail "dt=0: $(tail -2 baddyn.out)"

# A force-field file whose bond names an unknown type.
printf '$mmdata\ntype C H\natom C 0 0 0 0 1 1 0\nH 0 0 0 0 1 1 0\nbond C Q 0 0 1 1 0\n$end\n' > bad.mm
{ echo " \$control task=energy theory=mm basis=$work/bad.mm \$end"; cat mol.grp; } > bad.inp
unset basis
timeout 60 "$vendrel" bad.inp > bad.out 2>&1
rc=$?
[ $rc -eq 1 ] || fail "bad force field: exit $rc"
grep -q "'Q'?" bad.out && grep -q "not a type of the type section" bad.out || fail "bad force field: $(tail -3 bad.out)"

[ $fails -eq 0 ] && echo "mm tasks: ok"
exit $((fails > 0))

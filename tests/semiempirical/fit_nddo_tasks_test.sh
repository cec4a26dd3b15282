#!/usr/bin/env bash
# Task NDDO (the NDDO parameter fit) end to end on the shipped example:
# started away from the demonstration parameters, it recovers them from
# reference data computed with them (to the 1e-8 of the reference files'
# digits); 1 and 3 processes (2 on a machine with fewer cores) print the same
# fit; an unknown parameter name ends the run with status 1 and a message.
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

[ $fails -eq 0 ] && echo "nddo fit tasks: ok"
exit $((fails > 0))

#!/usr/bin/env bash
# STERIC end to end through theory SCRIPT (model_energy.py, model
# "charges": point charges -0.8, 0.45, 0.35, -0.2 seen by a unit probe, the
# molecule's last atom): the fitted charges recover the model's to 1e-8; a
# restarted run that takes its first points from printed steric> lines
# gives the same charges; a point count above the capacity is refused.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
py=/usr/bin/python3
[ -x "$py" ] || py=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export energy="$src/tests/geometry/optimize/model_energy.py" MODEL=charges

# 12 probe points on a shell around the molecule (weights 1), written by
# a fixed rule; the printed steric> lines are assignments of the group.
points() {
  "$py" - "$1" <<'PY'
import math, sys
first = int(sys.argv[1])
print(" $steric n=12 e=-1.0 i=%d" % first)
for k in range(12):
    t, f = math.acos(1 - 2 * (k + 0.5) / 12), k * 2.399963
    p = [4.5 * math.sin(t) * math.cos(f), 4.5 * math.sin(t) * math.sin(f), 4.5 * math.cos(t)]
    print("  r(%d)=%.10f,%.10f,%.10f w(%d)=1" % (3 * k + 1, p[0], p[1], p[2], k + 1))
PY
}
molecule=' $molecule units=bohr
  cartesian
  8 0 0 0
  1 1.4 1.1 0
  1 -1.4 1.1 0.2
  7 0.3 -0.5 1.2
  1 5 5 5
 $end'
head=' $system memory=32 disk=-16 $end
 $control task=steric theory=script $end'
{ echo "$head"; points 0; echo " \$end"; echo "$molecule"; } > all.inp
timeout 120 "$vendrel" all.inp > all.out 2>&1 || fail "all: exit $?: $(tail -3 all.out)"
# Restart at point 7 with the first six values from the printed lines.
{ echo "$head"; points 6; grep '^steric> v(   [1-6])' all.out | sed 's/^steric>/ /'; echo " \$end"; echo "$molecule"; } > restart.inp
timeout 120 "$vendrel" restart.inp > restart.out 2>&1 || fail "restart: exit $?: $(tail -3 restart.out)"
[ "$(grep -c '^steric>' restart.out)" -eq 6 ] || fail "restart: $(grep -c '^steric>' restart.out) points computed, expected 6"
for out in all restart; do
  msg=$("$py" - "$out.out" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
# The charges: the last "q:" block, one per line.
k = max(i for i, l in enumerate(lines) if l == "q:")
q = [float(lines[k + 1 + a]) for a in range(4)]
ref = [-0.8, 0.45, 0.35, -0.2]
bad = [a for a in range(4) if abs(q[a] - ref[a]) > 1e-8]
print("charges %s" % q if bad else "")
PY
)
  [ -z "$msg" ] || fail "$out: $msg"
done
{ echo "$head"; echo ' $steric n=5811 $end'; echo "$molecule"; } > big.inp
timeout 60 "$vendrel" big.inp > big.out 2>&1 && fail "big: 5811 points accepted"
grep -q "0 to 5810" big.out || fail "big: no range in the message: $(tail -2 big.out)"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

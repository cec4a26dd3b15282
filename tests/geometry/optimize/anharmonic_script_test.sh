#!/usr/bin/env bash
# ANHARMONIC end to end through theory SCRIPT (model_energy.py): a harmonic
# diatomic has no anharmonic correction; the Morse H2 model's correction
# against the closed form -w^2/(16 De) within 2 % (the scan samples the
# potential at steps of half a harmonic length: 0.4 %; at whole lengths the
# natural spline through the samples was 13 % off; with the exact potential
# the same basis gives the closed form to 1e-4); a run given the printed surface
# groups makes no scan calculation and gives the same levels.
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
export energy="$src/tests/geometry/optimize/model_energy.py"
input() {
  printf ' $system memory=32 disk=-16 $end\n $control task=anharmonic theory=script $end\n'
  printf ' $molecule units=bohr\n  cartesian\n  1 0 0 0\n  1 0 0 %s\n $end\n' "$1"
}
input 2.0 > harm.inp
input 1.4011 > morse.inp
MODEL=harmonic timeout 60 "$vendrel" harm.inp > harm.out 2>&1 || fail "harm: exit $?: $(tail -3 harm.out)"
MODEL=morse timeout 60 "$vendrel" morse.inp > morse.out 2>&1 || fail "morse: exit $?: $(tail -3 morse.out)"
{ cat morse.inp; grep '^surf>' morse.out | sed 's/^surf>//'; } > restart.inp
MODEL=morse timeout 60 "$vendrel" restart.inp > restart.out 2>&1 || fail "restart: exit $?: $(tail -3 restart.out)"
# One calculation (the Hessian) in the restarted run.
[ "$(grep -c ' Energy=' restart.out)" -eq 1 ] || fail "restart: $(grep -c ' Energy=' restart.out) calculations"
# The modes of the first run without its reference energy vo: the scan
# would take its energies against 0 (the run has computed its Hessian, so it
# does not compute vo itself).
{ cat morse.inp; grep '^surf>' morse.out | sed 's/^surf>//' | awk '/^\$surface/{g=""} {g=g $0 "\n"} /^\$end/{n++; if (n == 1) printf "%s", g}'; } > novo.inp
MODEL=morse timeout 60 "$vendrel" novo.inp > novo.out 2>&1
[ $? -eq 1 ] || fail "modes without vo: exit status, $(grep 'Difference' novo.out)"
grep -q "surface: the modes are given without the reference energy vo" novo.out || fail "modes without vo: $(tail -2 novo.out)"
{ input 1.4011 | sed 's/theory=script/theory=script derivative=numeric/'; printf ' $d2edr2 steps=0,3 $end\n'; } > part.inp
MODEL=morse timeout 60 "$vendrel" part.inp > part.out 2>&1 || fail "part: exit $?: $(tail -3 part.out)"
grep -q "ANHARMONIC: the second derivatives are incomplete" part.out || fail "part: no note of the incomplete derivatives"
grep -q "harmonic frequency\|Anharmonic =" part.out && fail "part: modes of an incomplete Hessian: $(grep 'harmonic frequency' part.out)"
msg=$("$py" - <<'PY'
import math
def diff(name):
    for line in open(name + ".out"):
        if line.startswith(" Difference ="):
            return float(line.split()[2])
bad = []
# Harmonic pair model: k = 0.5, no correction.
if diff("harm") is None or abs(diff("harm")) > 5e-6:
    bad.append("harmonic correction %s" % diff("harm"))
# Morse H2: k = 2 De a^2, mu = m(H)/2 in the program's electron masses.
De, a = 0.1745, 1.0282
w = math.sqrt(2 * De * a * a / (1822.888486209 * 1.007825 / 2))  # amu in electron masses, CODATA 2018
ref = -w * w / (16 * De)
d = diff("morse")
if d is None or abs(d - ref) > 0.02 * abs(ref):
    bad.append("Morse correction %s, closed form %.7f" % (d, ref))
if diff("restart") != d:
    bad.append("restart %s, first run %s" % (diff("restart"), d))
print("; ".join(bad))
PY
)
[ -z "$msg" ] || fail "$msg"
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

#!/usr/bin/env bash
# Local MP2 in the projected virtual space (theory RILMP2_NO) through the
# program:
# - water in STO-3G (low symmetry, atom domains smaller than the molecule,
#   frozen oxygen 1s): every "Y(a,i)" line sets the central difference of the
#   energy through the projector against 4 g(a,i); the difference printed in
#   parentheses stays at the level of the difference quotient's own error
#   (h^2 terms, h = 1e-4), and the derivatives are not all zero;
# - neon in def2-SVP: the domain is the whole atom, so the correlation
#   energy equals psi4's canonical DF-MP2 with the same RI-fitting set and
#   frozen core (kNeonRiMp2Correlation, tests/rihf/rihf_psi4_ref.inc, written
#   by tools/rihf_psi4_ref.py) within 1e-8, and its check lines pass too;
# - water on three processes (two on a machine with fewer than three cores,
#   where more processes than cores only crawl) gives the energy and the
#   derivatives of one process. Neon runs on one process only: its degenerate
#   orbitals rotate arbitrarily among themselves, so its lines cannot be
#   compared between runs.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work"
export basis="$src/data"

write_input() {  # file, orbital set, atoms (one "Z x y z" per line, bohr)
  {
    echo ' $control task=energy theory=rilmp2_no basis=basis-ri.lib $end'
    echo ' $scf convergence=1e-8 iterations=300 $end'
    echo ' $integral cutij=1e-13,1e-13 $end'
    echo ' $molecule units=bohr'
    echo '  cartesian'
    echo "  set=$2"
    printf '%s\n' "$3"
    echo ' $end'
  } > "$1"
}
write_input water.inp sto-3g "  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0"
write_input neon.inp def2-svp " 10 0.0 0.0 0.0"

many=3
[ "$(nproc)" -lt 3 ] && many=2
for run_args in "water 1" "water $many" "neon 1"; do
  set -- $run_args
  timeout 250 "$mpiexec" -n $2 "$vendrel" $1.inp > $1.$2.out 2>&1 || fail "$1 on $2: exit $?"
done

ref=$(sed -n 's/^constexpr double kNeonRiMp2Correlation = \(.*\);$/\1/p' "$src/tests/rihf/rihf_psi4_ref.inc")

# Checks one output; prints the failures, then the energy and the
# derivatives. Arguments: output, expected number of check lines, expected
# correlation energy or "-".
check() {
  python3 - "$1" "$2" "$3" <<'END'
import re, sys
text = open(sys.argv[1]).read()
want_lines, want_e2 = int(sys.argv[2]), sys.argv[3]
bad = []
# The energy: the last iteration line before the densities.
energy_part = text.split("Wnn:")[0]
its = re.findall(r"^ it=\s*\d+: E =\s*(\S+),", energy_part, re.M)
if not its or " conv.!" not in energy_part:
    bad.append("the amplitude iteration did not converge")
if "no convergence!" in text:
    bad.append("an energy evaluation did not converge")
lines = re.findall(r"^Y\(\s*(\d+),\s*(\d+)\)=\s*(\S+) \(\s*(\S+)\)$", text, re.M)
if len(lines) != want_lines:
    bad.append("%d check lines, expected %d" % (len(lines), want_lines))
# h^2 error of the central difference plus the amplitude convergence.
for a, i, fd, diff in lines:
    if abs(float(diff)) > 1e-8 + 1e-6 * abs(float(fd)):
        bad.append("Y(%s,%s): difference %s against %s" % (a, i, diff, fd))
if lines and max(abs(float(l[2])) for l in lines) < 1e-3:
    bad.append("every derivative is zero")
if want_e2 != "-" and its and abs(float(its[-1]) - float(want_e2)) > 1e-8:
    bad.append("E2 %s, psi4 %s" % (its[-1], want_e2))
for b in bad:
    print(b)
print("E2", its[-1] if its else "none")
for l in lines:
    print("Y", *l[:3])
END
}

# Water: 5 occupied (core included) x 2 virtual orbitals; neon: 5 x 9.
for run_args in "water 1 10 -" "water $many 10 -" "neon 1 45 $ref"; do
  set -- $run_args
  check $1.$2.out $3 $4 > $1.$2.check
  grep -v "^E2 \|^Y " $1.$2.check | while read -r line; do echo "FAIL: $1 on $2: $line"; done
  grep -qv "^E2 \|^Y " $1.$2.check && fails=$((fails + 1))
done
# Energy and derivatives agree to 1e-8; the derivatives through one
# occupied orbital i change sign together with that orbital, whose sign is
# arbitrary (one and several processes may settle on either), so each
# column i is compared up to one common sign.
python3 - water.1.check water.$many.check <<'END' || fail "water: one and $many processes differ"
import sys
a = [l.split() for l in open(sys.argv[1]) if l.startswith(("E2 ", "Y "))]
b = [l.split() for l in open(sys.argv[2]) if l.startswith(("E2 ", "Y "))]
sign = {}
for x, y in zip(a, b):
    if x[0] == "Y" and abs(float(y[-1])) > abs(sign.get(x[2], (0.0, 1.0))[0]):
        sign[x[2]] = (float(y[-1]), 1.0 if float(x[-1]) * float(y[-1]) >= 0.0 else -1.0)
ok = len(a) == len(b) and "none" not in sum(a + b, []) and all(
    x[:-1] == y[:-1] and abs(float(x[-1]) - (sign[x[2]][1] if x[0] == "Y" else 1.0) * float(y[-1])) < 1e-8
    for x, y in zip(a, b))
sys.exit(0 if ok else 1)
END
[ $fails -eq 0 ] && echo "projected local MP2 run checks passed"
exit $fails

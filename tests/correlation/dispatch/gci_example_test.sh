#!/usr/bin/env bash
# The shipped multireference CI example of water (state-averaged CAS-SCF,
# then the configuration-list CI on its orbitals) runs on one and on two
# processes: the CAS-SCF converges, the CI prints its iterations without a
# non-convergence line, and every printed line of the CAS-SCF and of the CI
# (timings aside) is the same on both.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

cd "$work"
basis="$src/data" "$vendrel" "$src/examples/water_gci.inp" > one.out 2>&1 || fail "one process: exit $?"
basis="$src/data" mpirun -n 2 "$vendrel" "$src/examples/water_gci.inp" > two.out 2>&1 || fail "two processes: exit $?"
for f in one.out two.out; do
  grep -qF " converged." "$f" || fail "$f: the CAS-SCF did not converge"
  grep -qF " NII = " "$f" || fail "$f: no matrix count"
  grep -q "^ it\. *[0-9]*, N=" "$f" || fail "$f: no CI iteration"
  grep -qF "not converged" "$f" && fail "$f: a non-convergence line"
  # The CAS-SCF passes up to the reference energy and the CI through its
  # dipole and quadrupole moments (zero components print as zero on any
  # process count).
  { sed -n '/^ CAS-SCF Calculation:$/,/^ Total   Energy/p' "$f"
    awk '/^ Configuration Interaction:$/ {on = 1} on {print} on && /^ Quadrupole Moment/ {q = 3} q && !--q {exit}' "$f"; } |
    grep -v "time" > "$f.cut"
  grep -qF " Quadrupole Moment" "$f.cut" || fail "$f: no CI moments"
done
[ "$(wc -l < one.out.cut)" -gt 100 ] || fail "the report is too short"
cmp -s one.out.cut two.out.cut || fail "the reports on one and two processes differ: $(diff one.out.cut two.out.cut | head -5)"
[ $fails -eq 0 ] && echo "multireference CI example checks passed"
exit $fails

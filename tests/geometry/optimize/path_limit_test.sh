#!/usr/bin/env bash
# Paths that end at their step limit, at RHF/STO-3G between HCN and HNC:
# TRANSIT (3 points, 2 cycles, so the middle point does not converge) and
# the chains PATH and PATHX (3 points, 2 cycles). Every structure printed
# behind PATH> must be the one whose energy the path lists (the profile row
# of TRANSIT, printed with 6 decimals; the "PATH> Path Point" line of the
# chains, 8 decimals): each is computed again as a single energy and
# compared. The unconverged transit point is named.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"

# The two minima (angstrom), near the RHF/STO-3G structures.
ends=' $molecule
  cartesian
  set=sto-3g
  6  0.0  0.03456636 -0.00100415
  7  0.0 -0.01666648  1.15085990
  1  0.0  0.08210012 -1.06985575
 $end
 $molecule
  cartesian
  set=sto-3g
  6  0.0 -0.01676939 -0.00278449
  7  0.0  0.03571308  1.16634072
  1  0.0  0.08105631  2.17644376
 $end'
for task in transit path pathx; do
  printf ' $control task=%s theory=hf basis=basis.lib $end\n $scf convergence=1e-8 $end\n' "$task" > "$task.inp"
  printf ' $optimize points=3 steps=2 tolerance=1e-5 $end\n%s\n' "$ends" >> "$task.inp"
  timeout 120 "$vendrel" "$task.inp" > "$task.out" 2>&1 || fail "$task: exit $?: $(tail -2 "$task.out")"
done

# energy_of OUT K: the single-point energy of the K-th PATH> structure (from 0).
energy_of() {
  {
    printf ' $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-8 $end\n'
    awk -v k="$2" '/^PATH>\$molecule/ {i++} i == k + 1 && /^PATH>/ {sub(/^PATH>/, " "); print}' "$1"
  } > single.inp
  timeout 60 "$vendrel" single.inp > single.out 2>&1 || { echo none; return; }
  awk '/^ Total   Energy =/ {print $4}' single.out
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d < t && d > -t) }'; }

# TRANSIT: profile rows "s E(s) E(s)-E(0)" after the table head.
grep -q "^ path point 1 is not converged" transit.out || fail "transit: the unconverged point 1 is not named"
for k in 0 1 2; do
  listed=$(awk '/E\(s\) - E\(0\)/ {on = 1; next} on && NF == 3 {print $2}' transit.out | sed -n "$((k + 1))p")
  got=$(energy_of transit.out "$k")
  near "${listed:-0}" "${got:-0}" 1e-6 || fail "transit point $k: profile E $listed, its PATH> structure $got"
done
# The chains: "PATH> Path Point k: E = ..." before each structure.
for task in path pathx; do
  grep -q "Step limit of 2 reached" "$task.out" || fail "$task: no step-limit line"
  for k in 0 1 2; do
    listed=$(awk -v k="$k" '/^PATH> Path Point/ && $4 == k ":" {print $7}' "$task.out")
    got=$(energy_of "$task.out" "$k")
    near "${listed:-0}" "${got:-0}" 2e-8 || fail "$task point $k: listed E $listed, its PATH> structure $got"
  done
done
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

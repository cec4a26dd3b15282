#!/usr/bin/env bash
# A straight molecule on a body diagonal of the axes: HCN (HF/STO-3G) along
# (1, 1, 1) and (-1, -1, -1). Its linear bends take a coordinate axis as
# reference, and on that diagonal the three axes tie; their sum, the chain's
# own direction, spans no reference plane, so the x axis is taken. Before,
# the Cartesian optimisation ended on signal 11 and IRC on signal 6 (the
# model Hessian's linear bends were not numbers), and the optimisation in
# internal coordinates was refused for a linear bend without a finite
# derivative. Now each gives what the same molecule along z gives (the
# energy does not depend on the orientation): the converged energy to
# 1e-8 hartree, a Cartesian minimum that stays on the diagonal (x = y = z for
# every atom to 1e-6 angstrom), and the first two IRC points.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"

# HCN along the unit vector (a, b, c): H at -1.10, C at 0, N at 1.20 angstrom.
hcn() {  # name, task, optimize options, direction a b c
  local name=$1 task=$2 opts=$3
  shift 3
  awk -v a="$1" -v b="$2" -v c="$3" -v task="$task" -v opts="$opts" 'BEGIN {
    n = sqrt(a * a + b * b + c * c)
    printf " $control task=%s theory=hf basis=basis.lib $end\n", task
    printf " $scf convergence=1e-10 $end\n $optimize %s $end\n $molecule\n  cartesian\n  set=sto-3g\n", opts
    split("1 6 7", Z, " "); split("-1.10 0.0 1.20", r, " ")
    for (i = 1; i <= 3; ++i) printf "  %d %.10f %.10f %.10f\n", Z[i], r[i] * a / n, r[i] * b / n, r[i] * c / n
    printf " $end\n" }' > "$name.inp"
  timeout 60 "$vendrel" "$name.inp" > "$name.out" 2>&1 || fail "$name: exit $?: $(tail -3 "$name.out")"
}
energy() { awk '/^MOL> Energy =/ {print $4}' "$1"; }
same() {  # two numbers, tolerance, what
  awk -v a="${1:-x}" -v b="${2:-y}" -v t="$3" 'BEGIN { d = a - b; exit !(a + 0 == a && b + 0 == b && d < t && d > -t) }' ||
    fail "$4: ${1:-none} against ${2:-none}"
}

for mode in cartesian internal; do
  opts="cartesian=1"
  [ $mode = internal ] && opts="tolerance=1e-5"
  hcn z_$mode optimize "$opts" 0 0 1
  for dir in "1 1 1" "-1 -1 -1"; do
    name=d${dir// /}_$mode
    hcn "$name" optimize "$opts" $dir
    grep -q " OPTIMIZATION CONVERGED in" "$name.out" || fail "$name: not converged"
    same "$(energy "$name.out")" "$(energy z_$mode.out)" 1e-8 "$name: energy"
  done
done
# The Cartesian minimum on the diagonal: every atom's x, y and z equal.
awk '/^MOL> cartesian/ {on = 1; next} /^MOL>\$end/ {on = 0} on && NF == 5 {
       if ($3 - $4 > 1e-6 || $4 - $3 > 1e-6 || $3 - $5 > 1e-6 || $5 - $3 > 1e-6) bad = 1; ++atoms }
     END { exit !(atoms == 3 && !bad) }' d111_cartesian.out || fail "d111_cartesian: minimum off the diagonal"

# IRC down from a stretched structure (no saddle point): its first two points
# alike in both orientations.
hcn irc_z irc "saddle=0 points=2" 0 0 1
hcn irc_d irc "saddle=0 points=2" 1 1 1
for point in 0 1; do
  ez=$(awk -v p="$point" '$1 == "IRC>" && $4 == p":" {print $NF; exit}' irc_z.out)
  ed=$(awk -v p="$point" '$1 == "IRC>" && $4 == p":" {print $NF; exit}' irc_d.out)
  same "$ed" "$ez" 1e-8 "IRC point $point"
done

[ $fails -eq 0 ] && echo "PASS" || exit 1

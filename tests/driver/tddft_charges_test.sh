#!/usr/bin/env bash
# PRINT=CHARGES after TDDFT (water PBE, first excited state): the atomic
# partitions of the state's relaxed density (the second pair of columns)
# exist only when the gradient forms that density. With task=energy the
# table has the ground-state pair alone; it used to print the ground-state
# charges a second time as those of the excited state. With task=gradient
# both pairs are printed and the state's charges differ from the ground
# state's (O -0.3322 and +0.0701 on the default grid).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for task in energy gradient; do
  cat > "$work/$task.inp" <<INP
 \$control task=$task theory=tddft basis=basis-jk.lib state=1 print=charges \$end
 \$dft functional=pbe \$end
 \$molecule
  cartesian
  8  0.0  0.0     0.1173
  1  0.0  0.7572 -0.4692
  1  0.0 -0.7572 -0.4692
 \$end
INP
  out="$work/$task.out"
  (cd "$work" && basis="$src/data" "$vendrel" "$task.inp" > "$out" 2>&1) ||
    { fail "$task: exit status $?"; tail -20 "$out"; continue; }
  grep -q '^ state    1: E =' "$out" || fail "$task: no excited state"
  awk '/Atomic partitions of the density:/{p=1; next} p && $1 == "atom" {next}
       p && $1 == "total" {exit} p' "$out" > "$work/$task.rows"
  [ "$(wc -l < "$work/$task.rows")" -eq 3 ] || { fail "$task: no partition table"; continue; }
  fields=$(awk '{print NF}' "$work/$task.rows" | sort -u | tr '\n' ' ')
  if [ $task = energy ]; then
    [ "$fields" = "4 " ] || fail "energy: rows of $fields fields, not the ground-state pair alone: $(tr '\n' ';' < "$work/$task.rows")"
  else
    [ "$fields" = "6 " ] || fail "gradient: rows of $fields fields, not two pairs"
    awk '{d = $5 - $3; if (d * d < 1e-4) bad = 1} END {exit bad ? 1 : 0}' "$work/$task.rows" ||
      fail "gradient: the state's charges equal the ground state's: $(tr '\n' ';' < "$work/$task.rows")"
  fi
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

#!/usr/bin/env bash
# A DFT SCF whose grid integrates its density to an electron count that
# misses the count the density holds by more than 1e-3 of it is refused
# before any result: water PBE/def2-SVP (the shipped example) with radial
# shells that lose density, on one and two processes. Coarse but sound
# grids run to an energy near the default grid's.
# References: the count the fitted density holds is printed beside the
# grid's; the default grid's energy comes from the same example run here.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
energy() { sed -n 's/^eng> E=\(.*\)$/\1/p' "$1"; }
cd "$work"

# run NAME PROCESSES GRID: the example with the grid group GRID
run() {
  sed "s/^ \$dft functional=pbe \$end/ \$dft functional=pbe \$end\n $3/" "$src/examples/water_pbe.inp" > "$1.inp"
  if [ "$2" -eq 1 ]; then
    basis="$src/data" timeout 120 "$vendrel" "$1.inp" > "$1.out" 2>&1
  else
    basis="$src/data" mpirun -n "$2" "$vendrel" "$1.inp" > "$1.out" 2>&1
  fi
}

run default 1 "" || fail "default grid: exit $?"
ref=$(energy default.out)
[ -n "$ref" ] || fail "default grid: no energy"

# grid group | refused (1) or accepted (0); the energies of the refused
# grids, which were printed with status 0: -80.786, -72.876, -76.918,
# -76.221 and -75.352 hartree, against -76.2719 (the orbital density of
# fitxc=0 is integrated by a pass of its own).
cases=(
  '$grid nradial(8)=3 $end|1'
  '$grid size(8)=0.1 $end|1'
  '$grid nradial(1)=2 $end|1'
  '$grid size(1)=0.5 $end|1'
  '$grid nradial(8)=5 $end|1'
  '$grid size(1)=0.5 $end $scf fitxc=0 $end|1'
  '$grid size(8)=1.0 $end|0'
  '$grid nradial(8)=10 $end|0'
)
k=0
for c in "${cases[@]}"; do
  grid=${c%|*} refused=${c##*|}
  k=$((k + 1))
  for np in 1 2; do
    name=case$k.np$np
    run "$name" "$np" "$grid"
    status=$?
    if [ "$refused" -eq 1 ]; then
      [ $status -eq 1 ] || fail "$grid, $np processes: exit $status, not 1"
      [ -z "$(energy "$name.out")" ] || fail "$grid, $np processes: an energy was printed"
      line=$(grep -F " grid: the grid integrates the density to " "$name.out")
      # The two counts of the message must miss by more than 1e-3 of the count held.
      python3 - "$line" <<'EOF' || fail "$grid, $np processes: message '$line'"
import re, sys
m = re.search(r"to (\S+) electrons, against the (\S+) the density holds \(the molecule has 10\)", sys.argv[1])
sys.exit(0 if m and abs(float(m.group(1)) - float(m.group(2))) > 1e-3 * float(m.group(2)) else 1)
EOF
    else
      [ $status -eq 0 ] || fail "$grid, $np processes: exit $status: $(tail -3 "$name.out")"
      e=$(energy "$name.out")
      python3 -c "import sys; sys.exit(0 if abs(float('$e') - float('$ref')) < 5e-3 else 1)" 2>/dev/null ||
        fail "$grid, $np processes: energy '$e' against the default grid's $ref"
    fi
  done
done
[ $fails -eq 0 ] && echo "grid electron count checks passed"
exit $fails

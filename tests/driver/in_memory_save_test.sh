#!/usr/bin/env bash
# The in-memory reference path (direct=-1) writes its SCF orbitals to the
# save file of the control group like the other SCFs: a closed shell (H2)
# and an unrestricted triplet (H2, mult=3) in def2-SVP (N = 10 functions,
# a file of 4 + 16 N + 16 N^2 = 1764 bytes), each replacing a stale file of
# that name, and a second run that reads the file back starts at the
# converged orbitals (DIIS error of its first iteration below 1e-5).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# input NAME MULT READ: an H2 energy on the in-memory path saving to NAME.orb
input() {
  cat > "$work/$1.inp" <<INP
 \$control task=energy theory=hf basis=basis.lib save=$work/$1.orb \$end
 \$integral direct=-1 \$end
 \$guess read=$3 \$end
 \$molecule units=bohr mult=$2
  cartesian
  1 0.0 0.0 0.0
  1 0.1 0.0 1.45
 \$end
INP
}

for case in "closed 1" "triplet 3"; do
  set -- $case
  name=$1 mult=$2
  echo "stale" > "$work/$name.orb"
  input "$name" "$mult" 0
  basis="$src/data" timeout 60 "$vendrel" "$work/$name.inp" > "$work/$name.out" 2>&1 ||
    fail "$name: exit status $?"
  size=$(stat -c %s "$work/$name.orb")
  [ "$size" -eq 1764 ] || fail "$name: save file of $size bytes, expected 1764"
  input "$name" "$mult" 1
  basis="$src/data" timeout 60 "$vendrel" "$work/$name.inp" > "$work/$name.read.out" 2>&1 ||
    fail "$name, read back: exit status $?"
  # first line of the iteration table: it, energy, change, error, time
  g=$(awk '/^ it\. /{getline; print $4; exit}' "$work/$name.read.out")
  awk -v g="$g" 'BEGIN { exit !(g != "" && g + 0 < 1e-5) }' ||
    fail "$name, read back: first DIIS error '$g', expected below 1e-5"
done
[ $fails -eq 0 ] && echo "in-memory save checks passed"
exit $fails

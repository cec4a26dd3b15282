#!/usr/bin/env bash
# The orbital save file of a closed-shell density-fitted DFT run (theories
# RIDFT and LEDFT, water in STO-3G): the SCF has one set of orbitals, so the
# beta half of the file (energies and orbitals) is the alpha half, byte for
# byte, as after theory DFT. The beta half used to hold the start orbitals
# (LEDFT: with their energies; RIDFT: with the alpha energies), which a run
# reading the file with unrestricted orbitals started its beta set from.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

n=7  # basis functions: O 5, H 1 each
set_bytes=$((8 * n + 8 * n * n))
for theory in ridft ledft; do
  cat > "$work/$theory.inp" <<INP
 \$control task=energy theory=$theory basis=basis-jk.lib save=$theory.vec \$end
 \$dft functional=pbe \$end
 \$molecule
  cartesian set=sto-3g
  8  0.0  0.0     0.1173
  1  0.0  0.7572 -0.4692
  1  0.0 -0.7572 -0.4692
 \$end
INP
  (cd "$work" && basis="$src/data" "$vendrel" "$theory.inp" > "$theory.out" 2>&1) ||
    { fail "$theory: exit status $?"; tail -20 "$work/$theory.out"; continue; }
  file="$work/$theory.vec"
  [ "$(stat -c %s "$file")" -eq $((4 + 2 * set_bytes)) ] || { fail "$theory: file of $(stat -c %s "$file") bytes"; continue; }
  cmp -s -n $set_bytes -i 4:$((4 + set_bytes)) "$file" "$file" || fail "$theory: the beta orbitals are not the alpha ones"
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

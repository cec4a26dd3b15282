#!/usr/bin/env bash
# PRINT=BONDS after the open-shell singlet model (methylene, STO-3G): the
# model's density has 3 closed pairs and one electron in each of the two
# open orbitals, and no spin density. So the printed spin populations are
# all 0, the charges add up to the molecule's charge 0, and the table is the
# same with restrict=1 and restrict=0 (same energy). It used to take the
# first Na = 4 orbitals as a closed shell (the second open orbital empty)
# and, with restrict=0, the start orbitals left in the beta arrays (spins
# 0.09864 -0.04932 -0.04932).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for restrict in 1 0; do
  cat > "$work/r$restrict.inp" <<INP
 \$control task=energy theory=osdft basis=basis.lib print=bonds \$end
 \$dft functional=pbe \$end
 \$scf restrict=$restrict \$end
 \$molecule
  cartesian set=sto-3g
  6   0.0   0.0     0.0
  1   0.0   0.866   0.59
  1   0.0  -0.866   0.59
 \$end
INP
  out="$work/out$restrict"
  (cd "$work" && basis="$src/data" "$vendrel" "r$restrict.inp" > "$out" 2>&1) ||
    { fail "restrict=$restrict: exit status $?"; tail -20 "$out"; continue; }
  awk '/Overlap populations:/{p=1; next} p && /Bond orders/{exit} p && NF == 3 && $1 != "atom"' "$out" \
    > "$work/pop$restrict"
  [ "$(wc -l < "$work/pop$restrict")" -eq 3 ] || { fail "restrict=$restrict: no population table"; continue; }
  awk '{q += $2; if ($3 + 0 != 0) bad = 1} END {exit (!bad && q * q < 4e-8) ? 0 : 1}' "$work/pop$restrict" ||
    fail "restrict=$restrict: spins not 0 or charges not adding up to 0: $(tr '\n' ';' < "$work/pop$restrict")"
done
cmp -s "$work/pop1" "$work/pop0" ||
  fail "the populations depend on restrict: $(tr '\n' ';' < "$work/pop1") vs $(tr '\n' ';' < "$work/pop0")"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

#!/usr/bin/env bash
# The Molden orbitals of the open-shell singlet model (methylene, STO-3G):
# the model has one set of orbitals with Na - 1 = 3 pairs and two singly
# occupied open orbitals, so the block holds one set of 7 orbitals with
# occupations 2 2 2 1 1 0 0 (8 electrons) and the model's orbital energies
# (the printed alpha ones), also with restrict=0, where the beta arrays of
# the run still hold the start orbitals. The block used to say 2 2 2 2 0,
# a closed shell with orbital 5 empty, and with restrict=0 it added a
# beta set of start orbitals.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for restrict in 1 0; do
  cat > "$work/r$restrict.inp" <<INP
 \$control task=energy theory=osdft basis=basis.lib print=vectors+molden \$end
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
  sed -n 's/^mos>//p' "$out" > "$work/m$restrict"
  occ=$(sed -n 's/^Occup=//p' "$work/m$restrict" | awk '{printf "%s%g", (NR > 1 ? " " : ""), $1}')
  [ "$occ" = "2 2 2 1 1 0 0" ] || fail "restrict=$restrict: occupations '$occ', not '2 2 2 1 1 0 0'"
  spins=$(sed -n 's/^Spin=//p' "$work/m$restrict" | sort | uniq -c | awk '{printf "%s %s;", $1, $2}')
  [ "$spins" = "7 Alpha;" ] || fail "restrict=$restrict: spins '$spins', not one set of 7"
  # The block's energies are the printed alpha orbital energies.
  awk '/One-Electron Energies \(alpha\)/{p=1; next} p && /^ *$/{exit}
       p {for (i = 1; i < NF; i += 2) if ($i ~ /^[0-9]+$/) print $(i + 1)}' "$out" > "$work/e_printed"
  sed -n 's/^Ene=//p' "$work/m$restrict" | paste - "$work/e_printed" |
    awk 'NF != 2 {bad = 1} {d = $1 - $2; if (d * d > 1e-12) bad = 1} END {exit (NR == 7 && !bad) ? 0 : 1}' ||
    fail "restrict=$restrict: Molden energies differ from the printed ones"
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

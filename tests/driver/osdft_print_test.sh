#!/usr/bin/env bash
# The printed analyses of the open-shell singlet model (methylene, STO-3G),
# whose one set of orbitals has Na - 1 = 3 pairs and two singly occupied
# open orbitals, with restrict=1 and restrict=0 (where the beta arrays of
# the run still hold the start orbitals):
# - the Molden block holds one set of 7 orbitals with occupations
#   2 2 2 1 1 0 0 (8 electrons) and the model's orbital energies (the
#   printed alpha ones). It used to say 2 2 2 2 0, a closed shell with
#   orbital 5 empty, and with restrict=0 it added a beta set of start
#   orbitals.
# - the list of orbital energies puts both open orbitals under "occupied".
# - PRINT=BONDS takes the model's density, one electron in each open
#   orbital and no spin density: the spin populations are all 0, the
#   charges add up to the molecule's charge 0, and the table is the same
#   for both restrict values. It used to take the first Na = 4 orbitals as a
#   closed shell and, with restrict=0, the start orbitals (spins 0.09864
#   -0.04932 -0.04932).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for restrict in 1 0; do
  cat > "$work/r$restrict.inp" <<INP
 \$control task=energy theory=osdft basis=basis.lib print=vectors+molden+bonds \$end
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
  sed -n 's/^mos>//p' "$out" > "$work/m$restrict"
  occ=$(sed -n 's/^Occup=//p' "$work/m$restrict" | awk '{printf "%s%g", (NR > 1 ? " " : ""), $1}')
  [ "$occ" = "2 2 2 1 1 0 0" ] || fail "restrict=$restrict: occupations '$occ', not '2 2 2 1 1 0 0'"
  spins=$(sed -n 's/^Spin=//p' "$work/m$restrict" | sort | uniq -c | awk '{printf "%s %s;", $1, $2}')
  [ "$spins" = "7 Alpha;" ] || fail "restrict=$restrict: spins '$spins', not one set of 7"
  # The list of orbital energies counts the two open orbitals (4 and 5) as
  # occupied, as the block does. It used to list orbital 5 under "virtual".
  split=$(awk '/One-Electron Energies \(alpha\)/{p=1; next} p && /^ *$/{exit}
       p && /occupied:/{s = "o"; next} p && /virtual:/{s = "v"; next}
       p {for (i = 1; i < NF; i += 2) if ($i ~ /^[0-9]+$/) { if (s == "o") last = $i; else if (first == "") first = $i }}
       END {print last, first}' "$out")
  [ "$split" = "5 6" ] || fail "restrict=$restrict: last occupied and first virtual orbital '$split', not '5 6'"
  # The block's energies are the printed alpha orbital energies.
  awk '/One-Electron Energies \(alpha\)/{p=1; next} p && /^ *$/{exit}
       p {for (i = 1; i < NF; i += 2) if ($i ~ /^[0-9]+$/) print $(i + 1)}' "$out" > "$work/e_printed"
  sed -n 's/^Ene=//p' "$work/m$restrict" | paste - "$work/e_printed" |
    awk 'NF != 2 {bad = 1} {d = $1 - $2; if (d * d > 1e-12) bad = 1} END {exit (NR == 7 && !bad) ? 0 : 1}' ||
    fail "restrict=$restrict: Molden energies differ from the printed ones"
done
cmp -s "$work/pop1" "$work/pop0" ||
  fail "the populations depend on restrict: $(tr '\n' ';' < "$work/pop1") vs $(tr '\n' ';' < "$work/pop0")"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

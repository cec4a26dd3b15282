#!/usr/bin/env bash
# The in-memory spin-orbital CI (direct=-1) on UHF orbitals reports states of
# the reference's multiplicity only, and says so: at its full level (STO-3G,
# all electrons correlated) the four states of state=3 are psi4's four lowest
# full-CI states of that multiplicity (tools/ref_ci_spin_psi4_ref.py), each
# with <S^2> = S(S+1). Among the lowest roots of the reference's Ms lie
# states of higher multiplicity: the hydroxyl radical's quartet is reached by
# the iteration on UHF orbitals, followed and named as left out with its
# <S^2>; the triplets of water (restricted orbitals) are left out of the
# start roots, where on restricted orbitals <S^2> = 2 exactly, and never
# reached. The doublet's 2-Pi pair also shows that no copy of a state with
# Ms = -1/2 is reported. The open-shell CI over alpha and beta strings
# (UCI(3), also the full CI of the hydroxyl radical) applies the same
# filter: its quartet is left out and the fourth doublet reported in its
# place (the same psi4 states; its space holds only the reference's Ms).
# CISD, whose roots span every Ms, reports the lowest of the reference's spin.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Lines "got expected tolerance what": a message for each difference beyond
# the tolerance, status 1 if there is one.
compare() {
  awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > $3) { print "FAIL: " $4 ": " $1 " against " $2; bad = 1 } }
       END { exit bad }'
}

# name, multiplicity, S(S+1), theory, atoms (bohr), the four states, the
# states of higher multiplicity left out at the full level and their
# S'(S'+1), the number of start roots left out.
cases=(
  "hydroxyl|2|0.75|CI(3)|8 0 0 0;1 0.2 0.1 1.83|-74.3880873359 -74.3880873359 -74.1643493387 -73.9313611654|-73.9999952011|3.75|1"
  "hydroxyl_uci|2|0.75|UCI(3)|8 0 0 0;1 0.2 0.1 1.83|-74.3880873359 -74.3880873359 -74.1643493387 -73.9313611654|-73.9999952011|3.75|1"
  "water|1|0|CI(4)|8 0 0 0.12;1 0 1.43 -0.98;1 0 -1.43 -0.98|-75.0115461038 -74.5511999323 -74.4662119586 -74.4124038018|||4"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name mult s2 theory atoms states higher higher_s2 nstart <<< "$c"
  {
    echo " \$control task=energy theory=$theory basis=basis.lib state=3 \$end"
    echo " \$scf restrict=0 core=0 convergence=1e-10 \$end"
    echo " \$integral direct=-1 \$end"
    echo " \$molecule units=bohr mult=$mult cartesian"
    echo "  set=sto-3g"
    tr ';' '\n' <<< "$atoms"
    echo " \$end"
  } > "$work/$name.inp"
  basis="$src/data" "$vendrel" "$work/$name.inp" > "$work/$name.out" 2>&1 || fail "$name: exit status $?"
  if [ "${theory#U}" = "$theory" ]; then
    grep -q "spin: determinants of the reference's Ms only" "$work/$name.out" || fail "$name: no line on the Ms"
  fi
  grep -q "spin: <S^2> of every state" "$work/$name.out" || fail "$name: no line on the multiplicity"
  # Start roots left out: a line each before the first level's header.
  sed -n '/excitation level =/q; s/^  left out: E = *[-0-9.]*, <S^2> = *\([-0-9.]*\) .*/\1/p' "$work/$name.out" > "$work/l0"
  [ "$(wc -l < "$work/l0")" -eq "$nstart" ] || fail "$name: $(wc -l < "$work/l0") start roots left out"
  if [ "$mult" -eq 1 ]; then
    awk -v n="$name" '{ print $1, 2, 1e-10, n " <S^2> of a start triplet" }' "$work/l0" | compare || fails=$((fails + 1))
  fi
  # The closing lines of the full level, after its last header.
  awk '/excitation level =/ { n = NR } { line[NR] = $0 } END { for (i = n; i <= NR; ++i) print line[i] }' \
    "$work/$name.out" > "$work/$name.last"
  sed -n 's/^   E = *\([-0-9.]*\), dE.*/\1/p' "$work/$name.last" > "$work/e"
  sed -n 's/^   <S^2> = *\([-0-9.]*\)$/\1/p' "$work/$name.last" > "$work/s"
  sed -n 's/^   left out: E = *\([-0-9.]*\), <S^2> = *\([-0-9.]*\) .*/\1 \2/p' "$work/$name.last" > "$work/l"
  [ "$(wc -l < "$work/e")" -eq 4 ] || fail "$name: $(wc -l < "$work/e") states"
  [ "$(wc -l < "$work/s")" -eq 4 ] || fail "$name: $(wc -l < "$work/s") <S^2> values"
  [ "$(wc -l < "$work/l")" -eq "$(wc -w <<< "$higher")" ] || fail "$name: $(wc -l < "$work/l") states left out"
  paste "$work/e" <(tr ' ' '\n' <<< "$states") | awk -v n="$name" '{ print $1, $2, 1e-8, n " state" }' | compare || fails=$((fails + 1))
  awk -v s="$s2" -v n="$name" '{ print $1, s, 1e-6, n " <S^2>" }' "$work/s" | compare || fails=$((fails + 1))
  if [ -n "$higher" ]; then
    paste "$work/l" <(tr ' ' '\n' <<< "$higher") <(tr ' ' '\n' <<< "$higher_s2") |
      awk -v n="$name" '{ print $1, $3, 1e-8, n " left out"; print $2, $4, 1e-6, n " <S^2> left out" }' |
      compare || fails=$((fails + 1))
  fi
done
# CISD follows the reference and the lowest CIS roots over all spin
# orbitals, so its roots also hold determinants of other Ms: from the
# triplet of H2 (two alpha electrons) the spin-flip singles reach the
# singlet, which lies below. The run reports the lowest root of the
# reference's Ms and multiplicity and names the lower ones as left out.
# With two electrons CISD is the full CI (psi4, tools/ref_ci_spin_psi4_ref.py).
# name, multiplicity, reported energy, the energies left out before it.
cisd_cases=(
  "h2_triplet|3|-0.9441668746|-1.0847623144"
  "h2_singlet|1|-1.0847623144|"
)
for c in "${cisd_cases[@]}"; do
  IFS='|' read -r name mult reported below <<< "$c"
  cat > "$work/$name.inp" <<INP
 \$control task=energy theory=CISD basis=basis.lib \$end
 \$scf restrict=0 core=0 convergence=1e-10 \$end
 \$integral direct=-1 \$end
 \$molecule units=bohr mult=$mult cartesian
  set=cc-pvdz
  1 0 0 0
  1 0.3 0.2 2.5
 \$end
INP
  basis="$src/data" "$vendrel" "$work/$name.inp" > "$work/$name.out" 2>&1 || fail "$name: exit status $?"
  e=$(sed -n 's/^eng> E=//p' "$work/$name.out")
  [ -n "$e" ] || fail "$name: no energy"
  echo "$e $reported 1e-8 $name CISD energy" | compare || fails=$((fails + 1))
  sed -n 's/^   left out: E = *\([-0-9.]*\) (determinants of another Ms)$/\1/p' "$work/$name.out" > "$work/l"
  [ "$(wc -l < "$work/l")" -eq "$(wc -w <<< "$below")" ] || fail "$name: $(wc -l < "$work/l") roots left out"
  if [ -n "$below" ]; then
    paste "$work/l" <(tr ' ' '\n' <<< "$below") | awk -v n="$name" '{ print $1, $2, 1e-8, n " left out" }' |
      compare || fails=$((fails + 1))
  fi
done
# The quintet of beryllium (cc-pVDZ): all 16 roots are states of lower spin
# (of the reference's Ms or another), so no CISD energy is reported and the
# run ends with status 1, pointing to CI(2).
cat > "$work/be.inp" <<'INP'
 $control task=energy theory=CISD basis=basis.lib $end
 $scf restrict=0 core=0 convergence=1e-10 $end
 $integral direct=-1 $end
 $molecule units=bohr mult=5 cartesian
  set=cc-pvdz
  4 0 0 0
 $end
INP
basis="$src/data" "$vendrel" "$work/be.inp" > "$work/be.out" 2>&1 && fail "be quintet CISD: accepted"
grep -q "CISD: none of the 16 roots is of the reference's Ms and multiplicity 5; theory CI(2)" "$work/be.out" ||
  fail "be quintet CISD: no message"
grep -q '^eng> E=' "$work/be.out" && fail "be quintet CISD: an energy printed"
[ "$fails" -eq 0 ] && echo "ref_ci_spin: ok"
exit "$fails"

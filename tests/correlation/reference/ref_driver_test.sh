#!/usr/bin/env bash
# The in-memory reference path (direct=-1) on water in STO-3G at the
# geometry of tools/dci_psi4_ref.py: SCF, CISD, CCD and CI(4) (full CI)
# energies on the eng> line against psi4 (tools/ref_ci_psi4_ref.py,
# tools/dci_psi4_ref.py), and the inputs it refuses.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# run THEORY TASK RESTRICT [LIBRARY SET STATE]: writes $work/out, returns
# the exit status (default: STO-3G from basis.lib, state 0).
run() {
  cat > "$work/w.inp" <<INP
 \$control task=$2 theory=$1 basis=${4:-basis.lib} state=${6:-0},1 \$end
 \$integral direct=-1 \$end
 \$scf core=0 restrict=$3 \$end
 \$molecule
  units=bohr
  cartesian
  set=${5:-sto-3g}
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0
 \$end
INP
  basis="$src/data" "$vendrel" "$work/w.inp" > "$work/out" 2>&1
}

# energy THEORY REFERENCE [TOLERANCE RESTRICT LIBRARY SET]: the eng> energy
# within the tolerance (default 1e-8) of the reference.
energy() {
  run "$1" energy "${4:-0}" "${5:-basis.lib}" "${6:-sto-3g}" || { fail "$1: exit status $?"; return; }
  e=$(sed -n 's/^eng> E=//p' "$work/out")
  awk -v e="$e" -v r="$2" -v t="${3:-1e-8}" 'BEGIN { d = e - r; if (d < 0) d = -d; exit !(e != "" && d < t) }' ||
    fail "$1: energy '$e', expected $2"
}
energy hf -74.957756831614475
# The run's closing timer table: every section stopped, no negative time.
grep -E '^ time: .*: +-[0-9]' "$work/out" && fail "hf: a negative time in the timer report"
energy cisd -75.004020505246118
energy ccd -75.004294416026184
energy 'ci(4)' -75.00464206143721
# The open-shell CI to level 2 is CISD (it runs on restricted orbitals too).
energy 'uci(2)' -75.004020505246118 1e-8 1
# Fitted SCF and RI-MP2 in def2-svp with the RI set of basis-ri.lib against
# psi4 (tools/ref_rimp2_psi4_ref.py). The MP2 energy is linear in the
# orbital error of the SCF, which stops at a gradient of 1e-6: 3e-8.
inc="$src/tests/correlation/reference/ref_rimp2_psi4_ref.inc"
scf=$(sed -n 's/.*kRefWaterRiScf = \(.*\);/\1/p' "$inc")
mp2=$(sed -n 's/.*kRefWaterRiMp2 = \(.*\);/\1/p' "$inc")
energy rihf "$scf" 1e-8 1 basis-ri.lib def2-svp
energy rimp2 "$(awk -v a="$scf" -v b="$mp2" 'BEGIN { printf "%.12f", a + b }')" 3e-8 1 basis-ri.lib def2-svp
# The open-shell fitted SCF (the cation, unrestricted) against psi4's DF-UHF
# with the same sets (tools/ref_rimp2_psi4_ref.py).
uhf=$(sed -n 's/.*kRefWaterCationRiUhf = \(.*\);/\1/p' "$inc")
cat > "$work/c.inp" <<'INP'
 $control task=energy theory=rihf basis=basis-ri.lib $end
 $integral direct=-1 $end
 $scf core=0 restrict=0 $end
 $molecule
  units=bohr mult=2 charge=1
  cartesian
  set=def2-svp
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0
 $end
INP
basis="$src/data" "$vendrel" "$work/c.inp" > "$work/out" 2>&1 || fail "rihf cation: exit status $?"
e=$(sed -n 's/^eng> E=//p' "$work/out")
awk -v e="$e" -v r="$uhf" 'BEGIN { d = e - r; if (d < 0) d = -d; exit !(e != "" && d < 1e-8) }' ||
  fail "rihf cation: energy '$e', expected $uhf"

# refuse CASE-NAME THEORY TASK RESTRICT MESSAGE [STATE]
refuse() {
  run "$2" "$3" "$4" basis.lib sto-3g "${6:-0}" && fail "$1: accepted"
  grep -qF -- "$5" "$work/out" || fail "$1: missing message '$5'"
}
refuse "restricted orbitals" cisd energy 1 "needs unrestricted orbitals"
refuse "gradient" hf gradient 0 "computes energies only"
refuse "open-shell RI-MP2" rimp2 energy 0 "needs a closed-shell reference"
refuse "level without digits" 'ci(x)' energy 0 "expected CI( followed by the excitation level"
refuse "level zero" 'ci(0)' energy 0 "must be at least 1"
refuse "open-shell CI without ')'" 'uci(2' energy 0 "expected UCI( followed by the excitation level"
refuse "too many roots" 'ci(2)' energy 0 "roots asked for" 999
# RITEST: exact (pq|pq) as psi4's (tools/ref_ritest_psi4_ref.py, printed to
# 8 decimals), exact - fitted never negative, one line per pair in order.
run ritest ritest 1 || fail "ritest: exit status $?"
grep -E '^ +[0-9]+ +[0-9]+ +-?[0-9]+\.[0-9]+ +-?[0-9]+\.[0-9]+$' "$work/out" > "$work/lines"
paste -d' ' "$work/lines" "$src/tests/correlation/reference/ref_ritest_psi4_ref.txt" |
  awk 'NF != 7 || $1 != $5 || $2 != $6 { bad = 1 }
       { d = $3 - $7; if (d < 0) d = -d; if (d > 1.1e-8 || $4 < -1e-8) bad = 1; n++ }
       END { exit !(n == 28 && !bad) }' || fail "ritest: lines differ from psi4's (pq|pq) or fitted above exact"
# Unrestricted SCF of the hydroxyl radical in def2-svp against psi4
# (tools/mp2_psi4_ref.py).
cat > "$work/u.inp" <<'INP'
 $control task=energy theory=hf basis=basis.lib $end
 $integral direct=-1 $end
 $scf restrict=0 $end
 $molecule
  units=bohr mult=2
  cartesian
  8 0.0 0.0 0.0
  1 0.2 0.1 1.83
 $end
INP
uhf=$(sed -n 's/.*kHydroxylUhfScf = \(.*\);/\1/p' "$src/tests/correlation/transform/mp2_psi4_ref.inc")
basis="$src/data" "$vendrel" "$work/u.inp" > "$work/out" 2>&1 || fail "uhf: exit status $?"
e=$(sed -n 's/^eng> E=//p' "$work/out")
awk -v e="$e" -v r="$uhf" 'BEGIN { d = e - r; if (d < 0) d = -d; exit !(e != "" && d < 1e-8) }' ||
  fail "uhf: energy '$e', expected $uhf"

# RIOPT on LiH (STO-3G and its fitting set): the objective (fitted minus
# exact half sum of the pair integrals, plus the exponent penalty, columns
# E + e) grows from step to step, and the basis is printed, after a line
# saying that the 32 steps ended above the threshold.
cat > "$work/o.inp" <<'INP'
 $control task=riopt theory=rihf basis=basis.lib $end
 $integral direct=-1 $end
 $molecule
  units=bohr
  cartesian
  set=sto-3g
  3 0.0 0.0 0.0
  1 0.0 0.0 3.0
 $end
INP
basis="$src/data" "$vendrel" "$work/o.inp" > "$work/out" 2>&1 || fail "riopt: exit status $?"
sed -n 's/^iter=.*E=\([^ ]*\) dE=.* e=\(.*\)$/\1 \2/p' "$work/out" |
  awk '{ f = $1 + $2; if (NR > 1 && f < prev - 1e-12) bad = 1; prev = f; n++ } END { exit !(n >= 2 && !bad) }' ||
  fail "riopt: the objective does not grow"
grep -q '^bas>' "$work/out" || fail "riopt: no basis printed"
# Its 32 steps do not reach the step threshold (the last is about 0.1):
# the basis is printed, but after a line saying that it is no optimum.
grep -q '^ CONVERGED!' "$work/out" && fail "riopt: LiH converged in 32 steps (the next check needs a run that does not)"
[ "$(grep -c '^ The fitting-basis optimisation did not converge in 32 steps: largest step [0-9.]*e-0[0-9] above the threshold 1.0e-07; the residuals and the basis below are those of its last iteration, not an optimum$' "$work/out")" = 1 ] ||
  fail "riopt: no line saying that the optimisation did not converge"
awk '/did not converge in 32 steps/ {n = NR} /^bas>/ && !b {b = NR} END {exit !(n && b > n)}' "$work/out" ||
  fail "riopt: the basis is printed before the not-converged line"
# With theory DFT and one frozen core orbital (Li 1s) the core enters as
# the single pair (0, 0), holding (cc|cc): the same number as the (0, 0)
# pair of the plain run above, the other pairs with the core left out (0).
# The objective grows here too.
cc=$(awk '/^\(ij\|ij\):/ { getline; print $1; exit }' "$work/out")
sed -e 's/theory=rihf/theory=dft/' -e 's/^ \$integral/ $scf core=1 $end\n $integral/' "$work/o.inp" > "$work/d.inp"
basis="$src/data" "$vendrel" "$work/d.inp" > "$work/out" 2>&1 || fail "riopt core: exit status $?"
awk -v cc="$cc" '/^\(ij\|ij\):/ { getline; a = $1; b = $2; getline; c = $1; exit }
  END { exit !(cc != "" && a == cc && b + 0 == 0 && c + 0 == 0) }' "$work/out" ||
  fail "riopt core: the core pair is not (cc|cc) = $cc alone"
sed -n 's/^iter=.*E=\([^ ]*\) dE=.* e=\(.*\)$/\1 \2/p' "$work/out" |
  awk '{ f = $1 + $2; if (NR > 1 && f < prev - 1e-12) bad = 1; prev = f; n++ } END { exit !(n >= 2 && !bad) }' ||
  fail "riopt core: the objective does not grow"
[ $fails -eq 0 ] && echo "in-memory reference path checks passed"
exit $fails

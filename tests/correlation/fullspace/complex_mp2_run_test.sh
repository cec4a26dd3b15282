#!/usr/bin/env bash
# Complex orbital-optimised MP2 after the two-component SCF (water,
# basis-2c.lib, O 1s spinors frozen): after a converged SCF the stage
# starts converged (one iteration line) at the SCF energy, and its E0 and E2
# equal the SCF energy and the E2 of the two-component MP2 of the same
# input (theory=MP2, from its final energy minus the SCF energy), and a line
# says that the result is the reference energy; after an
# SCF stopped early the stage's own rotations reach the same energies; two
# processes are refused with a message.
# Arguments (from CTest): vendrel binary, mpiexec, source root.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

input() {  # theory convergence
  cat > "$work/w.inp" <<INP
 \$control task=energy theory=$1 four=2 basis=basis-2c.lib \$end
 \$scf core=1 convergence=$2 \$end
 \$molecule
  units=bohr
  cartesian
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0
 \$end
INP
}
run() {  # processes output
  (cd "$work" && if [ "$1" = 1 ]; then basis="$src/data" "$vendrel" w.inp; else
    basis="$src/data" "$mpiexec" -n "$1" "$vendrel" w.inp; fi) > "$2" 2>&1
}
energy() { sed -n 's/^eng> E=//p' "$1"; }
# The energy of the SCF's last iteration line (twelve decimals).
scf_energy() { sed -n 's/^ it= *[0-9]*: E= *\([-0-9.]*\) g=.*/\1/p' "$1" | tail -1; }
value() { sed -n "s/^ $2= *//p" "$1" | tail -1; }
same() {  # a b tolerance what
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && d < t) }' ||
    fail "$4: $1 against $2"
}

# Reference: the two-component MP2 with a tightly converged SCF.
input MP2 1e-10
run 1 "$work/mp2" || fail "MP2: exit status $?"
grep -q " converged!" "$work/mp2" || fail "MP2: the SCF did not converge"
escf=$(scf_energy "$work/mp2")
e2=$(awk -v e="$(energy "$work/mp2")" -v s="$escf" 'BEGIN { printf "%.12f", e - s }')

input SN_BMP2 1e-10
run 1 "$work/sn" || fail "SN_BMP2: exit status $?"
grep -q "^ Nc=2 No=8 Nv=38 N=48$" "$work/sn" || fail "SN_BMP2: no class-size line"
[ "$(grep -c '^iter=' "$work/sn")" = 1 ] || fail "SN_BMP2 after a converged SCF: more than one iteration"
g=$(sed -n 's/^iter= 0: E=.* g=//p' "$work/sn")
awk -v g="$g" 'BEGIN { exit !(g != "" && g + 0 <= 1e-8) }' || fail "SN_BMP2: first gradient $g"
escf_sn=$(scf_energy "$work/sn")
same "$(value "$work/sn" E0)" "$escf_sn" 1e-10 "E0 against the SCF energy"
same "$escf_sn" "$escf" 1e-10 "SCF energy of the SN_ and MP2 runs"
same "$(energy "$work/sn")" "$escf" 2e-11 "the SN_ run's result against its SCF energy"
grep -q '^ The SN_ family stores no correlated energy: "Energy" holds the reference energy$' "$work/sn" ||
  fail "SN_BMP2: no line saying that the result is the reference energy"
same "$(value "$work/sn" E2)" "$e2" 1e-10 "E2 against the two-component MP2"
grep -q "^C:" "$work/sn" || fail "SN_BMP2: no orbital listing"

# An SCF stopped early: the stage's rotations finish the job.
input SN_BMP2 1e-3
run 1 "$work/loose" || fail "SN_BMP2 (loose SCF): exit status $?"
its=$(grep -c '^iter=' "$work/loose")
[ "$its" -gt 3 ] && [ "$its" -lt 80 ] || fail "SN_BMP2 (loose SCF): $its iteration lines"
same "$(value "$work/loose" E0)" "$escf" 1e-9 "E0 after the stage's own rotations"
same "$(value "$work/loose" E2)" "$e2" 1e-8 "E2 after the stage's own rotations"

# Two processes are refused before any work.
input SN_BMP2 1e-10
if [ "$(nproc)" -ge 2 ]; then
  run 2 "$work/np2" && fail "SN_ on two processes was not refused"
  grep -q "runs on one process only" "$work/np2" || fail "no refusal message on two processes"
  grep -q "^iter=" "$work/np2" && fail "the refused run did work"
fi

[ "$fails" -eq 0 ] && echo "complex_mp2_run: all checks passed"
exit "$fails"

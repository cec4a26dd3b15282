#!/usr/bin/env bash
# Two-component runs through the program (water, basis-2c.lib): MP2 with
# stored four-index integrals gives the same energy on 1, 2 and 3 processes;
# the orbital file written by one run starts the next, which converges at
# once to the same energy; the fitted entry (RIMP2) agrees on 1 and 2
# processes and ends with a message when its SCF does not converge; a
# gradient on the fitted entry is refused with a message.
# Arguments (from CTest): vendrel binary, mpiexec, source root.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

input() {  # theory task extra-control scf-extra
  cat > "$work/w.inp" <<INP
 \$control task=$2 theory=$1 four=2 basis=basis-2c.lib $3 \$end
 \$scf core=1 $4 \$end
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
same() {  # a b tolerance what
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && d < t) }' ||
    fail "$4: $1 against $2"
}
cores=$(nproc)

# Its save name is a pipe, which the orbital file does not replace.
mkfifo "$work/pipe"
input MP2 energy "save=$work/pipe" ""
run 1 "$work/p1" || fail "MP2 one process: exit status $?"
[ -p "$work/pipe" ] || fail "the save replaced the pipe"
grep -q "orbital file '$work/pipe' not written: not a plain file" "$work/p1" || fail "no word of the pipe not written"
rm -f "$work/pipe"
e1=$(energy "$work/p1")
grep -q " converged!" "$work/p1" || fail "MP2: the SCF did not converge"
grep -q "^ E2 = " "$work/p1" || fail "MP2: no E2 line"
for np in 2 3; do
  [ "$np" -gt 2 ] && [ "$np" -gt "$cores" ] && break
  run "$np" "$work/p$np" || fail "MP2 $np processes: exit status $?"
  same "$e1" "$(energy "$work/p$np")" 1e-9 "MP2 on $np processes"
done

# Orbital file round trip: HF saves, the next HF reads and starts converged.
# A file of the user's beside the target, named as a temporary file might
# be, is left alone.
echo "notes" > "$work/orb.tmp"
input HF energy "save=$work/orb" ""
run 1 "$work/s1" || fail "HF save: exit status $?"
[ -s "$work/orb" ] || fail "no orbital file written"
[ "$(cat "$work/orb.tmp" 2>/dev/null)" = notes ] || fail "the save replaced or removed the file orb.tmp beside it"
[ "$(ls "$work" | grep -c '^orb')" -eq 2 ] || fail "files left beside the orbital file: $(ls "$work")"
cat > "$work/w.inp" <<INP
 \$control task=energy theory=HF four=2 basis=basis-2c.lib save=$work/orb \$end
 \$scf core=1 \$end
 \$guess read=1 \$end
 \$molecule
  units=bohr
  cartesian
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0
 \$end
INP
run 1 "$work/s2" || fail "HF read: exit status $?"
same "$(energy "$work/s1")" "$(energy "$work/s2")" 1e-10 "HF from the saved orbitals"
its=$(grep -c "^ it=" "$work/s2")
[ "$its" -le 3 ] || fail "HF from the saved orbitals took $its iterations"

# Fitted entry: RIMP2 on one and two processes; a gradient is refused.
input RIMP2 energy "" ""
run 1 "$work/f1" || fail "RIMP2 one process: exit status $?"
grep -q "^ E2 = " "$work/f1" || fail "RIMP2: no E2 line"
run 2 "$work/f2" || fail "RIMP2 two processes: exit status $?"
same "$(energy "$work/f1")" "$(energy "$work/f2")" 1e-9 "RIMP2 on two processes"
# An SCF stopped by its iteration limit gives no energy on the fitted entry
# either: the run ends with the reason and a non-zero status.
input RIMP2 energy "" "iterations=3"
run 1 "$work/u" && fail "the unconverged fitted SCF ended with status 0"
grep -q "The SCF did not converge: orbital gradient" "$work/u" || fail "no message for the unconverged fitted SCF"
grep -q "^ E2 = \|^eng> E=" "$work/u" && fail "the unconverged fitted SCF printed an energy"
input HF gradient "fit=V" ""
run 1 "$work/g" && fail "a gradient on the fitted entry was not refused"
grep -q "with fitted two-component integrals: no derivatives" "$work/g" || fail "no refusal message for the fitted gradient"

# Fitting checks on H2: the stored three-index integrals equal the spinor
# Coulomb matrices of the fitting functions; the four-index check runs and
# reports the fitting error. Both end the run with status 0.
for t in TEST_VMNN TEST_VNNNN; do
  cat > "$work/w.inp" <<INP
 \$control task=energy theory=$t four=2 basis=basis-2c.lib \$end
 \$molecule
  units=bohr
  cartesian
  1 0.0 0.0 0.0
  1 0.0 0.3 1.4
 \$end
INP
  run 1 "$work/$t" || fail "$t: exit status $?"
  max=$(sed -n 's/^max= *//p' "$work/$t")
  [ -n "$max" ] || fail "$t: no max= line"
done
awk -v m="$(sed -n 's/^max= *//p' "$work/TEST_VMNN")" 'BEGIN { exit !(m + 0 < 1e-10) }' ||
  fail "TEST_VMNN: the stored three-index integrals differ from the Coulomb matrices"
[ "$(grep -c '^Rmnn:' "$work/TEST_VMNN")" = 2 ] || fail "TEST_VMNN: the heading Rmnn: should appear twice"

[ "$fails" -eq 0 ] && echo "zhf_run: all checks passed"
exit "$fails"

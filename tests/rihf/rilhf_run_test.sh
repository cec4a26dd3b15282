#!/usr/bin/env bash
# The local-exchange Hartree-Fock example runs and gives the energy of the
# fitted Hartree-Fock example (same molecule, basis and fitting set; the
# screened local exchange stays within 1e-7 hartree); gradients the local
# theories do not serve are refused before any work, with the reason.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work"
export basis="$src/data"
timeout 120 "$vendrel" "$src/examples/water_rilhf.inp" > lhf.out 2>&1 || fail "water_rilhf.inp: exit $?"
timeout 120 "$vendrel" "$src/examples/water_rihf.inp" > hf.out 2>&1 || fail "water_rihf.inp: exit $?"
e1=$(sed -n 's/^eng> E=\(.*\)$/\1/p' lhf.out)
e2=$(sed -n 's/^eng> E=\(.*\)$/\1/p' hf.out)
grep -q "^ converged!" lhf.out || fail "water_rilhf.inp did not converge"
python3 -c "import sys; sys.exit(0 if abs(float('$e1') - float('$e2')) < 1e-7 else 1)" 2>/dev/null ||
  fail "local-exchange energy '$e1', fitted Hartree-Fock energy '$e2'"
refused() {  # theory, multiplicity, expected message, extra input line
  sed "s/task=energy theory=rilhf/task=gradient theory=$1/; s/^ \$molecule$/ \$molecule mult=$2/" \
    "$src/examples/water_rilhf.inp" > r.inp
  [ "$2" = 2 ] && sed -i 's/^  8  0.0/  7  0.0/' r.inp
  [ -n "${4:-}" ] && echo "$4" >> r.inp
  timeout 60 "$vendrel" r.inp > r.out 2>&1
  local rc=$?
  [ $rc -eq 1 ] || fail "$1 gradient (mult $2): exit $rc"
  grep -qF "$3" r.out || fail "$1 gradient (mult $2): no '$3' in $(tail -3 r.out)"
  grep -q "ri-HF:" r.out && fail "$1 gradient (mult $2): the SCF ran before the refusal"
}
refused rilmp2 1 "RILMP2 has no gradient: ask for an energy"
refused rilmp2_no 1 "RILMP2_NO has no gradient: ask for an energy"
refused rilhf 2 "RILHF: the gradient is served for closed shells and unrestricted open shells only" \
  ' $scf restrict=1 $end'
[ $fails -eq 0 ] && echo "local-exchange run checks passed"
exit $fails

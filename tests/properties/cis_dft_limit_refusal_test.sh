#!/usr/bin/env bash
# The CIS-DFT iteration runs at most the scf group's iterations: two states
# of water in STO-3G need more than the 9 that let the SCF converge, and
# the refusal says what to raise; on 1 and 2 processes, no results printed.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export basis=$src/data
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cat > limit.inp <<'END'
 $control task=energy theory=dfcis basis=basis.lib state=1,2 fit=V $end
 $dft functional=pbe $end
 $scf iterations=9 $end
 $molecule units=bohr cartesian
  set=sto-3g
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.1 -1.43 -1.0
 $end
END
line="The CIS-DFT iteration did not converge: largest gradient"
hint="above the threshold 1.000e-06; no excitation energies (raise \$scf iterations)"
for np in 1 2; do
  if [ $np -eq 1 ]; then timeout 120 "$vendrel" limit.inp > out$np 2>&1
  else env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n 2 "$vendrel" limit.inp > out$np 2>&1; fi
  rc=$?
  [ $rc -eq 1 ] || fail "$np processes: exit status $rc, expected 1"
  grep -F -- "$line" out$np | grep -qF -- "$hint" || fail "$np processes: no line '$line ... $hint' in: $(tail -3 out$np)"
  ! grep -q '^eng>' out$np || fail "$np processes: results were printed"
done
[ "$fails" -eq 0 ] && echo "CIS-DFT limit refusal: ok"
exit "$fails"

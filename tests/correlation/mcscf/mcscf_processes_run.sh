#!/usr/bin/env bash
# The MCSCF with a CI restricted to single (excitation=1) and to single and
# double (excitation=2) excitations among four active orbitals of water
# (STO-3G, the shipped library; the oxygen 1s and two further orbitals
# doubly occupied) from its Hartree-Fock orbitals, on one, two, three and
# four processes: every run converges within the default iteration limit
# with status 0, and the energy and the natural occupation numbers agree
# with the one-process run (1e-9 hartree; 1e-6, what a gradient threshold
# of 1e-8 leaves along the softest rotation). The symmetric Hartree-Fock
# orbitals lie on a saddle point of the restricted CI's energy, from which
# the rounding of sums over the processes used to decide the way down.
# Run by the mcscf_processes_*_test.sh scripts, each for one excitation
# level and some of the process counts (with the one-process run to compare
# against), so that each stays short.
# Arguments: vendrel binary, mpiexec, source directory, excitation level,
# process counts (besides 1).
set -u
vendrel=$1 mpiexec=$2 src=$3 level=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 240 "$mpiexec" "$@"; }

cd "$work"
# The final energy, then the occupation numbers of the natural orbitals.
numbers() {
  sed -n 's/^eng> E=//p' "$1"
  awk '/^o:$/ { n = 4; next } n > 0 { print $1; n-- }' "$1"
}
for level in $level; do
  cat > level$level.inp <<INPUT
 \$control task=energy theory=mcscf basis=basis.lib \$end
 \$scf convergence=1e-9 \$end
 \$mcscf core=1 occupied=2 virtual=2 excitation=$level convergence=1e-8 \$end
 \$integral cutij=1e-13 \$end
 \$molecule units=bohr cartesian
  set=sto-3g
  8 0.0 0.0 0.0
  1 0.0 1.43 -1.1
  1 0.0 -1.43 -1.1
 \$end
INPUT
  for np in 1 "$@"; do
    out=level$level.np$np.out
    basis="$src/data" mpirun -n $np "$vendrel" level$level.inp > $out 2>&1 || fail "level $level on $np processes: exit $?"
    grep -qF "not converged" $out && fail "level $level on $np processes: a non-convergence line"
    numbers $out > level$level.np$np.num
    [ "$(wc -l < level$level.np$np.num)" -eq 5 ] || { fail "level $level on $np processes: no energy or occupations"; continue; }
    [ $np -eq 1 ] && continue
    paste level$level.np1.num level$level.np$np.num |
      awk -v job="level $level, $np processes" '{ d = $1 - $2; if (d < 0) d = -d; tol = NR == 1 ? 1e-9 : 1e-6;
            if (d > tol) { print "FAIL: " job ": " $1 " and " $2; bad = 1 } } END { exit bad }' || fails=$((fails + 1))
  done
done
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

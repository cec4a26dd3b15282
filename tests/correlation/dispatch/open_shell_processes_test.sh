#!/usr/bin/env bash
# The open-shell CCSD(T) (theory CCSD4T, ladder over basis functions) from
# an input file on one and on three processes: the energy with all
# electrons correlated and the gradient of the shipped example
# examples/hydroxyl_ccsd_t_gradient.inp (oxygen 1s frozen; hydroxyl radical,
# UHF, def2-svp) agree to 1e-10 hartree (bohr^-1), with status 0.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

cd "$work"
# The numbers of the machine-readable block: the energy, then the gradient.
numbers() { sed -n '/^eng>\$Energy/,/^eng>\$end/p' "$1" | grep -v '^eng> D=' | tr -s ' ' '\n' |
            sed -e 's/^eng>//' -e 's/^[EG]=//' | grep -E '^-?[0-9]'; }
# CCSD(T) energies with all electrons correlated, then the shipped example:
# the CCSD(T) gradient with the oxygen 1s frozen.
cat > energy.inp <<INPUT
 \$control task=energy theory=ccsd4t basis=basis.lib \$end
 \$scf restrict=0 core=0 convergence=1e-9 \$end
 \$integral cutij=1e-13 \$end
 \$molecule units=bohr mult=2 cartesian
  8 0.0 0.0 0.0
  1 0.3 0.2 1.9
 \$end
INPUT
for job in "energy.inp 1" "$src/examples/hydroxyl_ccsd_t_gradient.inp 7"; do
  set -- $job
  basis="$src/data" "$vendrel" "$1" > one.out 2>&1 || fail "$1 on one process: exit $?"
  basis="$src/data" mpirun -n 3 "$vendrel" "$1" > three.out 2>&1 || fail "$1 on three processes: exit $?"
  numbers one.out > one.num
  numbers three.out > three.num
  [ "$(wc -l < one.num)" -eq "$2" ] || fail "$1: $(wc -l < one.num) numbers in the block, $2 expected"
  paste one.num three.num | awk -v job="$1" '{ d = $1 - $2; if (d < 0) d = -d; if (d > 1e-10) { print "FAIL: " job ": " $1 " and " $2; bad = 1 } } END { exit bad }' ||
    fails=$((fails + 1))
  grep -qF "not converged" one.out && fail "$1: a non-convergence line"
done
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

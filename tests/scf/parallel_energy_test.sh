#!/usr/bin/env bash
# The shipped PBE example of water runs to a converged energy on one and on
# three processes, and the two energies agree to 1e-10 hartree (the
# punched energy carries 13 significant digits).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
energy() { sed -n 's/^eng> E=\(.*\)$/\1/p' "$1"; }

cd "$work"
basis="$src/data" "$vendrel" "$src/examples/water_pbe.inp" > one.out 2>&1 || fail "one process: exit $?"
basis="$src/data" mpirun -n 3 "$vendrel" "$src/examples/water_pbe.inp" > three.out 2>&1 || fail "three processes: exit $?"
for f in one.out three.out; do
  grep -qF " converged!" "$f" || fail "$f: no convergence"
done
e1=$(energy one.out) e3=$(energy three.out)
[ -n "$e1" ] && [ -n "$e3" ] || fail "no punched energy ('$e1', '$e3')"
if [ $fails -eq 0 ]; then
  # Water with def2-SVP near -76.27 hartree; both runs agree to 1e-10.
  python3 -c "import sys; a, b = float('$e1'), float('$e3'); sys.exit(0 if abs(a - b) <= 1e-10 and abs(a + 76.2719) < 1e-3 else 1)" \
    || fail "energies $e1 (1 process) and $e3 (3 processes)"
fi
[ $fails -eq 0 ] && echo "parallel energy checks passed ($e1)"
exit $fails

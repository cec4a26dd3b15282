#!/usr/bin/env bash
# The shipped PBE and Hartree-Fock examples of water run to a converged
# energy on one and on three processes, and the two energies agree to 1e-10
# hartree (the punched energy carries 13 significant digits).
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
# example, energy within 1e-3 hartree (water, def2-SVP)
for case in "water_pbe -76.2719" "water_hf -75.9610"; do
  set -- $case
  name=$1 expect=$2
  basis="$src/data" "$vendrel" "$src/examples/$name.inp" > "$name.1.out" 2>&1 || fail "$name, one process: exit $?"
  basis="$src/data" mpirun -n 3 "$vendrel" "$src/examples/$name.inp" > "$name.3.out" 2>&1 ||
    fail "$name, three processes: exit $?"
  for f in "$name.1.out" "$name.3.out"; do
    grep -qF " converged!" "$f" || fail "$f: no convergence"
  done
  e1=$(energy "$name.1.out") e3=$(energy "$name.3.out")
  if [ -z "$e1" ] || [ -z "$e3" ]; then
    fail "$name: no punched energy ('$e1', '$e3')"
    continue
  fi
  python3 -c "import sys; a, b = float('$e1'), float('$e3'); sys.exit(0 if abs(a - b) <= 1e-10 and abs(a - $expect) < 1e-3 else 1)" ||
    fail "$name: energies $e1 (1 process) and $e3 (3 processes)"
  echo "$name: $e1"
done
[ $fails -eq 0 ] && echo "parallel energy checks passed"
exit $fails

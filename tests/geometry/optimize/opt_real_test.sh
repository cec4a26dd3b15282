#!/usr/bin/env bash
# OPTIMIZE of five small molecules at RHF/STO-3G from distorted starts
# (tools/psi4_hf_sto3g_opt.py holds the structures): each converges within
# 40 steps to psi4's optimised energy (fixtures/hf_sto3g_opt.txt, made by
# that script with optking; both stop at gradients of order 1e-4, so the
# energies agree to 2e-6 hartree).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"
export basis="$src/data"
names=$("$py" - "$src" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + "/tools")
from psi4_hf_sto3g_opt import MOLECULES
for name, atoms in MOLECULES.items():
    with open(name + ".inp", "w") as f:
        f.write(" $control task=optimize theory=hf basis=basis.lib $end\n $scf convergence=1e-10 $end\n")
        f.write(" $optimize steps=40 $end\n $molecule units=bohr\n  cartesian\n  set=sto-3g\n")
        for z, x, y, zz in atoms:
            f.write("  %d %.10f %.10f %.10f\n" % (z, x, y, zz))
        f.write(" $end\n")
    print(name)
PY
)
pids=""
for name in $names; do
  (timeout 120 "$vendrel" "$name.inp" > "$name.out" 2>&1) &
  pids="$pids $!"
done
for p in $pids; do wait "$p" || fail "a run ended with an error"; done
for name in $names; do
  grep -q " OPTIMIZATION CONVERGED in" "$name.out" || { fail "$name: not converged"; continue; }
  e=$(awk '/^MOL> Energy =/ {print $4}' "$name.out")
  ref=$(awk -v n="$name" '$1 == n {print $3}' "$src/tests/geometry/optimize/fixtures/hf_sto3g_opt.txt")
  awk -v e="$e" -v r="${ref:-0}" 'BEGIN { d = e - r; exit !(d < 2e-6 && d > -2e-6) }' ||
    fail "$name: energy $e, psi4 ${ref:-none}"
done
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

#!/usr/bin/env bash
# The example examples/water_hf_optimize.inp: an RHF/def2-SVP optimisation
# of water converges to psi4's optimised energy -75.9613384938 hartree
# (tools/psi4_water_hf_opt.py; printed with 8 decimals), on one and on two
# processes. So does formic acid from a z-matrix on two processes, whose
# per-process share of the stored integrals changes from step to step
# (psi4 -188.6211719205, same script): each process must free its own
# integral file after each point.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"
check() {
  ref=${2:-75.9613384938}
  grep -q " OPTIMIZATION CONVERGED in" "$1" || fail "$1: not converged"
  e=$(awk '/^MOL> Energy =/ {print $4}' "$1")
  awk -v e="${e:-0}" -v r="$ref" 'BEGIN { d = e + r; exit !(d < 2e-8 && d > -2e-8) }' ||
    fail "$1: energy ${e:-none}, psi4 -$ref"
}
timeout 120 "$vendrel" "$src/examples/water_hf_optimize.inp" > np1.out 2>&1 || fail "np1: exit $?: $(tail -3 np1.out)"
check np1.out
env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n 2 "$vendrel" \
  "$src/examples/water_hf_optimize.inp" > np2.out 2>&1 || fail "np2: exit $?: $(tail -3 np2.out)"
check np2.out
cat > formic.inp <<'EOF'
 $control task=optimize theory=hf basis=basis.lib $end
 $scf convergence=1e-10 $end
 $optimize tolerance=1e-5 $end
 $molecule
  z-matrix
  6
  8 1 1.20
  8 1 1.34 2 125.0
  1 1 1.09 2 124.0 3 180.0
  1 3 0.97 1 106.0 2 0.0
 $end
EOF
env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n 2 "$vendrel" formic.inp > formic2.out 2>&1 ||
  fail "formic np2: exit $?: $(tail -3 formic2.out)"
check formic2.out 188.6211719205
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

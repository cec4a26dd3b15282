#!/usr/bin/env bash
# A required iterative step that reaches the iteration limit of the input
# above its threshold ends the run with status 1 and one line naming the
# step, the iteration count and the residual; no result of the step is
# printed (no closing energy line of the method, no results block, no eng>
# block). One case per kind of solver whose limit the input sets: the
# closed-shell and the open-shell amplitude iterations and the ionised-state
# CISDI iteration ($ci iterations), the CCSDI iteration (whose limit is
# fixed: the line must not send the user to $ci iterations), the
# MCSCF and the CAS-SCF orbital iterations ($mcscf iterations), the fitted
# Hartree-Fock reference with DIIS, named by its DIIS error ($scf
# iterations), the local first-order doubles of LMP2_N5 (whose limit is
# the scf group's, and the line must say so), the density-fitted CCSD
# (whose limit is fixed: the line must not send the user to $ci
# iterations); water and the hydroxyl radical in STO-3G (the last two:
# water in 6-31G* and stretched water in def2-SVP), on 1 and 2 processes.
# (The MCSCF prints its iteration count and gradient on the line before
# the dispatcher's.)
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

water="8 0.0 0.0 0.0;1 0.0 1.43 -1.1;1 0.1 -1.43 -1.0"
hydroxyl="8 0.0 0.0 0.0;1 0.2 0.1 1.83"
stretched="8 0.0 0.0 0.0;1 0.0 3.78 -3.02;1 0.0 -3.78 -3.02"
# HCN, slightly bent: its two highest occupied orbitals, the pi pair of
# the linear molecule, lie close, and CCSDI's iteration from the highest
# one creeps.
hcn="1 0.0 0.0 -2.0;6 0.1 0.0 0.0;7 -0.05 0.1 2.19"
# name | theory | multiplicity | atoms | extra groups | the line (an ERE) |
# the method's own result line (a fixed string) | basis set (default STO-3G)
cases=(
  "ccsd_closed|CCSD|1|$water|\$ci iterations=2 \$end|^ CCSD did not converge in 2 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold 1\.000e-06; no energy|E(CCSD) ="
  "cisd_closed|CISD|1|$water|\$ci iterations=1 \$end|^ CISD did not converge in 1 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold|E(CISD) ="
  "cisdi_closed|CISDI|1|$water|\$integral direct=0 \$end \$ci iterations=2 \$end|^ CISDI did not converge in 1 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold|Total Energy ="
  "ccsdi_closed|CCSDI|1|$hcn|\$scf convergence=1e-10 \$end \$ci iterations=400 \$end|^ CCSDI did not converge in 128 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold 1\.000e-10; no energy \(the CCSDI iteration has a fixed limit that the ci group's iterations do not change|Total Energy ="
  "ccsd_open|CCSD|2|$hydroxyl|\$scf restrict=0 \$end \$ci iterations=2 \$end|^ CCSD did not converge in 2 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold|E(CCSD) ="
  "casscf|CASSCF|1|$water|\$mcscf iterations=2 \$end|^ The CAS-SCF did not converge in 2 iterations: orbital gradient [0-9.]+e[-+][0-9]+ above the threshold 1\.000e-06; no results on its orbitals|Total   Energy ="
  "mcscf|MCSCF|1|$water|\$mcscf iterations=2 \$end|^ The MCSCF did not converge: no results on its orbitals|Total   Energy ="
  "rihf_diis|RIHF|1|$water|\$scf procedure=diis iterations=2 \$end|^ The Hartree-Fock reference did not converge: DIIS error [0-9.]+e[-+][0-9]+ above the threshold 1\.000e-06; no results on its orbitals|Total   Energy ="
  # The density-fitted solvers stop at a fixed 64 iterations: water with
  # both bonds stretched to 2.6 angstrom, whose CCSD iteration runs away.
  "riccsd_fixed|RICCSD|1|$stretched|\$ci iterations=200 \$end|^ CCSD did not converge in 64 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold 1\.000e-06; no energy \(the density-fitted solvers stop at a fixed limit of 64 iterations, which the ci group's iterations do not change\)$|E(CCSD) =|def2-svp"
  # The local first-order doubles run to the scf group's limit: in 6-31G*
  # the SCF converges in 9 iterations, the doubles need 12 passes.
  "lmp2_local|LMP2_N5|1|$water|\$scf iterations=10 \$end \$ci iterations=50 \$end|^ first-order doubles did not converge in 10 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold 1\.000e-06; no energy \(raise iterations in the scf group|occupation numbers:|6-31g*"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name theory mult atoms groups line own set <<< "$c"
  {
    echo " \$control task=energy theory=$theory basis=basis.lib \$end"
    echo " $groups"
    echo " \$molecule units=bohr mult=$mult cartesian"
    echo "  set=${set:-sto-3g}"
    tr ';' '\n' <<< "$atoms"
    echo " \$end"
  } > "$work/$name.inp"
  for np in 1 2; do
    out="$work/$name.$np.out"
    if [ "$np" -eq 1 ]; then
      basis="$src/data" "$vendrel" "$work/$name.inp" > "$out" 2>&1
    else
      basis="$src/data" "$mpiexec" -n 2 "$vendrel" "$work/$name.inp" > "$out" 2>&1
    fi
    status=$?
    [ "$status" -eq 1 ] || fail "$name ($np processes): exit status $status, expected 1"
    [ "$(grep -cE "$line" "$out")" -eq 1 ] || fail "$name ($np processes): no line matching '$line'"
    grep -qF -- "$own" "$out" && fail "$name ($np processes): '$own' printed"
    grep -qE '^eng>|^  E  = ' "$out" && fail "$name ($np processes): a results block printed"
  done
done
[ "$fails" -eq 0 ] && echo "unconverged runs: ok"
exit "$fails"

#!/usr/bin/env bash
# The MCSCF's last pass, in the natural orbitals, must keep the converged
# state. N2 stretched to 1.5 times its bond length (6-31g*, CAS(6,6) with the
# complete excitation level) converges to -108.85237365 (the CAS-SCF energy of
# this space), and then the last CI, from fresh start vectors, settles on a
# state 0.12 hartree above it, which was printed as the result with status 0.
# The natural orbitals leave the energy unchanged, so such a rise is another
# state: the run ends with status 1 and a line naming the rise, and prints no
# energy; on 1 and 2 processes (where the last CI's sums run in another
# order, on 2 processes or with the plain C++ kernels of a processor without
# AVX-512 and AVX2, it ends at its step limit instead, residual 3.7e-9, and
# is refused as such). Water's
# CAS(2,2) MCSCF keeps its state and its result.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export basis=$src/data
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# name | mcscf group | atoms (;-separated) | expected status
cases=(
  "n2|occupied=3 virtual=3|7 0 0 0;7 0 0 3.11145|1"
  "water||8 0 0 0.2216655;1 0 1.4309033 -0.8866624;1 0 -1.4309033 -0.8866624|0"
)
line='^ MCSCF: the last CI, in the natural orbitals, found a state 0\.123[0-9]+ hartree above the converged energy -108\.85237'
limit='^ The CI did not converge in 24 iterations'
for c in "${cases[@]}"; do
  IFS='|' read -r name group atoms expect <<< "$c"
  {
    echo " \$control task=energy theory=mcscf basis=basis.lib \$end"
    echo " \$mcscf $group convergence=1e-8 iterations=100 \$end"
    echo " \$molecule units=bohr cartesian"
    echo "  set=6-31g*"
    tr ';' '\n' <<< "$atoms"
    echo " \$end"
  } > $name.inp
  for np in 1 2; do
    out=$name.$np.out
    if [ "$np" -eq 1 ]; then
      timeout 60 "$vendrel" $name.inp > $out 2>&1
    else
      env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 60 "$mpiexec" -n 2 "$vendrel" $name.inp > $out 2>&1
    fi
    status=$?
    [ "$status" -eq "$expect" ] || fail "$name ($np processes): exit status $status, expected $expect"
    if [ "$expect" -eq 1 ]; then
      [ "$(grep -cE "$line" $out)" -eq 1 ] || grep -qE "$limit" $out ||
        fail "$name ($np processes): no line matching '$line'"
      grep -qE '^ Total   Energy|^eng>' $out && fail "$name ($np processes): an energy printed"
    else
      grep -q 'MCSCF: the last CI' $out && fail "$name ($np processes): the state change reported"
      grep -q '^eng> E=' $out || fail "$name ($np processes): no energy"
    fi
  done
done
[ "$fails" -eq 0 ] && echo "MCSCF final state: ok"
exit "$fails"

#!/usr/bin/env bash
# A two-point scan with the hybrid fitted SCF on stored three-centre
# integrals (examples/hf_ridft_scan.inp), on one and on two processes: two
# SCAN> points whose energies equal single-point calculations at the two
# bond lengths (within 1e-5 hartree: the scan's SCF starts from the previous
# orbitals and stops at the default convergence).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
cd "$work"
export basis="$src/data"
for r in 0.90 1.00; do
  sed "s/^ \$control task=scan/ \$control task=energy/; /^ \$optimize/d; s/^  1 0.0 0.0 0.95/  1 0.0 0.0 $r/" \
    "$src/examples/hf_ridft_scan.inp" > "sp$r.inp"
  timeout 120 "$vendrel" "sp$r.inp" > "sp$r.out" 2>&1 || fail "single point $r: exit $?"
done
ref=$(sed -n 's/^eng> E=\(.*\)$/\1/p' sp0.90.out sp1.00.out | tr '\n' ' ')
for np in 1 2; do
  if [ "$np" -eq 1 ]; then
    timeout 120 "$vendrel" "$src/examples/hf_ridft_scan.inp" > "scan$np.out" 2>&1 || fail "scan on $np: exit $?"
  else
    mpirun -n "$np" "$vendrel" "$src/examples/hf_ridft_scan.inp" > "scan$np.out" 2>&1 || fail "scan on $np: exit $?"
  fi
  got=$(sed -n 's/^SCAN> n= *[0-9]*, s=[^,]*, E= *\(.*\)$/\1/p' "scan$np.out" | tr '\n' ' ')
  python3 -c "
import sys
ref = [float(x) for x in '$ref'.split()]
got = [float(x) for x in '$got'.split()]
sys.exit(0 if len(ref) == 2 and len(got) == 2 and all(abs(a - b) < 1e-5 for a, b in zip(ref, got)) else 1)" ||
    fail "scan on $np processes: points '$got', single points '$ref'"
done
[ $fails -eq 0 ] && echo "scan checks passed"
exit $fails

#!/usr/bin/env bash
# Local MP2 (theory RILMP2) of H2 in STO-3G: one occupied orbital, one
# virtual, so a single pair whose first step is exact and leaves x.g at
# zero. The iteration ends as converged (status 0, " conv.!") and the
# energy is that of RI-MP2 in the same basis and fitting set: with a single
# occupied orbital the localisation changes nothing and its domain holds the
# only virtual, so the local and the canonical MP2 are the same (1e-10
# hartree), on one and on two processes.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
cd "$work" || exit 1
export basis="$src/data"

for theory in rilmp2 rimp2; do
  cat > $theory.inp <<INPUT
 \$control task=energy theory=$theory basis=basis.lib \$end
 \$molecule units=bohr cartesian
  set=sto-3g
  1 0.0 0.0 0.0
  1 0.0 0.0 1.4
 \$end
INPUT
done
timeout 120 "$vendrel" rimp2.inp > rimp2.out 2>&1 || fail "RIMP2: exit $?: $(tail -2 rimp2.out)"
ref=$(sed -n 's/^eng> E=//p' rimp2.out)
[ -n "$ref" ] || fail "RIMP2: no energy"
for np in 1 2; do
  out=rilmp2.$np.out
  mpirun -n $np "$vendrel" rilmp2.inp > $out 2>&1 || fail "RILMP2 on $np processes: exit $?: $(tail -2 $out)"
  grep -q '^ conv\.!$' $out || fail "RILMP2 on $np processes: the amplitudes did not converge"
  e=$(sed -n 's/^eng> E=//p' $out)
  [ -n "$e" ] || { fail "RILMP2 on $np processes: no energy"; continue; }
  awk -v a="$e" -v b="$ref" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 1e-10) }' ||
    fail "RILMP2 on $np processes: energy $e, RIMP2 $ref"
done
[ $fails -eq 0 ] && echo "1 passed, 0 failed"
[ $fails -eq 0 ] || echo "0 passed, 1 failed"
exit $fails

#!/usr/bin/env bash
# A file-size limit (ulimit -f) that the store's scratch file reaches ends
# the run with status 1 and the store's message naming the file and the
# way out, on one process and on two; the limit's signal used to kill the
# process at that write, without a word and with the report still unwritten
# in its buffer (status 153). The limit is far above what the MPI start-up
# writes (a few MB of shared-memory files) and below the scratch file of
# this run (water cc-pVTZ, about 30 MB of stored integrals).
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
cat > big.inp <<INPUT
 \$system disk=1 path=$work \$end
 \$control task=energy theory=hf basis=basis.lib \$end
 \$molecule units=bohr
  cartesian set=cc-pvtz
  8  0.0  0.0     0.2217
  1  0.0  1.4309 -0.8867
  1  0.0 -1.4309 -0.8867
 \$end
INPUT
want="has no room for this process's store"
for np in 1 2; do
  (ulimit -f 16384; mpirun -n $np "$vendrel" big.inp "out$np" > "run$np.log" 2>&1)
  rc=$?
  [ $rc -eq 1 ] || fail "np=$np: exit $rc, expected 1"
  grep -q "write file $work/tmp.*File too large" "out$np" || fail "np=$np: no write message: $(tail -3 "out$np")"
  grep -qF "$want" "out$np" || fail "np=$np: no way out named: $(tail -3 "out$np")"
done
[ -z "$(ls "$work" | grep '^tmp')" ] || fail "scratch files left: $(ls "$work")"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

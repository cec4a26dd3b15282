#!/usr/bin/env bash
# Theory NDDO in model variants 2 and 4 through the driver, on the shipped
# demonstration parameter files data/nddo_demo2.dat and data/nddo_demo4.dat:
# the water example converges, prints the variants' header line and the same
# energy and gradient on 1 and 2 processes, and its gradient sums to zero.
# Arguments: vendrel binary, mpiexec, source directory.
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export basis="$src/data"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

for v in 2 4; do
  sed "s/basis=nddo_demo.dat/basis=nddo_demo$v.dat/" "$src/examples/water_nddo.inp" > w$v.inp
  timeout 120 "$vendrel" w$v.inp > w$v.out 2>&1 || fail "variant $v: exit $?: $(tail -3 w$v.out)"
  grep -q "^ model=1,$v,1 " w$v.out || fail "variant $v: parameter file not read"
  # 8 electrons in 6 functions: P = 21 function pairs, R = 231 pairs of pairs.
  grep -q "^ Na=4 Nb=4 Nf=6 NH=21 NR=231$" w$v.out || fail "variant $v: header line"
  grep -q "NDDO energy: -" w$v.out || fail "variant $v: no energy"
  grep -q "no convergence" w$v.out && fail "variant $v: the SCF did not converge"
  mpirun -n 2 "$vendrel" w$v.inp > w$v.2.out 2>&1 || fail "variant $v, 2 processes: exit $?"
  [ "$(grep '^eng>' w$v.out)" = "$(grep '^eng>' w$v.2.out)" ] || fail "variant $v: 1 and 2 processes differ"
  sum=$(sed -n 's/^eng> *G=//p; s/^eng>   *\([-0-9]\)/\1/p' w$v.out | awk '{s += $3} END {printf "%.6f", (s < 0 ? -s : s)}')
  [ "$sum" = "0.000000" ] || fail "variant $v: gradient z components sum to $sum"
done
[ "$(grep 'NDDO energy' w2.out)" != "$(grep 'NDDO energy' w4.out)" ] || fail "variants 2 and 4 give one energy"

[ $fails -eq 0 ] && echo "nddo variants 2 and 4: all checks passed"
exit $fails

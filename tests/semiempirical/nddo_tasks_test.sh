#!/usr/bin/env bash
# Theory NDDO through the driver on the shipped demonstration parameters:
# the water example converges and prints the same energy and gradient on 1
# and 2 processes; its gradient sums to zero; so do the examples of model
# variants 0 to 4; a malformed parameter group and
# an element without parameters end the run with status 1 and a one-line
# cause; so does an SCF that cannot converge within its iterations.
# Arguments: vendrel binary, mpiexec, source directory.
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export basis="$src/data"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

timeout 120 "$vendrel" "$src/examples/water_nddo.inp" > w1.out 2>&1 || fail "water: exit $?: $(tail -3 w1.out)"
grep -q "NDDO energy: -" w1.out || fail "water: no energy"
grep -q "no convergence" w1.out && fail "water: the SCF did not converge"
mpirun -n 2 "$vendrel" "$src/examples/water_nddo.inp" > w2.out 2>&1 || fail "water, 2 processes: exit $?"
[ "$(grep '^eng>' w1.out)" = "$(grep '^eng>' w2.out)" ] || fail "1 and 2 processes differ"
# Net force: the sum of the z components of the three gradient rows.
sum=$(sed -n 's/^eng> *G=//p; s/^eng>   *\([-0-9]\)/\1/p' w1.out | awk '{s += $3} END {printf "%.6f", (s < 0 ? -s : s)}')
[ "$sum" = "0.000000" ] || fail "gradient z components sum to $sum"

# The water examples of the other model variants: each converges and its
# gradient sums to zero; variant 3 prints its dipole response.
for v in 0 1 2 3 4; do
  timeout 120 "$vendrel" "$src/examples/water_nddo_v$v.inp" > v$v.out 2>&1 || fail "variant $v: exit $?: $(tail -3 v$v.out)"
  grep -q "NDDO energy: -" v$v.out || fail "variant $v: no energy"
  grep -q "no convergence" v$v.out && fail "variant $v: the SCF did not converge"
  sum=$(sed -n 's/^eng> *G=//p; s/^eng>   *\([-0-9]\)/\1/p' v$v.out | awk '{s += $3} END {printf "%.6f", (s < 0 ? -s : s)}')
  [ "$sum" = "0.000000" ] || fail "variant $v: gradient z components sum to $sum"
done
grep -q "^a:" v3.out || fail "variant 3: no dipole response"
# Variants 2 and 4 on water: 6 functions, P = 21 function pairs, R = 231
# pairs of pairs; two different models give two different energies.
for v in 2 4; do
  grep -q "^ Na=4 Nb=4 Nf=6 NH=21 NR=231$" v$v.out || fail "variant $v: header line"
done
[ "$(grep 'NDDO energy' v2.out)" != "$(grep 'NDDO energy' v4.out)" ] || fail "variants 2 and 4 give one energy"

cat > bad.inp <<'IN'
 $control task=energy theory=nddo $end
 $nddo model=1,5,1 ng=1 na=3,5,3 $end
 $molecule
  cartesian
  1 0 0 0
  1 0 0 0.74
 $end
IN
timeout 60 "$vendrel" bad.inp > bad.out 2>&1
rc=$?
[ $rc -eq 1 ] || fail "bad parameter group: exit $rc"
grep -q "nddo data: keyword 'na': expansion lengths must be 2, 3 or 4" bad.out || fail "bad parameter group: message"

sed 's/task=gradient/task=energy/; s/^  8  0.0/ 10  0.0/' "$src/examples/water_nddo.inp" > element.inp
timeout 60 "$vendrel" element.inp > element.out 2>&1
rc=$?
[ $rc -eq 1 ] || fail "element without parameters: exit $rc"
grep -q "NDDO: atom 1: element Ne (10) has no parameter record" element.out ||
  fail "element without parameters: message: $(tail -3 element.out)"

# One record of an element with a single s function: atomic number, h.
record() {
  cat <<IN
atom=$1
L=0 ne=1 nr=1
kg=1
E0= 0.0
h = $2
ah= 1.2
bh= -0.3
at= 1.2
ct= 1.0
au= 1.0
av= 1.1
ap= 1.1
aq= 1.1
br= 0.0
cq= 0.0
cw= 0.0
bw= 2.0
a0= 1.2
f0= -0.5
nc=0
ac=
ec=
IN
}

# An SCF that cannot converge within its 256 iterations gives no energy.
# One electron (charge 1, doublet) shared by two atoms 6 A apart: hydrogen
# and a second element (record 3) with the same parameters except h, 3e-5
# hartree higher. With one electron the Coulomb and exchange terms cancel,
# so along the only rotation the energy is a sinusoid whose amplitude is
# half the gap of the two levels, about 2e-5 hartree. The order group puts
# the electron into the upper start orbital, on the side of the maximum
# where the energy curves downwards: the quasi-Newton update finds no
# positive curvature there, and each step rotates by 4 times the gradient
# (1 / 0.25, the preconditioner's smallest gap), under 1e-4 rad. Leaving
# that side takes about 5000 iterations (counted with the limit raised); the
# largest gradient element starts at 1.5e-5 (half the difference of the h
# values) and grows, far above the thresholds of variant 5 (1e-8) and
# variant 1 (1e-10), whatever the rounding. The run ends with status 1 and
# the line naming the step, the iteration count, the gradient and the
# threshold; no energy, no eng> block.
for v in 5 1; do
  {
    printf ' $control task=energy theory=nddo $end\n $nddo\nmodel=1,%d,1\nng=1\nna=3,3,3\n' $v
    record 1 -0.45
    record 3 -0.44997
    cat <<'IN'
 $end
 $order n=2,1 $end
 $molecule charge=1 mult=2
  cartesian
  1 0 0 0
  3 0 0 6.0
 $end
IN
  } > slow$v.inp
  [ $v = 5 ] && thr=1.000e-08 || thr=1.000e-10
  for np in 1 2; do
    if [ $np = 1 ]; then timeout 120 "$vendrel" slow$v.inp > slow$v.$np.out 2>&1; else mpirun -n 2 "$vendrel" slow$v.inp > slow$v.$np.out 2>&1; fi
    rc=$?
    [ $rc -eq 1 ] || fail "variant $v unconverged ($np processes): exit $rc"
    grep -qE "^ The NDDO SCF did not converge in 256 iterations: largest orbital gradient [0-9.]+e-05 above the threshold $thr; no energy or gradient\$" slow$v.$np.out ||
      fail "variant $v unconverged ($np processes): message: $(tail -2 slow$v.$np.out)"
    grep -qE "NDDO energy|^eng>" slow$v.$np.out && fail "variant $v unconverged ($np processes): a result printed"
  done
done

# A converged SCF on an excited configuration gives no energy. Two atoms far
# apart start from localised orbitals (the start matrix does not couple
# them), so the default start puts both electrons of H2 at 20 angstrom on
# one atom: the ion pair H- H+, a stationary point with its occupied orbital
# 0.57 hartree above the empty one (the energy was printed as -0.3017766494,
# 0.6 above two atoms of -0.45). Two oxygen atoms 15 angstrom apart as a
# quintet end as O- O+ in the same way (-12.0400007092 in variant 1, 0.71
# above two triplet atoms of -6.3755168469). An order list chose the start
# on purpose and is not judged.
ground() {  # name, variant, multiplicity, distance, element, extra group
  printf ' $control task=energy theory=nddo basis=nddo_demo%s.dat $end\n%s\n $molecule mult=%d\n  cartesian\n' \
    "$2" "$6" "$3"
  printf '  %d 0 0 0\n  %d 0 0 %s\n $end\n' "$5" "$5" "$4"
}
closed="occupied orbital 1 \(0.148223\) lies 0.5718 hartree above empty orbital 2 \(-0.423541\)"
open="the beta Fock matrix has a level of the occupied beta orbitals \([0-9.]+\) [0-9.]+ hartree above one of the empty ones \([0-9.]+\)"
for c in "h2_v5||1|20.0|1|$closed" "h2_v1|_v1|1|20.0|1|$closed" "o2_v1|_v1|5|15.0|8|$open"; do
  IFS='|' read -r name v mult r z want <<< "$c"
  ground "$v" "$v" "$mult" "$r" "$z" "" > $name.inp
  timeout 60 "$vendrel" $name.inp > $name.out 2>&1
  rc=$?
  [ $rc -eq 1 ] || fail "$name excited configuration: exit $rc: $(grep 'NDDO energy' $name.out)"
  grep -qE "^ The NDDO SCF stopped on an excited configuration, not on the ground state: $want; no energy or gradient" \
    $name.out || fail "$name excited configuration: message: $(tail -1 $name.out)"
done
ground "" "" 1 20.0 1 ' $order n=2,1 $end' > h2_order.inp
timeout 60 "$vendrel" h2_order.inp > h2_order.out 2>&1 || fail "H2 with an order list: exit $?: $(tail -1 h2_order.out)"
grep -q "^ NDDO energy: -0.3017766494$" h2_order.out || fail "H2 with an order list: $(grep 'NDDO energy' h2_order.out)"

# Variants 2 and 4 evaluate a molecule of one atom once, at its start
# orbitals. With d functions those are no SCF solution: the density of four
# p electrons mixes the s and d shells (largest orbital gradient 7.302e-3),
# and the energy of the start, -5.1790843419, was printed with status 0
# (two such atoms 50 angstrom apart, iterated, reach -10.3583305077, 8.1e-5
# per atom below). Such a single evaluation ends unconverged.
for v in 2 4; do
  cat > se$v.inp <<IN
 \$control task=energy theory=nddo \$end
 \$nddo
model=1,$v,1 ng=1 na=3,3,3
atom=34 L=2 ne=2,4,0 nr=4,4,4 E0=0.0
h=-2.0,-1.5,-0.4 ah=2.0,1.7,1.1 at=2.0,1.7,1.1 ct=1.0,1.0,1.0
au=1.9,1.65,1.2 av=1.9,1.65,1.2 ap=1.9,1.65,1.2 br=0.0,0.0,0.0 cq=0.0,0.0,0.0
a0=2.0,1.7,1.1 f0=-0.85,-0.42,-0.1 nc=0 ac= ec=
 \$end
 \$molecule
  cartesian
  34 0 0 0
 \$end
IN
  timeout 60 "$vendrel" se$v.inp > se$v.out 2>&1
  rc=$?
  [ $rc -eq 1 ] || fail "variant $v, one atom with d functions: exit $rc: $(grep 'NDDO energy' se$v.out)"
  grep -q "^ The NDDO SCF did not converge in 1 iterations: largest orbital gradient 7.302e-03 above the threshold 1.000e-09; no energy or gradient$" se$v.out ||
    fail "variant $v, one atom with d functions: message: $(tail -1 se$v.out)"
done

[ $fails -eq 0 ] && echo "nddo tasks: all checks passed"
exit $fails

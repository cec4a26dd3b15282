#!/usr/bin/env bash
# A vibration whose mass-weighted force constant lies below 1e-12 au (a
# frequency below 0.22 cm^-1) is taken as a rigid motion and leaves the
# list: the list gets shorter, and the placeholder of the rigid motions
# (1000 au, 6940397 cm^-1) is printed as no frequency nor counted in the
# zero-point energy. H2 along z given as provided results (no calculation)
# with a bond force constant k: k = 1e-10 hartree/bohr^2 gives an eigenvalue
# 2k/m(H) of 1.1e-13 and leaves no vibration; k = 1e-6 gives the closed form
# sqrt(2k/m(H)) x 219474.6313632 = 7.24 cm^-1 (m(H) = 1.007825 amu x
# 1822.888486209), the softest mode that stays.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export energy=/bin/false  # any calculation would fail the run
h2() {  # force constant k: the lower triangle of the 6 x 6 Hessian
  local k=$1 m=-$1
  printf '%s\n' " \$system memory=32 disk=-16 \$end
 \$control task=hessian theory=script \$end
 \$molecule units=bohr
  cartesian
  1 0.0 0.0 0.0
  1 0.0 0.0 1.4
 \$end
 \$energy
  e=0.0
  g=0, 0, 0, 0, 0, 0
  h=0, 0, 0, 0, 0, $k, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, $m, 0, 0, $k
 \$end"
}
h2 1e-10 > soft.inp
h2 1e-6 > kept.inp
h2 1e-10 | sed 's/task=hessian/task=anharmonic/' > anharmonic.inp
for name in soft kept anharmonic; do
  timeout 60 "$vendrel" $name.inp > $name.out 2>&1 || fail "$name: exit $?: $(tail -3 $name.out)"
done
grep -q '^ 1 vibration(s) with a mass-weighted force constant below 1e-12 au' soft.out ||
  fail "soft: no line saying that the mode is left out"
grep -q '^ |    1 |' soft.out && fail "soft: a mode is listed: $(grep '^ |    1 |' soft.out)"
grep -q 'ZPVE = 0.000000 a.u.' soft.out || fail "soft: $(grep ZPVE soft.out)"
grep -q 'left out' kept.out && fail "kept: the mode is left out"
grep -q '^ |    1 |    7.24 |' kept.out || fail "kept: $(grep '^ |    1 |' kept.out)"
grep -q '^ 1 mode(s) with a mass-weighted force constant below 1e-12 au' anharmonic.out ||
  fail "anharmonic: no line saying that the mode is left out"
grep -q 'harmonic frequency' anharmonic.out && fail "anharmonic: $(grep 'harmonic frequency' anharmonic.out)"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

#!/usr/bin/env bash
# A vibration whose mass-weighted force constant lies below 1e-12 au (a
# frequency below 0.22 cm^-1) is taken as a rigid motion and leaves the
# list: the list gets shorter, and the placeholder of the rigid motions
# (1000 au, 6940397 cm^-1) is printed as no frequency nor counted in the
# zero-point energy. H2 along z given as provided results (no calculation)
# with a bond force constant k: k = 1e-10 hartree/bohr^2 gives an eigenvalue
# 2k/m(H) of 1.1e-13 and leaves no vibration; k = 1e-6 gives the closed form
# sqrt(2k/m(H)) x 219474.6313632 = 7.24 cm^-1 (m(H) = 1.007825 amu x
# 1822.888486209), the softest mode that stays. Three argon atoms in an
# equilateral triangle of side 20 bohr with a zero Hessian lose all three
# vibrations so, yet still rotate: the rotational row is the rigid rotor's
# closed form R (ln q_r + 1.5), q_r = sqrt(8 pi (kT)^3 I1 I2 I3) (sigma 1),
# from the moments m a^2 / 2, m a^2 / 2 and m a^2 (m(Ar) = 39.948 amu),
# with U = H = 1.5 kT; one atom has no rotational row.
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
argon() {  # the atoms' lines; zero gradient and Hessian
  local n=$((3 * $#)) zeros
  zeros() { local k; for ((k = 1; k < $1; ++k)); do printf '0, '; done; printf '0'; }
  printf '%s\n' " \$system memory=32 disk=-16 \$end
 \$control task=hessian theory=script \$end
 \$molecule units=bohr
  cartesian" "$@" " \$end
 \$energy
  e=0.0
  g=$(zeros $n)
  h=$(zeros $((n * (n + 1) / 2)))
 \$end"
}
h2 1e-10 > soft.inp
h2 1e-6 > kept.inp
h2 1e-10 | sed 's/task=hessian/task=anharmonic/' > anharmonic.inp
argon '  18 0.0 0.0 0.0' '  18 20.0 0.0 0.0' '  18 10.0 17.320508075688775 0.0' > triangle.inp
argon '  18 0.0 0.0 0.0' > atom.inp
for name in soft kept anharmonic triangle atom; do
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
grep -q '^ 3 vibration(s) with a mass-weighted force constant below 1e-12 au' triangle.out ||
  fail "triangle: the vibrations are not left out"
# 298.15 K: kT in hartree, moments in electron masses x bohr^2, R in cal/(mol K).
rot=$(awk '$1 == "rotational" { print $2, $3, $4; exit }' triangle.out)
awk -v got="$rot" 'BEGIN {
  split(got, g, " "); kT = 298.15 * 3.166811563455608e-6; m = 39.948 * 1822.888486209
  lq = 0.5 * log(25.132741228718345 * kT ^ 3 * (m * 200) ^ 2 * (m * 400))
  S = 1.9872042586408316 * (lq + 1.5); U = 1.5 * kT * 627.5094740630558
  exit !(g[1] != "" && (g[1] - lq) ^ 2 < 1e-8 && (g[2] - S) ^ 2 < 1e-8 && (g[3] - U) ^ 2 < 1e-8)
}' || fail "triangle: rotational ln q, S, U = $rot; the rigid rotor gives 16.2520 35.2768 0.8887"
grep -q '^ rotational          0.0000     0.0000     0.0000' atom.out || fail "atom: $(grep '^ rotational' atom.out)"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

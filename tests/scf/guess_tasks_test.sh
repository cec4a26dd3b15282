#!/usr/bin/env bash
# The GUESS and FRAGMENT_GUESS tasks through the program on one and two
# processes: the default start orbitals with localisation and the printed
# minimal-basis vectors; the localised model orbitals of a water dimer in
# two fragments (same centres and populations on either process count).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$1: missing '$2'"; }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }

cd "$work"
cat > guess.inp <<'INP'
 $control task=guess basis=basis.lib print=guess $end
 $molecule
  cartesian
  set=def2-svp
  8 0.0 0.0 0.1173
  1 0.0 0.7572 -0.4692
  1 0.0 -0.7572 -0.4692
 $end
 $guess localize=1 $end
INP
cat > fragment.inp <<'INP'
 $control task=fragment_guess basis=basis.lib $end
 $molecule
  cartesian
  set=def2-svp
  8 0.0 0.0 0.1173
  1 0.0 0.7572 -0.4692
  1 0.0 -0.7572 -0.4692
  /
  8 0.1 0.0 3.1173
  1 0.1 0.7572 2.5308
  1 0.1 -0.7572 2.5308
 $end
INP
for np in 1 2; do
  if [ $np -eq 1 ]; then run=("$vendrel"); else run=(mpirun -n 2 "$vendrel"); fi
  basis="$src/data" "${run[@]}" guess.inp > guess.$np.out 2>&1 || fail "guess, $np processes: exit $?"
  has guess.$np.out " Initial Guess"
  has guess.$np.out " guess vectors in minimal basis:"
  has guess.$np.out " time: Initial Guess"
  # closed shell: the measure printed before and after the alpha set only
  [ "$(grep -c 'localization sum =' guess.$np.out)" -eq 2 ] || fail "guess.$np.out: localisation sums"
  basis="$src/data" "${run[@]}" fragment.inp > fragment.$np.out 2>&1 || fail "fragment, $np processes: exit $?"
  has fragment.$np.out " Atomic Coordinates:"
  # six atoms, then the ten orbital centres (number 0), then " #"
  sed -n '/ Atomic Coordinates:/,/^ #$/p' fragment.$np.out > centres.$np
  [ "$(grep -c '^   0 ' centres.$np)" -eq 10 ] || fail "fragment.$np.out: ten orbital centres"
  [ "$(grep -c '^pop:$' fragment.$np.out)" -eq 2 ] || fail "fragment.$np.out: atom and fragment tables"
  sed -n '/^pop:$/,/^ *$/p' fragment.$np.out | head -11 > pop.$np
done
# the same numbers to 1e-8 (a zero may print with either sign)
same() {
  python3 -c "
import sys
a, b = (open(f).read().split() for f in sys.argv[1:3])
num = lambda t: [float(x) for x in t if x not in ('pop:', '#', 'Atomic', 'Coordinates:')]
x, y = num(a), num(b)
sys.exit(0 if x and len(x) == len(y) and all(abs(p - q) <= 1e-8 for p, q in zip(x, y)) else 1)" "$1" "$2"
}
same centres.1 centres.2 || fail "orbital centres differ between one and two processes"
same pop.1 pop.2 || fail "populations differ between one and two processes"
[ $fails -eq 0 ] && echo "guess task checks passed"
exit $fails

#!/usr/bin/env bash
# A DFT energy of water with the shipped basis library: the whole input
# set-up runs (molecule, orbital and fitting basis sets chosen by one set
# name, options, grid), the initial guess and the SCF run through to the
# energy.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$3: missing '$2'"; }

cat > "$work/water.inp" <<'INP'
 $control task=energy theory=dft basis=basis.lib $end
 $molecule
  cartesian
  8 0.0 0.0 0.1173
  1 0.0 0.7572 -0.4692
  1 0.0 -0.7572 -0.4692
 $end
INP
basis="$src/data" "$vendrel" "$work/water.inp" > "$work/out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "exit status $rc, expected 0"
# def2-SVP: O 3s2p1d on 7s4p1d primitives, H 2s1p; the universal J-fitting
# set follows from the same name.
has "$work/out" "    1   8  O :  14/24  : {3,2,1}/{7,4,1}" "orbital basis"
has "$work/out" "    2   1  H :   5/7   : {2,1}/{4,1}" "orbital basis"
has "$work/out" " | Dimension of wavefunction basis     24" "summary box"
has "$work/out" " | Dimension of   auxiliary  basis     71" "summary box"
has "$work/out" " grid: accuracy=" "grid recipe"
has "$work/out" " Initial Guess" "initial guess"
has "$work/out" "atomic calculations" "atomic calculations timed"
has "$work/out" " converged!" "SCF"
has "$work/out" "  E  =     -76.2719" "energy"
[ $fails -eq 0 ] && echo "water set-up checks passed"
exit $fails

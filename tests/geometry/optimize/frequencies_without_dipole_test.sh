#!/usr/bin/env bash
# Frequencies by differences of gradients (derivative=numeric) of a method
# that computes no dipole moment: the two-component DFT (four=3) of HCl.
# The frequency is printed, but no dipole derivatives and no infrared
# intensity: differences of dipoles that were never computed printed "nan"
# in the eng> Dx= block, the mode's dipole derivatives and the IR column.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cat > "$work/hcl.inp" <<'INP'
 $control task=hessian theory=dft four=3 derivative=numeric basis=basis-2c.lib $end
 $dft functional=pbe $end
 $scf convergence=1e-7 $end
 $molecule units=bohr
  cartesian
  17 0.0 0.0 0.0
  1 0.1 0.2 2.41
 $end
INP
(cd "$work" && basis="$src/data" timeout 120 "$vendrel" hcl.inp) > "$work/out" 2>&1
rc=$?
[ $rc -eq 0 ] || { fail "exit status $rc"; tail -20 "$work/out"; }
grep -qi "nan" "$work/out" && { fail "a value that is not a number is printed"; grep -i -m5 "nan" "$work/out"; }
grep -q "^eng> Dx=" "$work/out" && fail "dipole derivatives punched"
grep -qF "no IR intensities: the method gives no dipole moment" "$work/out" || fail "no note on the IR intensities"
# The one stretching mode near 3035 cm-1 (the PBE value of HCl is about 2900
# at its equilibrium; this geometry is compressed), its IR column empty.
awk '/^ \| +1 \|/ {seen = 1; if ($4 + 0 < 2800 || $4 + 0 > 3300 || $8 != "-") bad = 1}
     END {exit (seen && !bad) ? 0 : 1}' "$work/out" || { fail "mode table"; grep -m2 "^ | " "$work/out"; }
[ $fails -eq 0 ] && echo "all passed"
exit $fails

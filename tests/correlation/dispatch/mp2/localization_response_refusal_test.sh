#!/usr/bin/env bash
# The gradient of a local method needs the response of the localised
# orbitals. In hydrogen fluoride the dipole criterion leaves the rotation
# within the degenerate pi orbitals free, so the response has no solution:
# LMP2_N5 with ecut=1e-5 used to print a relaxed dipole of 1.8e4 au and a
# gradient of 1.3 hartree/bohr with status 0. The run now ends with status
# 1 and says why, on one and two processes, also for the energy (whose
# dipole is that of the relaxed density); with ecut=0 (every virtual
# orbital in the domains) the response vanishes and the gradient runs.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export basis=$src/data
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
write() {  # write NAME TASK ECUT
  cat > "$1.inp" <<END
 \$control task=$2 theory=lmp2_n5 basis=basis.lib \$end
 \$scf convergence=1e-9 \$end
 \$ci ecut=$3 \$end
 \$molecule units=bohr
  cartesian
  set=def2-svp
  9 0.0 0.0 0.0
  1 0.2 0.1 1.73
 \$end
END
}
run() {  # run NP NAME
  if [ "$1" -eq 1 ]; then timeout 120 "$vendrel" "$2.inp"
  else env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n "$1" "$vendrel" "$2.inp"; fi
}
write gradient gradient 1e-5
write energy energy 1e-5
write full gradient 0
for case in "1 gradient" "2 gradient" "1 energy"; do
  set -- $case
  run $1 $2 > $2$1.out 2>&1
  rc=$?
  [ $rc -eq 1 ] || fail "$2, $1 processes: exit status $rc, expected 1"
  grep -qF "the response of the localised orbitals 2 to 5 did not converge" $2$1.out ||
    fail "$2, $1 processes: message missing: $(tail -3 $2$1.out)"
  ! grep -q '^eng>' $2$1.out || fail "$2, $1 processes: results were printed"
done
# ecut=0: the MP2 gradient; along the bond (0.2, 0.1, 1.73) by symmetry.
run 1 full > full.out 2>&1 || fail "ecut=0: exit status $?: $(tail -3 full.out)"
sed -n 's/^eng> G=//p' full.out | awk '{ r = $3 / $1; exit !(NF == 3 && $3 != 0 && r > 8.64 && r < 8.66) }' ||
  fail "ecut=0: gradient of H-F not along the bond: $(grep '^eng> G=' full.out)"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

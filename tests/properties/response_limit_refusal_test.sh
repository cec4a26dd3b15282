#!/usr/bin/env bash
# The refusals of a response or excitation solve that stopped at the room
# the input gave it say what to raise: the TDDFT iteration (its subspace
# holds iterations + 1 vectors per state beside the start vectors: water
# from its own saved PBE orbitals, so that $scf iterations=2 lets the SCF
# converge while the six states need more room), the CPKS equations of the
# analytic DFT Hessian (the second value of $scf iterations, here 1), and
# the SCF of theory TDDFT (H2 in cc-pVTZ, three iterations), and the CIS-DFT
# iteration, which runs at most the scf group's iterations (two states of
# water in STO-3G need more than the 9 that let its SCF converge). On 1 and
# 2 processes; no results are printed.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export basis=$src/data
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
run() {  # run NP NAME
  if [ "$1" -eq 1 ]; then timeout 120 "$vendrel" "$2.inp"
  else env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n "$1" "$vendrel" "$2.inp"; fi
}
water() {  # water SET
  printf ' $molecule units=bohr cartesian\n  set=%s\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n' "$1"
}
{ echo ' $control task=energy theory=dft basis=basis-jk.lib save=water.orb $end'
  echo ' $dft functional=pbe $end'; water def2-svp; } > save.inp
{ echo ' $control task=energy theory=tddft basis=basis-jk.lib state=1,6 $end'
  echo ' $dft functional=pbe $end $guess read=1 $end $scf iterations=2 $end'; water def2-svp; } > tddft.inp
sed -i 's/state=1,6 /state=1,6 save=water.orb /' tddft.inp
{ echo ' $control task=hessian theory=dft basis=basis.lib $end'
  echo ' $dft functional=pbe $end $scf iterations=30,1 $end'; water sto-3g; } > cpks.inp
cat > scf.inp <<'END'
 $control task=energy theory=tddft basis=basis-jk.lib state=1,8 $end
 $dft functional=pbe $end
 $scf iterations=3 $end
 $molecule units=bohr cartesian
  set=cc-pvtz
  1 0.0 0.0 0.0
  1 0.0 0.1 1.4
 $end
END
{ echo ' $control task=energy theory=dfcis basis=basis.lib state=1,2 fit=V $end'
  echo ' $dft functional=pbe $end $scf iterations=9 $end'; water sto-3g; } > cisdft.inp
run 1 save > save.out 2>&1 || fail "saving the orbitals: exit status $?: $(tail -3 save.out)"
cases=(
  "tddft|The TDDFT iteration did not converge: largest residual norm|no excitation energies (the subspace holds iterations + 1 vectors per state beside the start vectors: raise \$scf iterations)"
  "cpks|The CPKS equations of responses 1 - 9 did not converge|no second derivatives (the second value of \$scf iterations sets the trial vectors per response: raise it)"
  "scf|The SCF did not converge: largest orbital-rotation gradient|no excitation energies on its orbitals (raise \$scf iterations;"
  "cisdft|The CIS-DFT iteration did not converge: largest gradient|above the threshold 1.000e-06; no excitation energies (raise \$scf iterations)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name line hint <<< "$c"
  for np in 1 2; do
    out=$name$np.out
    run $np $name > $out 2>&1
    rc=$?
    [ $rc -eq 1 ] || fail "$name, $np processes: exit status $rc, expected 1"
    grep -F -- "$line" $out | grep -qF -- "$hint" || fail "$name, $np processes: no line '$line ... $hint' in: $(tail -3 $out)"
    ! grep -q '^eng>' $out || fail "$name, $np processes: results were printed"
  done
done
[ "$fails" -eq 0 ] && echo "response limit refusals: ok"
exit "$fails"

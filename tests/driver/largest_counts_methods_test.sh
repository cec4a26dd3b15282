#!/usr/bin/env bash
# Every counted option of the control, ci, mcscf and scf groups at the
# largest value its reader accepts (2147483647, or the group's own limit),
# with water in STO-3G: the run either ends normally or is refused with
# status 1 and its message; no size wraps (no negative size, no sanitizer
# finding, no signal, no store entry of a negative size). The geometry,
# property and fitting groups are in largest_counts_test.sh.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"
cd "$work" || exit 1
big=2147483647
water=' $molecule units=bohr cartesian\n  set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n'

# case CONTROL GROUPS EXPECT: EXPECT is "run" (status 0) or the text of the
# refusal (status 1).
case_() {
  printf ' $control task=energy basis=basis.lib %s $end\n%b%b' "$1" "$2" "$water" > in.inp
  timeout 120 "$vendrel" in.inp > out.txt 2>&1
  local rc=$?
  if grep -qE "runtime error|Sanitizer|negative size|size\('[^']*'\)=-|received signal" out.txt; then
    fail "$1 $2: a size wrapped: $(grep -E "runtime error|negative size|size\(|signal" out.txt | head -2)"
  elif [ "$3" = run ]; then
    [ $rc -eq 0 ] || fail "$1 $2: exit $rc, expected a run: $(tail -3 out.txt)"
  else
    [ $rc -eq 1 ] || fail "$1 $2: exit $rc, expected a refusal: $(tail -3 out.txt)"
    grep -qF -- "$3" out.txt || fail "$1 $2: no '$3': $(tail -3 out.txt)"
  fi
}

# control: the state of interest and the number of states.
case_ "theory=hf state=1023,1024" "" run
case_ "theory=casscf state=1023,1024" "" "1024 states asked for, but the active space holds"
case_ "theory=hf state=$big" "" '$control: state = 2147483647 outside 0..1023'
case_ "theory=ci($big)" "" "expected CI( followed by the excitation level"
case_ "theory=ci(999999999)" "" run
# ci: iteration limit and DIIS depths.
case_ "theory=ccsd" " \$ci iterations=$big \$end\n" run
case_ "theory=ccsd" " \$ci ndiis=$big,$big \$end\n" 'the DIIS history of $ci ndiis needs more than 8796093022207 MB'
# mcscf: orbital counts, excitation level, iteration limit, solver.
case_ "theory=casscf" " \$mcscf core=$big \$end\n" '$mcscf: core = 2147483647, occupied = 1, virtual = 1 need more than the 7 orbitals'
case_ "theory=casscf" " \$mcscf occupied=$big \$end\n" 'need more than the 7 orbitals'
case_ "theory=casscf" " \$mcscf virtual=$big \$end\n" 'virtual = 2147483647 need more than the 7 orbitals'
case_ "theory=mcscf" " \$mcscf excitation=$big \$end\n" run
case_ "theory=casscf" " \$mcscf iterations=$big diagm=$big \$end\n" run
case_ "theory=mcscf" " \$mcscf iterations=$big \$end\n" "out of disk space (mc.Z)"
# scf: frozen core and iteration limits.
case_ "theory=mp2" " \$scf core=$big \$end\n" '$scf: core(1) = 2147483647 outside 0..5'
# The SCF keeps a history of two vectors per iteration allowed: the store
# refuses it by name.
case_ "theory=hf" " \$scf iterations=$big,$big \$end\n" "out of disk space (scfZ)"
case_ "theory=dft" " \$scf iterations=$big,$big procedure=nr \$end\n" "out of disk space (scf_H)"

echo "$fails failures"
[ "$fails" -eq 0 ]

#!/usr/bin/env bash
# Whole runs of the fitted-integral closed-shell words and of fourth order
# on model-potential orbitals through input files: the shipped RI-CCSD
# example gives the same energy block on one and on two processes, the
# PT4SDTQ example stores the total it prints; the
# words without an energy (RIMP4SDTQ, RIMP4, RICCSDSD, PT4SDQ), an
# open-shell reference, a gradient, integral-direct runs and PT4SDTQ
# without a model-potential record end before the SCF with status 1 and a
# message.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mpirun() { env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" "$@"; }
export basis="$src/data"
cd "$work"

"$vendrel" "$src/examples/water_riccsd.inp" > one.out 2>&1 || fail "one process: exit $?"
mpirun -n 2 "$vendrel" "$src/examples/water_riccsd.inp" > two.out 2>&1 || fail "two processes: exit $?"
for f in one.out two.out; do
  grep -q "^ E(CCSD) = *-76\.17404092" "$f" || fail "$f: no CCSD energy line"
  grep -qF "not converged" "$f" && fail "$f: a non-convergence line"
  sed -n '/^eng>\$Energy$/,/^eng>\$end$/p' "$f" | grep -v "^eng> D=" > "$f.cut"
  grep -q "^eng> E=-7.6174040923[0-9]*e+01$" "$f.cut" || fail "$f: the stored energy is not the CCSD energy"
done
cmp -s one.out.cut two.out.cut || fail "the energy blocks on one and two processes differ"

# The fourth-order example: the stored energy is the series' total.
"$vendrel" "$src/examples/water_pt4sdtq.inp" > pt4.out 2>&1 || fail "PT4SDTQ example: exit $?"
grep -qF " pt4SDTQ:" pt4.out || fail "PT4SDTQ example: no fourth-order header"
awk '/^ E     =/ {e = $3} /^eng> E=/ {sub("eng> E=", ""); s = $0}
     END {d = e - s; if (e == "" || s == "" || d > 1e-9 || d < -1e-9) exit 1}' pt4.out ||
  fail "PT4SDTQ example: the stored energy is not the printed total"

water=' $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n'
hydroxyl=' $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n'
# refused TASK THEORY LIBRARY EXTRA MOLECULE MESSAGE
refused() {
  printf ' $control task=%s theory=%s basis=%s $end\n%b%b' "$1" "$2" "$3" "$4" "$5" > in.inp
  "$vendrel" in.inp > out.txt 2>&1
  local rc=$?
  [ $rc -eq 1 ] || fail "$2 ($1): exit $rc, not 1"
  grep -qF "$6" out.txt || fail "$2 ($1): no line '$6': $(tail -3 out.txt)"
  grep -qF "Total   Energy" out.txt && fail "$2 ($1): the SCF ran before the refusal"
}
for t in rimp4sdtq rimp4 riccsdsd; do
  refused energy $t basis-ri.lib "" "$water" " ${t^^}: not available for this reference"
done
refused energy pt4sdq basis.lib ' $dft functional=vgga n=1,1,1 $end\n' "$water" " PT4SDQ: not available for this reference"
refused energy rimp3 basis-ri.lib ' $scf restrict=0 $end\n' "$hydroxyl" " RIMP3: not available for this reference"
refused energy pt4sdtq basis.lib ' $dft functional=vgga n=1,1,1 $end\n $scf restrict=0 $end\n' "$hydroxyl" \
  " PT4SDTQ: not available for this reference"
refused gradient pt4sdtq basis.lib ' $dft functional=vgga n=1,1,1 $end\n' "$water" " theory PT4SDTQ has no analytic gradient"
refused gradient riccsd basis-ri.lib "" "$water" " theory RICCSD has no analytic gradient"
refused energy riccd basis-ri.lib ' $integral direct=1 $end\n' "$water" \
  " RICCD needs the stored three-centre integrals: set direct=0"
refused energy pt4sdtq basis.lib ' $dft functional=vgga n=1,1,1 $end\n $integral direct=1 $end\n' "$water" \
  " PT4SDTQ needs the stored four-index integrals: set direct=0"
refused energy pt4sdtq basis.lib "" "$water" " PT4SDTQ needs a model-potential functional"

[ $fails -eq 0 ] && echo "fitted and model-orbital fourth-order run checks passed"
exit $fails

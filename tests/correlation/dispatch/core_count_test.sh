#!/usr/bin/env bash
# Every frozen-core count the scf group accepts for water in STO-3G (0 to 4
# of its 5 occupied orbitals) runs MP2 and CCSD to psi4's total energies
# with as many of the lowest orbitals frozen
# (tests/correlation/dispatch/core_count_psi4_ref.txt, written by
# tools/core_count_psi4_ref.py), on one and on two processes; a core of
# all 5 occupied orbitals, and of H2's one, is refused with status 1 and a
# message naming the group and the value. The quintet carbon atom with its
# 1s frozen (core=1: its one beta electron in the core, only alpha
# electrons correlated) runs MP2, CCSD and CCSD(T) to psi4's totals
# (core_count_open_psi4_ref.txt, tools/core_count_open_psi4_ref.py).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"
cd "$work" || exit 1

# run THEORY CORE NP MOLECULE: writes out.txt, returns the exit status.
run() {
  printf ' $control task=energy theory=%s basis=basis.lib $end\n $scf core=%s convergence=1e-9 $end\n%b' \
    "$1" "$2" "$4" > in.inp
  if [ "$3" -eq 1 ]; then
    timeout 120 "$vendrel" in.inp > out.txt 2>&1
  else
    env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n "$3" "$vendrel" in.inp > out.txt 2>&1
  fi
}
water=' $molecule units=bohr cartesian\n  set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n'
h2=' $molecule cartesian\n  set=sto-3g\n  1 0 0 0\n  1 0 0 0.74\n $end\n'

while read -r core mp2 ccsd; do
  case "$core" in "#"*) continue ;; esac
  for np in 1 2; do
    for pair in "mp2 $mp2" "ccsd $ccsd"; do
      set -- $pair
      run "$1" "$core" "$np" "$water" || { fail "$1 core=$core on $np: exit $? $(tail -3 out.txt)"; continue; }
      e=$(sed -n 's/^eng> E=//p' out.txt)
      awk -v e="$e" -v r="$2" 'BEGIN { d = e - r; if (d < 0) d = -d; exit !(e != "" && d < 1e-7) }' ||
        fail "$1 core=$core on $np: energy '$e', psi4 $2"
    done
  done
done < "$src/tests/correlation/dispatch/core_count_psi4_ref.txt"

# The quintet carbon atom, core=1, on one and two processes.
carbon=' $molecule mult=5 cartesian\n  set=6-31g*\n  6 0 0 0\n $end\n'
read -r mp2 ccsd ccsdt < <(grep -v '^#' "$src/tests/correlation/dispatch/core_count_open_psi4_ref.txt")
for np in 1 2; do
  for pair in "mp2 $mp2" "ccsd $ccsd" "ccsd4t $ccsdt"; do
    set -- $pair
    run "$1" 1 "$np" "$carbon" || { fail "C quintet $1 core=1 on $np: exit $? $(tail -3 out.txt)"; continue; }
    e=$(sed -n 's/^eng> E=//p' out.txt)
    awk -v e="$e" -v r="$2" 'BEGIN { d = e - r; if (d < 0) d = -d; exit !(e != "" && d < 1e-8) }' ||
      fail "C quintet $1 core=1 on $np: energy '$e', psi4 $2"
  done
done

# refused THEORY CORE MOLECULE MESSAGE
refused() {
  for np in 1 2; do
    run "$1" "$2" "$np" "$3"
    local rc=$?
    [ $rc -eq 1 ] || fail "$1 core=$2 on $np: exit $rc, not 1"
    grep -qF -- "$4" out.txt || fail "$1 core=$2 on $np: no line '$4': $(tail -3 out.txt)"
    grep -qF "Total   Energy" out.txt && fail "$1 core=$2 on $np: the SCF ran before the refusal"
  done
}
refused mp2 5 "$water" '$scf: core = 5 leaves theory MP2 no correlated occupied orbital (5 alpha and 5 beta occupied): core must lie in 0..4'
refused ccsd 1 "$h2" '$scf: core = 1 leaves theory CCSD no correlated occupied orbital (1 alpha and 1 beta occupied): core must lie in 0..0'
refused mp2 6 "$water" '$scf: core(1) = 6 outside 0..5'

echo "$fails failures"
[ "$fails" -eq 0 ]

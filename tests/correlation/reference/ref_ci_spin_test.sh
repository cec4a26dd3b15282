#!/usr/bin/env bash
# The in-memory spin-orbital CI (direct=-1) of a doublet radical on UHF
# orbitals keeps to the determinants of the reference's Ms and says so: at
# its full level (the hydroxyl radical in STO-3G, all electrons correlated,
# CI(3)) its four lowest states are those of psi4's full CI with Ms = 1/2
# (tools/ref_ci_spin_psi4_ref.py: the 2-Pi pair, then the next two states),
# not copies of the same states with Ms = -1/2.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat > "$work/oh.inp" <<INP
 \$control task=energy theory=CI(3) basis=basis.lib state=3 \$end
 \$scf restrict=0 core=0 convergence=1e-10 \$end
 \$integral direct=-1 \$end
 \$molecule units=bohr mult=2 cartesian
  set=sto-3g
  8 0 0 0
  1 0.2 0.1 1.83
 \$end
INP
basis="$src/data" "$vendrel" "$work/oh.inp" > "$work/out" 2>&1 || fail "exit status $?"
grep -q "spin: determinants of the reference's Ms only" "$work/out" || fail "no line on the spin sector"
# The closing lines of the last level, one per state.
sed -n 's/^   E = *\([-0-9.]*\), dE.*/\1/p' "$work/out" | tail -4 > "$work/e"
echo "-74.3880873359 -74.3880873359 -74.1643493387 -73.9999952011" | tr ' ' '\n' > "$work/ref"
[ "$(wc -l < "$work/e")" -eq 4 ] || fail "$(wc -l < "$work/e") state energies"
paste "$work/e" "$work/ref" | awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 1e-8) { print "FAIL: " $1 " against " $2; bad = 1 } } END { exit bad }' ||
  fails=$((fails + 1))
[ "$fails" -eq 0 ] && echo "ref_ci_spin: ok"
exit "$fails"

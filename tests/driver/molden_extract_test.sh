#!/usr/bin/env bash
# The Molden blocks of the report, cut out with the commands the README
# gives, parse as Molden files: water HF/def2-SVP frequencies with
# print=vectors+molden. The orbital file's last block has the three atoms,
# a [GTO] section whose spherical functions number 24 (O: 3s 2p 1d = 14,
# H: 2s 1p = 5 each), and 24 orbitals of 24 coefficients each, with
# occupations summing to the 10 electrons; the mode file has three positive
# wavenumbers, three atoms and three modes of three displacement lines.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat > "$work/w.inp" <<'INP'
 $control task=hessian theory=hf basis=basis.lib print=vectors+molden $end
 $molecule
  cartesian
  8  0.0  0.0     0.1173
  1  0.0  0.7572 -0.4692
  1  0.0 -0.7572 -0.4692
 $end
INP
out="$work/out"
(cd "$work" && basis="$src/data" "$vendrel" w.inp > "$out" 2>&1) || { fail "exit status $?"; tail -20 "$out"; exit 1; }

# The README's commands: the first orbital block (the reference geometry of
# the finite differences) and the last.
sed -n 's/^mos>//p' "$out" | awk '/^\[Molden Format\]/{n++} n==1' > "$work/orbitals.molden"
sed -n 's/^mos>//p' "$out" | tac | sed '/^\[Molden Format\]/q' | tac > "$work/last.molden"
sed -n 's/^freq>//p' "$out" > "$work/modes.molden"

awk '
  /^\[/ { sec = $0; sub(/\].*/, "]", sec); seen[sec]++; next }
  sec == "[Atoms]" && NF == 6 { atoms++ }
  sec == "[GTO]" && NF == 2 && $1 ~ /^[spdfghi]$/ {
    l = index("spdfghi", $1) - 1; nbf += 2 * l + 1 }
  sec == "[MO]" && /^Ene=/ { nmo++; if (ncoef && ncoef != nbf) badmo++; ncoef = 0 }
  sec == "[MO]" && /^Occup=/ { split($0, o, "="); occ += o[2] }
  sec == "[MO]" && NF == 2 && $1 ~ /^[0-9]+$/ { ncoef++ }
  END {
    if (ncoef != nbf) badmo++
    ok = NR > 0 && seen["[Molden Format]"] == 1 && seen["[Atoms]"] == 1 && seen["[GTO]"] == 1 &&
         seen["[MO]"] == 1 && seen["[5D]"] == 1 && atoms == 3 && nbf == 24 && nmo == 24 && !badmo &&
         occ > 9.999999 && occ < 10.000001
    if (!ok) printf "atoms %d, functions %d, orbitals %d, bad orbitals %d, occupation %.6f\n", atoms, nbf, nmo, badmo, occ
    exit ok ? 0 : 1 }' "$work/orbitals.molden" || fail "orbital file"
# The first block is the input geometry (O at z = 0.1173 A = 0.22166486
# bohr); the last is a displaced point with the same layout.
grep -q '^  O   1   8    0.00000000    0.00000000    0.22166486$' "$work/orbitals.molden" ||
  fail "first orbital block is not at the input geometry"
[ "$(grep -c '' "$work/last.molden")" -eq "$(grep -c '' "$work/orbitals.molden")" ] ||
  fail "first and last orbital blocks differ in length"

awk '
  /^\[/ { sec = $0; seen[sec]++; next }
  sec == "[FREQ]" && NF == 1 { nfreq++; if ($1 <= 0) neg++ }
  sec == "[FR-COORD]" && NF == 4 { atoms++ }
  sec == "[FR-NORM-COORD]" && /^vibration/ { modes++; if (modes > 1 && lines != 3) bad++; lines = 0; next }
  sec == "[FR-NORM-COORD]" && NF == 3 { lines++ }
  END {
    if (lines != 3) bad++
    ok = seen["[Molden Format]"] == 1 && seen["[FREQ]"] == 1 && seen["[FR-COORD]"] == 1 &&
         seen["[FR-NORM-COORD]"] == 1 && nfreq == 3 && !neg && atoms == 3 && modes == 3 && !bad
    if (!ok) printf "wavenumbers %d (non-positive %d), atoms %d, modes %d, bad modes %d\n", nfreq, neg, atoms, modes, bad
    exit ok ? 0 : 1 }' "$work/modes.molden" || fail "mode file"

[ $fails -eq 0 ] && echo "all passed"
exit $fails

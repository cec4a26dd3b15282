#!/usr/bin/env bash
# Basis functions on an atom of atomic number 0 (a ghost atom, as in a
# counterpoise correction) have no atomic start orbitals; the default start
# is refused (bad-input table), and start orbitals of the same basis read
# from the save file of the run in which the atom is real give the energy
# of the molecule in the larger basis: H2 with the hydrogen STO-3G s
# function also at z = 3.0 bohr.
# Reference: psi4 1.3.2 RHF with Gh(H), -1.1167203259
# (tools/ghost_atom_psi4_ref.py).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$work"
run() {  # run NAME Z3 HEADER GUESS: atom 3 real (1) or a ghost (0)
  printf ' $control task=energy theory=hf save=orbitals $end\n %s\n $scf convergence=1e-10 $end\n' "$4" > "$1.inp"
  printf ' $basis\n 1 1\n  0 3 3.42525091 0.15432897 0.62391373 0.53532814 0.16885540 0.44463454\n' >> "$1.inp"
  printf ' 0 1\n  0 3 3.42525091 0.15432897 0.62391373 0.53532814 0.16885540 0.44463454\n $end\n' >> "$1.inp"
  printf ' $molecule %s units=bohr cartesian\n  1 0 0 0\n  1 0 0 1.4\n  %s 0 0 3.0\n $end\n' "$3" "$2" >> "$1.inp"
  timeout 60 "$vendrel" "$1.inp" > "$1.out" 2>&1
}
run complex 1 mult=2 "" || fail "complex: exit status: $(tail -3 complex.out)"
run ghost 0 "" '$guess read=1 $end' || fail "ghost: exit status: $(tail -3 ghost.out)"
e=$(sed -n 's/^eng> E=//p' ghost.out)
awk -v e="$e" 'BEGIN { d = e + 1.1167203259; exit !(e != "" && d < 1e-8 && d > -1e-8) }' ||
  fail "ghost: energy '$e', psi4 -1.1167203259"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

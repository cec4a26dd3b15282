#!/usr/bin/env bash
# Two-component Hartree-Fock and MP2 gradients through the program
# (hydrogen fluoride off its axis, basis-2c.lib, the fluorine 1s spinors
# frozen in MP2): each equals central differences of the energy (step 1e-3
# bohr, error ~1e-7), the atom gradients sum to zero, and two processes
# give the one-process gradient.
# Arguments (from CTest): vendrel binary, mpiexec, source root.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

input() {  # theory task x z (of the hydrogen atom)
  cat > "$work/w.inp" <<INP
 \$control task=$2 theory=$1 four=2 basis=basis-2c.lib \$end
 \$scf core=1 iterations=100 convergence=1e-9 \$end
 \$molecule
  units=bohr
  cartesian
  9 0.0 0.0 0.0
  1 $3 0.2 $4
 \$end
INP
}
run() {  # processes output
  (cd "$work" && if [ "$1" = 1 ]; then basis="$src/data" "$vendrel" w.inp; else
    basis="$src/data" "$mpiexec" -n "$1" "$vendrel" w.inp; fi) > "$2" 2>&1
}
energy() { sed -n 's/^eng> E=//p' "$1"; }
# Component k (0-based, atom-major) of the printed gradient.
gradient() { sed -n '/^eng> G=/,/^eng>\$end/p' "$1" | sed 's/^eng> G=//; s/^eng>//; /\$end/d' | tr -s ' \n' '\n' |
  sed '/^$/d' | sed -n "$(($2 + 1))p"; }
near() {  # a b tolerance what
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && d < t) }' ||
    fail "$4: $1 against $2"
}

check() {  # theory coordinate(x|z) component
  local theory=$1 xyz=$2 k=$3 h=0.001
  input "$theory" gradient 0.1 1.75
  run 1 "$work/g" || { fail "$theory gradient: exit status $?"; return; }
  local g
  g=$(gradient "$work/g" "$k")
  local sum
  for c in 0 1 2; do
    sum=$(awk -v a="$(gradient "$work/g" $c)" -v b="$(gradient "$work/g" $((c + 3)))" 'BEGIN { printf "%.12f", a + b }')
    near "$sum" 0 1e-8 "$theory gradient sum over atoms, component $c"
  done
  if [ "$xyz" = x ]; then input "$theory" energy 0.101 1.75; else input "$theory" energy 0.1 1.751; fi
  run 1 "$work/p" || fail "$theory energy +h: exit status $?"
  if [ "$xyz" = x ]; then input "$theory" energy 0.099 1.75; else input "$theory" energy 0.1 1.749; fi
  run 1 "$work/m" || fail "$theory energy -h: exit status $?"
  local fd
  fd=$(awk -v a="$(energy "$work/p")" -v b="$(energy "$work/m")" -v h=$h 'BEGIN { printf "%.10f", (a - b) / (2 * h) }')
  near "$g" "$fd" 1e-6 "$theory gradient, hydrogen $xyz"
  if [ "$theory" = MP2 ]; then
    input "$theory" gradient 0.1 1.75
    run 2 "$work/g2" || fail "$theory gradient on two processes: exit status $?"
    near "$(gradient "$work/g2" "$k")" "$g" 1e-9 "$theory gradient on two processes"
  fi
}

check HF z 5
check MP2 x 3

[ "$fails" -eq 0 ] && echo "zhf_gradient_run: all checks passed"
exit "$fails"

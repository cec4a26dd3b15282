#!/usr/bin/env bash
# Density-fitted unrestricted methods with no occupied orbital of one spin:
# the hydrogen atom and the linear quartet H3 (all electrons alpha), on one
# and two processes. RI-MP2 of one electron has no correlation energy; the
# RI-MP2 and hybrid RIDFT gradients of H3 must match central differences of
# the energy (end atom moved by +-0.001 bohr along the axis).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
near() {  # a b tolerance label
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN{d=a-b; if (d<0) d=-d; exit (a != "" && b != "" && d <= t) ? 0 : 1}' ||
    fail "$4: '$1' against '$2'"
}

run() {  # name np task theory basis-file extra-groups molecule-lines
  local name=$1 np=$2 inp="$work/$1.inp" out="$work/$1.out"
  printf ' $control task=%s theory=%s basis=%s $end\n $scf restrict=0 convergence=1e-9 $end\n%s\n%s' \
    "$3" "$4" "$5" "$6" "$7" > "$inp"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$inp" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n "$np" "$vendrel" "$inp" > "$out" 2>&1
  fi
  local rc=$?
  [ $rc -eq 0 ] || { fail "$name: exit status $rc"; tail -5 "$out"; }
}
energy() { sed -n 's/^eng> E=//p' "$work/$1.out"; }
# The z-component of the third atom's gradient.
gz3() { awk '/^eng> G=/{getline; getline; print $4}' "$work/$1.out"; }
# Central difference of the energies of runs $1 (z + h) and $2 (z - h).
diff_quotient() { awk -v p="$(energy "$1")" -v m="$(energy "$2")" 'BEGIN{printf "%.10f", (p - m) / 0.002}'; }

h=$' $molecule units=bohr mult=2\n  cartesian\n  1 0 0 0\n $end\n'
h3() { printf ' $molecule units=bohr mult=4\n  cartesian\n  1 0 0 -1.8\n  1 0 0 0\n  1 0 0 %s\n $end\n' "$1"; }
pbe0=' $dft functional=pbe1 $end'

for np in 1 2; do
  run "h_rimp2_$np" $np gradient rimp2 basis-ri.lib "" "$h"
  e2=$(sed -n 's/^ E2   = *//p' "$work/h_rimp2_$np.out")
  near "$e2" 0 1e-12 "hydrogen atom RI-MP2 correlation energy, $np processes"
  run "h_ridft_$np" $np gradient ridft basis-jk.lib "$pbe0" "$h"
  [ -n "$(energy "h_ridft_$np")" ] || fail "hydrogen atom RIDFT gradient, $np processes: no energy"
done

for m in rimp2:basis-ri.lib: ridft:basis-jk.lib:pbe0; do
  IFS=: read -r theory lib fx <<< "$m"
  extra=""; [ -n "$fx" ] && extra=$pbe0
  run "h3_${theory}_p" 1 energy $theory $lib "$extra" "$(h3 1.801)"
  run "h3_${theory}_m" 1 energy $theory $lib "$extra" "$(h3 1.799)"
  fd=$(diff_quotient "h3_${theory}_p" "h3_${theory}_m")
  for np in 1 2; do
    run "h3g_${theory}_$np" $np gradient $theory $lib "$extra" "$(h3 1.8)"
    near "$(gz3 "h3g_${theory}_$np")" "$fd" 2e-6 "quartet H3 $theory gradient against differences, $np processes"
  done
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

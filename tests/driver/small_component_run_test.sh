#!/usr/bin/env bash
# The shipped small-component example (hydrogen bromide, four=2) through the
# program on one and two processes: the program's start orbitals lead to a
# converged SCF, the punched energy is the last row of the iteration table,
# both runs give the same energy, and it lies above the scalar-relativistic
# energy of the same molecule and basis (four=1 minimises over the subspace
# of orbitals whose small block equals the large block) by less than a
# hartree; its nuclear gradient equals central differences of the energy.
# The four-component test example (krypton, four=4) runs its 24
# iterations on one and two processes and reaches the same orbital energies.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$3: missing '$2'"; }

energy() { sed -n 's/^eng> E=//p' "$1"; }
last_row() { awk '/^ it\.  /{t=1; next} / converged!/{t=0} t && /^ +[0-9]+ +-/{e=$2} END{print e}' "$1"; }
example=$src/examples/hbr_small_component.inp
for np in 1 2; do
  out="$work/out$np"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$example" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n 2 "$vendrel" "$example" > "$out" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || { fail "$np processes: exit status $rc"; tail -20 "$out"; continue; }
  has "$out" " converged!" "$np processes"
  has "$out" " it.       energy       energy change    gradient     time" "$np processes"
  e=$(energy "$out") r=$(last_row "$out")
  awk -v a="$e" -v b="$r" 'BEGIN{d=a-b; if (d<0) d=-d; exit (a != "" && d < 1e-8) ? 0 : 1}' ||
    fail "$np processes: punched energy '$e' is not the last table row '$r'"
done
e1=$(energy "$work/out1") e2=$(energy "$work/out2")
awk -v a="$e1" -v b="$e2" 'BEGIN{d=a-b; if (d<0) d=-d; exit (a != "" && d < 1e-8) ? 0 : 1}' ||
  fail "energies of one and two processes differ: '$e1' '$e2'"

# The scalar-relativistic run of the same input (basis-rel.lib carries the
# same def2-SVP contractions with two coefficient columns).
sed 's/four=2 basis=basis-2c.lib/four=1 basis=basis-rel.lib/' "$example" > "$work/four1.inp"
basis="$src/data" "$vendrel" "$work/four1.inp" > "$work/four1" 2>&1 || fail "four=1 run: exit status $?"
es=$(energy "$work/four1")
awk -v a="$e1" -v s="$es" 'BEGIN{exit (a != "" && s != "" && a > s && a < s + 1.0) ? 0 : 1}' ||
  fail "four=2 energy '$e1' not within one hartree above the four=1 energy '$es'"
# The four=2 nuclear gradient against central differences of the energy
# along the bond (H moved by +-0.001 angstrom). The SCF is asked for an
# orbital residual of 3e-7; 1e-5 hartree/bohr covers the gradient's error at
# that residual and the step's third-order term. A run whose SCF stops above
# its threshold ends with status 1, so the threshold is one it must reach.
# Each displaced energy comes from its own adaptive grid: one shell's
# angular order changing between the two moves the energy by about 1e-7,
# which the quotient turns into 2e-5 hartree/bohr (at the default accuracy
# 1e-9 the fine grids of the two points differ, 34868 and 32864 points).
# At accuracy 1e-8 both points get the same orders (19290 points), which
# the check requires, so that it tests the gradient and not the grid.
tight() { sed "s/task=energy/task=$1/; s/1\.414/$2/" "$example" |
  sed 's/^ \$molecule/ $scf convergence=3e-7 iterations=40 $end\n $grid accuracy=1e-8 $end\n $molecule/' > "$work/$3.inp"; }
tight gradient 1.414 g; tight energy 1.415 ep; tight energy 1.413 em
for f in g ep em; do
  basis="$src/data" "$vendrel" "$work/$f.inp" > "$work/$f.out" 2>&1 || fail "four=2 $f run: exit status $?"
done
np=$(grep ' Grid:' "$work/ep.out" | tail -1) nm=$(grep ' Grid:' "$work/em.out" | tail -1)
[ -n "$np" ] && [ "$np" = "$nm" ] || fail "four=2: the displaced points' grids differ: '$np' '$nm'"
gz=$(awk '/^eng> G=/{getline; print $NF}' "$work/g.out")
ep=$(energy "$work/ep.out") em=$(energy "$work/em.out")
awk -v g="$gz" -v a="$ep" -v b="$em" 'BEGIN{fd=(a-b)/(0.002/0.529177249); d=g-fd; if (d<0) d=-d;
  exit (g != "" && d < 1e-5 && (g > 1e-3 || g < -1e-3)) ? 0 : 1}' ||
  fail "four=2 gradient '$gz' differs from central differences of '$ep' and '$em'"

# four=4: the small-component SCF, then the test SCF.
test_example=$src/examples/kr_four_component_test.inp
for np in 1 2; do
  out="$work/kr$np"
  if [ "$np" -eq 1 ]; then
    basis="$src/data" "$vendrel" "$test_example" > "$out" 2>&1
  else
    basis="$src/data" "$mpiexec" -n 2 "$vendrel" "$test_example" > "$out" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || { fail "four=4, $np processes: exit status $rc"; tail -20 "$out"; continue; }
  has "$out" " Four-Component Test SCF:" "four=4, $np processes"
  [ "$(grep -c '^r(diis)=' "$out")" -eq 24 ] || fail "four=4, $np processes: not 24 residual lines"
  [ "$(grep '^I=' "$out" | tr '\n' ' ')" = "I=0 I=1 I=2 I=3 I=4 I=5 I=6 I=7 I=0 I=1 I=2 I=3 I=4 I=5 I=6 I=7 I=0 I=1 I=2 I=3 I=4 I=5 I=6 I=7 " ] ||
    fail "four=4, $np processes: DIIS slots"
  # The orbital energies of the most nearly self-consistent iterate: block
  # j of energies (block 0 from the start orbitals, block j + 1 after
  # iteration j) belongs to the orbitals whose residual iteration j prints.
  # The test SCF has no convergence test and its DIIS stalls near 1e-7 with
  # occasional jumps to 1e-4, so its last block depends on the rounding of
  # the run (the number of processes); the best block does not.
  awk '/^e:$/{b++; n=0; inb=1; next} /^r\(diis\)=/{r[j++]=$2; inb=0; next}
       inb && /^ +-?[0-9]+\.[0-9]+$/ {v[b - 1, n++]=$1; len[b - 1]=n; next} {inb=0}
       END{best=0; for (i=1; i<j; i++) if (r[i] < r[best]) best=i;
           print r[best]; for (i=0; i<len[best]; i++) print v[best, i]}' "$out" > "$work/kr_e$np"
  awk -v r="$(head -1 "$work/kr_e$np")" 'BEGIN{exit (r != "" && r < 1e-6) ? 0 : 1}' ||
    fail "four=4, $np processes: no iterate with a residual below 1e-6"
done
# Orbital energies of residual r are first-order in it: 1e-6 covers the
# residuals below 1e-6 accepted above.
[ -s "$work/kr_e1" ] && paste <(tail -n +2 "$work/kr_e1") <(tail -n +2 "$work/kr_e2") |
  awk '{d=$1-$2; if (d<0) d=-d; if (d>1e-6 || NF != 2) bad=1; n++} END{exit (bad || n < 8) ? 1 : 0}' ||
  fail "four=4: orbital energies of one and two processes differ"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

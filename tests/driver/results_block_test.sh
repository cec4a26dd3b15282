#!/usr/bin/env bash
# The results block and the eng> block hold computed values only, never a
# placeholder zero:
# - the open-shell singlet model (methylene): T and V are computed, and
#   T + V + J + Ex + Ec plus the nuclear repulsion of the geometry (closed
#   form) is E; its dipole lies along the symmetry axis and does not move
#   when the neutral molecule is translated;
# - the small-component model (four=2, hydrogen bromide) prints its block,
#   with a dipole that does not move under translation;
# - the four-component diagnostic run (four=4, krypton) prints the block of
#   its small-component SCF, with the atom's zero dipole;
# - the two-component model (four=3, hydrogen chloride) computes no dipole:
#   no D= line;
# - the in-memory reference path (direct=-1) computes the energy only: no
#   T, V, J, Ex, Ec or dipole line;
# - an excited state (CIS) prints no correlation energy, the CI by
#   excitation level in its ground state its own (CI(2) as CISD), the
#   multiconfigurational CAS-SCF none, the full-space families (RN_) none
#   beside the reference energy they leave;
# - a TDDFT excited state prints no ground-state terms (and, without its
#   gradient, no dipole);
# - the outside program (SCRIPT) gives no dipole: no D= or Dx= line and no
#   infrared intensity;
# - the DFT_CNO model prints its energy terms and forms no total energy: an
#   eng> group without an E= line (it once carried a zero).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"
run() { timeout 300 "$vendrel" "$1.inp" > "$1.out" 2>&1 || fail "$1: exit $?: $(tail -3 "$1.out")"; }
value() { awk -v k="$2" '{ for (i = 1; i < NF; ++i) if ($i == k && $(i + 1) == "=") { print $(i + 2); exit } }' "$1"; }
dipole() { sed -n 's/^eng> D=//p' "$1"; }

# Methylene in STO-3G, the geometry of examples/ch2_osdft_gradient.inp, and
# the same molecule moved by (1, 2, 3) angstrom.
osdft() {
  printf ' $control task=energy theory=osdft basis=basis.lib $end\n $dft functional=pbe $end\n'
  printf ' $molecule\n  cartesian\n  set=sto-3g\n  6 %s %s %s\n  1 %s %s %s\n  1 %s %s %s\n $end\n' "$@"
}
osdft 0 0 0 0 0.866 0.59 0 -0.866 0.59 > ch2.inp
osdft 1 2 3 1 2.866 3.59 1 1.134 3.59 > ch2moved.inp
run ch2
run ch2moved
E=$(value ch2.out E) T=$(value ch2.out T) V=$(value ch2.out V) J=$(value ch2.out J) X=$(value ch2.out Ex) C=$(value ch2.out Ec)
awk -v E="$E" -v T="$T" -v V="$V" -v J="$J" -v X="$X" -v C="$C" 'BEGIN {
  b = 1.8897259885789233; r = sqrt(0.866^2 + 0.59^2) * b; h = 2 * 0.866 * b;
  enn = 2 * 6 / r + 1 / h; d = T + V + J + X + C + enn - E; if (d < 0) d = -d;
  exit !(T > 30 && d < 1e-6) }' || fail "OSDFT: T=$T V=$V J=$J Ex=$X Ec=$C do not add up to E=$E"
awk -v a="$(dipole ch2.out)" -v b="$(dipole ch2moved.out)" 'BEGIN { n = split(a, x, " "); m = split(b, y, " ");
  if (n != 3 || m != 3) exit 1; for (k = 1; k <= 3; ++k) { d = x[k] - y[k]; if (d < 0) d = -d; if (d > 1e-6) exit 1 }
  exit !(x[1]^2 + x[2]^2 < 1e-12 && x[3]^2 > 1e-2) }' ||
  fail "OSDFT dipoles '$(dipole ch2.out)' and moved '$(dipole ch2moved.out)'"

# Hydrogen bromide (four=2) and the same molecule moved by (1, 2, 3) angstrom.
sed -n '/\$control/,$p' "$src/examples/hbr_small_component.inp" > hbr.inp
awk '/^ *35 |^ *1 / && NF == 4 { $2 += 1; $3 += 2; $4 += 3; print "  " $0; next } { print }' hbr.inp > hbrmoved.inp
run hbr
run hbrmoved
grep -q "^  small component charge = " hbr.out || fail "four=2: no results block"
grep -q "^  dipole = " hbr.out || fail "four=2: no dipole line"
awk -v a="$(dipole hbr.out)" -v b="$(dipole hbrmoved.out)" 'BEGIN { n = split(a, x, " "); m = split(b, y, " ");
  if (n != 3 || m != 3) exit 1; for (k = 1; k <= 3; ++k) { d = x[k] - y[k]; if (d < 0) d = -d; if (d > 1e-6) exit 1 }
  exit !(x[1]^2 + x[2]^2 + x[3]^2 > 1e-2) }' || fail "four=2 dipoles '$(dipole hbr.out)' and moved '$(dipole hbrmoved.out)'"

# Krypton (four=4): the block of the small-component SCF, zero dipole.
sed -n '/\$control/,$p' "$src/examples/kr_four_component_test.inp" > kr.inp
run kr
grep -q "^  small component charge = " kr.out || fail "four=4: no results block"
awk -v a="$(dipole kr.out)" 'BEGIN { n = split(a, x, " "); exit !(n == 3 && x[1]^2 + x[2]^2 + x[3]^2 < 1e-12) }' ||
  fail "four=4: dipole '$(dipole kr.out)' of an atom"

# Hydrogen chloride (four=3), energy only: no dipole is computed.
sed -n '/\$control/,$p' "$src/examples/hcl_two_component_gradient.inp" | sed 's/task=gradient/task=energy/' > hcl.inp
run hcl
grep -q "^eng> E=" hcl.out || fail "four=3: no energy"
grep -q "^eng> D=" hcl.out && fail "four=3: a dipole line without a dipole: $(grep '^eng> D=' hcl.out)"

# Water in STO-3G, energy of the theory $1, with the option groups $2.
water() {
  printf ' $control task=energy theory=%s basis=basis.lib $end\n%s' "$1" "$2"
  printf ' $molecule units=bohr cartesian\n  set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n'
}

# The in-memory reference path: the energy alone.
water ccd ' $integral direct=-1 $end
 $scf core=0 restrict=0 $end
' > ref.inp
run ref
grep -q "^  E  = " ref.out || fail "direct=-1: no energy line"
grep -qE "^  (T|Ex|Ec|J|V)  ?= |^  dipole = |^eng> D=" ref.out && fail "direct=-1: a term that is not computed: $(grep -E '^  (T|Ex|Ec)|dipole|eng> D=' ref.out)"

# An excited state (CIS) has no correlation energy: no Ec in its block. The
# CI by excitation level in its ground state has one: CI(2) with every
# orbital correlated is CISD, with the same Ec.
water cis '' > cis.inp
run cis
[ -z "$(value cis.out Ec)" ] || fail "CIS: a correlation energy of an excited state: Ec = $(value cis.out Ec)"
water 'CI(2)' $' $scf core=0 $end\n $integral direct=0 $end\n' > ci2.inp
water cisd $' $scf core=0 $end\n $integral direct=0 $end\n' > cisd.inp
run ci2
run cisd
awk -v a="$(value ci2.out Ec)" -v b="$(value cisd.out Ec)" 'BEGIN { d = a - b; if (d < 0) d = -d;
  exit !(a != "" && a < -0.01 && d < 1e-7) }' || fail "CI(2): Ec = '$(value ci2.out Ec)', CISD: '$(value cisd.out Ec)'"

# A TDDFT excited state: its energy, without the ground state's terms and
# (for the energy alone) dipole, which the block once printed beside it; the
# gradient forms the state's dipole from its relaxed densities.
for t in energy gradient; do
  water tddft ' $dft functional=pbe $end
' | sed "s/task=energy/task=$t/; s/basis=basis.lib/basis=basis-jk.lib state=1,2/" > td_$t.inp
  run td_$t
  grep -q "^  E  = " td_$t.out || fail "TDDFT $t: no energy line"
  grep -qE "^  (T|Ex|Ec|J|V)  ?= " td_$t.out && fail "TDDFT $t: ground-state terms: $(grep -E '^  (T|Ex|Ec) ' td_$t.out)"
done
grep -qE "^  dipole = |^eng> D=" td_energy.out && fail "TDDFT energy: the ground state's dipole: $(grep '^eng> D=' td_energy.out)"
grep -q "^eng> D=" td_gradient.out || fail "TDDFT gradient: no dipole of the state"

# The CAS-SCF energy is multiconfigurational: no correlation energy is
# formed (it was printed as Ec = 0).
water casscf '' > cas.inp
run cas
grep -q "^  E  = " cas.out || fail "CASSCF: no energy line"
[ -z "$(value cas.out Ec)" ] || fail "CASSCF: a correlation energy it did not form: Ec = $(value cas.out Ec)"

# The full-space families print their energies and store none: the results
# are the reference's, with a line that says so and no correlation energy
# (it was printed as Ec = 0 beside the Hartree-Fock energy).
water rn_bmp2c '' > rn.inp
run rn
grep -q 'The RN_ family stores no correlated energy: "Energy" holds the reference energy' rn.out ||
  fail "RN_BMP2C: no line that the energy is the reference's"
[ -z "$(value rn.out Ec)" ] || fail "RN_BMP2C: a correlation energy it did not store: Ec = $(value rn.out Ec)"

# The outside program (theory SCRIPT, the Morse example) answers with the
# energy and its derivatives only: no dipole line, and in the frequencies
# of its second derivatives no dipole derivatives and a dash for the
# infrared intensity (they were printed as zeros).
printf ' $control task=hessian theory=script $end\n $molecule units=bohr\n  cartesian\n  9 0 0 0\n  1 0 0 1.4\n $end\n' > script.inp
energy="$src/examples/morse_energy.sh" run script
grep -q "^eng> E=" script.out || fail "SCRIPT: no energy"
grep -qE "^eng> (D|Dx)=" script.out && fail "SCRIPT: a dipole it was not given: $(grep -E '^eng> (D|Dx)=' script.out)"
grep -qE "^ \|    1 \| +[0-9.]+ \| +[0-9.]+ \| +- \|" script.out ||
  fail "SCRIPT: an infrared intensity it was not given: $(grep '^ |    1 |' script.out)"

# DFT_CNO on water: the energy terms, and an energy group with no energy.
water dft_cno '' > cno.inp
run cno
for k in EH EJ Ex Ec; do grep -qE "^$k= *-?[0-9]+\.[0-9]{10}\$" cno.out || fail "DFT_CNO: no $k line"; done
grep -q '^eng>\$Energy' cno.out || fail "DFT_CNO: no energy group"
grep -q "^eng> E=" cno.out && fail "DFT_CNO: an energy it did not form: $(grep '^eng> E=' cno.out)"
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

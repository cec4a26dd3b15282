#!/usr/bin/env bash
# Harmonic frequencies of the HESSIAN task (second derivatives by central
# differences of analytic HF gradients) for ammonia and formaldehyde in
# STO-3G against psi4's analytic Hessians (fixtures/hf_frequencies.txt,
# made by tools/psi4_hf_frequencies.py at psi4's optimised geometries): the
# Hessian agrees to 1e-5 of its largest element, every frequency to 0.05
# cm^-1 (psi4's CODATA 2014 constants differ from this program's CODATA
# 2018 ones by 3e-11). The thermochemistry of the same run is consistent
# with the printed frequencies: ZPVE = sum of h c w / 2, and the
# vibrational U at 298.15 K is ZPVE plus the Bose-Einstein sum.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
py=/usr/bin/python3
[ -x "$py" ] || py=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fixture="$src/tests/geometry/optimize/fixtures/hf_frequencies.txt"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
for name in ammonia formaldehyde; do
  {
    printf ' $control task=hessian theory=hf basis=basis.lib derivative=numeric $end\n'
    printf ' $scf convergence=1e-10 $end\n'
    printf ' $molecule\n  units=bohr\n  cartesian\n  set=sto-3g\n'
    awk -v m="$name" '$1 == "molecule" { on = ($2 == m) } on && $1 == "atom" { print "  " $2, $3, $4, $5 }' "$fixture"
    printf ' $end\n'
  } > $name.inp
  basis="$src/data" timeout 300 "$vendrel" $name.inp > $name.out 2>&1 || fail "$name: exit $?: $(tail -3 $name.out)"
  msg=$("$py" - "$fixture" "$name" $name.out <<'PY'
import math, sys
fixture, name, out = sys.argv[1:4]
H, ref, on = [], [], False
for line in open(fixture):
    w = line.split()
    if w and w[0] == "molecule":
        on = w[1] == name
    elif on and w and w[0] == "hessian":
        H = [float(v) for v in w[1:]]
    elif on and w and w[0] == "freq":
        ref = [float(v) for v in w[1:]]
rows, h, hon, zpve, uvib = [], [], False, None, None
for line in open(out):
    w = line.split("|")
    if len(w) == 10 and w[1].strip().isdigit():
        f = w[2].strip()
        rows.append(-float(f[:-1]) if f.endswith("i") else float(f))
    if line.startswith("eng> H="):
        h, hon = [], True
        line = line.replace("H=", "")
    elif line.startswith("eng>") and ("=" in line or line.startswith("eng>$end")):
        hon = False
    if hon:
        h += [float(v) for v in line[4:].split()]
    if line.startswith(" ZPVE ="):
        zpve = float(line.split()[2])
    if line.startswith(" vibrational") and uvib is None:
        uvib = float(line.split()[3])
bad = []
if len(h) != len(H):
    bad.append("Hessian of %d elements, psi4 %d" % (len(h), len(H)))
else:
    scale = max(abs(v) for v in H)
    d = max(abs(a - b) for a, b in zip(h, H))
    if d > 1e-5 * scale:
        bad.append("Hessian differs from psi4's by %.2e (largest element %.3f)" % (d, scale))
if len(rows) != len(ref):
    bad.append("%d modes, psi4 %d" % (len(rows), len(ref)))
for w, r in zip(rows, ref):
    if abs(w - r) > 0.05:
        bad.append("frequency %.2f, psi4 %.4f" % (w, r))
# Thermochemistry from the printed frequencies (cm^-1 -> hartree with the
# CODATA 2018 factor; kT at 298.15 K with k_B / E_h).
cm, kT, kcal = 219474.6313632, 298.15 * 3.166811563455608e-6, 627.5094740630558
e = [w / cm for w in rows]
z = sum(e) / 2
if zpve is None or abs(zpve - z) > 2e-6:
    bad.append("ZPVE %s, from the frequencies %.6f" % (zpve, z))
u = (z + sum(x / math.expm1(x / kT) for x in e)) * kcal
if uvib is None or abs(uvib - u) > 2e-3:
    bad.append("vibrational U %s, from the frequencies %.4f" % (uvib, u))
print("; ".join(bad))
PY
)
  [ -z "$msg" ] || fail "$name: $msg"
done
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

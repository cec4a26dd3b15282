#!/usr/bin/env bash
# PRINT=LOCALIZE+MOLDEN with one set of orbitals and open shells: the
# localised block keeps the run's density, so its singly occupied orbitals
# span the canonical singly occupied ones and its doubly occupied orbitals
# the canonical doubly occupied ones (a localisation rotates within each
# block; the coefficients are compared as vectors, to the six printed
# decimals). Restricted open-shell NH2 in STO-3G has one open orbital,
# the out-of-plane p, which localised together with the lone pair used to
# become two sp hybrids with occupations 2 and 1; the open-shell singlet
# model of methylene has two open orbitals beside three pairs.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat > "$work/rohf.inp" <<'INP'
 $control task=energy theory=hf basis=basis.lib print=vectors+localize+molden $end
 $scf restrict=1 $end
 $molecule units=bohr mult=2 cartesian set=sto-3g
  7  0.0000  0.0000  0.0000
  1  0.0000  1.5000  1.1000
  1  0.0000 -1.5000  1.1000
 $end
INP
cat > "$work/osdft.inp" <<'INP'
 $control task=energy theory=osdft basis=basis.lib print=vectors+localize+molden $end
 $dft functional=pbe $end
 $molecule
  cartesian set=sto-3g
  6   0.0   0.0     0.0
  1   0.0   0.866   0.59
  1   0.0  -0.866   0.59
 $end
INP

# Splits the two [MO] blocks of the output (canonical, then localised) and
# checks the spans: every localised orbital of occupation k is a linear
# combination of the canonical orbitals of occupation k.
check() {
  python3 - "$1" <<'PY'
import sys
blocks, cur = [], None
for line in open(sys.argv[1]):
    if not line.startswith("mos>"):
        continue
    t = line[4:].strip()
    if t == "[MO]":
        cur = []
        blocks.append(cur)
    elif cur is not None and t.startswith("Occup="):
        cur.append([float(t[6:]), []])
    elif cur is not None and cur and t and t[0].isdigit() and len(t.split()) == 2:
        cur[-1][1].append(float(t.split()[1]))
    elif t.startswith("["):
        cur = None
if len(blocks) != 2:
    sys.exit("expected a canonical and a localised [MO] block, found %d" % len(blocks))
canon, loc = blocks
bad = 0
for occ in sorted({o for o, _ in loc if o > 0}):
    C = [c for o, c in canon if o == occ]
    L = [c for o, c in loc if o == occ]
    if len(C) != len(L):
        sys.exit("occupation %g: %d canonical, %d localised orbitals" % (occ, len(C), len(L)))
    # Residual of each localised vector after projection on the canonical
    # ones (Gram-Schmidt in coefficient space).
    basis = []
    for c in C:
        v = list(c)
        for b in basis:
            d = sum(x * y for x, y in zip(v, b))
            v = [x - d * y for x, y in zip(v, b)]
        n = sum(x * x for x in v) ** 0.5
        basis.append([x / n for x in v])
    for k, l in enumerate(L):
        v = list(l)
        for b in basis:
            d = sum(x * y for x, y in zip(v, b))
            v = [x - d * y for x, y in zip(v, b)]
        r = max(abs(x) for x in v)
        if r > 1e-5:
            print("occupation %g: localised orbital %d lies %.2e outside the canonical ones" % (occ, k + 1, r))
            bad = 1
sys.exit(bad)
PY
}

for name in rohf osdft; do
  for np in 1 2; do
    out="$work/$name.$np.out"
    if [ "$np" = 1 ]; then
      (cd "$work" && basis="$src/data" "$vendrel" "$name.inp" > "$out" 2>&1)
    else
      (cd "$work" && basis="$src/data" "$mpiexec" -n 2 "$vendrel" "$name.inp" > "$out" 2>&1)
    fi || { fail "$name on $np: exit status $?"; tail -5 "$out"; continue; }
    check "$out" || fail "$name on $np processes: the localised block mixes orbitals of different occupation"
  done
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

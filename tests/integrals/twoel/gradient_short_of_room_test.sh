#!/usr/bin/env bash
# The two-electron gradient short of memory. Its atom-pair cache kept lists
# while half of the free memory remained, and the room left was then too
# small for the partners' lists built at use: the run ended naming the size
# of the partner that did not fit, and at that size the cache kept more and
# the run ended again (water dimer cc-pVDZ HF gradient: memory=6 named
# 6645824 bytes, memory=7 named 7488320; CIS 6687616, then 7531648). Each
# case either runs, or names a size at which (rounded up to whole MB) it
# runs; a run gives the energy and gradient of the run at the default
# memory (the kept lists and those built at use are the same lists).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passed=0 failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# theory word, memory (MB)
cases="hf 6
hf 7
cis 6
cis 7"

write() {  # theory, memory line, file
  cat > "$3" <<INPUT
 $2
 \$control task=gradient theory=$1 state=1 basis=basis.lib \$end
 \$molecule
  cartesian set=cc-pvdz
  8  -1.551007  -0.114520   0.000000
  1  -1.934259   0.762503   0.000000
  1  -0.599677   0.040712   0.000000
  8   1.350625   0.111469   0.000000
  1   1.680398  -0.373741  -0.758561
  1   1.680398  -0.373741   0.758561
 \$end
INPUT
}
run() { basis="$src/data" TMPDIR="$work" timeout 60 "$vendrel" "$1" > "$2" 2>&1; }
# Energy and gradient rows, the gradient to 1e-12 (rows that are zero by
# the plane of symmetry differ in their rounding).
digest() {
  awk '/^eng> E=/ { print } /^eng> G=/ { g = 1 } /^eng>\$end/ { g = 0 }
       g { for (i = 2; i <= NF; ++i) { v = $i; sub("G=", "", v); x = v + 0; if (x * x < 1e-24) x = 0; printf "%.12f\n", x } }' "$1"
}

for theory in hf cis; do
  write $theory '$system $end' ref_$theory.inp
  run ref_$theory.inp ref_$theory.out || fail "$theory at the default memory: status $?"
done
while read -r theory memory; do
  write $theory "\$system memory=$memory \$end" short.inp
  run short.inp short.out
  status=$?
  if [ $status -eq 1 ]; then
    need=$(sed -n 's/^ we need \([0-9]*\) bytes of memory.*/\1/p' short.out | head -1)
    [ -n "$need" ] || { fail "$theory memory=$memory: status 1 without a size"; continue; }
    mb=$(((need + 1048575) / 1048576))
    write $theory "\$system memory=$mb \$end" short.inp
    run short.inp short.out
    status=$?
    [ $status -eq 0 ] || { fail "$theory memory=$memory named $need bytes, memory=$mb: status $status"; continue; }
  elif [ $status -ne 0 ]; then
    fail "$theory memory=$memory: status $status"
    continue
  fi
  if [ "$(digest short.out)" != "$(digest ref_$theory.out)" ] || [ -z "$(digest short.out)" ]; then
    fail "$theory memory=$memory: another energy or gradient than at the default memory"
    continue
  fi
  passed=$((passed + 1))
done <<< "$cases"
echo "$passed passed, $failed failed"
exit $((failed > 0))

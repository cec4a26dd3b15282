#!/usr/bin/env bash
# The unrestricted triples with derivatives short of memory took their
# buffers one at a time, so a run named only the first buffer that did not
# fit (hydroxyl cc-pVTZ UHF CCSD(T) gradient: memory=10 named 10503872
# bytes, memory=11 named 11676992, 12 MB runs). Each case either runs, or
# names a size at which (rounded up to whole MB) it runs, with the energy
# and gradient of the run at the default memory.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passed=0 failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

write() {  # memory line, file
  cat > "$2" <<INPUT
 $1
 \$control task=gradient theory=CCSD4T basis=basis.lib \$end
 \$scf restrict=0 \$end
 \$molecule mult=2
  cartesian set=cc-pvtz
  8 0.0 0.0 0.0
  1 0.0 0.0 0.97
 \$end
INPUT
}
run() { basis="$src/data" TMPDIR="$work" timeout 120 "$vendrel" "$1" > "$2" 2>&1; }
# Energy and gradient rows to 1e-12.
digest() {
  awk '/^eng> E=/ { print } /^eng> G=/ { g = 1 } /^eng>\$end/ { g = 0 }
       g { for (i = 2; i <= NF; ++i) { v = $i; sub("G=", "", v); x = v + 0; if (x * x < 1e-24) x = 0; printf "%.12f\n", x } }' "$1"
}

write '$system $end' ref.inp
run ref.inp ref.out || fail "at the default memory: status $?"
for memory in 10 11; do
  write "\$system memory=$memory \$end" short.inp
  run short.inp short.out
  status=$?
  if [ $status -eq 1 ]; then
    need=$(sed -n 's/^ we need \([0-9]*\) bytes of memory.*/\1/p' short.out | head -1)
    [ -n "$need" ] || { fail "memory=$memory: status 1 without a size"; continue; }
    mb=$(((need + 1048575) / 1048576))
    write "\$system memory=$mb \$end" short.inp
    run short.inp short.out
    status=$?
    [ $status -eq 0 ] || { fail "memory=$memory named $need bytes, memory=$mb: status $status"; continue; }
  elif [ $status -ne 0 ]; then
    fail "memory=$memory: status $status"
    continue
  fi
  if [ -z "$(digest short.out)" ] || [ "$(digest short.out)" != "$(digest ref.out)" ]; then
    fail "memory=$memory: another energy or gradient than at the default memory"
    continue
  fi
  passed=$((passed + 1))
done
echo "$passed passed, $failed failed"
exit $((failed > 0))

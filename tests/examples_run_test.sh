#!/usr/bin/env bash
# Every input of examples/ runs to its end as README shows it (from the
# source folder, the shipped data/ as the basis folder, the Morse program as
# the outside energy program) on one process: status 0 and no report of the
# sanitizers or of a signal. Under -DVENDREL_SANITIZE=ON (label sanitize)
# this runs every example under the address and undefined-behaviour checks.
# EXAMPLE_JOBS runs that many at once (default 4).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export basis="$src/data" energy="$src/examples/morse_energy.sh" vendrel src root

run_example() {
  local name=$1 out="$root/$1.out"
  mkdir -p "$root/$name" && cd "$root/$name" && ln -s "$src/examples" examples || return
  local start=$SECONDS
  TMPDIR="$root/$name" timeout 1200 "$vendrel" "examples/$name.inp" > "$out" 2>&1
  local rc=$?
  local text
  IFS= read -r -d '' text < "$out"
  [ $rc -eq 0 ] || echo "FAIL: $name: exit status $rc: ${text: -400}"
  [[ $text != *"runtime error"* && $text != *Sanitizer* && $text != *"received signal"* ]] ||
    echo "FAIL: $name: sanitizer or signal: ${text: -600}"
  echo "ran $name in $((SECONDS - start)) s"
}
export -f run_example

ls "$src/examples" | sed -n 's/\.inp$//p' | xargs -P "${EXAMPLE_JOBS:-4}" -n 1 bash -c 'run_example "$0"' > "$root/results"
cat "$root/results"
count=$(grep -c '^ran ' "$root/results")
fails=$(grep -c '^FAIL' "$root/results")
[ "$count" -ge 40 ] || { echo "FAIL: only $count examples ran"; fails=$((fails + 1)); }
echo "$count examples, $fails failures"
[ "$fails" -eq 0 ]

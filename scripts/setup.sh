#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: install the Debian packages that are
# missing, then configure and build in build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

# Runs started together (./run.sh a.inp & ./run.sh b.inp &) would otherwise
# install and build at the same time in one folder: one of them starts the
# program while another is still writing it ("Text file busy"), or both
# write one object file. One set-up at a time: the first builds, the others
# wait for it and then find nothing left to do. The lock goes with this
# script's process, before the program runs; the commands it starts do not
# hold it (a compiler-cache server left running would keep it for ever).
mkdir -p "$build"
exec 9> "$build/.setup.lock"
flock 9

packages=(g++ cmake ninja-build libgtest-dev libbenchmark-dev mpich libmpich-dev liblapack3 python3 locales)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 9>&-
  apt-get install -y -qq "${missing[@]}" >&2 9>&-
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2 9>&-
fi
cmake --build "$build" -j "$(nproc)" >&2 9>&-

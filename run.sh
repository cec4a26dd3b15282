#!/usr/bin/env bash
# ./run.sh INPUT [NPROC]: set up, build, and run vendrel on INPUT with NPROC processes.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
  echo "usage: ./run.sh INPUT [NPROC]" >&2
  exit 2
fi
input=$1
nproc=${2:-1}
if ! [[ $nproc =~ ^[1-9][0-9]*$ ]]; then
  echo "./run.sh: NPROC '$nproc' is not a number of processes (a whole number of 1 or more)" >&2
  echo "usage: ./run.sh INPUT [NPROC]" >&2
  exit 2
fi
"$root/scripts/setup.sh"
# The shipped basis-set library: "basis=basis.lib" in the control group finds it.
export basis=${basis:-$root/data}
# Compared as text: a count beyond the shell's integers (20 digits) is no
# number to test, and would fall through to one process.
if [ "$nproc" != 1 ]; then
  exec mpiexec.mpich -n "$nproc" "$root/build/vendrel" "$input"
else
  exec "$root/build/vendrel" "$input"
fi

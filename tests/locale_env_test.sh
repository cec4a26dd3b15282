#!/usr/bin/env bash
# The test scripts compare numbers with awk, which reads and writes them in
# the form of the locale: under a decimal comma "0.05" reads as 0 and a
# moved coordinate is written "1,5", so a check could pass that should not.
# The tests run in the C locale whatever the caller's: awk reads 0.5 as 0.5.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
[ "${LC_ALL-}" = C ] || { echo "FAIL: LC_ALL is '${LC_ALL-}', not C"; exit 1; }
awk 'BEGIN { x = "0.5" + 0; if (x != 0.5) exit 1; if (sprintf("%.1f", x) != "0.5") exit 1 }' ||
  { echo "FAIL: awk reads or writes 0.5 otherwise"; exit 1; }
echo "all passed"

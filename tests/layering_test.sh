#!/usr/bin/env bash
# The include layers of src/: the tree passes the check of tools/check_layers.py
# against the table in README.md, and the check does fail on a planted
# upward include (a copy of the tree in which the integral engine includes
# the driver) and on a top folder missing from the table.
# Arguments (from CTest): vendrel binary, mpiexec, source root.
set -euo pipefail
root=$3
check="$root/tools/check_layers.py"
# Debian's interpreter (installed by the set-up) starts in a tenth of the
# time of a version manager's shim found earlier in PATH.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

"$py" "$check" "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/README.md" "$work/"
cp -r "$root/src" "$work/src"

# Planted: an engine file including the driver.
echo '#include "driver/task.hpp"' >> "$work/src/integrals/engine/boys.cpp"
if out=$("$py" "$check" "$work"); then
  echo "FAIL: the planted upward include passed the check" >&2
  exit 1
fi
grep -q 'src/integrals/engine/boys.cpp:.*integrals (layer 3) may not include driver (layer 7)' <<<"$out" || {
  echo "FAIL: unexpected message: $out" >&2
  exit 1
}
sed -i '$d' "$work/src/integrals/engine/boys.cpp"
"$py" "$check" "$work"

# Planted: a new top folder that the table does not name.
mkdir "$work/src/newlayer"
if out=$("$py" "$check" "$work"); then
  echo "FAIL: a top folder missing from the table passed the check" >&2
  exit 1
fi
grep -q 'src/newlayer: top folder missing' <<<"$out"
# The distributed arrays under every correlated method include only the
# run-time layer and themselves.
if out=$(grep -rn '#include "' "$root/src/correlation/arrays" | grep -v '#include "runtime/' |
         grep -v '#include "correlation/arrays/'); then
  echo "FAIL: src/correlation/arrays includes more than runtime: $out" >&2
  exit 1
fi
echo "layering: ok"

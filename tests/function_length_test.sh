#!/usr/bin/env bash
# Function length in src/: no function is longer than 150 lines except the
# ones listed in tests/function_length_baseline.txt, and those may not grow
# (the list may only shrink as they are split into named steps). The check
# itself must catch a planted long function, count a function's lines from
# its name to its closing brace, and not be fooled by braces in strings and
# comments.
# Arguments (from CTest): vendrel binary, mpiexec, source root.
set -euo pipefail
root=$3
check="$root/tools/check_function_length.py"
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

"$py" "$check" "$root" --baseline "$root/tests/function_length_baseline.txt" || {
  echo "FAIL: functions above longer than 150 lines (split them into named steps)" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/x"
{
  echo 'namespace {'
  echo 'int planted(int a,'
  echo '            int b) {'
  echo '  const char* s = "}}}{";  // }'
  for i in $(seq 1 146); do echo "  a += b * $i;"; done
  echo '  return a;'
  echo '}'
  echo 'struct S { int f() { return 1; } };'
  echo '}  // namespace'
} > "$work/src/x/planted.cpp"
out=$("$py" "$check" "$work" || true)
[ "$out" = "src/x/planted.cpp:2: planted: 151 lines" ] || {
  echo "FAIL: the planted 151-line function gave: '$out'" >&2
  exit 1
}
out=$("$py" "$check" "$work" --limit 151 || true)
[ -z "$out" ] || { echo "FAIL: a 151-line function reported at limit 151: '$out'" >&2; exit 1; }
echo "all passed"

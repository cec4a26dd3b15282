#!/usr/bin/env bash
# Theory SCRIPT in a working folder that may not be written: the run ends
# with status 1 and a message that says the request file cannot be made in
# the working folder and to run in one that may be written. /sys takes no
# new files, for root too; as root, where a small read-only tmpfs can be
# mounted, also there, whose removal of the absent old request file fails
# with EROFS (it used to be reported as an old file that cannot be removed).
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
ro="$work/ro"
cleanup() { mountpoint -q "$ro" 2>/dev/null && umount "$ro"; rm -rf "$work"; }
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export energy="$src/examples/morse_energy.sh"
want="theory SCRIPT exchanges its request and answer files with the energy program there: run in a folder that may be written"

# check FOLDER: one run there, its report in $work.
check() {
  (cd "$1" && timeout 60 "$vendrel" "$src/examples/script_gradient.inp" > "$work/out" 2>&1)
  local rc=$?
  [ $rc -eq 1 ] || fail "$1: exit $rc, expected 1"
  grep -q "cannot create the request file 'z[0-9]*.in' in the working folder" "$work/out" ||
    fail "$1: $(tail -2 "$work/out")"
  grep -qF "$want" "$work/out" || fail "$1: no way out named: $(tail -2 "$work/out")"
}

if [ -d /sys ] && ! touch /sys/vendrel_probe 2>/dev/null; then check /sys; else echo "/sys takes files: skipped"; fi
mkdir "$ro"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k,ro tmpfs "$ro" 2>/dev/null; then
  check "$ro"
else
  echo "no read-only mount: skipped"
fi
[ $fails -eq 0 ] && echo "all passed"
exit $fails

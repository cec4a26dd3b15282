#!/usr/bin/env bash
# The orbital save file is written beside its name and renamed over it; a
# name that is neither a file nor a link (here a pipe; a device such as
# /dev/null alike) is not replaced by a plain file: the run says that the
# orbitals are not saved and ends normally, the pipe still a pipe.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
unset basis
cd "$work" || exit 1
mkfifo pipe || { echo "no mkfifo: skipped"; exit 0; }
cat > h2.inp <<INP
 \$control task=energy theory=hf basis=$src/data/basis.lib save=$work/pipe \$end
 \$molecule units=bohr
  cartesian
  set=sto-3g
  1 0 0 0
  1 0 0 1.4
 \$end
INP
timeout 60 "$vendrel" h2.inp > h2.out 2>&1 || fail "exit status $?: $(tail -3 h2.out)"
[ -p pipe ] || fail "the pipe was replaced: $(ls -l pipe)"
grep -qF "orbital save file '$work/pipe': not a plain file (a device, pipe or folder)" h2.out ||
  fail "no message: $(grep 'orbital save' h2.out)"
[ "$(ls | wc -l)" -eq 3 ] || fail "files left beside it: $(ls)"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

#!/usr/bin/env bash
# The outside energy program of theory SCRIPT starts with the default action
# of SIGXFSZ, although vendrel itself ignores it (so that its own writes
# beyond the file-size limit fail with a message): an answer written beyond
# the limit then ends the energy program, which the run refuses, instead of
# being cut short quietly. The energy program here fails when it finds
# SIGXFSZ (signal 25, bit 0x1000000 of SigIgn) ignored.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
[ -r /proc/self/status ] || { echo "no /proc: skipped"; exit 0; }
cat > "$work/energy.sh" <<'PROGRAM'
#!/usr/bin/env bash
ignored=$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status)
(( (16#$ignored & 16#1000000) == 0 )) || { echo "SIGXFSZ ignored" >&2; exit 3; }
exec "$(dirname "$0")/morse.sh"
PROGRAM
cp "$src/examples/morse_energy.sh" "$work/morse.sh"
chmod +x "$work/energy.sh" "$work/morse.sh"
cd "$work" || exit 1
energy="$work/energy.sh" timeout 60 "$vendrel" "$src/examples/script_gradient.inp" > out 2>&1
rc=$?
[ $rc -eq 0 ] || fail "exit $rc: $(tail -3 out)"
grep -q " Energy=" out || fail "no energy: $(tail -3 out)"
[ $fails -eq 0 ] && echo "all passed"
exit $fails

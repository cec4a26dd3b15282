#!/usr/bin/env bash
# Three ./run.sh started together after a change of the sources: each used
# to build in build/ at the same time, and the runs whose build ended first
# started the program while another build was still writing it ("Text file
# busy", no result). The set-up now builds one at a time. A copy of run.sh
# and scripts/setup.sh beside stub cmake and dpkg-query: the stub build
# writes the program when it is missing, as ninja relinks an out-of-date one,
# slowly for every build but the first.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
src=$3
command -v flock > /dev/null || { echo "no flock: skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
mkdir -p "$work/tree/scripts" "$work/tree/build" "$work/bin"
cp "$src/run.sh" "$work/tree/run.sh"
cp "$src/scripts/setup.sh" "$work/tree/scripts/setup.sh"
touch "$work/tree/build/build.ninja"
cat > "$work/bin/cmake" << 'EOF'
#!/usr/bin/env bash
[ "$1" = --build ] || exit 1
b=$2
[ -e "$b/built" ] && exit 0
pause=1.5
mkdir "$b/first" 2> /dev/null && pause=0.2
{ printf '#!/bin/sh\n'; sleep "$pause"; printf 'echo "program ran on $1"\n'; } > "$b/vendrel"
chmod +x "$b/vendrel"
touch "$b/built"
EOF
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$work/bin/dpkg-query"
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"

for i in 1 2 3; do
  PATH="$work/bin:$PATH" timeout 30 bash "$work/tree/run.sh" "in$i.inp" > "$work/out$i" 2>&1 &
done
wait
for i in 1 2 3; do
  [ "$(cat "$work/out$i")" = "program ran on in$i.inp" ] || fail "run $i: $(cat "$work/out$i")"
done
[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

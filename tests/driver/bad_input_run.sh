#!/usr/bin/env bash
# Bad input end to end, run by the bad_input_np*_shard*_test.sh scripts:
# every case of tests/driver/bad_input_cases.txt (the
# molecule group, the basis library, effective core potentials, option
# groups, the outside energy program) must end the run with status 1 and
# its message on NP processes, leaving nothing in the working folder or the
# scratch folder. The cases are taken in SHARDS shards (every SHARDS-th case
# from the SHARD-th on, in name order), so that each shard stays short. With
# NP 1 and SHARD 1 also: a run without an input name, an input that is a
# folder, and symbolic links planted at the names of the outside program's
# request and answer files, whose target must stay untouched.
# Arguments: vendrel binary, mpiexec, source directory, NP, SHARD, SHARDS.
set -u
vendrel=$1 mpiexec=$2 src=$3 nproc=$4 shard=$5 shards=$6
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export energy="$src/tests/driver/fake_energy.sh"
unset basis FAKE_ENERGY_MODE FAKE_ENERGY_COPY

# Splits the table into one folder per case: input.inp, the extra files,
# and expect, np and env.
split_cases() {
  local dir="" target="" line
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      "#"*) continue ;;
      "@case "*) dir="$root/cases/${line#@case }"; mkdir -p "$dir/files"; echo "1 2" > "$dir/np"; : > "$dir/env"
                 target="" ;;
      "@expect "*) printf '%s' "${line#@expect }" > "$dir/expect" ;;
      "@np "*) echo "${line#@np }" > "$dir/np" ;;
      "@env "*) echo "${line#@env }" >> "$dir/env" ;;
      "@file "*) target="$dir/files/${line#@file }"; : > "$target" ;;
      "@input") target="$dir/files/input.inp"; : > "$target" ;;
      *) [ -n "$target" ] && printf '%s\n' "$line" >> "$target" ;;
    esac
  done < "$src/tests/driver/bad_input_cases.txt"
}

# Reads file $1 into the variable named $2, @DATA@ and @SCRATCH@ replaced
# (bash only: no process per file).
read_substituted() {
  local file_text_=""
  IFS= read -r -d '' file_text_ < "$1"
  file_text_=${file_text_//@DATA@/$src/data}
  printf -v "$2" '%s' "${file_text_//@SCRATCH@/$scratch}"
}

# run_case NAME NP: one run in a fresh working folder and scratch folder;
# prints FAIL lines.
run_case() {
  local name=$1 np=$2 case_dir="$root/cases/$1" run="$root/runs/$1.np$2"
  local scratch="$run/scratch" f text expect out
  mkdir -p "$run/work" "$scratch"
  local -a own=()
  for f in "$case_dir"/files/*; do
    read_substituted "$f" text
    printf '%s' "$text" > "$run/work/${f##*/}"
    own+=("${f##*/}")
  done
  read_substituted "$case_dir/expect" expect
  local -a env_args=(TMPDIR="$scratch")
  while IFS= read -r f; do [ -n "$f" ] && env_args+=("$f"); done < "$case_dir/env"
  (
    cd "$run/work" || exit 1
    if [ "$np" -eq 1 ]; then
      env "${env_args[@]}" timeout 60 "$vendrel" input.inp
    else
      env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT "${env_args[@]}" timeout 60 "$mpiexec" -n "$np" "$vendrel" input.inp
    fi
  ) > "$run/out" 2>&1
  local rc=$?
  IFS= read -r -d '' out < "$run/out"
  local what="$name on $np"
  [ $rc -eq 1 ] || echo "FAIL: $what: exit status $rc"
  [[ $out == *"$expect"* ]] || echo "FAIL: $what: no '$expect' in: ${out: -400}"
  # A refused allocation under allocator_may_return_null=1 (the cases beyond
  # the machine) is reported by the sanitizer as a warning, not a finding.
  local checked=${out//WARNING: AddressSanitizer failed to allocate/}
  [[ $checked != *"runtime error"* && $checked != *Sanitizer* && $checked != *"received signal"* ]] ||
    echo "FAIL: $what: sanitizer or signal: ${out: -400}"
  shopt -s nullglob dotglob
  local -a left=()
  for f in "$run/work"/*; do [[ " ${own[*]} " == *" ${f##*/} "* ]] || left+=("${f##*/}"); done
  [ ${#left[@]} -eq 0 ] || echo "FAIL: $what: left in the working folder: ${left[*]}"
  left=("$scratch"/*)
  [ ${#left[@]} -eq 0 ] || echo "FAIL: $what: left in the scratch folder: ${left[*]##*/}"
}
export -f run_case read_substituted
export root vendrel mpiexec src

split_cases
ncases=$(ls "$root/cases" | wc -l)
[ "$ncases" -ge 70 ] || echo "FAIL: only $ncases cases read"
index=0
for name in $(ls "$root/cases"); do
  index=$((index + 1))
  [ $(((index - shard) % shards)) -eq 0 ] || continue
  if grep -qw "$nproc" "$root/cases/$name/np"; then echo "$name $nproc"; fi
done | xargs -P ${BAD_INPUT_JOBS:-4} -n 2 bash -c 'run_case "$0" "$1"' > "$root/results"
fails=$(grep -c '^FAIL' "$root/results")
cat "$root/results"
if [ "$nproc" -ne 1 ] || [ "$shard" -ne 1 ]; then
  echo "$ncases cases, $fails failures"
  [ "$fails" -eq 0 ]
  exit
fi

# No input name, and an input that is a folder.
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
"$vendrel" > "$root/none.out" 2>&1
[ $? -eq 1 ] || fail "no input name: exit status"
grep -qF "No input file: run as 'vendrel INPUT [OUTPUT ...]'." "$root/none.out" || fail "no input name: $(cat "$root/none.out")"
"$vendrel" "$root/cases" > "$root/folder.out" 2>&1
[ $? -eq 1 ] || fail "input folder: exit status"
grep -qF "Cannot open input file '$root/cases'." "$root/folder.out" || fail "input folder: $(cat "$root/folder.out")"

# Links planted at z<pid>.in and z<pid>.out (the shell's process id is the
# program's after exec): the run replaces them and their target keeps its
# text.
mkdir "$root/link" && cd "$root/link" || exit 1
echo "keep me" > precious
printf ' $control task=gradient theory=script $end\n $molecule units=bohr\n  cartesian\n  1 0 0 0\n  1 0 0 2\n $end\n' > input.inp
TMPDIR="$root/link" sh -c 'ln -s precious "z$$.in"; ln -s precious "z$$.out"; exec "$0" input.inp' "$vendrel" > "$root/link.out" 2>&1
[ $? -eq 0 ] || fail "planted links: exit status: $(tail -3 "$root/link.out")"
[ "$(cat precious)" = "keep me" ] || fail "planted links: the target was written: $(cat precious)"
grep -qF "eng> E= 1.260000000000e-01" "$root/link.out" || fail "planted links: no energy"
[ "$(ls -A)" = "$(printf 'input.inp\nprecious')" ] || fail "planted links: left: $(ls -A)"

# The input named again as the output file, directly or through a link: the
# run refuses it and the input keeps its text.
mkdir "$root/same" && cd "$root/same" || exit 1
cp "$root/link/input.inp" .
ln -s input.inp alias.out
for out in input.inp alias.out; do
  "$vendrel" input.inp "$out" > "$root/same.out" 2>&1
  [ $? -eq 1 ] || fail "output $out is the input: exit status"
  grep -qF "0: output file '$out' is the input file" "$root/same.out" || fail "output $out is the input: $(cat "$root/same.out")"
  cmp -s input.inp "$root/link/input.inp" || fail "output $out is the input: the input was changed"
done

# An output file in a folder that does not exist: the refusal gives the
# system's reason and what would work, not the name and a question mark
# alone.
"$vendrel" input.inp "$root/no such folder/out" > "$root/nofolder.out" 2>&1
[ $? -eq 1 ] || fail "output in a missing folder: exit status"
grep -qF "No such file or directory: the output file cannot be written there; name a file in a folder" \
  "$root/nofolder.out" || fail "output in a missing folder: $(cat "$root/nofolder.out")"

echo "$ncases cases, $fails failures"
[ "$fails" -eq 0 ]

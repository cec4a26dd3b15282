#!/usr/bin/env bash
# A dummy atom (atomic number 0, no basis functions) adds nothing to the
# pair-fitted theories: it owns no blocks of the pair-fit file, so LEHF_N3
# water gives the same energy and gradient with and without it, on one and
# on two processes, and the dummy's gradient is zero.  The pair-fit index
# used to list the dummy among its owned atoms without a partner row, and
# the run ended with "atom 4 is missing from its own partner list".
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
write() {  # write NAME DUMMY-LINE
  cat > "$1.inp" <<END
 \$control task=gradient theory=lehf_n3 basis=basis-jk.lib \$end
 \$scf convergence=1e-9 \$end
 \$molecule units=bohr
  cartesian
  set=def2-svp
  8 0.0  0.0     0.2217
  1 0.0  1.4309 -0.8867
  1 0.0 -1.4309 -0.8867
$2
 \$end
END
}
write plain ""
write dummy "  0 2.1 -1.3 0.7"
export basis=$src/data
timeout 120 "$vendrel" plain.inp > plain.out 2>&1 || fail "plain: exit status: $(tail -3 plain.out)"
for np in 1 2; do
  if [ $np -eq 1 ]; then timeout 120 "$vendrel" dummy.inp > dummy$np.out 2>&1
  else env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n 2 "$vendrel" dummy.inp > dummy$np.out 2>&1
  fi || { fail "dummy, $np processes: exit status: $(tail -3 dummy$np.out)"; continue; }
  # eng> lines: E, D, then the gradient rows (the dummy's last).
  paste <(sed -n 's/^eng> *[EG]=//p; /^eng>   /s/^eng>//p' plain.out) \
        <(sed -n 's/^eng> *[EG]=//p; /^eng>   /s/^eng>//p' dummy$np.out | head -4) |
    awk '{ n = NF / 2; for (i = 1; i <= n; ++i) { d = $i - $(i + n); if (d < 0) d = -d; if (d > 1e-9) bad = 1 } }
         END { exit bad || NR != 4 }' || fail "dummy, $np processes: energy or gradient differ from the plain run"
  sed -n '/^eng>   /s/^eng>//p' dummy$np.out | tail -1 |
    awk '{ for (i = 1; i <= NF; ++i) if ($i + 0 != 0) bad = 1 } END { exit bad || NR != 1 }' ||
    fail "dummy, $np processes: the dummy atom's gradient is not zero"
done
[ $fails -eq 0 ] && echo "all passed"
exit $fails

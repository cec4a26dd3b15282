#!/usr/bin/env bash
# IRC on the HOOH valence model (theory SCRIPT, model_energy.py):
# from the trans saddle the IRC energy falls monotonically to a stop near a
# minimum with the minimum's energy, the points lie on the mass-weighted
# steepest-descent path integrated offline at the same arc lengths, back=1
# gives the mirror path (run on two processes); a start that is not a
# saddle point is refused; points that ended at the cycle limit are
# marked. Inputs and checks: path_cases.py.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
. "$src/tests/geometry/optimize/script_common.sh"

tool="$src/tests/geometry/optimize/path_cases.py"
"$py" "$tool" make
# The two directions run side by side, the second on two processes.
(run irc hooh; exit $fails) & p1=$!
(run ircback hooh 2; exit $fails) & p2=$!
wait $p1 || fail "irc did not run"
wait $p2 || fail "ircback did not run"
msg=$("$py" "$tool" check irc irc ircback)
[ -z "$msg" ] || fail "irc: $msg"

# Points whose sphere optimisation ended at the cycle limit are marked in
# the final table and counted; the converged path above has no mark.
run irccap hooh
[ "$(sed -n '/REACTION PATH:/,$p' irccap.out | grep -c '^ path point [123] is not converged: the cycle limit')" = 3 ] ||
  fail "irccap: unconverged points not marked"
grep -q "^ 3 of the 3 path points are not converged" irccap.out || fail "irccap: no count of unconverged points"
grep -q "is not converged" irc.out ircback.out && fail "irc: a converged point marked"
MODEL=hooh timeout 60 "$vendrel" ircmin.inp > ircmin.out 2>&1 && fail "ircmin: a start at a minimum was accepted"
grep -q "is it a saddle point?" ircmin.out || fail "ircmin: $(tail -1 ircmin.out)"
grep -q "no Hessian of the start" ircmin.out && fail "ircmin: a provided Hessian was called missing"
MODEL=hooh timeout 60 "$vendrel" ircnone.inp > ircnone.out 2>&1 && fail "ircnone: a start without a Hessian was accepted"
grep -q "no Hessian of the start structure was provided: .*saddle=0" ircnone.out || fail "ircnone: $(tail -1 ircnone.out)"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))

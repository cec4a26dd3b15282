#!/usr/bin/env bash
# Theory SCRIPT with the shipped Morse program under a locale whose decimal
# separator is a comma: awk would read the request's "1.5117..." as 1 and
# write its answer with commas, so the program sets the C form for itself,
# and the run gives the same energy and gradient as in the C locale. The
# energy is also checked against the closed form of the Morse potential,
# De (1 - exp(-a (r - re)))^2 with the example's r = 0.8 angstrom.
# Without such a locale installed it builds one (the locales package's
# definitions); skipped (status 77) where that cannot be done.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export energy="$src/examples/morse_energy.sh"
unset LANGUAGE
loc=
for l in de_DE.UTF-8 de_DE.utf8 fr_FR.UTF-8 fr_FR.utf8 nl_NL.UTF-8 it_IT.UTF-8 es_ES.UTF-8 ru_RU.UTF-8; do
  if [ "$(env LC_ALL=$l printf '%.1f' 1.5 2>/dev/null)" = "1,5" ]; then loc=$l; break; fi
done
# None installed: build one for this test from the definitions of the
# locales package (which the set-up installs).
if [ -z "$loc" ] && command -v localedef > /dev/null && [ -f /usr/share/i18n/locales/de_DE ]; then
  mkdir -p "$work/locale"
  if localedef -c -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" > /dev/null 2>&1 ||
     [ -d "$work/locale/de_DE.UTF-8" ]; then
    export LOCPATH="$work/locale"
    if [ "$(env LC_ALL=de_DE.UTF-8 printf '%.1f' 1.5 2>/dev/null)" = "1,5" ]; then loc=de_DE.UTF-8; fi
  fi
fi
if [ -z "$loc" ]; then
  echo "no locale with a decimal comma, and none could be built: skipped"
  exit 77
fi
cd "$work" || exit 1
LC_ALL=C timeout 60 "$vendrel" "$src/examples/script_gradient.inp" > c.out 2>&1
rc_c=$?
LC_ALL=$loc LANG=$loc timeout 60 "$vendrel" "$src/examples/script_gradient.inp" > loc.out 2>&1
rc_l=$?
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
[ $rc_c -eq 0 ] || fail "C locale: exit $rc_c: $(tail -3 c.out)"
[ $rc_l -eq 0 ] || fail "$loc: exit $rc_l: $(tail -3 loc.out)"
grep '^eng>' c.out > c.eng
grep '^eng>' loc.out > loc.eng
[ -s c.eng ] && cmp -s c.eng loc.eng || fail "$loc: results differ from the C locale: $(cat loc.eng)"
# 0.8 angstrom = 0.8 / 0.529177249 bohr (the program's length unit); the
# answer is written with 17 digits, the energy printed with 13.
LC_ALL=C awk '/^eng> E=/ { e = $3 }
  END { r = 0.8 / 0.529177249; t = exp(-1.0282 * (r - 1.4011)); want = 0.1745 * (1 - t)^2
        d = e - want; if (d < 0) d = -d
        if (d > 1e-11) { printf "FAIL: E = %.12g, closed form %.12g\n", e, want; exit 1 } }' loc.out ||
  fails=$((fails + 1))
[ $fails -eq 0 ] && echo "all passed"
exit $fails

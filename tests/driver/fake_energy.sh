#!/usr/bin/env bash
# Stand-in for an outside energy program (theory SCRIPT) in the tests.
# Reads the request on standard input (derivative order; charge and
# multiplicity; atom count; Z x y z per atom, bohr) and writes the answer on
# standard output: energy, 3N gradient components and, for order 2, the
# packed lower triangle of the Hessian.
#
# Model: a harmonic spring between every pair of atoms,
#   E = sum_{i<j} 1/2 k (r_ij - r0)^2 + 0.01 charge + 0.001 multiplicity,
# k = 1, r0 = 1.5 bohr; dE/dx_i = k (r_ij - r0) (x_i - x_j) / r_ij summed
# over j; the Hessian block of a pair is k [u u^T + (1 - r0/r)(I - u u^T)],
# u = (x_i - x_j) / r, with + on the diagonal blocks and - off them.
#
# FAKE_ENERGY_MODE selects a misbehaviour: "fail" exits with status 3,
# "short" writes the energy alone, "nohessian" never writes the Hessian,
# "nan" writes nan as the energy, "inf" writes inf as the last gradient
# component, "comma" writes every number with a decimal comma.
# FAKE_ENERGY_COPY names a file that receives a copy of the request.
set -u
export LC_ALL=C  # awk reads and writes numbers in the C form
mode=${FAKE_ENERGY_MODE:-}
if [ "$mode" = fail ]; then
  echo "fake energy program: failing on purpose" >&2
  exit 3
fi
request=$(cat)
if [ -n "${FAKE_ENERGY_COPY:-}" ]; then printf '%s\n' "$request" > "$FAKE_ENERGY_COPY"; fi
printf '%s\n' "$request" | awk -v mode="$mode" '
NR == 1 { order = $1; next }
NR == 2 { charge = $1; mult = $2; next }
NR == 3 { n = $1; next }
NR > 3 && NR <= 3 + n { a = NR - 4; Z[a] = $1; x[3*a] = $2; x[3*a+1] = $3; x[3*a+2] = $4 }
END {
  k = 1.0; r0 = 1.5; m = 3 * n
  e = 0.01 * charge + 0.001 * mult
  for (p = 0; p < m; p++) { g[p] = 0; for (q = 0; q < m; q++) h[p, q] = 0 }
  for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) {
    r = 0
    for (c = 0; c < 3; c++) { d[c] = x[3*i+c] - x[3*j+c]; r += d[c] * d[c] }
    r = sqrt(r)
    e += 0.5 * k * (r - r0) ^ 2
    for (c = 0; c < 3; c++) {
      f = k * (r - r0) * d[c] / r
      g[3*i+c] += f; g[3*j+c] -= f
    }
    for (c = 0; c < 3; c++) for (b = 0; b < 3; b++) {
      uu = d[c] * d[b] / (r * r)
      v = k * (uu + (1 - r0 / r) * ((c == b) - uu))
      h[3*i+c, 3*i+b] += v; h[3*j+c, 3*j+b] += v
      h[3*i+c, 3*j+b] -= v; h[3*j+c, 3*i+b] -= v
    }
  }
  if (mode == "nan") print "nan"; else printf "%.17g\n", e
  if (mode == "short") exit 0
  for (p = 0; p < m; p++) {
    if (mode == "inf" && p == m - 1) printf "inf\n"; else printf "%.17g%s", g[p], (p % 3 == 2) ? "\n" : " "
  }
  if (order == 2 && mode != "nohessian") for (p = 0; p < m; p++) { for (q = 0; q <= p; q++) printf " %.17g", h[p, q]; printf "\n" }
}' | if [ "$mode" = comma ]; then tr . ,; else cat; fi

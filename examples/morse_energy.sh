#!/usr/bin/env bash
# Example outside energy program for theory SCRIPT: a Morse potential
# between every pair of atoms,
#   V(r) = De (1 - exp(-a (r - re)))^2,
# with the H2 ground-state values De = 0.1745 hartree, a = 1.0282 / bohr,
# re = 1.4011 bohr (for any pair of elements: a toy model, not chemistry).
#
# Vendrel writes the request on standard input:
#   derivative order (0, 1 or 2)
#   total charge  multiplicity
#   number of atoms N
#   N lines: atomic number  x  y  z   (bohr)
# and reads the answer from standard output: the energy (hartree), the 3N
# gradient components (hartree/bohr, atom after atom) and, for order 2, the
# lower triangle of the 3N x 3N Hessian row by row.
#
# Use: energy=examples/morse_energy.sh ./run.sh examples/script_gradient.inp
set -eu
# awk reads and writes its numbers in the form of the locale (a decimal
# comma in de_DE, say: "1.4011" read as 1, the answer written with commas);
# the request and the answer are in the C form.
export LC_ALL=C
awk '
NR == 1 { order = $1; next }
NR == 2 { next }
NR == 3 { n = $1; next }
NR > 3 && NR <= 3 + n { a = NR - 4; x[3*a] = $2; x[3*a+1] = $3; x[3*a+2] = $4 }
END {
  De = 0.1745; al = 1.0282; re = 1.4011; m = 3 * n; e = 0
  for (p = 0; p < m; p++) { g[p] = 0; for (q = 0; q < m; q++) h[p, q] = 0 }
  for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) {
    r = 0
    for (c = 0; c < 3; c++) { d[c] = x[3*i+c] - x[3*j+c]; r += d[c] * d[c] }
    r = sqrt(r)
    t = exp(-al * (r - re))
    e += De * (1 - t) ^ 2
    v1 = 2 * De * al * t * (1 - t)          # dV/dr
    v2 = 2 * De * al * al * t * (2 * t - 1) # d2V/dr2
    for (c = 0; c < 3; c++) { g[3*i+c] += v1 * d[c] / r; g[3*j+c] -= v1 * d[c] / r }
    for (c = 0; c < 3; c++) for (b = 0; b < 3; b++) {
      uu = d[c] * d[b] / (r * r)
      v = v2 * uu + v1 / r * ((c == b) - uu)
      h[3*i+c, 3*i+b] += v; h[3*j+c, 3*j+b] += v
      h[3*i+c, 3*j+b] -= v; h[3*j+c, 3*i+b] -= v
    }
  }
  printf "%.17g\n", e
  for (p = 0; p < m; p++) printf "%.17g%s", g[p], (p % 3 == 2) ? "\n" : " "
  if (order == 2) for (p = 0; p < m; p++) { for (q = 0; q <= p; q++) printf " %.17g", h[p, q]; printf "\n" }
}'

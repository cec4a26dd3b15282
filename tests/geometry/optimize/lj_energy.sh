#!/usr/bin/env bash
# Lennard-Jones pair potential for theory SCRIPT, as the "lj" model of
# model_energy.py: sum over pairs of 4 eps ((s/r)^12 - (s/r)^6), eps = 0.01
# hartree, s = 3.0 bohr, with its analytic gradient (request and answer
# formats as in examples/morse_energy.sh; no Hessian). An awk program
# starts in a fraction of the time of a Python interpreter, which the
# larger clusters, called once per optimisation step, would pay 40 times.
set -eu
awk '
NR == 1 { order = $1; next }
NR == 2 { next }
NR == 3 { n = $1; next }
NR > 3 && NR <= 3 + n { a = NR - 4; x[3*a] = $2; x[3*a+1] = $3; x[3*a+2] = $4 }
END {
  eps = 0.01; s2 = 9.0; m = 3 * n; e = 0
  for (p = 0; p < m; p++) g[p] = 0
  for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) {
    r2 = 0
    for (c = 0; c < 3; c++) { d[c] = x[3*i+c] - x[3*j+c]; r2 += d[c] * d[c] }
    q = s2 / r2; q6 = q * q * q
    e += 4 * eps * (q6 * q6 - q6)
    f = 4 * eps * (-12 * q6 * q6 + 6 * q6) / r2   # (dV/dr) / r
    for (c = 0; c < 3; c++) { g[3*i+c] += f * d[c]; g[3*j+c] -= f * d[c] }
  }
  printf "%.17g\n", e
  for (p = 0; p < m; p++) printf "%.17g%s", g[p], (p % 3 == 2) ? "\n" : " "
}'

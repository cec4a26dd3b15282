#!/usr/bin/env bash
# The HOOH valence model of model_energy.py ("hooh": atoms H O O H, bonds
# 1/2 kr (r - r0)^2 with O-H kr 0.5, r0 1.8 and O-O kr 0.4, r0 2.8, bends
# 1/2 kb (theta - t0)^2 with kb 0.15, t0 100 deg, torsion c1 cos(phi) +
# c2 cos(2 phi) with c1 0.0075, c2 0.005) for theory SCRIPT, with its
# gradient by central differences of step 1e-5 bohr (error of order 1e-11
# hartree/bohr; no Hessian). Request and answer formats as in
# examples/morse_energy.sh. An awk program starts in a fraction of the time
# of a Python interpreter, which a chain of structures would pay hundreds
# of times.
set -eu
awk '
function dist(a, b,   c, s) { s = 0; for (c = 0; c < 3; c++) s += (x[3*a+c] - x[3*b+c])^2; return sqrt(s) }
function bend(a, b, c,   k, u, v, cx, cy, cz) {
  for (k = 0; k < 3; k++) { u[k] = x[3*a+k] - x[3*b+k]; v[k] = x[3*c+k] - x[3*b+k] }
  cx = u[1]*v[2] - u[2]*v[1]; cy = u[2]*v[0] - u[0]*v[2]; cz = u[0]*v[1] - u[1]*v[0]
  return atan2(sqrt(cx*cx + cy*cy + cz*cz), u[0]*v[0] + u[1]*v[1] + u[2]*v[2])
}
function cosphi(   k, b1, b2, b3, n1, n2) {
  for (k = 0; k < 3; k++) { b1[k] = x[3+k] - x[k]; b2[k] = x[6+k] - x[3+k]; b3[k] = x[9+k] - x[6+k] }
  n1[0] = b1[1]*b2[2] - b1[2]*b2[1]; n1[1] = b1[2]*b2[0] - b1[0]*b2[2]; n1[2] = b1[0]*b2[1] - b1[1]*b2[0]
  n2[0] = b2[1]*b3[2] - b2[2]*b3[1]; n2[1] = b2[2]*b3[0] - b2[0]*b3[2]; n2[2] = b2[0]*b3[1] - b2[1]*b3[0]
  return (n1[0]*n2[0] + n1[1]*n2[1] + n1[2]*n2[2]) / sqrt((n1[0]^2 + n1[1]^2 + n1[2]^2) * (n2[0]^2 + n2[1]^2 + n2[2]^2))
}
function energy(   t0, c) {
  t0 = 100 * 3.141592653589793 / 180; c = cosphi()
  return 0.25 * (dist(0, 1) - 1.8)^2 + 0.25 * (dist(2, 3) - 1.8)^2 + 0.2 * (dist(1, 2) - 2.8)^2 \
       + 0.075 * (bend(0, 1, 2) - t0)^2 + 0.075 * (bend(1, 2, 3) - t0)^2 + 0.0075 * c + 0.005 * (2 * c * c - 1)
}
NR == 1 { next }
NR == 2 { next }
NR == 3 { n = $1; next }
NR > 3 && NR <= 3 + n { a = NR - 4; x[3*a] = $2; x[3*a+1] = $3; x[3*a+2] = $4 }
END {
  printf "%.17g\n", energy()
  h = 1e-5
  for (p = 0; p < 3 * n; p++) {
    x0 = x[p]; x[p] = x0 + h; ep = energy(); x[p] = x0 - h; em = energy(); x[p] = x0
    printf "%.17g%s", (ep - em) / (2 * h), (p % 3 == 2) ? "\n" : " "
  }
}'

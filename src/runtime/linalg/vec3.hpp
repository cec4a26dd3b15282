// Three-component vectors of Cartesian geometry (positions, bond vectors):
// plain arrays of three doubles.
#pragma once

#include <cmath>

// a . b, summed x, y, z in order.
inline double vec3_dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// c = a x b; c must not overlap a or b.
inline void vec3_cross(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// d = a - b; returns |d|.
inline double vec3_sub(double* d, const double* a, const double* b) {
  for (int x = 0; x < 3; ++x) d[x] = a[x] - b[x];
  return std::sqrt(vec3_dot(d, d));
}

// u = d / L, by multiplication with the reciprocal length (u may be d).
inline void vec3_unit(double* u, const double* d, double L) {
  const double inv = 1.0 / L;
  for (int x = 0; x < 3; ++x) u[x] = d[x] * inv;
}

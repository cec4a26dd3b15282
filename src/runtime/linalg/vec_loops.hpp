// Plain left-to-right loops over vectors of 64-bit length, inline. The
// vec_ procedures of vec.hpp take int lengths and keep their own order of
// summation; these sum element by element from the first.
#pragma once

#include <cstdint>

// sum x_k y_k, k = 0 .. n-1 in order.
inline double dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
}

// sum x_k^2, k = 0 .. n-1 in order.
inline double norm2(const double* x, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * x[k];
  return s;
}

// y_k += a x_k.
inline void axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] += a * x[k];
}

// x_k *= a.
inline void scal(double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) x[k] *= a;
}

// Ritz vectors of a Davidson subspace formed in place (internal to the CI
// solvers of the reference path).
#pragma once

#include <cstdint>

// The m trial vectors x_i (n elements at X + i stride) and their sigma
// vectors (at S + i stride)
// are replaced by y_t = sum_i U(i, t) x_i and the same combinations of the
// sigma vectors, U(i, t) = U[t m + i] the eigenvectors of the subspace
// matrix (destroyed). Column t is made by Gauss-Jordan elimination with the
// largest |U(p, t)|, p >= t, as pivot (vectors and rows swapped), so no
// second vector store is needed.
void ref_ritz_in_place(double* X, double* S, double* U, int64_t n, int64_t stride, int m);

// Plain left-to-right dot product and y += a x of the solvers' vectors.
inline double ref_dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

inline void ref_axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

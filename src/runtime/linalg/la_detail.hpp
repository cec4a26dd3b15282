// Small helpers shared by the dense linear-algebra sources (internal to
// runtime/linalg): complex arithmetic written out, and vec_scale over
// arrays longer than an int counts.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>

#include "runtime/linalg/vec.hpp"

namespace la_detail {

using cplx = std::complex<double>;

inline cplx conjugate(cplx z) { return {z.real(), -z.imag()}; }  // sign flip of Im, also for 0
// (a + ib)(c + id) written out, with no special cases (see vec.cpp).
inline cplx mul(cplx x, cplx y) {
  return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// vec_scale over more than 2^31 - 1 elements.
inline void scale_long(double* x, int64_t n, double a) {
  constexpr int64_t kChunk = int64_t{1} << 30;
  for (int64_t s = 0; s < n; s += kChunk) vec_scale(x + s, static_cast<int>(std::min(kChunk, n - s)), a);
}

}  // namespace la_detail

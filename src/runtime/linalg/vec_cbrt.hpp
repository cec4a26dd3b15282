// The cube root of positive normal doubles, on one double or on every lane of
// a GCC vector of doubles, with no branches, no division and no library
// call, so that a loop over points (the 4/3 powers of the grid's partition
// weights, g cbrt(g) for every atom at every point) runs it on whole vectors
// at the cost of a few multiplications.
//
// Start: y0 = a constant minus a third of the bits of x (the classic
// bit-level guess at x^(-1/3), within 3.5 % for every normal x); the division
// of the bits by 3 runs on the top 51 bits of x as an exact double (bits ORed
// into the significand of 2^52), so that no 64-bit integer division or
// conversion is needed. Then three Newton steps for the reciprocal root,
// y <- y + y (1 - x y^3) / 3, whose relative error goes as twice the square
// of the last one (3.5e-2, 2.4e-3, 1.2e-5, 2.7e-10); x y^3 is formed as
// (y y)(y x), near 1 over the whole range. Finally z = (x y) y ~ x^(1/3)
// and one Newton step for the root itself with y^2 standing for 1/z^2,
// z <- z - (z^3 - x) y^2 / 3, which leaves the product of the two errors
// (1e-19), so the result is within one ulp (rounding).
//
// Domain: positive normal x (DBL_MIN <= x <= DBL_MAX); zero, negative,
// subnormal, infinite and NaN arguments are not guarded. The build forbids
// FMA contraction, so every lane and the scalar form give the same bits.
// Accuracy: tests/runtime/linalg/vec_cbrt_test.cpp.
#pragma once

#include <cstdint>

#include "runtime/linalg/vec_exp.hpp"

// Always inlined, so no vector crosses a call: the compiler's note on the
// vector ABI of wide lanes does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
[[gnu::always_inline]] inline V vec_cbrt_lanes(V x) {
  using I = typename VecExpBits<V>::type;
  constexpr int64_t kTwo52Bits = 0x4330000000000000;  // bits of 2^52
  constexpr double kTwo52 = 0x1p52;
  constexpr int64_t kMagic = 0x553EF0FF289DD796;  // bits of the guess at x^(-1/3) plus a third of x's bits
  const I top = __builtin_bit_cast(I, x) >> 12;   // < 2^51: exact in the significand of 2^52
  const V third = (__builtin_bit_cast(V, top | kTwo52Bits) - kTwo52) * (1.0 / 3.0);
  const I guess = (__builtin_bit_cast(I, third + kTwo52) - kTwo52Bits) << 12;
  V y = __builtin_bit_cast(V, kMagic - guess);
  for (int k = 0; k < 3; ++k) {
    const V t = (y * y) * (y * x);  // x y^3, near 1
    y = y + y * ((1.0 - t) * (1.0 / 3.0));
  }
  const V z = (x * y) * y;
  return z - ((z * z) * z - x) * ((y * y) * (1.0 / 3.0));
}
#pragma GCC diagnostic pop

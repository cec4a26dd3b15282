// The cube root of positive normal doubles and its reciprocal, on one double
// or on every lane of a GCC vector of doubles, with no branches and no
// library call, so that a loop over points (the 4/3 powers of the grid's
// partition weights) runs them on whole vectors.
//
// Start: the bits of x divided by 3 plus a constant (the classic bit-level
// guess, within 3.3 % of x^(1/3) for every normal x); the division by 3 runs
// on the top 51 bits of x as an exact double (bits ORed into the significand
// of 2^52), so that no 64-bit integer division or conversion is needed.
// Then three Halley steps y <- y - y (t - 1) / (2 t + 1), t = y^3 / x, whose
// error goes as the cube of the last one: 3.3e-2, 1e-5, 1e-15, then rounding.
// t is formed as (y y)(y / x), which neither overflows nor underflows over
// the normal range, and the last step's correction is small, so the result
// lies within about one ulp.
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
// The bits of x divided by 3, formed on the top 51 bits of x as an exact
// double (bits ORed into the significand of 2^52), so that no 64-bit integer
// division or conversion is needed; the starting guesses of both roots add
// it to, or take it from, a constant.
template <class V>
[[gnu::always_inline]] inline typename VecExpBits<V>::type vec_cbrt_third_bits(V x) {
  using I = typename VecExpBits<V>::type;
  constexpr int64_t kTwo52Bits = 0x4330000000000000;  // bits of 2^52
  constexpr double kTwo52 = 0x1p52;
  const I top = __builtin_bit_cast(I, x) >> 12;  // < 2^51: exact in the significand of 2^52
  const V third = (__builtin_bit_cast(V, top | kTwo52Bits) - kTwo52) * (1.0 / 3.0);
  return (__builtin_bit_cast(I, third + kTwo52) - kTwo52Bits) << 12;
}

template <class V>
[[gnu::always_inline]] inline V vec_cbrt_lanes(V x) {
  constexpr int64_t kMagic = 0x2A9F7893782DA1CE;  // bits of the guess at 1/3 of x's bits
  V y = __builtin_bit_cast(V, vec_cbrt_third_bits(x) + kMagic);
  const V r = 1.0 / x;
  for (int k = 0; k < 3; ++k) {
    const V t = (y * y) * (y * r);  // y^3 / x, near 1 on the whole domain
    y = y - y * ((t - 1.0) / (t + t + 1.0));
  }
  return y;
}

// x^(-1/3) for positive normal x with no division, for loops whose cost the
// divisions of vec_cbrt_lanes would set (g^(4/3) = (g y)^2 with y = g^(-1/3)).
// Start: a constant minus a third of x's bits (within 3.5 % of x^(-1/3));
// then four Newton steps y <- y + y (1 - x y^3) / 3, whose relative error
// goes as twice the square of the last one: 3.5e-2, 2.4e-3, 1.2e-5, 2.7e-10,
// then rounding. x y^3 = (y y)(y x) stays near 1, so nothing overflows over
// the normal range. Within about 1.2 ulp (tests/runtime/linalg/vec_cbrt_test.cpp);
// same domain as vec_cbrt_lanes.
template <class V>
[[gnu::always_inline]] inline V vec_rcbrt_lanes(V x) {
  constexpr int64_t kMagic = 0x553EF0FF289DD796;  // bits of the guess at x^(-1/3) plus a third of x's bits
  V y = __builtin_bit_cast(V, kMagic - vec_cbrt_third_bits(x));
  for (int k = 0; k < 4; ++k) {
    const V t = (y * y) * (y * x);  // x y^3, near 1
    y = y + y * ((1.0 - t) * (1.0 / 3.0));
  }
  return y;
}
#pragma GCC diagnostic pop

// The natural logarithm of positive normal doubles, on one double or on every
// lane of a GCC vector of doubles, with no branches and no library call, so
// that a loop over points (the density floor of the grid's partition
// weights) runs it on whole vectors.
//
// x = 2^k m with m in [sqrt(1/2), sqrt(2)): the exponent bits are shifted by
// those of sqrt(1/2), so that k and m come out of one integer add, shift
// and mask. With f = m - 1, s = f / (2 + f):
//   log m = 2 atanh s = f - f^2/2 + s (f^2/2 + R(s^2)),
// R the polynomial of degree 7 in s^2 (without its constant) whose
// coefficients the classic fdlibm library lists for this interval (error
// below 2^-58.45); log x = k ln2_hi + (log m + k ln2_lo), ln 2 in two parts
// so that k ln2_hi is exact. k becomes a double by the shifter 1.5 2^52.
//
// Domain: positive normal x (DBL_MIN <= x <= DBL_MAX); zero, negative,
// subnormal, infinite and NaN arguments are not guarded. Accuracy
// (tests/runtime/linalg/vec_log_test.cpp, against long-double logl): within
// one ulp of the result, exactly 0 at 1. The build forbids FMA contraction, so
// every lane and the scalar form give the same bits.
#pragma once

#include <cstdint>

#include "runtime/linalg/vec_exp.hpp"

// Always inlined, so no vector crosses a call: the compiler's note on the
// vector ABI of wide lanes does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
[[gnu::always_inline]] inline V vec_log_lanes(V x) {
  using I = typename VecExpBits<V>::type;
  constexpr int64_t kSqrtHalfBits = 0x3fe6a09e00000000;  // sqrt(1/2), high 20 significand bits
  constexpr int64_t kOneBits = 0x3ff0000000000000;
  constexpr int64_t kMantissa = 0x000fffffffffffff;
  constexpr double kShift = 0x1.8p52;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 32 significant bits: k ln2_hi exact
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  constexpr double kLg1 = 6.666666666666735130e-01, kLg2 = 3.999999999940941908e-01,
                   kLg3 = 2.857142874366239149e-01, kLg4 = 2.222219843214978396e-01,
                   kLg5 = 1.818357216161805012e-01, kLg6 = 1.531383769920937332e-01,
                   kLg7 = 1.479819860511658591e-01;
  // The bits moved so that [sqrt(1/2), sqrt(2)) spans one binade: the top
  // bits give k, the rest (moved back) the bits of m.
  const I u = __builtin_bit_cast(I, x) + (kOneBits - kSqrtHalfBits);
  const I k = (u >> 52) - 1023;
  const V m = __builtin_bit_cast(V, (u & kMantissa) + kSqrtHalfBits);
  const V dk = __builtin_bit_cast(V, k + __builtin_bit_cast(int64_t, kShift)) - kShift;
  const V f = m - 1.0;
  const V s = f / (2.0 + f);
  const V z = s * s;
  const V w = z * z;
  const V t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const V t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  const V R = t2 + t1;
  const V hfsq = 0.5 * f * f;
  return dk * kLn2Hi - ((hfsq - (s * (hfsq + R) + dk * kLn2Lo)) - f);
}
#pragma GCC diagnostic pop

// The exponential on one double or on every lane of a GCC vector of doubles
// (double __attribute__((vector_size(16 or 64))) and the like), with no
// branches and no library call, so that a loop over points runs it on whole
// vectors.
//
// exp(x) = 2^n exp(r), n the nearest integer to x / ln 2, r = x - n ln 2
// formed in two parts (the high part of ln 2 has 11 significant bits, so
// n ln2_hi is exact for |n| < 2^42) and |r| <= ln 2 / 2 (a little more when
// x / ln 2 lies next to a half-integer); exp(r) = 1 + 2 r P(r^2) /
// (Q(r^2) - r P(r^2)), the rational approximation of degree (2, 3) in r^2
// whose coefficients the classic Cephes library lists for this interval.
// 2^n is built from its exponent bits. The nearest integer comes from the
// shifter 1.5 2^52: (y + 1.5 2^52) - 1.5 2^52 rounds y, and the low bits of
// y + 1.5 2^52 hold n.
//
// Accuracy (tests/runtime/linalg/vec_exp_test.cpp, against std::exp): within
// 2 ulp relative over [-708, 709]; exactly 1 at 0; 0 for x < -708.39 (below
// the smallest normal result, where the subnormal range would lose digits).
// Domain x <= 709 (the caller's arguments are -alpha r^2 <= 0); larger x is
// not guarded. The build forbids FMA contraction, so every lane and the
// scalar form give the same bits.
#pragma once

#include <cstdint>

// The integer type of the same shape as V: int64_t for double, the vector of
// 64-bit integers that a comparison of two V gives otherwise.
template <class V>
struct VecExpBits {
  using type = decltype(V{} < V{});
};
template <>
struct VecExpBits<double> {
  using type = int64_t;
};

inline constexpr double kVecExpMin = -708.3964185322641;  // ln(DBL_MIN): smaller arguments give 0

template <class V>
[[gnu::always_inline]] inline V vec_exp_lanes(V x) {
  using I = typename VecExpBits<V>::type;
  constexpr double kLog2e = 1.4426950408889634074;
  constexpr double kShift = 0x1.8p52;
  constexpr double kLn2Hi = 6.93145751953125e-1;
  constexpr double kLn2Lo = 1.42860682030941723212e-6;
  constexpr double kP0 = 1.26177193074810590878e-4, kP1 = 3.02994407707441961300e-2, kP2 = 9.99999999999999999910e-1;
  constexpr double kQ0 = 3.00198505138664455042e-6, kQ1 = 2.52448340349684104192e-3,
                   kQ2 = 2.27265548208155028766e-1, kQ3 = 2.00000000000000000009e0;
  const V t = x * kLog2e + kShift;
  const V n = t - kShift;
  V r = x - n * kLn2Hi;
  r = r - n * kLn2Lo;
  const V rr = r * r;
  const V px = r * ((kP0 * rr + kP1) * rr + kP2);
  const V qx = ((kQ0 * rr + kQ1) * rr + kQ2) * rr + kQ3;
  const V e = 1.0 + 2.0 * (px / (qx - px));
  const I k = __builtin_bit_cast(I, t) - __builtin_bit_cast(int64_t, kShift);
  const V scale = __builtin_bit_cast(V, (k + 1023) << 52);
  return x < kVecExpMin ? V{} : e * scale;
}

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

#include <immintrin.h>

#include <cstdint>

// The integer types of the same shape as V: int64_t (and uint64_t) for
// double, the vector of 64-bit integers that a comparison of two V gives
// otherwise (and its unsigned twin). The exponent bits are formed in the
// unsigned type: arguments far outside the domain (masked afterwards) then
// wrap instead of overflowing a signed integer.
template <class V>
struct VecExpBits {
  using type = decltype(V{} < V{});
  typedef uint64_t unsigned_type __attribute__((vector_size(sizeof(V))));
};
template <>
struct VecExpBits<double> {
  using type = int64_t;
  using unsigned_type = uint64_t;
};

inline constexpr double kVecExpMin = -708.3964185322641;  // ln(DBL_MIN): smaller arguments give 0

template <class V>
[[gnu::always_inline]] inline V vec_exp_lanes(V x) {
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
  using U = typename VecExpBits<V>::unsigned_type;
  const U k = __builtin_bit_cast(U, t) - __builtin_bit_cast(uint64_t, kShift);
  const V scale = __builtin_bit_cast(V, (k + 1023) << 52);
  return x < kVecExpMin ? V{} : e * scale;
}

// a b + c rounded once, on every lane: the 512-bit instruction on vectors of
// eight doubles, the scalar fused multiply-add per lane otherwise (one
// instruction in a file compiled for FMA, the C library's correctly rounded
// fma elsewhere). Every form gives the same bits.
template <class V>
[[gnu::always_inline]] inline V vec_fma_lanes(V a, V b, V c) {
  if constexpr (sizeof(V) == 64) {
    return __builtin_bit_cast(V, _mm512_fmadd_pd(__builtin_bit_cast(__m512d, a), __builtin_bit_cast(__m512d, b),
                                                  __builtin_bit_cast(__m512d, c)));
  } else if constexpr (sizeof(V) == sizeof(double)) {
    return __builtin_fma(a, b, c);
  } else {
    V r;
    for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(double)); ++l) r[l] = __builtin_fma(a[l], b[l], c[l]);
    return r;
  }
}

// 2^(j/16), j = 0..15, each rounded to the nearest double (mpmath at 200 bits:
// float(mpmath.power(2, mpmath.mpf(j) / 16)).hex()).
alignas(64) inline constexpr double kVecExpSixteenths[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
    0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0};

// The exponential with fused multiply-adds and no division, for the hot
// loops whose other work is cheap next to it; same domain, cut-off and
// accuracy (2 ulp) as vec_exp_lanes, but not the same bits.
// exp(x) = 2^m 2^(j/16) exp(r): n = 16 m + j the nearest integer to
// 16 x / ln 2 (shifter as above, the product fused), r = x - n ln2/16 with
// ln2/16 in two parts (each product exact inside its fused step), |r| <=
// ln2/32; exp(r) = 1 + r P(r), P the Taylor polynomial of degree 6 (the
// first term left out, 1.2e-18 relative), the table entry T applied as
// T + T (r P) in one rounding. 2^m enters through the exponent bits:
// (n - j) 2^48 = m 2^52, a left shift, so no arithmetic right shift of
// 64-bit lanes is needed.
template <class V>
[[gnu::always_inline]] inline V vec_exp_fma_lanes(V x) {
  using I = typename VecExpBits<V>::type;
  constexpr double k16Log2e = 0x1.71547652b82fep+4;  // 16 / ln 2
  constexpr double kShift = 0x1.8p52;
  constexpr double kLn2Hi = 0x1.62e42fefa39efp-5;  // ln 2 / 16 rounded, and the rest
  constexpr double kLn2Lo = 0x1.abc9e3b39803fp-60;
  const V t = vec_fma_lanes(x, V{} + k16Log2e, V{} + kShift);
  const V n = t - kShift;
  V r = vec_fma_lanes(n, V{} - kLn2Hi, x);
  r = vec_fma_lanes(n, V{} - kLn2Lo, r);
  // P(r) = 1 + r/2 + r^2/6 + ... + r^6/5040 (Horner).
  V p = vec_fma_lanes(V{} + 1.0 / 5040, r, V{} + 1.0 / 720);
  p = vec_fma_lanes(p, r, V{} + 1.0 / 120);
  p = vec_fma_lanes(p, r, V{} + 1.0 / 24);
  p = vec_fma_lanes(p, r, V{} + 1.0 / 6);
  p = vec_fma_lanes(p, r, V{} + 0.5);
  p = vec_fma_lanes(p, r, V{} + 1.0);
  const V q = r * p;
  using U = typename VecExpBits<V>::unsigned_type;
  const U k = __builtin_bit_cast(U, t) - __builtin_bit_cast(uint64_t, kShift);
  const U ju = k & 15;
  const I j = __builtin_bit_cast(I, ju);
  V T;
  if constexpr (sizeof(V) == 64) {
    V t0, t1;
    __builtin_memcpy(&t0, kVecExpSixteenths, 64);
    __builtin_memcpy(&t1, kVecExpSixteenths + 8, 64);
    T = __builtin_shuffle(t0, t1, j);
  } else if constexpr (sizeof(V) == sizeof(double)) {
    T = kVecExpSixteenths[j];
  } else {
    for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(double)); ++l) T[l] = kVecExpSixteenths[j[l]];
  }
  const V scale = __builtin_bit_cast(V, ((k - ju) << 48) + (uint64_t{1023} << 52));
  return x < kVecExpMin ? V{} : vec_fma_lanes(T, q, T) * scale;
}

// Boys function: Chebyshev-fitted table, downward recursion, asymptotic form.
#include "integrals/engine/boys.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoOver13 = 0.15384615384615385;  // weight 2/N of an N = 13 point Chebyshev fit
constexpr int kOrders = kBoysMaxOrder + 1;
constexpr int kIntervalStride = kOrders * kBoysTerms;  // 533

BoysTable g_boys;

// Interval i, fitted at the 13 Chebyshev nodes of the first kind mapped onto
// [a, b]; the Chebyshev series in alpha (T - mid) is turned into powers of
// (T - mid) so that evaluation is one Horner polynomial.
void boys_fit_interval(BoysTable& tb, int i) {
  const double a = static_cast<double>(i * i) * 0.1;
  const double b = static_cast<double>((i + 1) * (i + 1)) * 0.1;
  const double sum_ab = a + b;
  const double width = b - a;
  tb.mid[i] = sum_ab * 0.5;
  const double alpha = 2.0 / width;
  double* coef = tb.coef + kIntervalStride * i;
  for (int q = 0; q < kIntervalStride; ++q) coef[q] = 0.0;

  // Chebyshev coefficients c_j = (2/13) sum_k F_m(T_k) cos(pi j (k + 1/2) / 13).
  for (int k = 0; k < kBoysTerms; ++k) {
    const double y = std::cos(((k + 0.5) * std::numbers::pi) / 13.0);
    const double Tk = (y * width + sum_ab) * 0.5;
    boys_reference(tb.node_values, kBoysMaxOrder, Tk);
    for (int j = 0; j < kBoysTerms; ++j) {
      const double w = std::cos(((j * std::numbers::pi) * (k + 0.5)) / 13.0) * kTwoOver13;
      for (int m = 0; m < kOrders; ++m) coef[kBoysTerms * m + j] = coef[kBoysTerms * m + j] + tb.node_values[m] * w;
    }
  }

  // c_0/2 + sum_j c_j Ch_j(alpha x) in powers of x, Ch_j = 2 alpha x Ch_{j-1} - Ch_{j-2}.
  const double two_alpha = alpha + alpha;
  for (int m = 0; m < kOrders; ++m) {
    double* r = coef + kBoysTerms * m;
    double* prev = tb.cheb_prev;  // Ch_{j-2}
    double* cur = tb.cheb_cur;    // Ch_{j-1}
    for (int q = 0; q < 16; ++q) prev[q] = cur[q] = 0.0;
    prev[0] = 1.0;    // Ch_0
    cur[1] = alpha;   // Ch_1
    r[0] = 0.5 * r[0];
    r[1] = alpha * r[1];
    for (int j = 2; j < kBoysTerms; ++j) {
      // Ch_j into prev (Ch_{j-2} is no longer needed), then swap roles.
      for (int q = j; q >= 1; --q) prev[q] = two_alpha * cur[q - 1] - prev[q];
      prev[0] = -prev[0];
      double* t = prev;
      prev = cur;
      cur = t;
      const double cj = r[j];
      r[j] = cj * cur[j];
      for (int q = j - 1; q >= 0; --q) r[q] = r[q] + cj * cur[q];
    }
  }
}

void boys_build(BoysTable& tb) {
  for (int k = 0; k < kBoysSqrtTable; ++k) tb.isqrt[k] = static_cast<int>(std::sqrt(static_cast<double>(k)));
  for (int i = 0; i < kBoysIntervals; ++i) boys_fit_interval(tb, i);
  tb.build_flag = 0;
}

}  // namespace

void boys_reference(double* out, int n, double T) {
  if (T < 200.0) {
    double d = n + 0.5;
    double sum = 1.0 / d;
    double term = sum;
    for (;;) {  // all terms positive: ends once a term no longer changes the sum
      d = d + 1.0;
      term = term * (T / d);
      const double old = sum;
      sum = sum + term;
      if (sum == old) break;
    }
    const double e = std::exp(-T);
    out[n] = (sum * 0.5) * e;
    for (int m = n; m >= 1; --m) out[m - 1] = (T * out[m] + 0.5 * e) / (m - 0.5);
  } else {
    out[0] = std::sqrt(kPiQuarter / T);
    for (int m = 0; m < n; ++m) out[m + 1] = ((m + 0.5) * out[m]) / T;
  }
}

void boys_eval(double* out, int n, double T, double c, double s) {
  assert(n >= 0 && n <= kBoysMaxOrder && T >= 0.0);
  if (g_boys.build_flag) boys_build(g_boys);
  if (static_cast<double>(2 * n) + 36.0 > T) {
    // T < 116 here, so trunc(10 T) < 1160 and the interval index < 35.
    const int i = g_boys.isqrt[static_cast<int>(T * 10.0)];
    const double x = T - g_boys.mid[i];
    const double* cf = g_boys.coef + kIntervalStride * i + kBoysTerms * n;
    double p = cf[kBoysTerms - 1];
    for (int k = kBoysTerms - 2; k >= 0; --k) p = p * x + cf[k];
    out[n] = p;
    if (n > 0) {
      // F_{m-1} = (2T F_m + e^{-T}) / (2m - 1), stable downwards.
      const double e = std::exp(-T) * 0.5;
      for (int m = n; m >= 1; --m) out[m - 1] = (T * out[m] + e) / (m - 0.5);
    }
  } else {
    const double r = 1.0 / T;
    out[0] = std::sqrt(r * kPiQuarter);
    for (int m = 0; m < n; ++m) out[m + 1] = ((m + 0.5) * out[m]) * r;
  }
  out[0] = out[0] * s;
  double f = s;
  for (int m = 1; m <= n; ++m) {
    f = f * c;
    out[m] = out[m] * f;
  }
}

namespace {

// Batches of up to kBoysBatch arguments: the highest order from the table
// for all of them (arguments beyond 2n + 36 take the last interval here and
// are overwritten), exp(-T)/2, the downward recursion and the scaling as
// loops over the arguments, then the asymptotic form where it applies.
constexpr int kBoysBatch = 64;

// Highest order from the table; returns whether any argument is asymptotic.
inline bool boys_batch_table(double* top, int n, int cnt, const double* T, double* e) {
  bool asym = false;
  const double limit = static_cast<double>(2 * n) + 36.0;
  for (int j = 0; j < cnt; ++j) {
    const double t = T[j];
    const bool table = limit > t;
    asym |= !table;
    const int i = table ? g_boys.isqrt[static_cast<int>(t * 10.0)] : kBoysIntervals - 1;
    const double x = t - g_boys.mid[i];
    const double* cf = g_boys.coef + kIntervalStride * i + kBoysTerms * n;
    double p = cf[kBoysTerms - 1];
    for (int k = kBoysTerms - 2; k >= 0; --k) p = p * x + cf[k];
    top[j] = p;
  }
  if (n > 0)
    for (int j = 0; j < cnt; ++j) e[j] = std::exp(-T[j]) * 0.5;
  return asym;
}

inline void boys_batch_asymptotic(double* out, int ld, int n, int cnt, const double* T) {
  const double limit = static_cast<double>(2 * n) + 36.0;
  for (int j = 0; j < cnt; ++j) {
    if (limit > T[j]) continue;
    const double r = 1.0 / T[j];
    double v = std::sqrt(r * kPiQuarter);
    out[j] = v;
    for (int m = 0; m < n; ++m) {
      v = ((m + 0.5) * v) * r;
      out[static_cast<int64_t>(m + 1) * ld + j] = v;
    }
  }
}

void boys_batch_generic(double* out, int ld, int n, int cnt, const double* T, const double* c, const double* s) {
  double e[kBoysBatch];
  const bool asym = boys_batch_table(out + static_cast<int64_t>(n) * ld, n, cnt, T, e);
  // Two lanes at a time where the processor has them: the same operations
  // lane by lane (IEEE rounding of each), so the same bits.
  const int cnt2 = cnt & ~1;
  for (int m = n; m >= 1; --m) {
    const double* hi = out + static_cast<int64_t>(m) * ld;
    double* lo = out + static_cast<int64_t>(m - 1) * ld;
    int j = 0;
#if defined(__SSE2__)
    const __m128d d = _mm_set1_pd(m - 0.5);
    for (; j < cnt2; j += 2)
      _mm_storeu_pd(lo + j, _mm_div_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(T + j), _mm_loadu_pd(hi + j)),
                                                  _mm_loadu_pd(e + j)),
                                       d));
#endif
    for (; j < cnt; ++j) lo[j] = (T[j] * hi[j] + e[j]) / (m - 0.5);
  }
  if (asym) boys_batch_asymptotic(out, ld, n, cnt, T);
  for (int j = 0; j < cnt; ++j) {
    out[j] = out[j] * s[j];
    e[j] = s[j];  // the running factor s c^m
  }
  for (int m = 1; m <= n; ++m) {
    double* o = out + static_cast<int64_t>(m) * ld;
    int j = 0;
#if defined(__SSE2__)
    for (; j < cnt2; j += 2) {
      const __m128d f = _mm_mul_pd(_mm_loadu_pd(e + j), _mm_loadu_pd(c + j));
      _mm_storeu_pd(e + j, f);
      _mm_storeu_pd(o + j, _mm_mul_pd(_mm_loadu_pd(o + j), f));
    }
#endif
    for (; j < cnt; ++j) {
      e[j] = e[j] * c[j];
      o[j] = o[j] * e[j];
    }
  }
}

#if defined(__x86_64__)
// exp(-t) for 0 <= t < 700 by argument reduction: -t = k ln2 + r with k an
// integer and |r| <= ln2/2 (ln2 in two parts, the first with 21 significant
// bits so that k ln2_hi is exact), exp(r) by its Taylor polynomial of degree
// 13 (truncation below 5e-18 relative) in Horner form, times 2^k. Within a
// few units in the last place of the C library's exp (boys_test checks it
// over the whole range).
constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr int kExpDegree = 13;
// Arguments left over after the whole vector groups go one by one
// (boys_lane) up to this many (up to order 8; one fewer beyond, where the
// scalar recursion grows long), else as one more group.
constexpr int kBoysLanes = 3;
inline int boys_lanes_max(int n) { return n <= 8 ? kBoysLanes : kBoysLanes - 1; }
constexpr double kRoundShift = 6755399441055744.0;  // 1.5 2^52

constexpr std::array<double, kExpDegree + 1> make_inverse_factorials() {
  std::array<double, kExpDegree + 1> f{};
  double k = 1.0;  // k! is exact in a double up to 18!
  for (int q = 0; q <= kExpDegree; ++q) {
    if (q > 0) k *= q;
    f[q] = 1.0 / k;
  }
  return f;
}
constexpr auto kInvFact = make_inverse_factorials();

// 1/(m - 1/2), the factors of the downward recursion, m = 1 .. 40.
constexpr std::array<double, kOrders> make_recursion_factors() {
  std::array<double, kOrders> f{};
  for (int m = 1; m < kOrders; ++m) f[m] = 1.0 / (m - 0.5);
  return f;
}
constexpr auto kRecursion = make_recursion_factors();

__attribute__((target("avx512f"))) inline __m512d exp_neg_avx512(__m512d t) {
  const __m512d x = _mm512_sub_pd(_mm512_setzero_pd(), t);
  const __m512d k = _mm512_maskz_roundscale_pd(0xff, _mm512_mul_pd(x, _mm512_set1_pd(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512d r = _mm512_sub_pd(_mm512_sub_pd(x, _mm512_mul_pd(k, _mm512_set1_pd(kLn2Hi))),
                                  _mm512_mul_pd(k, _mm512_set1_pd(kLn2Lo)));
  __m512d p = _mm512_set1_pd(kInvFact[kExpDegree]);
#pragma GCC unroll 13
  for (int q = kExpDegree - 1; q >= 0; --q) p = _mm512_add_pd(_mm512_mul_pd(p, r), _mm512_set1_pd(kInvFact[q]));
  return _mm512_maskz_scalef_pd(0xff, p, k);
}

__attribute__((target("avx2"))) inline __m256d exp_neg_avx2(__m256d t) {
  const __m256d x = _mm256_sub_pd(_mm256_setzero_pd(), t);
  const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(kLn2Hi))),
                                  _mm256_mul_pd(k, _mm256_set1_pd(kLn2Lo)));
  __m256d p = _mm256_set1_pd(kInvFact[kExpDegree]);
#pragma GCC unroll 13
  for (int q = kExpDegree - 1; q >= 0; --q) p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(kInvFact[q]));
  // 2^k from its bits: 1.5 2^52 + k holds k in its low bits; k + 1023 in
  // the exponent field (-1022 <= k <= 0 here).
  const __m256i kb = _mm256_castpd_si256(_mm256_add_pd(k, _mm256_set1_pd(6755399441055744.0)));
  const __m256i two_k = _mm256_slli_epi64(_mm256_add_epi64(kb, _mm256_set1_epi64x(1023)), 52);
  return _mm256_mul_pd(p, _mm256_castsi256_pd(two_k));
}

// One argument with the operations of one lane of the vector groups below,
// in scalar arithmetic: the same roundings in the same order (exp(-t) by
// the same reduction and polynomial, 2^k applied exactly), so the same
// bits. A short batch costs a few scalar chains instead of a group's
// set-up (the interval look-ups and the coefficient transposes).
inline void boys_lane(double* out, int64_t ld, int n, double t, double c, double s) {
  double pw[kOrders];
  pw[0] = s;
  for (int m = 1; m <= n; ++m) pw[m] = pw[m - 1] * c;
  if (static_cast<double>(2 * n) + 36.0 > t) {
    const int i = g_boys.isqrt[static_cast<int>(t * 10.0)];
    const double x = t - g_boys.mid[i];
    const double* cf = g_boys.coef + kIntervalStride * i + kBoysTerms * n;
    double v = cf[kBoysTerms - 1];
    for (int q = kBoysTerms - 2; q >= 0; --q) v = v * x + cf[q];
    out[n * ld] = v * pw[n];
    if (n > 0) {
      const double xe = 0.0 - t;
      // k rounded to nearest, ties to even, by the 1.5 2^52 shift; 2^k
      // from its bits (-1022 <= k <= 0 here), as in exp_neg_avx2.
      const double k = (xe * kLog2e + kRoundShift) - kRoundShift;
      const double r = (xe - k * kLn2Hi) - k * kLn2Lo;
      double p = kInvFact[kExpDegree];
      for (int q = kExpDegree - 1; q >= 0; --q) p = p * r + kInvFact[q];
      const double two_k = std::bit_cast<double>(static_cast<uint64_t>(static_cast<int64_t>(k) + 1023) << 52);
      const double e = (p * two_k) * 0.5;
      for (int m = n; m >= 1; --m) {
        v = (t * v + e) * kRecursion[m];
        out[(m - 1) * ld] = v * pw[m - 1];
      }
    }
  } else {
    const double r = 1.0 / t;
    double w = std::sqrt(r * kPiQuarter);
    out[0] = w * pw[0];
    for (int m = 0; m < n; ++m) {
      w = ((m + 0.5) * w) * r;
      out[(m + 1) * ld] = w * pw[m + 1];
    }
  }
}

// Rows r[0 .. 8) of an 8 x 8 block to its columns c[0 .. 8) (c[k] lane j =
// r[j] lane k), in three rounds of two-source permutes: pairs of rows
// interleaved, then pairs of lanes, then halves.
__attribute__((target("avx512f"))) [[gnu::always_inline]] inline void transpose8_avx512(const __m512d* r,
                                                                                      __m512d* c) {
  const __m512i even = _mm512_setr_epi64(0, 8, 2, 10, 4, 12, 6, 14), odd = _mm512_setr_epi64(1, 9, 3, 11, 5, 13, 7, 15);
  const __m512i pair_lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), pair_hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const __m512i half_lo = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11), half_hi = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  __m512d t[8], u[8];
  // t[2k]: columns 0, 2, 4, 6 of rows 2k, 2k + 1 interleaved; t[2k + 1]: 1, 3, 5, 7.
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm512_permutex2var_pd(r[2 * k], even, r[2 * k + 1]);
    t[2 * k + 1] = _mm512_permutex2var_pd(r[2 * k], odd, r[2 * k + 1]);
  }
  // u[4h + o]: rows 4h .. 4h + 3 of columns (o, o + 4); o = 0, 1, 2, 3.
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h)
#pragma GCC unroll 2
    for (int o = 0; o < 2; ++o) {
      u[4 * h + o] = _mm512_permutex2var_pd(t[4 * h + o], pair_lo, t[4 * h + 2 + o]);
      u[4 * h + 2 + o] = _mm512_permutex2var_pd(t[4 * h + o], pair_hi, t[4 * h + 2 + o]);
    }
#pragma GCC unroll 4
  for (int o = 0; o < 4; ++o) {
    c[o] = _mm512_permutex2var_pd(u[o], half_lo, u[4 + o]);
    c[o + 4] = _mm512_permutex2var_pd(u[o], half_hi, u[4 + o]);
  }
}

// The kBoysTerms coefficients of the eight lanes whose runs start at
// g_boys.coef + base (lane j's run: offsets base[j] .. base[j] + 12):
// cf[q] lane j = coefficient q of lane j.
__attribute__((target("avx512f,avx2"))) [[gnu::always_inline]] inline void boys_coefficients_avx512(__m256i base,
                                                                                                 __m512d* cf) {
  static_assert(kBoysTerms > 8 && kBoysTerms <= 16);
  alignas(32) int32_t off[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(off), base);
  __m512d lo[8], hi[8], c[16];
  constexpr __mmask8 kTail = static_cast<__mmask8>((1u << (kBoysTerms - 8)) - 1);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    const double* p = g_boys.coef + off[j];
    lo[j] = _mm512_loadu_pd(p);
    hi[j] = _mm512_maskz_loadu_pd(kTail, p + 8);
  }
  transpose8_avx512(lo, c);
  transpose8_avx512(hi, c + 8);
#pragma GCC unroll 16
  for (int q = 0; q < kBoysTerms; ++q) cf[q] = c[q];
}

// G groups of 8 arguments side by side on 512-bit vectors (group g at
// T + 8g, its lanes in lanes[g]), all orders at once: the powers s c^m, the
// highest order of the table lanes by their interval's coefficients
// (plain loads, transposed) and Horner's rule, the lower ones by the downward recursion
// F_{m-1} = (T F_m + e^{-T}/2) / (m - 1/2) (times the rounded reciprocal),
// the asymptotic lanes upwards, each value scaled as it is stored. Every
// step runs over the G groups in turn: their chains of dependent
// operations (the Horner and exp polynomials, the recursion) are
// independent and overlap, while each lane sees the operations of one
// group alone, so the bits do not depend on G. Lanes beyond the table
// evaluate the table branch at T = 0 (their results are not stored).
template <int G>
__attribute__((target("avx512f,avx2"))) [[gnu::always_inline]] inline void boys_groups_avx512(
    double* out, int64_t ld, int n, const __mmask8* lanes, const double* T, const double* c, const double* s) {
  const __m512d limit = _mm512_set1_pd(static_cast<double>(2 * n) + 36.0);
  const __m512d zero = _mm512_setzero_pd();
  __m512d t[G], tt[G], x[G], v[G], e[G], cv[G];
  __m256i base[G];
  __mmask8 table[G], far[G];
  __mmask8 any_table = 0, any_far = 0;
  __m512d pw[kOrders][G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    t[g] = _mm512_maskz_loadu_pd(lanes[g], T + 8 * g);
    table[g] = _mm512_cmp_pd_mask(limit, t[g], _CMP_GT_OQ) & lanes[g];
    far[g] = lanes[g] & static_cast<__mmask8>(~table[g]);
    any_table |= table[g];
    any_far |= far[g];
    cv[g] = _mm512_maskz_loadu_pd(lanes[g], c + 8 * g);
    pw[0][g] = _mm512_maskz_loadu_pd(lanes[g], s + 8 * g);
  }
  for (int m = 1; m <= n; ++m)
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) pw[m][g] = _mm512_mul_pd(pw[m - 1][g], cv[g]);
  if (any_table) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      tt[g] = _mm512_maskz_mov_pd(table[g], t[g]);
      const __m256i t10 = _mm512_maskz_cvttpd_epi32(0xff, _mm512_mul_pd(tt[g], _mm512_set1_pd(10.0)));
      const __m256i i = _mm256_i32gather_epi32(g_boys.isqrt, t10, 4);
      x[g] = _mm512_sub_pd(tt[g], _mm512_mask_i32gather_pd(zero, 0xff, i, g_boys.mid, 8));
      base[g] = _mm256_add_epi32(_mm256_mullo_epi32(i, _mm256_set1_epi32(kIntervalStride)),
                                 _mm256_set1_epi32(kBoysTerms * n));
    }
    // The lanes' coefficient runs (13 contiguous doubles each) by plain
    // loads, transposed into one vector per power: the values gathers would
    // fetch, at a fraction of their cost.
    __m512d cf[G][kBoysTerms];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) boys_coefficients_avx512(base[g], cf[g]);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) v[g] = cf[g][kBoysTerms - 1];
#pragma GCC unroll 12
    for (int q = kBoysTerms - 2; q >= 0; --q)
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) v[g] = _mm512_add_pd(_mm512_mul_pd(v[g], x[g]), cf[g][q]);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) _mm512_mask_storeu_pd(out + 8 * g + n * ld, table[g], _mm512_mul_pd(v[g], pw[n][g]));
    if (n > 0) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) e[g] = _mm512_mul_pd(exp_neg_avx512(tt[g]), _mm512_set1_pd(0.5));
      for (int m = n; m >= 1; --m) {
        const __m512d rm = _mm512_set1_pd(kRecursion[m]);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          v[g] = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(tt[g], v[g]), e[g]), rm);
          _mm512_mask_storeu_pd(out + 8 * g + (m - 1) * ld, table[g], _mm512_mul_pd(v[g], pw[m - 1][g]));
        }
      }
    }
  }
  if (any_far) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      if (!far[g]) continue;
      const __m512d r = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_mask_mov_pd(_mm512_set1_pd(1.0), far[g], t[g]));
      __m512d w = _mm512_maskz_sqrt_pd(0xff, _mm512_mul_pd(r, _mm512_set1_pd(kPiQuarter)));
      _mm512_mask_storeu_pd(out + 8 * g, far[g], _mm512_mul_pd(w, pw[0][g]));
      for (int m = 0; m < n; ++m) {
        w = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(m + 0.5), w), r);
        _mm512_mask_storeu_pd(out + 8 * g + (m + 1) * ld, far[g], _mm512_mul_pd(w, pw[m + 1][g]));
      }
    }
  }
}

// Whole groups two at a time (a third group gives no more overlap: the
// gathers bound it), a last part of up to seven arguments as one masked
// group, or, when it is short, in scalar lanes.
__attribute__((target("avx512f,avx2"))) void boys_batch_avx512(double* out, int ld, int n, int cnt, const double* T,
                                                             const double* c, const double* s) {
  int j = 0;
  const __mmask8 full[2] = {0xff, 0xff};
  for (; j + 16 <= cnt; j += 16) boys_groups_avx512<2>(out + j, ld, n, full, T + j, c + j, s + j);
  for (; j + 8 <= cnt; j += 8) boys_groups_avx512<1>(out + j, ld, n, full, T + j, c + j, s + j);
  if (cnt - j > boys_lanes_max(n)) {
    const __mmask8 lanes = static_cast<__mmask8>((1u << (cnt - j)) - 1);
    boys_groups_avx512<1>(out + j, ld, n, &lanes, T + j, c + j, s + j);
  } else {
    for (; j < cnt; ++j) boys_lane(out + j, ld, n, T[j], c[j], s[j]);
  }
}

// The kBoysTerms coefficients of the four lanes whose runs start at
// g_boys.coef + off[j]: cf[q] lane j = coefficient q of lane j. Blocks of
// four by plain loads and 4 x 4 transposes, the last coefficients one by
// one (a run's 13th coefficient may be the table's last double, so no
// load reaches past it).
__attribute__((target("avx2"))) [[gnu::always_inline]] inline void boys_coefficients_avx2(const int32_t* off,
                                                                                         __m256d* cf) {
  constexpr int kBlocks = kBoysTerms / 4;
  const double* p[4] = {g_boys.coef + off[0], g_boys.coef + off[1], g_boys.coef + off[2], g_boys.coef + off[3]};
#pragma GCC unroll 4
  for (int b = 0; b < kBlocks; ++b) {
    const __m256d r0 = _mm256_loadu_pd(p[0] + 4 * b), r1 = _mm256_loadu_pd(p[1] + 4 * b);
    const __m256d r2 = _mm256_loadu_pd(p[2] + 4 * b), r3 = _mm256_loadu_pd(p[3] + 4 * b);
    // t0: r0[0] r1[0] r0[2] r1[2]; t1: r0[1] r1[1] r0[3] r1[3]; t2, t3 of r2, r3.
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    cf[4 * b] = _mm256_permute2f128_pd(t0, t2, 0x20);
    cf[4 * b + 1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    cf[4 * b + 2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    cf[4 * b + 3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
#pragma GCC unroll 4
  for (int q = 4 * kBlocks; q < kBoysTerms; ++q) cf[q] = _mm256_setr_pd(p[0][q], p[1][q], p[2][q], p[3][q]);
}

// G groups of 4 arguments side by side on 256-bit vectors (group g at
// T + 4g, every lane in use: the caller pads a short last group), with the
// operations of boys_groups_avx512 lane by lane, so the same bits: the
// highest order of the table lanes by their interval's coefficients (plain
// loads, transposed) and Horner's rule, the lower ones by the downward
// recursion times the rounded reciprocal, the asymptotic lanes upwards,
// each value scaled as it is stored. Every step runs over the G groups in
// turn, so their chains of dependent operations overlap. Lanes beyond the
// table evaluate the table branch at T = 0 (their results are not stored).
template <int G>
__attribute__((target("avx2"))) [[gnu::always_inline]] inline void boys_groups_avx2(double* out, int64_t ld, int n,
                                                                                   const double* T, const double* c,
                                                                                   const double* s) {
  const __m256d limit = _mm256_set1_pd(static_cast<double>(2 * n) + 36.0);
  __m256d t[G], tt[G], x[G], v[G], e[G], cv[G], table_mask[G];
  __m256i table[G], far[G];
  int any_table = 0, all_table = 1;
  __m256d pw[kOrders][G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    t[g] = _mm256_loadu_pd(T + 4 * g);
    table_mask[g] = _mm256_cmp_pd(limit, t[g], _CMP_GT_OQ);
    const int bits = _mm256_movemask_pd(table_mask[g]);
    any_table |= bits;
    all_table &= bits == 0xf;
    table[g] = _mm256_castpd_si256(table_mask[g]);
    far[g] = _mm256_xor_si256(table[g], _mm256_set1_epi64x(-1));
    cv[g] = _mm256_loadu_pd(c + 4 * g);
    pw[0][g] = _mm256_loadu_pd(s + 4 * g);
  }
  for (int m = 1; m <= n; ++m)
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) pw[m][g] = _mm256_mul_pd(pw[m - 1][g], cv[g]);
  if (any_table) {
    __m256d cf[G][kBoysTerms];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      tt[g] = _mm256_and_pd(table_mask[g], t[g]);
      alignas(16) int32_t t10[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(t10), _mm256_cvttpd_epi32(_mm256_mul_pd(tt[g], _mm256_set1_pd(10.0))));
      int32_t i[4], off[4];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        i[j] = g_boys.isqrt[t10[j]];
        off[j] = kIntervalStride * i[j] + kBoysTerms * n;
      }
      x[g] = _mm256_sub_pd(tt[g], _mm256_setr_pd(g_boys.mid[i[0]], g_boys.mid[i[1]], g_boys.mid[i[2]], g_boys.mid[i[3]]));
      boys_coefficients_avx2(off, cf[g]);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) v[g] = cf[g][kBoysTerms - 1];
#pragma GCC unroll 12
    for (int q = kBoysTerms - 2; q >= 0; --q)
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) v[g] = _mm256_add_pd(_mm256_mul_pd(v[g], x[g]), cf[g][q]);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) _mm256_maskstore_pd(out + 4 * g + n * ld, table[g], _mm256_mul_pd(v[g], pw[n][g]));
    if (n > 0) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) e[g] = _mm256_mul_pd(exp_neg_avx2(tt[g]), _mm256_set1_pd(0.5));
      for (int m = n; m >= 1; --m) {
        const __m256d rm = _mm256_set1_pd(kRecursion[m]);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          v[g] = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(tt[g], v[g]), e[g]), rm);
          _mm256_maskstore_pd(out + 4 * g + (m - 1) * ld, table[g], _mm256_mul_pd(v[g], pw[m - 1][g]));
        }
      }
    }
  }
  if (!all_table) {
    const __m256d one = _mm256_set1_pd(1.0);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      if (_mm256_movemask_pd(table_mask[g]) == 0xf) continue;
      const __m256d r = _mm256_div_pd(one, _mm256_blendv_pd(t[g], one, table_mask[g]));
      __m256d w = _mm256_sqrt_pd(_mm256_mul_pd(r, _mm256_set1_pd(kPiQuarter)));
      _mm256_maskstore_pd(out + 4 * g, far[g], _mm256_mul_pd(w, pw[0][g]));
      for (int m = 0; m < n; ++m) {
        w = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(m + 0.5), w), r);
        _mm256_maskstore_pd(out + 4 * g + (m + 1) * ld, far[g], _mm256_mul_pd(w, pw[m + 1][g]));
      }
    }
  }
}

// Whole groups two at a time, then one, and the last arguments in scalar
// lanes or in one padded group.
__attribute__((target("avx2"))) void boys_batch_avx2(double* out, int ld, int n, int cnt, const double* T,
                                                    const double* c, const double* s) {
  int j = 0;
  for (; j + 8 <= cnt; j += 8) boys_groups_avx2<2>(out + j, ld, n, T + j, c + j, s + j);
  for (; j + 4 <= cnt; j += 4) boys_groups_avx2<1>(out + j, ld, n, T + j, c + j, s + j);
  if (j == cnt) return;
  if (cnt - j <= boys_lanes_max(n)) {
    for (; j < cnt; ++j) boys_lane(out + j, ld, n, T[j], c[j], s[j]);
    return;
  }
  // Else the last arguments in a padded group (T = 0 in the spare lanes),
  // through a 4-wide scratch copy of the output.
  double tp[4] = {0.0, 0.0, 0.0, 0.0}, cp[4] = {0.0, 0.0, 0.0, 0.0}, sp[4] = {0.0, 0.0, 0.0, 0.0};
  double op[4 * kOrders];
  const int rest = cnt - j;
  for (int k = 0; k < rest; ++k) {
    tp[k] = T[j + k];
    cp[k] = c[j + k];
    sp[k] = s[j + k];
  }
  boys_groups_avx2<1>(op, 4, n, tp, cp, sp);
  for (int m = 0; m <= n; ++m)
    for (int k = 0; k < rest; ++k) out[static_cast<int64_t>(m) * ld + j + k] = op[4 * m + k];
}
#endif

using BoysBatchFn = void (*)(double*, int, int, int, const double*, const double*, const double*);

int boys_top_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2")) return 2;
  if (__builtin_cpu_supports("avx2")) return 1;
#endif
  return 0;
}

BoysBatchFn batch_at(int level) {
#if defined(__x86_64__)
  if (level >= 2) return boys_batch_avx512;
  if (level == 1) return boys_batch_avx2;
#endif
  return boys_batch_generic;
}

BoysBatchFn& boys_batch_fn() {
  static BoysBatchFn fn = batch_at(boys_top_level());
  return fn;
}

}  // namespace

int boys_set_isa(int level) {
  const int top = boys_top_level();
  const int use = level < 0 || level > top ? top : level;
  boys_batch_fn() = batch_at(use);
  return use;
}

void boys_eval_batch(double* out, int ld, int n, int count, const double* T, const double* c, const double* s) {
  assert(n >= 0 && n <= kBoysMaxOrder && ld >= count);
  if (g_boys.build_flag) boys_build(g_boys);
  const BoysBatchFn fn = boys_batch_fn();
  for (int j0 = 0; j0 < count; j0 += kBoysBatch)
    fn(out + j0, ld, n, std::min(kBoysBatch, count - j0), T + j0, c + j0, s + j0);
}

const BoysTable& boys_table() {
  if (g_boys.build_flag) boys_build(g_boys);
  return g_boys;
}

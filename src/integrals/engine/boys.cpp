// Boys function: Chebyshev-fitted table, downward recursion, asymptotic form.
#include "integrals/engine/boys.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kPiQuarter = 0.7853981633974483;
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
    const double y = std::cos(((k + 0.5) * kPi) / 13.0);
    const double Tk = (y * width + sum_ab) * 0.5;
    boys_reference(tb.node_values, kBoysMaxOrder, Tk);
    for (int j = 0; j < kBoysTerms; ++j) {
      const double w = std::cos(((j * kPi) * (k + 0.5)) / 13.0) * kTwoOver13;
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
extern "C" __m512d _ZGVeN8v_exp(__m512d);

// Coefficient q of each lane's polynomial, base + q in the flat table.
__attribute__((target("avx512f,avx2"))) inline __m512d boys_gather(__m512d zero, __m256i base, int q) {
  return _mm512_mask_i32gather_pd(zero, 0xff, _mm256_add_epi32(base, _mm256_set1_epi32(q)), g_boys.coef, 8);
}

// The same with the recursion and the scaling in 8-wide vectors (masked at
// the end of the batch): the operations of boys_eval, lane by lane. Exact:
// exp(-T) from the C library's scalar exp and the downward recursion
// divided by m - 1/2, so every value has boys_eval's bits. Otherwise the
// vector exp and a multiplication by the constant 1/(m - 1/2) of each order
// (a division per lane and order was the longest step of the chain).
template <bool Exact>
__attribute__((target("avx512f,avx2"))) void boys_batch_avx512_t(double* out, int ld, int n, int cnt, const double* T,
                                                            const double* c, const double* s) {
  alignas(64) double e[kBoysBatch];
  // Highest order: the interval of each lane by a gather from isqrt, its 13
  // coefficients by gathers, Horner's rule on 8 lanes.
  const double limit = static_cast<double>(2 * n) + 36.0;
  bool asym = false;
  for (int j = 0; j < cnt; j += 8) {
    const __mmask8 k = cnt - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (cnt - j)) - 1);
    const __m512d t = _mm512_maskz_loadu_pd(k, T + j);
    const __mmask8 table = _mm512_cmp_pd_mask(_mm512_set1_pd(limit), t, _CMP_GT_OQ) & k;
    asym |= table != k;
    // trunc(10 T); 1160 (interval 34) for the lanes beyond the table
    const __m256i t10 = _mm512_maskz_cvttpd_epi32(0xff, _mm512_mask_mul_pd(_mm512_set1_pd(1160.0), table, t, _mm512_set1_pd(10.0)));
    const __m256i i = _mm256_i32gather_epi32(g_boys.isqrt, t10, 4);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d x = _mm512_sub_pd(t, _mm512_mask_i32gather_pd(zero, 0xff, i, g_boys.mid, 8));
    const __m256i base = _mm256_add_epi32(_mm256_mullo_epi32(i, _mm256_set1_epi32(kIntervalStride)),
                                          _mm256_set1_epi32(kBoysTerms * n));
    __m512d cq[kBoysTerms];
#pragma GCC unroll 13
    for (int q = 0; q < kBoysTerms; ++q) cq[q] = boys_gather(zero, base, q);
    __m512d p = cq[kBoysTerms - 1];
#pragma GCC unroll 12
    for (int q = kBoysTerms - 2; q >= 0; --q) p = _mm512_add_pd(_mm512_mul_pd(p, x), cq[q]);
    _mm512_mask_storeu_pd(out + static_cast<int64_t>(n) * ld + j, k, p);
  }
  if (n > 0) {
    if constexpr (Exact) {
      for (int j = 0; j < cnt; ++j) e[j] = std::exp(-T[j]) * 0.5;
    } else {
      for (int j = 0; j < cnt; j += 8) {
        const __mmask8 k = cnt - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (cnt - j)) - 1);
        const __m512d t = _mm512_maskz_loadu_pd(k, T + j);
        _mm512_mask_storeu_pd(e + j, k,
                              _mm512_mul_pd(_ZGVeN8v_exp(_mm512_sub_pd(_mm512_setzero_pd(), t)), _mm512_set1_pd(0.5)));
      }
    }
  }
  for (int j = 0; j < cnt; j += 8) {
    const __mmask8 k = cnt - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (cnt - j)) - 1);
    const __m512d t = _mm512_maskz_loadu_pd(k, T + j), ev = _mm512_maskz_loadu_pd(k, e + j);
    __m512d v = _mm512_maskz_loadu_pd(k, out + static_cast<int64_t>(n) * ld + j);
    for (int m = n; m >= 1; --m) {
      if constexpr (Exact)
        v = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(t, v), ev), _mm512_set1_pd(m - 0.5));
      else
        v = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(t, v), ev), _mm512_set1_pd(1.0 / (m - 0.5)));
      _mm512_mask_storeu_pd(out + static_cast<int64_t>(m - 1) * ld + j, k, v);
    }
  }
  if (asym)
    for (int j = 0; j < cnt; j += 8) {
      const __mmask8 k = cnt - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (cnt - j)) - 1);
      const __m512d t = _mm512_maskz_loadu_pd(k, T + j);
      const __mmask8 far = _mm512_cmp_pd_mask(_mm512_set1_pd(limit), t, _CMP_LE_OQ) & k;
      if (!far) continue;
      const __m512d r = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_mask_mov_pd(_mm512_set1_pd(1.0), far, t));
      __m512d v = _mm512_maskz_sqrt_pd(0xff, _mm512_mul_pd(r, _mm512_set1_pd(kPiQuarter)));
      _mm512_mask_storeu_pd(out + j, far, v);
      for (int m = 0; m < n; ++m) {
        v = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(m + 0.5), v), r);
        _mm512_mask_storeu_pd(out + static_cast<int64_t>(m + 1) * ld + j, far, v);
      }
    }
  for (int j = 0; j < cnt; j += 8) {
    const __mmask8 k = cnt - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (cnt - j)) - 1);
    const __m512d cv = _mm512_maskz_loadu_pd(k, c + j);
    __m512d f = _mm512_maskz_loadu_pd(k, s + j);
    _mm512_mask_storeu_pd(out + j, k, _mm512_mul_pd(_mm512_maskz_loadu_pd(k, out + j), f));
    for (int m = 1; m <= n; ++m) {
      f = _mm512_mul_pd(f, cv);
      double* o = out + static_cast<int64_t>(m) * ld + j;
      _mm512_mask_storeu_pd(o, k, _mm512_mul_pd(_mm512_maskz_loadu_pd(k, o), f));
    }
  }
}

void boys_batch_avx512(double* out, int ld, int n, int cnt, const double* T, const double* c, const double* s) {
  boys_batch_avx512_t<false>(out, ld, n, cnt, T, c, s);
}

void boys_batch_avx512_exact(double* out, int ld, int n, int cnt, const double* T, const double* c,
                             const double* s) {
  boys_batch_avx512_t<true>(out, ld, n, cnt, T, c, s);
}
#endif

using BoysBatchFn = void (*)(double*, int, int, int, const double*, const double*, const double*);

int boys_top_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2")) return 1;
#endif
  return 0;
}

BoysBatchFn batch_at(int level) {
#if defined(__x86_64__)
  if (level >= 1) return boys_batch_avx512;
#endif
  return boys_batch_generic;
}

BoysBatchFn& boys_batch_fn() {
  static BoysBatchFn fn = batch_at(boys_top_level());
  return fn;
}

// The batch with boys_eval's bits: the exact vector path where the processor
// has it (the Horner polynomials of eight arguments side by side are the
// most of the gain; it pays off from eight arguments on), else the plain
// C++ one.
BoysBatchFn exact_at(int level) {
#if defined(__x86_64__)
  if (level >= 1) return boys_batch_avx512_exact;
#endif
  return boys_batch_generic;
}

BoysBatchFn& boys_exact_fn() {
  static BoysBatchFn fn = exact_at(boys_top_level());
  return fn;
}

}  // namespace

int boys_set_isa(int level) {
  const int top = boys_top_level();
  const int use = level < 0 || level > top ? top : level;
  boys_batch_fn() = batch_at(use);
  boys_exact_fn() = exact_at(use);
  return use;
}

void boys_eval_batch(double* out, int ld, int n, int count, const double* T, const double* c, const double* s) {
  assert(n >= 0 && n <= kBoysMaxOrder && ld >= count);
  if (g_boys.build_flag) boys_build(g_boys);
  const BoysBatchFn fn = boys_batch_fn();
  for (int j0 = 0; j0 < count; j0 += kBoysBatch)
    fn(out + j0, ld, n, std::min(kBoysBatch, count - j0), T + j0, c + j0, s + j0);
}

void boys_eval_batch_plain(double* out, int ld, int n, int count, const double* T, const double* c, const double* s) {
  assert(n >= 0 && n <= kBoysMaxOrder && ld >= count);
  if (g_boys.build_flag) boys_build(g_boys);
  // Whole groups of eight arguments through the vector path, and a last
  // group of at least half of eight (masked lanes); the rest (where the
  // vector path's gathers cost more than they save) plain. Lane by lane the
  // same operations, so the split does not change the values.
  const BoysBatchFn fn = boys_exact_fn();
  const int group = fn == boys_batch_generic ? 1 : 8;
  for (int j0 = 0; j0 < count; j0 += kBoysBatch) {
    const int cnt = std::min(kBoysBatch, count - j0);
    const int whole = cnt % group >= group / 2 ? cnt : cnt / group * group;
    if (whole > 0) fn(out + j0, ld, n, whole, T + j0, c + j0, s + j0);
    if (whole < cnt)
      boys_batch_generic(out + j0 + whole, ld, n, cnt - whole, T + j0 + whole, c + j0 + whole, s + j0 + whole);
  }
}

const BoysTable& boys_table() {
  if (g_boys.build_flag) boys_build(g_boys);
  return g_boys;
}

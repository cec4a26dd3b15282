// The lane type of the batch evaluator on 4 points per 256-bit vector, the
// transcendental functions from the C library's vector mathematics (internal
// to the functional code). Included only inside a region compiled for the
// 256-bit target (#pragma GCC target("avx2")), after every header whose
// inline functions must stay compiled for the baseline.
#pragma once

#include <immintrin.h>

using XcV4 = double __attribute__((vector_size(32)));

extern "C" {
__m256d _ZGVdN4v_cbrt(__m256d);
__m256d _ZGVdN4v_log(__m256d);
__m256d _ZGVdN4v_log1p(__m256d);
__m256d _ZGVdN4v_exp(__m256d);
__m256d _ZGVdN4v_atan(__m256d);
}

template <class V>
struct XcLanes;

template <>
struct XcLanes<XcV4> {
  static constexpr int width = 4;
  static XcV4 load(const double* p) {
    XcV4 x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
  }
  static void store(double* p, XcV4 x) { __builtin_memcpy(p, &x, sizeof x); }
  template <class M>
  static XcV4 where(M m, XcV4 a, XcV4 b) {
    return m ? a : b;
  }
  static XcV4 cbrt(XcV4 x) { return (XcV4)_ZGVdN4v_cbrt((__m256d)x); }
  static XcV4 log(XcV4 x) { return (XcV4)_ZGVdN4v_log((__m256d)x); }
  static XcV4 log1p(XcV4 x) { return (XcV4)_ZGVdN4v_log1p((__m256d)x); }
  static XcV4 exp(XcV4 x) { return (XcV4)_ZGVdN4v_exp((__m256d)x); }
  static XcV4 atan(XcV4 x) { return (XcV4)_ZGVdN4v_atan((__m256d)x); }
  static XcV4 sqrt(XcV4 x) { return (XcV4)_mm256_sqrt_pd((__m256d)x); }
};

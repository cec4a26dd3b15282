// The lane type of the batch evaluator on 8 points per 512-bit vector, the
// transcendental functions from the C library's vector mathematics (internal
// to the functional code). Included only inside a region compiled for the
// 512-bit target (#pragma GCC target("avx512f")), after every header whose
// inline functions must stay compiled for the baseline.
#pragma once

#include <immintrin.h>

using XcV8 = double __attribute__((vector_size(64)));

extern "C" {
__m512d _ZGVeN8v_cbrt(__m512d);
__m512d _ZGVeN8v_log(__m512d);
__m512d _ZGVeN8v_log1p(__m512d);
__m512d _ZGVeN8v_exp(__m512d);
__m512d _ZGVeN8v_atan(__m512d);
}

template <class V>
struct XcLanes;

template <>
struct XcLanes<XcV8> {
  static constexpr int width = 8;
  static XcV8 load(const double* p) {
    XcV8 x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
  }
  static void store(double* p, XcV8 x) { __builtin_memcpy(p, &x, sizeof x); }
  template <class M>
  static XcV8 where(M m, XcV8 a, XcV8 b) {
    return m ? a : b;
  }
  static XcV8 cbrt(XcV8 x) { return (XcV8)_ZGVeN8v_cbrt((__m512d)x); }
  static XcV8 log(XcV8 x) { return (XcV8)_ZGVeN8v_log((__m512d)x); }
  static XcV8 log1p(XcV8 x) { return (XcV8)_ZGVeN8v_log1p((__m512d)x); }
  static XcV8 exp(XcV8 x) { return (XcV8)_ZGVeN8v_exp((__m512d)x); }
  static XcV8 atan(XcV8 x) { return (XcV8)_ZGVeN8v_atan((__m512d)x); }
  static XcV8 sqrt(XcV8 x) { return (XcV8)_mm512_maskz_sqrt_pd(0xff, (__m512d)x); }
};

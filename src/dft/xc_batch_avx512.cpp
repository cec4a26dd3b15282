// The functional part of a batch pass on 8 points per 512-bit vector, the
// transcendental functions from the C library's vector mathematics. The
// headers shared with the other files come first, outside the 512-bit target,
// so that no inline function they define is compiled for it.
#include <immintrin.h>

#include <cmath>

#include "dft/functional.hpp"
#include "dft/xc_forms.hpp"
#include "dft/xc_jet.hpp"
#include "dft/xc_local.hpp"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f")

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

#include "dft/xc_batch_kernels.hpp"

void xc_batch_functional_avx512(const Functional* f, XcPass* p, int closed, int k) {
  if (k >= 1)
    xc_batch::functional_pass<XcV8, 1>(f, *p, closed);
  else
    xc_batch::functional_pass<XcV8, 0>(f, *p, closed);
}

#pragma GCC pop_options
#endif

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

#include "dft/xc_lanes_avx512.hpp"
#include "dft/xc_batch_kernels.hpp"

void xc_batch_functional_avx512(const Functional* f, XcPass* p, int closed, int k) {
  if (k >= 1)
    xc_batch::functional_pass<XcV8, 1>(f, *p, closed);
  else
    xc_batch::functional_pass<XcV8, 0>(f, *p, closed);
}

#pragma GCC pop_options
#endif

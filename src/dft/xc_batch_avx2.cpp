// The functional part of a batch pass on 4 points per 256-bit vector, for
// processors without the 512-bit vectors; the transcendental functions from
// the C library's vector mathematics. The headers shared with the other
// files come first, outside the 256-bit target, so that no inline function
// they define is compiled for it.
#include <immintrin.h>

#include <cmath>

#include "dft/functional.hpp"
#include "dft/xc_forms.hpp"
#include "dft/xc_jet.hpp"
#include "dft/xc_local.hpp"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")

#include "dft/xc_lanes_avx2.hpp"
#include "dft/xc_batch_kernels.hpp"

void xc_batch_functional_avx2(const Functional* f, XcPass* p, int closed, int k) {
  if (k >= 1)
    xc_batch::functional_pass<XcV4, 1>(f, *p, closed);
  else
    xc_batch::functional_pass<XcV4, 0>(f, *p, closed);
}

#pragma GCC pop_options
#endif

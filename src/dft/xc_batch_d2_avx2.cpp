// Second derivatives of the PBE functional over a batch, 4 points per 256-bit
// vector, for processors without the 512-bit ones (xc_batch_d2_lanes.hpp).
// The shared headers come first, outside the 256-bit target; the energy
// expressions are templates instantiated here on a number type of this file
// alone, so every function made from them is local to this file and compiled
// for the target.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "dft/functional.hpp"
#include "dft/xc.hpp"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")

#include "dft/xc_forms.hpp"
#include "dft/xc_lanes_avx2.hpp"

namespace {
using V = XcV4;
}  // namespace

#include "dft/xc_batch_d2_lanes.hpp"

int xc_batch_d2_avx2(const Functional* f, int n, int ld, const double* rho_a, const double* rho_b, int closed,
                     double cut, const XcBatchOut* out) {
  return d2_batch(f, n, ld, rho_a, rho_b, closed, cut, out);
}

#pragma GCC pop_options
#endif

// Second-derivative accumulation into the packed molecular Hessian.
//
// H: packed lower triangle of the symmetric 3N x 3N Hessian (storage code 0),
// element (r, s), s <= r, at r(r+1)/2 + s; atom k's coordinates at 3k, 3k+1,
// 3k+2. A centre is named by the Hessian index of its x coordinate. Packed
// 3 x 3 blocks are xx, yx, yy, zx, zy, zz. Both routines add J^T G J, G the
// full second-derivative matrix of a translation-invariant term over its
// centres' coordinates, rebuilt from the independent blocks.
#pragma once

#include <cstdint>

// Two-centre term E(A - B): h[0..5] the packed block d2E/dA_i dA_j (= d2E/dB dB
// = -d2E/dA dB). Requires b >= a + 3.
void herm_hessian_add_2c(double* H, const double* h, int32_t a, int32_t b);

// Three-centre term E(A - C, B - C): g[0..5] packed d2E/dA dA, g[6..11]
// packed d2E/dB dB, g[12 + 3q + p] = d2E/dB_q dA_p. a, b, c in any order,
// equal ones allowed (two centres on one atom).
void herm_hessian_add_3c(double* H, const double* g, int32_t a, int32_t b, int32_t c);

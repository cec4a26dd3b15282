// Helpers of the one-dimensional-table kernels (table_kernel.hpp).
#include "integrals/oneel/table_kernel.hpp"

namespace int1e_detail {

// Supplies the Cartesian exponent lists and the last step of the pair kernels, turning accumulated
// Cartesian blocks into solid harmonics placed within a larger column-major matrix.
CartLists cart_lists() {
  CartLists c;
  cart_exponent_tables(&c.lx, &c.ly, &c.lz, nullptr, nullptr);
  return c;
}

void sph_put_blocks(double* out, const double* cart, int ncomp, int lA, int lB, int64_t stride, int ld, int row0,
                    int col0) {
  const int ha = 2 * lA + 1, hb = 2 * lB + 1, ncart = cart_count(lA) * cart_count(lB);
  double sph[kSphMaxHarm * kSphMaxHarm];
  for (int c = 0; c < ncomp; ++c) {
    sph_cart_transform_pair(const_cast<double*>(cart + static_cast<int64_t>(c) * ncart), sph, lA, lB, 0);
    double* o = out + c * stride + row0 + static_cast<int64_t>(ld) * col0;
    // Assigns rather than adds, so a contraction pair must arrive fully summed; for lA = 1, lB = 0
    // this fills three rows of one column.
    for (int t = 0; t < hb; ++t)
      for (int s = 0; s < ha; ++s) o[s + static_cast<int64_t>(ld) * t] = sph[s + ha * t];
  }
}

}  // namespace int1e_detail

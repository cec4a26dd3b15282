#include "integrals/engine/coul4c.hpp"

#include <cmath>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/mem.hpp"

namespace {


void coul4c(const char* routine, PrimitiveRecord* inner, PrimitiveRecord* outer, int n_inner, int n_outer, int ncomp,
            bool both, double threshold) {
  if (n_inner <= 0 || n_outer <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize);
  double* b = block;
  double* cube = block + (kBoysMaxOrder + 1);
  for (int ib = 0; ib < n_outer; ++ib) {
    PrimitiveRecord& B = outer[ib];
    const int LB = B.degree, NB = herm_count(LB);
    for (int c = 0; c < ncomp; ++c) {
      herm_flip_odd(B.buffer1 + static_cast<int64_t>(c) * NB, LB);
      herm_flip_odd(B.buffer2 + static_cast<int64_t>(c) * NB, LB);
    }
    const double p = B.exponent;
    for (int iq = 0; iq < n_inner; ++iq) {
      PrimitiveRecord& Q = inner[iq];
      const double q = Q.exponent;
      const double mu = p * q / (p + q);
      const double t = B.prefactor * Q.prefactor * std::sqrt(mu);
      if (threshold > std::fabs(t)) continue;
      const int LQ = Q.degree, NQ = herm_count(LQ);
      herm_check_degrees(routine, LB, LQ, 0);
      const double X[3] = {Q.centre[0] - B.centre[0], Q.centre[1] - B.centre[1], Q.centre[2] - B.centre[2]};
      const double T = mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
      boys_eval(b, LB + LQ, T, -2.0 * mu, t * kPrimInv2Pi52);
      herm_rtuv(LB + LQ, X, b, cube);
      for (int c = 0; c < ncomp; ++c)
        herm_scatter_table[LQ](Q.buffer2 + static_cast<int64_t>(c) * NQ, cube, B.buffer1 + static_cast<int64_t>(c) * NB,
                               herm_gather_table[LB]);
      // B's buffer 2 is flipped now, so after the flip back it holds the
      // parity-signed potential of Q's densities.
      if (both)
        for (int c = 0; c < ncomp; ++c)
          herm_scatter_table[LB](B.buffer2 + static_cast<int64_t>(c) * NB, cube,
                                 Q.buffer1 + static_cast<int64_t>(c) * NQ, herm_gather_table[LQ]);
    }
    for (int c = 0; c < ncomp; ++c) {
      herm_flip_odd(B.buffer1 + static_cast<int64_t>(c) * NB, LB);
      herm_flip_odd(B.buffer2 + static_cast<int64_t>(c) * NB, LB);
    }
  }
  mem_free(block);
}

}  // namespace

void herm_coulomb_matrix_4c(PrimitiveRecord* inner_list, PrimitiveRecord* outer_list, int32_t n_inner,
                            int32_t n_outer, int32_t ncomp, int32_t one_sided, double threshold) {
  coul4c("herm_coulomb_matrix_4c", inner_list, outer_list, n_inner, n_outer, ncomp, one_sided == 0, threshold);
}

void herm_coulomb_matrix_kernel(PrimitiveRecord* inner_list, PrimitiveRecord* outer_list, int32_t n_inner,
                                int32_t n_outer, int32_t ncomp, int32_t symmetric, double threshold) {
  coul4c("herm_coulomb_matrix_kernel", inner_list, outer_list, n_inner, n_outer, ncomp, symmetric != 0, threshold);
}

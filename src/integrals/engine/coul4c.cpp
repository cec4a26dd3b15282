#include "integrals/engine/coul4c.hpp"

#include <cmath>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/mem.hpp"

namespace {


// Inner records whose Boys values are found in one batch.
constexpr int kBoysBatch = 256;

// The passing inner records of an outer record go in batches: their
// arguments first, then their Boys values in one call up to the batch's
// highest order (the few orders beyond a record's own L_B + L_Q cost less
// than one call per record), then their integrals in the records' order.
void coul4c(const char* routine, PrimitiveRecord* inner, PrimitiveRecord* outer, int n_inner, int n_outer, int ncomp,
            bool both, double threshold) {
  if (n_inner <= 0 || n_outer <= 0) return;
  const int cap = n_inner < kBoysBatch ? n_inner : kBoysBatch;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + static_cast<int64_t>(kBoysMaxOrder + 7) * cap);
  double* b = block;
  double* cube = block + (kBoysMaxOrder + 1);
  double* vals = block + kRtuvBlockSize;  // order m of batch record k at m count + k
  double* bT = vals + static_cast<int64_t>(kBoysMaxOrder + 1) * cap;
  double* bc = bT + cap;
  double* bs = bc + cap;
  double* bX = bs + cap;  // the records' X, three each
  int32_t* idx = mem_alloc_n<int32_t>(cap);
  for (int ib = 0; ib < n_outer; ++ib) {
    PrimitiveRecord& B = outer[ib];
    const int LB = B.degree, NB = herm_count(LB);
    for (int c = 0; c < ncomp; ++c) {
      herm_flip_odd(B.buffer1 + static_cast<int64_t>(c) * NB, LB);
      herm_flip_odd(B.buffer2 + static_cast<int64_t>(c) * NB, LB);
    }
    const double p = B.exponent;
    for (int iq = 0; iq < n_inner;) {
      int count = 0, nmax = 0;
      for (; iq < n_inner && count < cap; ++iq) {
        const PrimitiveRecord& Q = inner[iq];
        const double q = Q.exponent;
        const double mu = p * q / (p + q);
        const double t = B.prefactor * Q.prefactor * std::sqrt(mu);
        if (threshold > std::fabs(t)) continue;
        herm_check_degrees(routine, LB, Q.degree, 0);
        double* X = bX + 3 * count;
        for (int d = 0; d < 3; ++d) X[d] = Q.centre[d] - B.centre[d];
        bT[count] = mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
        bc[count] = -2.0 * mu;
        bs[count] = t * kPrimInv2Pi52;
        if (LB + Q.degree > nmax) nmax = LB + Q.degree;
        idx[count++] = iq;
      }
      if (count == 0) continue;
      boys_eval_batch(vals, count, nmax, count, bT, bc, bs);
      for (int k = 0; k < count; ++k) {
        PrimitiveRecord& Q = inner[idx[k]];
        const int LQ = Q.degree, NQ = herm_count(LQ);
        for (int m = 0; m <= LB + LQ; ++m) b[m] = vals[static_cast<int64_t>(m) * count + k];
        herm_rtuv(LB + LQ, bX + 3 * k, b, cube);
        for (int c = 0; c < ncomp; ++c)
          herm_scatter_table[LQ](Q.buffer2 + static_cast<int64_t>(c) * NQ, cube,
                                 B.buffer1 + static_cast<int64_t>(c) * NB, herm_gather_table[LB]);
        // B's buffer 2 is flipped now, so after the flip back it holds the
        // parity-signed potential of Q's densities.
        if (both)
          for (int c = 0; c < ncomp; ++c)
            herm_scatter_table[LB](B.buffer2 + static_cast<int64_t>(c) * NB, cube,
                                   Q.buffer1 + static_cast<int64_t>(c) * NQ, herm_gather_table[LQ]);
      }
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

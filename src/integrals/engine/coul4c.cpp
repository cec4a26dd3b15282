#include "integrals/engine/coul4c.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/rtuv_fixed.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/mem.hpp"

namespace {


// Record degrees up to which a record pair's integrals and contractions are
// unrolled (pair lists of d functions, one degree up for derivatives).
constexpr int kFixedMax = 5;

// One record pair of fixed degrees from its Boys values b (orders 0 ..
// LB + LQ) and X: R(n + m) in running order, then
// Q2_c[n] += sum_m B1_c[m] R(n + m) and, with both, B2_c[m] += sum_n Q1_c[n] R(n + m)
// (B's buffers hold their parity-flipped values meanwhile).
template <int LB, int LQ>
[[gnu::always_inline]] inline void pair_fixed_body(const double* b, const double* X, const PrimitiveRecord& B,
                                                   const PrimitiveRecord& Q, int ncomp, bool both) {
  constexpr int NB = herm_count(LB), NQ = herm_count(LQ);
  constexpr auto& sum = kHermSumIndex<LQ, LB>;
  double R[herm_count(LB + LQ)], Tm[NQ * NB];
  rtuv_fixed<LB + LQ>(X, b, R);
#pragma GCC unroll 64
  for (int k = 0; k < NQ * NB; ++k) Tm[k] = R[sum[k]];
  for (int c = 0; c < ncomp; ++c) {
    const double* b1 = B.buffer1 + static_cast<int64_t>(c) * NB;
    double* q2 = Q.buffer2 + static_cast<int64_t>(c) * NQ;
    for (int n = 0; n < NQ; ++n) {
      double s = 0.0;
#pragma GCC unroll 64
      for (int m = 0; m < NB; ++m) s += Tm[n * NB + m] * b1[m];
      q2[n] += s;
    }
    if (!both) continue;
    const double* q1 = Q.buffer1 + static_cast<int64_t>(c) * NQ;
    double* b2 = B.buffer2 + static_cast<int64_t>(c) * NB;
    double y[NB] = {};
    for (int n = 0; n < NQ; ++n)
#pragma GCC unroll 64
      for (int m = 0; m < NB; ++m) y[m] += Tm[n * NB + m] * q1[n];
#pragma GCC unroll 64
    for (int m = 0; m < NB; ++m) b2[m] += y[m];
  }
}

template <int LB, int LQ>
__attribute__((noinline)) void pair_fixed(const double* b, const double* X, const PrimitiveRecord& B,
                                          const PrimitiveRecord& Q, int ncomp, bool both) {
  pair_fixed_body<LB, LQ>(b, X, B, Q, ncomp, both);
}

#if defined(__x86_64__)
// The same with 256-bit vectors where the processor has them (the same
// products and sums per element: no fused multiply-add).
template <int LB, int LQ>
__attribute__((noinline, target("avx2"))) void pair_fixed_avx2(const double* b, const double* X,
                                                               const PrimitiveRecord& B, const PrimitiveRecord& Q,
                                                               int ncomp, bool both) {
  pair_fixed_body<LB, LQ>(b, X, B, Q, ncomp, both);
}
#endif

using PairFixedFn = void (*)(const double*, const double*, const PrimitiveRecord&, const PrimitiveRecord&, int, bool);
constexpr int kFixedSlots = (kFixedMax + 1) * (kFixedMax + 1);

template <std::size_t... I>
constexpr std::array<PairFixedFn, sizeof...(I)> pair_fixed_table(std::index_sequence<I...>) {
  return {&pair_fixed<static_cast<int>(I / (kFixedMax + 1)), static_cast<int>(I % (kFixedMax + 1))>...};
}

#if defined(__x86_64__)
template <std::size_t... I>
constexpr std::array<PairFixedFn, sizeof...(I)> pair_fixed_table_avx2(std::index_sequence<I...>) {
  return {&pair_fixed_avx2<static_cast<int>(I / (kFixedMax + 1)), static_cast<int>(I % (kFixedMax + 1))>...};
}
#endif

// Entry LB (kFixedMax + 1) + LQ: the instances for this processor, chosen once.
const std::array<PairFixedFn, kFixedSlots> kPairFixed = [] {
  constexpr auto n = std::make_index_sequence<kFixedSlots>{};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return pair_fixed_table_avx2(n);
#endif
  return pair_fixed_table(n);
}();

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
        if (LB <= kFixedMax && LQ <= kFixedMax) {
          kPairFixed[LB * (kFixedMax + 1) + LQ](b, bX + 3 * k, B, Q, ncomp, both);
          continue;
        }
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

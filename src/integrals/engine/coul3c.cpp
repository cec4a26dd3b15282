#include "integrals/engine/coul3c.hpp"

#include <cmath>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr double kPiQuarter = 0.7853981633974483;  // pi / 4

// The common loop: pairs outer; auxiliary primitives inner, near branch on
// list 1 until the first far primitive, whose list-2 record covers the rest
// of the atom. begin_pair(pair) runs before a pair's inner loop; step(pair,
// Q, cube) is the member's work on the record of the branch.
template <class BeginPair, class Step>
void coul3c_loop(const char* routine, PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs,
                 int naux, int npair, double threshold, double* block, BeginPair begin_pair, Step step) {
  const double cut = -std::log(threshold);
  double* b = block;
  double* cube = block + (kBoysMaxOrder + 1);
  const double* C = aux1[0].centre;
  for (int ip = 0; ip < npair; ++ip) {
    PrimitiveRecord& P = pairs[ip];
    begin_pair(P);
    const double X[3] = {P.centre[0] - C[0], P.centre[1] - C[1], P.centre[2] - C[2]};
    const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
    const double p = P.exponent;
    for (int k = 0; k < naux; ++k) {
      const double q = aux1[k].exponent;
      const double mu = p * q / (p + q);
      const double T = mu * R2;
      // The far values divide by R^2: a pair on the auxiliary atom stays near.
      const bool far = T >= cut && R2 > 0.0;
      PrimitiveRecord& Q = far ? aux2[k] : aux1[k];
      const int L = P.degree + Q.degree;
      herm_check_degrees(routine, P.degree, Q.degree, 0);
      if (!far) {
        boys_eval(b, L, T, -2.0 * mu, P.prefactor * std::sqrt(mu));
      } else {
        // Large-T limit of K sqrt(mu) (-2 mu)^m F_m(T): derivatives of K sqrt(pi)/(2R).
        b[0] = P.prefactor * std::sqrt(kPiQuarter / R2);
        for (int m = 0; m < L; ++m) b[m + 1] = -(2 * m + 1) * b[m] / R2;
      }
      herm_rtuv(L, X, b, cube);
      step(P, Q, cube);
      if (far) break;
    }
  }
}

}  // namespace

void herm_pair_aux_coulomb(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, int32_t naux,
                           int32_t npair, int32_t ncomp, double threshold) {
  if (naux <= 0 || npair <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize);
  coul3c_loop(
      "herm_pair_aux_coulomb", aux1, aux2, pairs, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [ncomp](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) { herm_3c_step_to_aux(P, Q, cube, ncomp); });
  mem_free(block);
}

void herm_pair_aux_coulomb_b(PrimitiveRecord* pairs, PrimitiveRecord* aux1, PrimitiveRecord* aux2, int32_t npair,
                             int32_t naux, int32_t ncomp, int32_t clear, double threshold) {
  if (npair <= 0) return;
  if (naux <= 0) {
    if (clear != 0) herm_3c_clear_pairs(pairs, npair, ncomp);
    return;
  }
  double* block = mem_alloc_n<double>(kRtuvBlockSize);
  coul3c_loop(
      "herm_pair_aux_coulomb_b", aux1, aux2, pairs, naux, npair, threshold, block,
      [ncomp, clear](PrimitiveRecord& P) {
        if (clear != 0) vec_set(P.buffer2, ncomp * herm_count(P.degree), 0.0);
      },
      [ncomp](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) { herm_3c_step_to_pair(P, Q, cube, ncomp); });
  mem_free(block);
}

void herm_pair_aux_coulomb_grad(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, double* out,
                                int32_t naux, int32_t npair, int32_t ncomp, int32_t nout, double threshold) {
  vec_set(out, nout, 0.0);
  if (naux <= 0 || npair <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + kCartTripleCount);
  double* W = block + kRtuvBlockSize;
  coul3c_loop(
      "herm_pair_aux_coulomb_grad", aux1, aux2, pairs, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [=](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) {
        herm_3c_step_grad(out, W, P, Q, cube, ncomp, nout);
      });
  mem_free(block);
}

void herm_pair_aux_coulomb_d1(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, int32_t naux,
                              int32_t npair, int32_t ncomp, double threshold, int32_t offset_1, int32_t offset_2,
                              int32_t offset_3, int32_t stride) {
  if (naux <= 0 || npair <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + 6 * kCartTripleCount);
  double* W = block + kRtuvBlockSize;
  coul3c_loop(
      "herm_pair_aux_coulomb_d1", aux1, aux2, pairs, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [=](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) {
        const int LP = P.degree, LQ = Q.degree, NP = herm_count(LP), NQ = herm_count(LQ);
        for (int c = 0; c < ncomp; ++c) {
          vec_set(W, 6 * NQ, 0.0);
          for (int s = 0; s < 6; ++s)
            herm_scatter_table[LQ](W + s * NQ, cube, P.buffer1 + static_cast<int64_t>(6 * c + s) * NP,
                                   herm_gather_table[LP]);
          for (int s = 0; s < 6; ++s) herm_flip_odd(W + s * NQ, LQ);
          auto V = [&](int v) { return Q.buffer2 + static_cast<int64_t>(v) * NQ; };
          const int c_off = c * stride;
          vec_axpy(V(offset_1 + c_off), W, 3 * NQ, 1.0);
          vec_axpy(V(offset_2 + c_off), W + 3 * NQ, 3 * NQ, 1.0);
          // Translational invariance: d/dC = -(d/dA + d/dB).
          vec_axpy(V(offset_3 + c_off), W, 3 * NQ, -1.0);
          vec_axpy(V(offset_3 + c_off), W + 3 * NQ, 3 * NQ, -1.0);
        }
      });
  mem_free(block);
}

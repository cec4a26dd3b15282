#include "integrals/engine/overlap3c.hpp"

#include <cmath>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

// The common loop: pairs outer, auxiliary records inner up to the cut; for
// each record pair the Gaussian-derivative values and the cube, then
// step(pair, aux, cube). begin_pair(pair) runs before a pair's inner loop.
// Kept apart from coul3c_loop: the overlap has no far branch (no list-2
// records), its loop simply ends at the first record past the cut.
template <class BeginPair, class Step>
void overlap3c_loop(const char* routine, PrimitiveRecord* aux, PrimitiveRecord* pairs, int naux, int npair,
                    double threshold, double* block, BeginPair begin_pair, Step step) {
  const double cut = -std::log(threshold);
  double* b = block;
  double* cube = block + (kBoysMaxOrder + 1);
  const double* C = aux[0].centre;
  for (int ip = 0; ip < npair; ++ip) {
    PrimitiveRecord& P = pairs[ip];
    begin_pair(P);
    double X[3];
    const double R2 = herm_3c_separation(P, C, X);
    const double p = P.exponent;
    const double sP = P.prefactor * std::sqrt(p) * p * kPrimInv2Pi;
    for (int k = 0; k < naux; ++k) {
      PrimitiveRecord& Q = aux[k];
      const double q = Q.exponent;
      const double mu = p * q / (p + q);
      const double T = mu * R2;
      if (T >= cut) break;
      const int L = P.degree + Q.degree;
      herm_check_degrees(routine, P.degree, Q.degree, 0);
      // d/dT exp(-T) = -exp(-T): the Boys recursion with F_m -> exp(-T).
      const double w = q / (p + q);
      b[0] = sP * std::exp(-T) * w * std::sqrt(w);
      for (int m = 1; m <= L; ++m) b[m] = -2.0 * mu * b[m - 1];
      herm_rtuv(L, X, b, cube);
      step(P, Q, cube);
    }
  }
}

}  // namespace

void herm_overlap3c(PrimitiveRecord* aux_list, PrimitiveRecord* pair_list, int32_t naux, int32_t npair,
                    int32_t ncomp, double threshold) {
  if (naux <= 0 || npair <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize);
  overlap3c_loop(
      "herm_overlap3c", aux_list, pair_list, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [ncomp](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) { herm_3c_step_to_aux(P, Q, cube, ncomp); });
  mem_free(block);
}

void herm_overlap3c_b(PrimitiveRecord* pair_list, PrimitiveRecord* aux_list, int32_t npair, int32_t naux,
                      int32_t ncomp, int32_t clear, double threshold) {
  if (npair <= 0) return;
  if (naux <= 0) {
    // No auxiliary record: only the clearing remains to be done.
    if (clear != 0) herm_3c_clear_pairs(pair_list, npair, ncomp);
    return;
  }
  double* block = mem_alloc_n<double>(kRtuvBlockSize);
  overlap3c_loop(
      "herm_overlap3c_b", aux_list, pair_list, naux, npair, threshold, block,
      [ncomp, clear](PrimitiveRecord& P) {
        if (clear != 0) vec_set(P.buffer2, ncomp * herm_count(P.degree), 0.0);
      },
      [ncomp](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) { herm_3c_step_to_pair(P, Q, cube, ncomp); });
  mem_free(block);
}

void herm_overlap3c_grad(PrimitiveRecord* aux_list, PrimitiveRecord* pair_list, double* out, int32_t naux,
                         int32_t npair, int32_t ncomp, int32_t nout, double threshold) {
  vec_set(out, nout, 0.0);
  if (naux <= 0 || npair <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + kCartTripleCount);
  double* W = block + kRtuvBlockSize;
  overlap3c_loop(
      "herm_overlap3c_grad", aux_list, pair_list, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [=](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) {
        herm_3c_step_grad(out, W, P, Q, cube, ncomp, nout);
      });
  mem_free(block);
}

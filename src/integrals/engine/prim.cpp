// Screened primitive-pair lists (McMurchie-Davidson Gaussian products).
#include "integrals/engine/prim.hpp"

#include <cmath>

#include "moldata/basis.hpp"
#include "integrals/engine/cart.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

// Works in two passes. The first screens primitive pairs, fills the surviving records and sums
// their vector lengths; the second cuts one zeroed block into buffers, which needs that sum and
// the final record count.
void prim_pair_list(PrimitiveRecord** list_out, int32_t* count_out, const double* centre_a, const double* centre_b,
                    const AtomBasis* basis_a, const AtomBasis* basis_b, double threshold, int32_t extra_degree,
                    int32_t ncomp, int32_t two_buffers) {
  const double dx = centre_a[0] - centre_b[0];
  const double dy = centre_a[1] - centre_b[1];
  const double dz = centre_a[2] - centre_b[2];
  const double r2 = dx * dx + dy * dy + dz * dz;
  const bool distinct = r2 > 1e-16;
  const int na = basis_a->E;
  const int nb = basis_b->E;
  // Sized for the worst case, every pair kept, plus the spare record.
  PrimitiveRecord* list = mem_alloc_n<PrimitiveRecord>(static_cast<int64_t>(na) * nb + 1);
  *list_out = list;
  int n = 0;
  int64_t total = 0;  // T: sum of herm_count(L) over the records
  for (int j = 0; j < nb; ++j) {
    const double b = basis_b->exps[j];
    const double cb = vec_max_abs(basis_b->c1 + static_cast<int64_t>(j) * basis_b->S, basis_b->S);
    for (int i = 0; i < na; ++i) {
      const double a = basis_a->exps[i];
      const double p = a + b;
      const double mur2 = r2 * a * b / p;
      if (mur2 > kPrimMaxMuR2) continue;
      const double K = kPrimPi52x2 * std::exp(-mur2) / (p * std::sqrt(p));
      // On a shared centre the threshold is not applied, so those pairs stay however small their
      // coefficients are.
      if (distinct) {
        const double ca = vec_max_abs(basis_a->c1 + static_cast<int64_t>(i) * basis_a->S, basis_a->S);
        // The comparison is strict: a product equal to the threshold is kept, and a threshold of 0
        // drops nothing here.
        if (threshold > std::fabs(ca * cb * K)) continue;
      }
      PrimitiveRecord& r = list[n++];
      r.exponent = p;
      r.prefactor = K;
      r.centre[0] = (a * centre_a[0] + b * centre_b[0]) / p;
      r.centre[1] = (a * centre_a[1] + b * centre_b[1]) / p;
      r.centre[2] = (a * centre_a[2] + b * centre_b[2]) / p;
      r.degree = basis_a->l_high[i] + basis_b->l_high[j] + extra_degree;
      r.prim_a = i;
      r.prim_b = j;
      r.buffer1 = nullptr;
      r.buffer2 = nullptr;
      total += herm_count(r.degree);
    }
  }
  *count_out = n;
  if (n == 0) {
    mem_free(list);
    *list_out = nullptr;
    return;
  }
  const int64_t per = two_buffers ? 2 : 1;
  // With vector lengths 4 and 10, ncomp 1 and two buffers, 28 doubles are taken: record 0 has its
  // buffers at 0 and 4, record 1 at 8 and 18, and the spare points to 28.
  list[0].buffer1 = mem_alloc_n<double>(total * ncomp * per);
  for (int k = 0; k < n; ++k) {
    const int64_t len = static_cast<int64_t>(ncomp) * herm_count(list[k].degree);
    vec_set(list[k].buffer1, static_cast<int>(len * per), 0.0);
    list[k].buffer2 = two_buffers ? list[k].buffer1 + len : list[k].buffer1;
    // Each pass sets the start that the next one reads; the last pass writes into the spare
    // record, so buffer1 must not be cleared below.
    list[k + 1].buffer1 = list[k].buffer1 + len * per;
  }
  PrimitiveRecord& spare = list[n];
  spare.exponent = 0.0;
  spare.prefactor = 0.0;
  spare.centre[0] = spare.centre[1] = spare.centre[2] = 0.0;
  spare.degree = 0;
  spare.prim_a = spare.prim_b = -1;
  spare.buffer2 = nullptr;
}

/*
 * Turns the auxiliary functions of one atom into Hermite vectors, one per primitive and component,
 * and projects such vectors back onto the functions. The forward routine sizes and zeroes the
 * buffers, expands each primitive's combination harmonic by harmonic, then adds the result into
 * the tail sums of list 2. The contraction runs the same chain backwards with the same factors:
 * list 2 is folded into list 1, then Cartesian terms become harmonics and harmonics become
 * function values. Both share the degree layout and the scale factors, so a change to one side
 * must be mirrored in the other or they stop being adjoint.
 */
#include "integrals/engine/aux_list.hpp"

#include <cmath>
#include <cstdio>

#include "moldata/basis.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/sph.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// s_l = alpha^(-3/2) (2 alpha)^(-l), l = 0 .. L: the factor that turns the
// harmonic S_lm(r) exp(-alpha r^2) into Hermite degree l (see the header).
void aux_scale_factors(double* s, double alpha, int L) {
  // Needs alpha > 0. For alpha = 4 the factors are 1/8, 1/64, 1/512.
  s[0] = 1.0 / (alpha * std::sqrt(alpha));
  for (int l = 1; l <= L; ++l) s[l] = s[l - 1] / (2.0 * alpha);
}

// The work vectors of harmonic coefficients hold degrees 0..9 at l^2.
void aux_check_degree(const char* routine, int L) {
  // The callers' stack arrays s and h are sized by kSphMaxDegree, so a larger degree would run
  // past them.
  if (L < 0 || L > kSphMaxDegree) {
    std::printf("%d: %s: auxiliary primitive of angular momentum %d, the engine supports 0 to %d\n", msg_rank,
                routine, L, kSphMaxDegree);
    msg_abort();
  }
}

}  // namespace

void prim_aux_lists(PrimitiveRecord** list1_out, PrimitiveRecord** list2_out, int32_t* count_out,
                    const double* centre, const AtomBasis* aux_basis, const double* coefficients, int32_t ncomp) {
  const int nprim = aux_basis->E, S = aux_basis->S;
  PrimitiveRecord* list1 = mem_alloc_n<PrimitiveRecord>(2 * (static_cast<int64_t>(nprim) + 1));
  PrimitiveRecord* list2 = list1 + nprim + 1;
  *list1_out = list1;
  if (list2_out != nullptr) *list2_out = list2;
  *count_out = nprim;

  // Degrees, last primitive first so that list 2 carries the running maximum.
  int64_t total = 0;
  int running = 0;
  // Degrees 0, 2, 1 for k = 0, 1, 2 give list 2 the degrees 2, 2, 1.
  for (int k = nprim - 1; k >= 0; --k) {
    const int L1 = aux_basis->l_high[k];
    aux_check_degree("prim_aux_lists", L1);
    if (L1 > running) running = L1;
    list1[k].degree = L1;
    list2[k].degree = running;
    total += herm_count(L1) + herm_count(running);
  }
  double* storage = mem_alloc_n<double>(total * ncomp);

  double* pos1 = storage;
  double* pos2 = storage;
  // List 2's buffers start after all of list 1's, so every list 1 degree must be known before any
  // buffer is placed.
  for (int k = 0; k < nprim; ++k) pos2 += static_cast<int64_t>(herm_count(list1[k].degree)) * ncomp;
  for (int k = 0; k < nprim; ++k) {
    PrimitiveRecord* lists[2] = {&list1[k], &list2[k]};
    double* pos[2] = {pos1, pos2};
    for (int w = 0; w < 2; ++w) {
      PrimitiveRecord& r = *lists[w];
      r.exponent = w == 0 ? aux_basis->exps[k] : 0.0;
      r.prefactor = 1.0;
      r.centre[0] = centre[0];
      r.centre[1] = centre[1];
      r.centre[2] = centre[2];
      r.prim_a = 0;
      r.prim_b = 0;
      r.buffer1 = pos[w];
      r.buffer2 = pos[w];
      const int n = herm_count(r.degree) * ncomp;
      vec_set(pos[w], n, 0.0);
      if (w == 0) pos1 += n;
      else pos2 += n;
    }
  }
  // Spare records mark the end of each list's storage.
  list1[nprim] = PrimitiveRecord{};
  list2[nprim] = PrimitiveRecord{};
  list1[nprim].buffer1 = pos1;
  list2[nprim].buffer1 = pos2;
  // Without coefficients the lists are already complete: zeroed buffers, ready to accumulate into.
  if (coefficients == nullptr) return;

  const int nfunc = aux_basis->nfunc;
  double s[kSphMaxDegree + 1];
  double h[(kSphMaxDegree + 1) * (kSphMaxDegree + 1)];
  for (int k = 0; k < nprim; ++k) {
    const int L1 = list1[k].degree, N1 = herm_count(L1);
    aux_scale_factors(s, aux_basis->exps[k], L1);
    for (int c = 0; c < ncomp; ++c) {
      // Cleared for each component because several contracted functions of the same l add into the
      // same slots.
      vec_set(h, (L1 + 1) * (L1 + 1), 0.0);
      const double* v = coefficients + static_cast<int64_t>(c) * nfunc;
      int f = 0;
      for (int j = 0; j < S; ++j) {
        const int l = aux_basis->con_l[j];
        const double ckj = aux_basis->c1[k * S + j];
        // A nonzero coefficient requires l <= L1, since s and h are filled only up to that degree.
        // Harmonic l = 2 occupies h[4] to h[8].
        if (ckj != 0.0) vec_axpy(h + l * l, v + f, 2 * l + 1, ckj * s[l]);
        // The offset advances for skipped functions too, because v holds every contracted function
        // of the atom.
        f += 2 * l + 1;
      }
      double* vec = list1[k].buffer1 + static_cast<int64_t>(c) * N1;
      for (int l = 0; l <= L1; ++l) sph_cart_transform(vec + cart_start(l), h + l * l, l, 1);
    }
    // Suffix sums: record k reaches list 2's records 0 .. k.
    for (int m = 0; m <= k; ++m) {
      // Since m <= k, list 2's degree is at least L1. Degrees are stored in ascending order, so
      // the N1 terms line up with the front of the longer vector.
      const int N2 = herm_count(list2[m].degree);
      for (int c = 0; c < ncomp; ++c)
        vec_axpy(list2[m].buffer1 + static_cast<int64_t>(c) * N2, list1[k].buffer1 + static_cast<int64_t>(c) * N1,
                 N1, 1.0);
    }
  }
}

void prim_aux_lists_contract(PrimitiveRecord* list1, PrimitiveRecord* list2, const AtomBasis* aux_basis,
                             double* out, int32_t ncomp) {
  const int nprim = aux_basis->E, S = aux_basis->S, nfunc = aux_basis->nfunc;
  // Cleared once, because each function sums contributions from several primitives.
  vec_set(out, nfunc * ncomp, 0.0);
  double s[kSphMaxDegree + 1];
  double h[(kSphMaxDegree + 1) * (kSphMaxDegree + 1)];
  for (int k = 0; k < nprim; ++k) {
    const int L1 = list1[k].degree, N1 = herm_count(L1);
    aux_check_degree("prim_aux_lists_contract", L1);
    aux_scale_factors(s, aux_basis->exps[k], L1);
    // This changes list 1's buffers in place, so a second call on the same lists would add list 2
    // again.
    if (list2 != nullptr) {
      // Transpose of the suffix sums: list 2's records 0 .. k feed record k.
      for (int m = 0; m <= k; ++m) {
        // Only the first N1 terms are taken; a record of degree 2 passes just degrees 0 and 1 to a
        // primitive of degree 1.
        const int N2 = herm_count(list2[m].degree);
        for (int c = 0; c < ncomp; ++c)
          vec_axpy(list1[k].buffer1 + static_cast<int64_t>(c) * N1, list2[m].buffer1 + static_cast<int64_t>(c) * N2,
                   N1, 1.0);
      }
    }
    for (int c = 0; c < ncomp; ++c) {
      double* vec = list1[k].buffer1 + static_cast<int64_t>(c) * N1;
      // The final argument 0 selects the direction opposite to the expansion, from vec into h.
      for (int l = 0; l <= L1; ++l) sph_cart_transform(vec + cart_start(l), h + l * l, l, 0);
      double* o = out + static_cast<int64_t>(c) * nfunc;
      int f = 0;
      for (int j = 0; j < S; ++j) {
        const int l = aux_basis->con_l[j];
        const double ckj = aux_basis->c1[k * S + j];
        // The weight is the one used in the expansion, with source and destination exchanged.
        if (ckj != 0.0) vec_axpy(o + f, h + l * l, 2 * l + 1, ckj * s[l]);
        f += 2 * l + 1;
      }
    }
  }
}

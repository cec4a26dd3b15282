// Primitive lists of the stored-integral and semiempirical paths.
#include "integrals/engine/prim_stored.hpp"

#include <cmath>

#include "moldata/basis.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/prim_sph.hpp"
#include "integrals/engine/sph.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {


// The pair screen of one call: cut-off and squared separation.
struct PairScreen {
  // Upper bound on mu R^2; the raw t is kept beside it for the second test, which also counts
  // weight and prefactor.
  double cut, R2, t;
  const double *A, *B;
  int exempt;  // keep everything of nonzero weight when both atoms coincide
};

// Sets both tests of screen_pair from one threshold: t = 1e-10 gives a cut-off of about 23.03. For
// t <= 0 the cut-off is 50 and the weight test passes for any finite weight, so distance alone
// decides.
PairScreen screen_setup(const double* A, const double* B, double t, int block_builder) {
  PairScreen s;
  s.cut = t > 0.0 ? -std::log(t) : 50.0;
  const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  s.R2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  s.t = t;
  s.A = A;
  s.B = B;
  s.exempt = block_builder && s.R2 <= 1e-16;
  return s;
}

// Applies the screen to primitives (a, iA) and (b, iB) with weight W; on
// success writes the record and returns 1.
int screen_pair(const PairScreen& s, PrimitiveRecord* r, double a, double b, int iA, int iB, double W, int L) {
  // Has to come first: with t <= 0, or for an exempt pair, the weight test below would let a zero
  // weight through.
  if (W == 0.0) return 0;
  const double p = a + b;
  const double muR2 = s.R2 * a * b / p;
  // Cheap rejection before the exponential and square root. It ignores W, so a pair beyond the
  // cut-off is dropped however large its coefficients are.
  if (muR2 > s.cut) return 0;
  const double K = kPrimPi52x2 * std::exp(-muR2) / (p * std::sqrt(p));
  // Written as a negated <= so that a NaN product fails the comparison and the pair is dropped; a
  // product exactly equal to t is kept.
  if (!s.exempt && !(s.t <= std::fabs(W * K))) return 0;
  r->exponent = p;
  r->prefactor = K;
  // Exponent-weighted mean, nearer the tighter primitive: a = 1 at 0 and b = 3 at 4 give (0 + 12)
  // / 4 = 3.
  for (int d = 0; d < 3; ++d) r->centre[d] = (a * s.A[d] + b * s.B[d]) / p;
  r->degree = L;
  r->prim_a = iA;
  r->prim_b = iB;
  // Storage can be sized only once the number of surviving pairs is known, so the builder sets
  // both buffers in a later pass.
  r->buffer1 = nullptr;
  r->buffer2 = nullptr;
  return 1;
}

// Doubles needed by one pair record: L = 2, la = lb = 1 and ncomp = 1 take 10 * 3 * 3 = 90. The
// leading cast keeps the whole product in 64 bits.
int64_t pair_storage(int L, int la, int lb, int ncomp) {
  return static_cast<int64_t>(herm_count(L)) * (2 * la + 1) * (2 * lb + 1) * ncomp;
}

// Gives records [0, n) consecutive storage from base, sizes from size(k);
// the spare record n gets the end.
template <class Size>
void chain_buffers(PrimitiveRecord* recs, int64_t n, double* base, Size size) {
  // Both buffer pointers alias the same block. size(k) may read record k, so fields it depends on,
  // such as degree, must be set before the call.
  double* at = base;
  for (int64_t k = 0; k < n; ++k) {
    recs[k].buffer1 = recs[k].buffer2 = at;
    at += size(k);
  }
  // The array therefore needs n + 1 entries. Only the buffer pointers of the spare record are
  // written, and they let the extent of the last real record be found by difference.
  recs[n].buffer1 = recs[n].buffer2 = at;
}

// Screens the primitive pairs of the la block of A and the lb block of B (B's
// primitive outer, A's inner), weight w_A(la) w_B(lb) over c1, into recs
// with degree L; returns the records written.
int64_t screen_lblock(const PairScreen& s, PrimitiveRecord* recs, const AtomBasis* basis_A, const AtomBasis* basis_B,
                      int la, int lb, int L) {
  // n is both the count and the next write position: screen_pair returns 0 for a rejected pair, so
  // the following pair uses the same slot and the records stay contiguous.
  int64_t n = 0;
  for (int iB = 0; iB < basis_B->E; ++iB) {
    const double wB = prim_block_weight(basis_B, basis_B->c1, iB, lb);
    if (wB == 0.0) continue;
    for (int iA = 0; iA < basis_A->E; ++iA) {
      // Block weights are maxima of absolute values, so one record serves every contraction of the
      // block and is kept if the largest coefficients alone justify it.
      const double wA = prim_block_weight(basis_A, basis_A->c1, iA, la);
      if (wA == 0.0) continue;
      n += screen_pair(s, recs + n, basis_A->exps[iA], basis_B->exps[iB], iA, iB, wA * wB, L);
    }
  }
  return n;
}

// Hands out n records of each doubles apiece: chained storage, or with n = 0
// the records freed and a null list.
void finish_uniform_list(PrimitiveRecord** list_out, PrimitiveRecord* recs, int64_t n, int64_t each) {
  // With nothing kept, the record array is released here, so the caller has a null list and
  // nothing to free.
  if (n == 0) {
    mem_free(recs);
    *list_out = nullptr;
    return;
  }
  // Allocated after the records, so that releasing the record array also releases this block.
  double* storage = mem_alloc_n<double>(n * each);
  chain_buffers(recs, n, storage, [&](int64_t) { return each; });
  *list_out = recs;
}

// Same form as a pair record with b = 0 and R = 0, hence p = alpha and no exponential; alpha = 4
// divides the constant by 8. Buffers are left unset, so the caller must chain storage afterwards.
// The return value of 1 lets callers advance their count in the same statement.
int one_prim_record(PrimitiveRecord* r, const double* centre, double alpha, int L, int i) {
  r->exponent = alpha;
  r->prefactor = kPrimPi52x2 / (alpha * std::sqrt(alpha));
  for (int d = 0; d < 3; ++d) r->centre[d] = centre[d];
  r->degree = L;
  r->prim_a = i;
  r->prim_b = 0;
  return 1;
}

}  // namespace

double prim_block_weight(const AtomBasis* basis, const double* coef, int i, int l) {
  if (l < 0 || l > basis->lmax) return 0.0;
  double w = 0.0;
  for (int j = basis->l_first[l]; j < basis->l_first[l + 1]; ++j) w = std::fmax(w, std::fabs(coef[i * basis->S + j]));
  return w;
}

// Works in two passes: the first screens and counts every list, the second hands out storage once
// the total is known.
void prim_pair_list_contr(PrimitiveRecord*** lists_out, int32_t** counts_out, const AtomBasis* basis_A,
                          const AtomBasis* basis_B, const double* centre_A, const double* centre_B,
                          int32_t extra_degree, int32_t ncomp, double threshold) {
  const PairScreen s = screen_setup(centre_A, centre_B, threshold, 0);
  const int ncA = basis_A->S, ncB = basis_B->S, SA = basis_A->S, SB = basis_B->S;
  // Allocated first because this table is the block the caller frees; the extra pointer closes the
  // last list.
  PrimitiveRecord** lists = mem_alloc_n<PrimitiveRecord*>(static_cast<int64_t>(ncA) * ncB + 1);
  // Over all (jA, jB), each nonzero coefficient of A meets each one of B once, so the product of
  // the two counts bounds the records before screening; one more is the spare.
  PrimitiveRecord* recs =
      mem_alloc_n<PrimitiveRecord>(static_cast<int64_t>(basis_A->nonzero) * basis_B->nonzero + 1);
  int32_t* counts = mem_alloc_n<int32_t>(static_cast<int64_t>(ncA) * ncB);
  int64_t n = 0, total = 0;
  for (int jB = 0; jB < ncB; ++jB) {
    const int lB = basis_B->con_l[jB];
    for (int jA = 0; jA < ncA; ++jA) {
      // A's contraction runs fastest: ncA = 3, jB = 1, jA = 2 give k = 5, which the storage pass
      // undoes as 5 % 3 = 2 and 5 / 3 = 1.
      const int lA = basis_A->con_l[jA], k = jB * ncA + jA, L = lA + lB + extra_degree;
      // Set even if no pair survives; an empty list then starts where the next one does.
      lists[k] = recs + n;
      const int64_t first = n;
      for (int iB = 0; iB < basis_B->E; ++iB) {
        const double cB = basis_B->c1[iB * SB + jB];
        if (cB == 0.0) continue;
        for (int iA = 0; iA < basis_A->E; ++iA) {
          const double cA = basis_A->c1[iA * SA + jA];
          if (cA == 0.0) continue;
          n += screen_pair(s, recs + n, basis_A->exps[iA], basis_B->exps[iB], iA, iB, cA * cB, L);
        }
      }
      counts[k] = static_cast<int32_t>(n - first);
      // Counted for a single component here; ncomp enters once, at the allocation.
      total += counts[k] * pair_storage(L, lA, lB, 1);
    }
  }
  lists[ncA * ncB] = recs + n;
  double* storage = mem_alloc_n<double>(total * ncomp);
  // Storage sizes depend on the list's angular momenta: walk list by list.
  double* at = storage;
  // This walk must use the same order and sizes as the sum above, or the buffers would not fill
  // the block exactly.
  for (int k = 0; k < ncA * ncB; ++k) {
    const int lA = basis_A->con_l[k % ncA], lB = basis_B->con_l[k / ncA];
    for (PrimitiveRecord* r = lists[k]; r < lists[k + 1]; ++r) {
      r->buffer1 = r->buffer2 = at;
      at += pair_storage(r->degree, lA, lB, ncomp);
    }
  }
  recs[n].buffer1 = recs[n].buffer2 = at;
  *lists_out = lists;
  *counts_out = counts;
}

void prim_pair_list_lblock(PrimitiveRecord** list_out, int32_t* count_out, const AtomBasis* basis_A,
                           const AtomBasis* basis_B, const double* centre_A, const double* centre_B, int32_t la,
                           int32_t lb, int32_t extra_degree, int32_t ncomp, double threshold) {
  const PairScreen s = screen_setup(centre_A, centre_B, threshold, 1);
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(static_cast<int64_t>(basis_A->E) * basis_B->E + 1);
  // All records of the list share la, lb and L, so one storage size fits each of them.
  const int L = la + lb + extra_degree;
  const int64_t n = screen_lblock(s, recs, basis_A, basis_B, la, lb, L);
  *count_out = static_cast<int32_t>(n);
  finish_uniform_list(list_out, recs, n, pair_storage(L, la, lb, ncomp));
}

void prim_pair_list_lsets(PrimitiveRecord** lists, int32_t* counts, const AtomBasis* basis_A,
                          const AtomBasis* basis_B, const double* centre_A, const double* centre_B,
                          int32_t extra_degree, int32_t ncomp, double threshold) {
  const PairScreen s = screen_setup(centre_A, centre_B, threshold, 1);
  const int lmA = basis_A->lmax, lmB = basis_B->lmax;
  // Room for every primitive pair in every (la, lb) block, since one pair can enter several blocks
  // with different weights.
  PrimitiveRecord* recs =
      mem_alloc_n<PrimitiveRecord>(static_cast<int64_t>(lmA + 1) * (lmB + 1) * basis_A->E * basis_B->E + 1);
  int64_t n = 0, total = 0;
  for (int lb = 0; lb <= lmB; ++lb)
    for (int la = 0; la <= lmA; ++la) {
      // The stride of 10 does not depend on lmax: lb = 2, la = 1 is slot 21. Slots stay distinct
      // only while la is at most 9.
      const int slot = 10 * lb + la, L = la + lb + extra_degree;
      lists[slot] = recs + n;
      const int64_t added = screen_lblock(s, recs + n, basis_A, basis_B, la, lb, L);
      n += added;
      counts[slot] = static_cast<int32_t>(added);
      total += counts[slot] * pair_storage(L, la, lb, ncomp);
    }
  // Only lists[0] is set to null, while the counts of all visited slots are 0; callers should test
  // these before using another slot's pointer.
  if (n == 0) {
    mem_free(recs);
    lists[0] = nullptr;
    return;
  }
  double* at = mem_alloc_n<double>(total);
  // Storage needs la and lb themselves, not just the degree: (0, 2) and (1, 1) have equal L but 5
  // and 9 harmonic pairs. Counts bound the inner loop because slots are not consecutive across lb.
  for (int lb = 0; lb <= lmB; ++lb)
    for (int la = 0; la <= lmA; ++la) {
      const int slot = 10 * lb + la;
      for (int k = 0; k < counts[slot]; ++k) {
        PrimitiveRecord* r = lists[slot] + k;
        r->buffer1 = r->buffer2 = at;
        at += pair_storage(r->degree, la, lb, ncomp);
      }
    }
  recs[n].buffer1 = recs[n].buffer2 = at;
}

void prim_pair_list_nddo(PrimitiveRecord** list_out, int32_t* count_out, const double* centre_A,
                         const double* centre_B, const double* exponents_A, const double* exponents_B,
                         const double* coefficients_A, const double* coefficients_B, int32_t n_A, int32_t n_B,
                         int32_t la, int32_t lb, int32_t extra_degree, int32_t ncomp, double threshold) {
  // No exemption for coinciding centres: one-centre pairs must pass the weight test too.
  const PairScreen s = screen_setup(centre_A, centre_B, threshold, 0);
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(static_cast<int64_t>(n_A) * n_B + 1);
  const int L = la + lb + extra_degree;
  int64_t n = 0;
  // A pair of zero coefficient product would carry weight 0 into the
  // normalisation of its expansion: screen_pair never keeps it.
  for (int iB = 0; iB < n_B; ++iB)
    for (int iA = 0; iA < n_A; ++iA)
      n += screen_pair(s, recs + n, exponents_A[iA], exponents_B[iB], iA, iB, coefficients_A[iA] * coefficients_B[iB],
                       L);
  *count_out = static_cast<int32_t>(n);
  finish_uniform_list(list_out, recs, n, pair_storage(L, la, lb, ncomp));
}

void prim_atom_list_sph(PrimitiveRecord** list_out, const double* centre, const AtomBasis* basis) {
  const int E = basis->E;
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(E + 1);
  int64_t total = 0;
  for (int i = 0; i < E; ++i)
    total += static_cast<int64_t>(herm_count(basis->l_high[i])) * prim_sph_count(basis, i);
  double* storage = mem_alloc_n<double>(total);
  // Must precede the fill loop, which writes through buffer1.
  chain_buffers(recs, E, storage,
                [&](int64_t i) { return static_cast<int64_t>(herm_count(basis->l_high[i])) * prim_sph_count(basis, i); });
  double unit[kSphMaxHarm];
  for (int i = 0; i < E; ++i) {
    PrimitiveRecord* r = recs + i;
    const double alpha = basis->exps[i];
    const int L = basis->l_high[i], l0 = basis->l_low[i], N = herm_count(L);
    r->exponent = alpha;
    // The scale of each harmonic goes into its components instead, because it varies with l within
    // one record.
    r->prefactor = 1.0;
    for (int d = 0; d < 3; ++d) r->centre[d] = centre[d];
    r->degree = L;
    r->prim_a = i;
    r->prim_b = 0;
    // Each harmonic fills only the degree-l part of its N entries; the remaining degrees have to
    // read as zero.
    vec_set(r->buffer1, prim_sph_count(basis, i) * N, 0.0);
    // Brings the scale to l_low before the first harmonic: alpha = 2 gives 0.3536 for l = 0, then
    // a division by 4 per step, so 0.0884 for l = 1. With l_low = 0 the loop does not run.
    double sl = 1.0 / (alpha * std::sqrt(alpha));
    for (int l = 1; l <= l0; ++l) sl /= 2.0 * alpha;
    double* comp = r->buffer1;
    for (int l = l0; l <= L; ++l) {
      for (int m = 0; m <= 2 * l; ++m) {
        vec_set(unit, 2 * l + 1, 0.0);
        // A vector with one nonzero entry picks out harmonic m, so the transform yields that
        // harmonic's Cartesian coefficients already scaled.
        unit[m] = sl;
        sph_cart_transform(comp + cart_start(l), unit, l, 1);
        // Advances a full Hermite vector per harmonic, which keeps the order of prim_sph_offset:
        // l_low = 1, L = 2 gives 8 components of 10 entries, with l = 2 starting at component 3.
        comp += N;
      }
      sl /= 2.0 * alpha;
    }
  }
  *list_out = recs;
}

// No screening takes place: each nonzero coefficient yields a record, and a primitive shared by
// several contractions appears once in each of their lists.
void prim_aux_list_direct(PrimitiveRecord*** lists_out, int32_t** counts_out, const AtomBasis* basis,
                          const double* centre, int32_t extra_degree, int32_t ncomp) {
  const int nc = basis->S;
  PrimitiveRecord** lists = mem_alloc_n<PrimitiveRecord*>(nc + 1);
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(basis->nonzero + 1);
  int32_t* counts = mem_alloc_n<int32_t>(nc);
  int64_t n = 0, total = 0;
  for (int j = 0; j < nc; ++j) {
    const int l = basis->con_l[j];
    lists[j] = recs + n;
    const int64_t first = n;
    for (int i = 0; i < basis->E; ++i)
      if (basis->c1[i * nc + j] != 0.0) n += one_prim_record(recs + n, centre, basis->exps[i], l, i);
    counts[j] = static_cast<int32_t>(n - first);
    total += counts[j] * static_cast<int64_t>(herm_count(l + extra_degree)) * (2 * l + 1) * ncomp;
  }
  lists[nc] = recs + n;
  double* storage = mem_alloc_n<double>(total);
  // The records store l without extra_degree, so l can be read back from degree and the extra
  // orders are added only to the storage size.
  chain_buffers(recs, n, storage, [&](int64_t k) {
    const int l = recs[k].degree;
    return static_cast<int64_t>(herm_count(l + extra_degree)) * (2 * l + 1) * ncomp;
  });
  *lists_out = lists;
  *counts_out = counts;
}

void prim_aux_list_atom(PrimitiveRecord** lists, int32_t* counts, const AtomBasis* basis, const double* centre,
                        int32_t ncomp) {
  // Bound for a primitive that contributes to every l block, plus the spare record.
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(static_cast<int64_t>(basis->E) * (basis->lmax + 1) + 1);
  int64_t n = 0, total = 0;
  for (int l = 0; l <= basis->lmax; ++l) {
    lists[l] = recs + n;
    const int64_t first = n;
    for (int i = 0; i < basis->E; ++i)
      if (prim_block_weight(basis, basis->c1, i, l) != 0.0) n += one_prim_record(recs + n, centre, basis->exps[i], l, i);
    counts[l] = static_cast<int32_t>(n - first);
    total += counts[l] * static_cast<int64_t>(herm_count(l)) * (2 * l + 1) * ncomp;
  }
  // Closes the list of lmax, which is why the caller's pointer table needs lmax + 2 entries.
  lists[basis->lmax + 1] = recs + n;
  double* storage = mem_alloc_n<double>(total);
  chain_buffers(recs, n, storage, [&](int64_t k) {
    const int l = recs[k].degree;
    return static_cast<int64_t>(herm_count(l)) * (2 * l + 1) * ncomp;
  });
}

void prim_aux_list_atom_b(PrimitiveRecord** list_out, int32_t* count_out, const AtomBasis* basis,
                          const double* centre, int32_t l, int32_t ncomp) {
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(basis->E + 1);
  int64_t n = 0;
  for (int i = 0; i < basis->E; ++i)
    if (prim_block_weight(basis, basis->c1, i, l) != 0.0) n += one_prim_record(recs + n, centre, basis->exps[i], l, i);
  const int64_t each = static_cast<int64_t>(herm_count(l)) * (2 * l + 1) * ncomp;
  // An empty list is not turned into null here: list_out then points at the spare record and still
  // has to be freed.
  double* storage = mem_alloc_n<double>(n * each);
  chain_buffers(recs, n, storage, [&](int64_t) { return each; });
  *list_out = recs;
  *count_out = static_cast<int32_t>(n);
}

#include "integrals/twoel/estimate.hpp"

#include <cmath>
#include <cstdint>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/quartet.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// The pair's atoms at their own positions. (Placing B at the origin and A
// on the x axis would turn the harmonics of the pair against the molecule's
// frame, and the largest element of a rotated self-interaction block is no
// bound of the unrotated one: with it the bound failed by up to 17 % for
// water in cc-pVTZ.)
struct PairFrame {
  const double* b;
  const double* a;
};

PairFrame pair_frame(const Basis* basis, int A, int B) { return {basis->xyz + 3 * B, basis->xyz + 3 * A}; }

// The estimate array this process fills: the caller's on the master, an
// arena array elsewhere.
double* own_array(double* est, int64_t n) {
  double* work = msg_master ? est : mem_alloc_n<double>(n);
  int2e_clear(work, n);
  return work;
}

void finish(double* work, double* est, int64_t n) {
  int2e_sum_to_master(work, n, MSG_DOUBLE);
  if (work != est) mem_free(work);
}

}  // namespace

void int2e_estimates(const Basis* basis, double* est, double thr) {
  const int64_t npair = int2e_pair_index(basis->S, 0);
  double* work = own_array(est, npair);
  const double t = thr * thr;
  int64_t k = 0;
  for (int A = 0; A < basis->N; ++A) {
    const AtomBasis* bA = basis->atoms[A];
    if (bA->lmax < 0) continue;
    for (int B = 0; B <= A; ++B) {
      const AtomBasis* bB = basis->atoms[B];
      if (bB->lmax < 0) continue;
      const PairFrame f = pair_frame(basis, A, B);
      for (int lA = 0; lA <= bA->lmax; ++lA)
        for (int lB = 0; lB <= (B == A ? lA : bB->lmax); ++lB) {
          if (k++ % msg_nproc != msg_rank) continue;
          PrimitiveRecord* list = nullptr;
          int32_t count = 0;
          // B's group is the first atom of the list, A's the second.
          prim_pair_list_lblock(&list, &count, bB, bA, f.b, f.a, lB, lA, 0, 1, t);
          if (count == 0) continue;
          prim_pair_expand_lblock(list, bB, bA, f.b, f.a, count, lB, lA);
          const int nA = bA->l_count[lA], nB = bB->l_count[lB];
          double* E = mem_alloc_n<double>(static_cast<int64_t>(nA) * nB);
          herm_contract_4c_estimate(E, list, bB, bA, count, lB, lA, t);
          const int sA = basis->atom_first_shell[A] + bA->l_first[lA];
          const int sB = basis->atom_first_shell[B] + bB->l_first[lB];
          for (int i = 0; i < nA; ++i)
            for (int j = 0; j < nB; ++j) work[int2e_pair_index(sA + i, sB + j)] = E[i * nB + j];
          mem_free(list);
        }
    }
  }
  finish(work, est, npair);
}

void int2e_pair_maxima(double thr, const Basis* basis, double* est) {
  const int64_t npair = int2e_pair_index(basis->S, 0);
  double* work = own_array(est, npair);
  const double t = 0.01 * thr * thr;
  const int L = 2 * basis->lmax + 1;
  double* block = mem_alloc_n<double>(static_cast<int64_t>(L) * L * L * L);
  for (int A = msg_rank; A < basis->N; A += msg_nproc) {
    const AtomBasis* bA = basis->atoms[A];
    for (int B = 0; B <= A; ++B) {
      const AtomBasis* bB = basis->atoms[B];
      if (bA->S == 0 || bB->S == 0) continue;
      const PairFrame f = pair_frame(basis, A, B);
      PrimitiveRecord** lists = nullptr;
      int32_t* counts = nullptr;
      prim_pair_list_contr(&lists, &counts, bB, bA, f.b, f.a, 0, 1, t);
      prim_pair_expand_4c(lists, bB, bA, f.b, f.a);
      const int s0A = basis->atom_first_shell[A], s0B = basis->atom_first_shell[B];
      for (int i = 0; i < bA->S; ++i)
        for (int j = 0; j < bB->S; ++j) {
          const int a = s0A + i, b = s0B + j;
          if (b > a) break;
          const int k = i * bB->S + j;
          if (counts[k] == 0) continue;
          const int n = (2 * bA->con_l[i] + 1) * (2 * bB->con_l[j] + 1);
          int2e_coulomb_block(block, lists[k], lists[k], counts[k], counts[k], n, n, t);
          double m = 0.0;
          for (int e = 0; e < n * n; ++e) m = std::fmax(m, std::fabs(block[e]));
          work[int2e_pair_index(a, b)] = std::sqrt(m);
        }
      mem_free(lists);
    }
  }
  mem_free(block);
  finish(work, est, npair);
}

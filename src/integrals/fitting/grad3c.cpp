// Gradients of the three-centre term over the work plan: the owner of atom A
// recomputes the first derivatives of (ab|K) for a on A, b on every partner
// P and K on every atom C, and contracts them with the three-index density
// Gamma(a, b, K) taken from the stored file (or built from a half-transformed
// array and orbital coefficients). The derivative by the auxiliary centre
// follows from translational invariance.
#include <cstdint>
#include <cstdio>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/fitting/store3c_common.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// Expands stored, shell-screened density blocks into dense slabs, one per partner, cuts them into
// angular-momentum blocks and feeds these to the derivative contractions. One pass routine serves
// the four public gradient entries, which differ in how much of atom A is held at once and in
// where the density comes from. Two front ends read the records, run the pass and write the
// gradient back on the master. Stored records are read sequentially, so atoms and shells must be
// visited in the order in which they were written. Each process sums privately until one reduction
// at the end.
void ri_3c_unpack_shell(const double* block, double* dest, const int32_t* K_list, const int32_t* J_list,
                        const int32_t* aux_offsets, const int32_t* orb_offsets, int naux, int nK, int first_shell_P,
                        int end_shell_P, int nJ, int rows) {
  // Both totals count functions, not shells. The block is rows x N_J x N_K with the auxiliary
  // index fastest.
  const int64_t N_K = la_blk_total_size(aux_offsets, K_list, nK), N_J = la_blk_total_size(orb_offsets, J_list, nJ);
  const int f_P = orb_offsets[first_shell_P], n_P = orb_offsets[end_shell_P] - f_P;
  int j0 = 0;
  int64_t F0 = 0;
  // J_list must be ascending: this loop and the next cut out the run j0 .. j1 - 1 of shells on P,
  // and F0 counts the listed functions before it. With listed shells 1, 4, 5, 9 and P owning
  // shells 4 to 6, j0 = 1 and j1 = 3.
  while (j0 < nJ && J_list[j0] < first_shell_P) {
    F0 += orb_offsets[J_list[j0] + 1] - orb_offsets[J_list[j0]];
    ++j0;
  }
  int j1 = j0;
  while (j1 < nJ && J_list[j1] < end_shell_P) ++j1;
  for (int r = 0; r < rows; ++r) {
    // For N_J = 4, N_K = 5 and F0 = 1, row 2 starts at (2 * 4 + 1) * 5 = 45. The pointer is set
    // anew per row because only P's part of the row is read.
    const double* src = block + (r * N_J + F0) * N_K;
    for (int j = j0; j < j1; ++j)
      for (int b = orb_offsets[J_list[j]]; b < orb_offsets[J_list[j] + 1]; ++b) {
        // The target is dense, with naux consecutive values for each (row, b). Auxiliary shells
        // absent from K_list are not written, so dest must have been cleared beforehand.
        double* d = dest + (static_cast<int64_t>(r) * n_P + (b - f_P)) * naux;
        for (int k = 0; k < nK; ++k) {
          const int len = aux_offsets[K_list[k] + 1] - aux_offsets[K_list[k]];
          vec_copy(d + aux_offsets[K_list[k]], src, len);
          src += len;
        }
      }
  }
}

// Gathers one l triple from a dense block with C fastest into kernel order: m components
// innermost, contraction indices outside. E_C and E_P are the full source extents, and the o_
// offsets say where each l block starts. With m_C = 3, m_P = 3 and m_A = 1 each contraction triple
// fills 9 consecutive values, so the next iC starts 9 further on.
void ri_3c_extract_lblock(const double* source, double* dest, int E_C, int E_P, int o_C, int o_P, int o_A, int m_C,
                          int m_P, int m_A, int c_C, int c_P, int c_A) {
  double* d = dest;
  for (int iA = 0; iA < c_A; ++iA)
    for (int iP = 0; iP < c_P; ++iP)
      for (int iC = 0; iC < c_C; ++iC)
        for (int uA = 0; uA < m_A; ++uA)
          for (int uP = 0; uP < m_P; ++uP) {
            const int64_t row = o_P + iP * m_P + uP, col = o_A + iA * m_A + uA;
            vec_copy(d, source + o_C + iC * m_C + static_cast<int64_t>(E_C) * (row + static_cast<int64_t>(E_P) * col),
                     m_C);
            d += m_C;
          }
}

namespace {

// Adds Gamma . d(block)/d(P, A) of one angular-momentum triple to grad[6].
void grad_lblock(const double* block_src, int E_C, int E_P, int o_C, int o_P, int o_A, double* grad,
                 const PrimitiveRecord* listC, int32_t nC, const PrimitiveRecord* pairs, int32_t np,
                 const AtomBasis* bC, const AtomBasis* bP, const AtomBasis* bA, int lC, int lP, int lA,
                 int relativistic, double thr1) {
  const int cA = bA->l_count[lA], cP = bP->l_count[lP], cC = bC->l_count[lC];
  // An l without contracted functions or with an empty primitive list contributes nothing. grad is
  // added to and never reset here, so the sum of the other triples survives the return.
  if (cA == 0 || cP == 0 || cC == 0 || nC == 0 || np == 0) return;
  const int mA = 2 * lA + 1, mP = 2 * lP + 1, mC = 2 * lC + 1;
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(mA) * mP * mC * cA * cP * cC);
  ri_3c_extract_lblock(block_src, blk, E_C, E_P, o_C, o_P, o_A, mC, mP, mA, cC, cP, cA);
  // The flag must match the expansion that filled pairs, since the two kernels work on differently
  // expanded lists.
  if (relativistic)
    herm_contract_3c_2set_grad(blk, grad, listC, pairs, bC, bP, bA, nC, np, lC, lP, lA, thr1);
  else
    herm_contract_3c_grad(blk, grad, listC, pairs, bC, bP, bA, nC, np, lC, lP, lA, thr1);
  mem_free(blk);
}

// TwoSet only selects the kernel; the walk over the l triples is the same. The block covers one
// whole atom triple, so the l offsets count from each atom's first function. Unlike grad_lblock,
// this overwrites grad.
template <bool TwoSet>
void grad_triple(const double* block, double* grad, const AtomBasis* bC, const AtomBasis* bP, const AtomBasis* bA,
                 PrimitiveRecord* const* lC, PrimitiveRecord* const* pairs, const int32_t* cC, const int32_t* pc,
                 double thr1) {
  for (int q = 0; q < 6; ++q) grad[q] = 0.0;
  // A null first list is taken to mean that no primitive pair survived at all, and grad stays
  // zero.
  if (pairs[0] == nullptr) return;
  for (int lA = 0; lA <= bA->lmax; ++lA)
    for (int lP = 0; lP <= bP->lmax; ++lP)
      for (int lc = 0; lc <= bC->lmax; ++lc)
        grad_lblock(block, bC->nfunc, bP->nfunc, fit_l_offset(bC, lc), fit_l_offset(bP, lP), fit_l_offset(bA, lA),
                    grad, lC[lc], cC[lc], pairs[lP + 10 * lA], pc[lP + 10 * lA], bC, bP, bA, lc, lP, lA, TwoSet,
                    thr1);
}

// G(P) += gP, G(A) += gA, G(C) -= gP + gA.
void accumulate(double* G, const double* g, int P, int A, int C) {
  // Moving all three centres together changes nothing, so the three derivatives sum to zero: with
  // gP = 0.2 and gA = 0.1 along x, C receives -0.3. When P, A and C are the same atom the
  // additions cancel.
  for (int x = 0; x < 3; ++x) {
    G[3 * P + x] += g[x];
    G[3 * A + x] += g[3 + x];
    G[3 * C + x] -= g[x] + g[3 + x];
  }
}

// stored holds all functions of A and builds all pair lists together; alt holds one l block of A
// and one pair list at a time; alt_atom combines whole-atom rows with single lists; direct works
// like alt but forms the density from the half array.
enum class GradSchedule { stored, alt, alt_atom, direct };

// The derivative work of partner slab k for the l blocks lA0 .. lA1 of A
// with single (lP, lA) pair lists; the slab rows start at A's function
// o_rows.
void grad_lblock_lists(Fit3cWork* w, int k, const Basis* orb, const Basis* aux, int A, int lA0, int lA1,
                       int o_rows, double* G, int relativistic, double thr1) {
  const int N = orb->N, naux = aux->nfunc, P = w->partner[k];
  const AtomBasis* bA = orb->atoms[A];
  const AtomBasis* bP = orb->atoms[P];
  const double* RA = orb->xyz + 3 * A;
  const double* RP = orb->xyz + 3 * P;
  // The list dimensions, the expander and the kernel picked in grad_lblock hang on the same flag
  // and have to change together.
  const int extra = relativistic ? 3 : 1, nsets = relativistic ? 14 : 7;
  const Fit3cLblockExpand expand = relativistic ? prim_pair_expand_lblock_rel_d1 : prim_pair_expand_lblock_d1;
  for (int lA = lA0; lA <= lA1; ++lA)
    for (int lP = 0; lP <= bP->lmax; ++lP) {
      if (bA->l_count[lA] == 0 || bP->l_count[lP] == 0) continue;
      int32_t np;
      PrimitiveRecord* pairs = fit3c_lblock_pairs(&np, bP, bA, RP, RA, lP, lA, extra, nsets, thr1, expand);
      if (np == 0) continue;
      for (int C = 0; C < N; ++C) {
        const AtomBasis* bC = aux->atoms[C];
        // Must start at zero for each centre, because grad_lblock accumulates over the lc loop.
        double g[6] = {0, 0, 0, 0, 0, 0};
        for (int lc = 0; lc <= bC->lmax; ++lc) {
          if (bC->l_count[lc] == 0) continue;
          PrimitiveRecord* list;
          int32_t count;
          // Built and freed inside the pair loop, so only one auxiliary list is alive at a time,
          // at the price of rebuilding it for each (lP, lA).
          prim_aux_list_atom_b(&list, &count, bC, orb->xyz + 3 * C, lc, 1);
          prim_aux_hermite_sph_b(list, count, bC, lc);
          // The slab keeps its full extent naux, so C enters through its first function. Along A
          // the slab begins at o_rows: an l block starting at function 3 of the atom gets offset 3
          // - 3 = 0 in a one-block slab, but 3 - 0 = 3 in a whole-atom slab.
          grad_lblock(w->slab[k], naux, bP->nfunc, aux->atom_first[C] + fit_l_offset(bC, lc), fit_l_offset(bP, lP),
                      fit_l_offset(bA, lA) - o_rows, g, list, count, pairs, np, bC, bP, bA, lc, lP, lA, relativistic,
                      thr1);
          mem_free(list);
        }
        accumulate(G, g, P, A, C);
      }
      mem_free(pairs);
    }
}

// The whole-atom derivative work of partner slab k: all (lP, lA) lists at
// once, one atom-triple block per auxiliary atom.
void grad_whole(Fit3cWork* w, int k, const Basis* orb, const Basis* aux, int A, double* G, int relativistic,
                double thr1) {
  const int N = orb->N, naux = aux->nfunc, P = w->partner[k];
  const AtomBasis* bA = orb->atoms[A];
  const AtomBasis* bP = orb->atoms[P];
  const double* RA = orb->xyz + 3 * A;
  const double* RP = orb->xyz + 3 * P;
  // Slot lP + 10 * lA, so lP = 1 with lA = 2 is slot 21. grad_triple uses the same formula, which
  // limits l to 9.
  PrimitiveRecord* pairs[100];
  int32_t pc[100];
  prim_pair_list_lsets(pairs, pc, bP, bA, RP, RA, relativistic ? 3 : 1, relativistic ? 14 : 7, thr1);
  if (pairs[0] == nullptr) return;
  if (relativistic)
    prim_pair_expand_lsets_rel_d1(pairs, pc, bP, bA, RP, RA);
  else
    prim_pair_expand_lsets_d1(pairs, pc, bP, bA, RP, RA);
  const int nAP = bA->nfunc * bP->nfunc;
  for (int C = 0; C < N; ++C) {
    const AtomBasis* bC = aux->atoms[C];
    PrimitiveRecord* lC[kBasMaxL + 2];
    int32_t cC[kBasMaxL + 1];
    prim_aux_list_atom(lC, cC, bC, orb->xyz + 3 * C, 1);
    prim_aux_hermite_sph(lC, cC, bC);
    double* tri = mem_alloc_n<double>(static_cast<int64_t>(bC->nfunc) * nAP);
    // Takes the rows of centre C from every (b, a) column, giving the compact block with leading
    // extent bC->nfunc that grad_triple indexes.
    mat_block_copy(w->slab[k], tri, naux, nAP, 1, aux->atom_first[C], 0, bC->nfunc, nAP, 1);
    // Needs no clearing here, since grad_triple zeroes it first.
    double g[6];
    if (relativistic)
      ri_3c_grad_triple_2set(tri, g, bC, bP, bA, lC, pairs, cC, pc, thr1);
    else
      ri_3c_grad_triple(tri, g, bC, bP, bA, lC, pairs, cC, pc, thr1);
    mem_free(lC[0]);
    accumulate(G, g, P, A, C);
  }
  mem_free(pairs[0]);
}

// Unpacks one stored shell block (rows x N_J x N_K, lists in the record)
// into every partner slab from row r0 on.
void unpack_all(Fit3cWork* w, const Basis* orb, const Basis* aux, const double* block, const int32_t* K_list, int nK,
                const int32_t* J_list, int nJ, int rows, int r0) {
  for (int k = 0; k < w->npartner; ++k) {
    const int P = w->partner[k], nP = orb->atom_first[P + 1] - orb->atom_first[P];
    // Every partner scans the same block and picks out its own shells; one without a listed shell
    // copies nothing. r0 counts functions of A, so the target moves by r0 * nP columns of naux
    // values.
    ri_3c_unpack_shell(block, w->slab[k] + static_cast<int64_t>(r0) * nP * aux->nfunc, K_list, J_list,
                       aux->shell_first, orb->shell_first, aux->nfunc, nK, orb->atom_first_shell[P],
                       orb->atom_first_shell[P + 1], nJ, rows);
  }
}

// The stored modes leave C null and nocc zero, the direct mode leaves index null; the schedule
// decides which members are used. The struct only borrows its pointers.
struct GradInput {
  const char* data;   // stored values (or half array in the direct mode)
  const char* index;  // stored index (stored schedules)
  const double* C;    // direct mode: the n x nocc coefficients (every process)
  int nocc;
};

// For each owned atom, reads the shells of a row block, unpacks them into the slabs and contracts
// each partner slab. G matters only on the master, where the result is added to its contents. All
// processes must call this together because of the final reduction, even those that own no atom.
void gradient_pass(GradSchedule sched, const GradInput& in, const Basis* orb, const Basis* aux, double* G,
                   const int32_t* owner, const int32_t* partners, int relativistic, double thr) {
  timer_op("Coulomb-type Gradient", '-');
  // Primitive terms are cut a thousand times tighter than the requested threshold, at 1e-13 for
  // thr = 1e-10, since many dropped terms can add up in one integral.
  const double thr1 = 0.001 * thr;
  const int N = orb->N, S = orb->S, S2 = aux->S, n = orb->nfunc, naux = aux->nfunc;
  double* own = nullptr;
  // The other processes sum into a zeroed private array. The master adds straight into the
  // caller's G, so the earlier gradient enters the reduction exactly once.
  if (!msg_master) {
    own = mem_alloc_n<double>(3 * N);
    vec_set(own, 3 * N, 0.0);
    G = own;
  }
  // With one l block of A at a time the slabs are sized by the largest l block instead of the
  // largest atom.
  const bool one_l = sched == GradSchedule::alt || sched == GradSchedule::direct;
  Fit3cWork w = fit3c_work_begin(orb, aux, owner, one_l ? fit_max_lblock(orb) : orb->max_atom_func);
  const int nocc = in.nocc;
  // Direct mode: V block of one function, gathered coefficients, the
  // partner shell list.
  double* V = nullptr;
  double* Cg = nullptr;
  int32_t* J = nullptr;
  int32_t* rec = w.record;  // stored record, or n_K and list (half array)
  if (sched == GradSchedule::direct) {
    V = mem_alloc_n<double>(static_cast<int64_t>(naux) * nocc + static_cast<int64_t>(n) * nocc);
    // Cg lies behind V in one allocation. Its n * nocc values suffice as long as no partner of A
    // is listed twice.
    Cg = V + static_cast<int64_t>(naux) * nocc;
    J = mem_alloc_n<int32_t>(S);
    // The half array carries its head before its own records. In the stored modes the head sits in
    // the index, and the values begin at byte 0.
    store_seek(in.data, fit3c_head_bytes(orb, aux), 0);
  } else {
    store_seek(in.index, fit3c_head_bytes(orb, aux), 0);
    store_seek(in.data, 0, 0);
  }
  for (int A = 0; A < N; ++A) {
    // Passing over a foreign atom moves no read position: the records are expected to cover this
    // process's own atoms only.
    if (owner[A] != msg_rank) continue;
    const AtomBasis* bA = orb->atoms[A];
    const int nblock = one_l ? bA->lmax + 1 : 1;
    for (int blk = 0; blk < nblock; ++blk) {
      const int o_rows = one_l ? fit_l_offset(bA, blk) : 0;
      const int rows = one_l ? bA->l_count[blk] * (2 * blk + 1) : bA->nfunc;
      if (rows == 0) continue;
      fit3c_partner_slabs(&w, orb, partners, A, rows);
      int nJ = 0;
      int64_t NJ = 0;
      if (sched == GradSchedule::direct) {
        // Every shell of every partner, partner by partner; their
        // coefficients as an nocc x N_J block.
        for (int k = 0; k < w.npartner; ++k)
          for (int b = orb->atom_first_shell[w.partner[k]]; b < orb->atom_first_shell[w.partner[k] + 1]; ++b)
            J[nJ++] = b;
        // Stores the coefficients with the orbital index fastest, the transpose of C, and leaves
        // NJ as the function count of all partners. One gathering serves every shell of the row
        // block.
        for (int j = 0; j < nJ; ++j)
          for (int f = orb->shell_first[J[j]]; f < orb->shell_first[J[j] + 1]; ++f, ++NJ)
            for (int i = 0; i < nocc; ++i) Cg[NJ * nocc + i] = in.C[f + static_cast<int64_t>(n) * i];
      }
      for (int a = orb->atom_first_shell[A]; a < orb->atom_first_shell[A + 1]; ++a) {
        // Row of the shell within the current block. With 3 s functions and 2 p sets the p block
        // has o_rows = 3 and 6 rows: the second p shell, at function 6 of the atom, gets r = 3,
        // and a d shell at function 9 gets r = 6 and is left for its own block.
        const int r = orb->shell_first[a] - orb->atom_first[A] - o_rows;
        if (r < 0 || r >= rows) continue;
        const int nfa = orb->shell_first[a + 1] - orb->shell_first[a];
        if (sched == GradSchedule::direct) {
          // The list is read at its full length S2 whatever the count in rec[0], so each record
          // has the same size.
          store_read(in.data, -1, rec, 4 * (static_cast<int64_t>(S2) + 1));
          const int64_t NK = la_blk_total_size(aux->shell_first, rec + 1, rec[0]);
          for (int i = 0; i < nfa; ++i) {
            // Read before the test on NJ: the values must be consumed even when there is nothing
            // to multiply, or the next record would be read from the wrong place.
            store_read(in.data, -1, V, 8 * NK * nocc);
            // Gamma_i(K, b) = sum_occ V(K, occ) C(b, occ), auxiliary index fastest.
            if (NK > 0 && NJ > 0)
              mat_mult_kernel(V, Cg, w.gather + i * NJ * NK, static_cast<int>(NK), nocc, static_cast<int>(NJ), 1, 1,
                              1, 1.0, 0.0);
          }
          if (NK > 0 && NJ > 0) unpack_all(&w, orb, aux, w.gather, rec + 1, rec[0], J, nJ, nfa, r);
        } else {
          // The record has n_orb at 0, its list from 1, n_aux at S + 1 and its list from S + 2.
          // With S = 10 the auxiliary count is at 11 and its list starts at 12.
          store_read(in.index, -1, rec, 4 * (static_cast<int64_t>(S) + S2 + 2));
          const int64_t NK = la_blk_total_size(aux->shell_first, rec + S + 2, rec[S + 1]);
          const int64_t NJs = la_blk_total_size(orb->shell_first, rec + 1, rec[0]);
          const int64_t len = nfa * NJs * NK;
          if (len > 0) {
            store_read(in.data, -1, w.gather, 8 * len);
            unpack_all(&w, orb, aux, w.gather, rec + S + 2, rec[S + 1], rec + 1, rec[0], nfa, r);
          }
        }
      }
      // Only now do the slabs hold every row of the block, so each partner is contracted once per
      // block and not once per shell.
      for (int k = 0; k < w.npartner; ++k) {
        if (sched == GradSchedule::stored)
          grad_whole(&w, k, orb, aux, A, G, relativistic, thr1);
        else if (sched == GradSchedule::alt_atom)
          grad_lblock_lists(&w, k, orb, aux, A, 0, bA->lmax, 0, G, relativistic, thr1);
        else
          grad_lblock_lists(&w, k, orb, aux, A, blk, blk, o_rows, G, relativistic, thr1);
      }
    }
  }
  fit3c_work_end(&w);  // releases the direct-mode buffers too
  msg_op(G, 3 * N, MSG_DOUBLE, 0, '+');
  if (own != nullptr) mem_free(own);
  timer_op("Coulomb-type Gradient", '+');
}

}  // namespace

// Works on one atom triple with C fastest in block. grad[0..2] belongs to P and grad[3..5] to A;
// the caller derives the share of C.
void ri_3c_grad_triple(const double* block, double* grad, const AtomBasis* basis_C, const AtomBasis* basis_P,
                       const AtomBasis* basis_A, PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs,
                       const int32_t* counts_C, const int32_t* pair_counts, double thr1) {
  grad_triple<false>(block, grad, basis_C, basis_P, basis_A, lists_C, pairs, counts_C, pair_counts, thr1);
}

// Takes the same arguments as the one-set form, but the pair lists must come from the relativistic
// expansion.
void ri_3c_grad_triple_2set(const double* block, double* grad, const AtomBasis* basis_C, const AtomBasis* basis_P,
                            const AtomBasis* basis_A, PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs,
                            const int32_t* counts_C, const int32_t* pair_counts, double thr1) {
  grad_triple<true>(block, grad, basis_C, basis_P, basis_A, lists_C, pairs, counts_C, pair_counts, thr1);
}

void ri_3c_gradient_stored(const char* data, const char* index, const Basis* orb, const Basis* aux, double* G,
                           const int32_t* owner, const int32_t* partners, int relativistic, double thr) {
  gradient_pass(GradSchedule::stored, {data, index, nullptr, 0}, orb, aux, G, owner, partners, relativistic, thr);
}

void ri_3c_gradient_alt(const char* data, const char* index, const Basis* orb, const Basis* aux, double* G,
                        const int32_t* owner, const int32_t* partners, int relativistic, double thr) {
  gradient_pass(GradSchedule::alt, {data, index, nullptr, 0}, orb, aux, G, owner, partners, relativistic, thr);
}

void ri_3c_gradient_alt_atom(const char* data, const char* index, const Basis* orb, const Basis* aux, double* G,
                             const int32_t* owner, const int32_t* partners, int relativistic, double thr) {
  gradient_pass(GradSchedule::alt_atom, {data, index, nullptr, 0}, orb, aux, G, owner, partners, relativistic, thr);
}

void ri_3c_gradient_c(const char* array, const char* coefficients, const Basis* orb, const Basis* aux, double* G,
                      const int32_t* owner, const int32_t* partners, int first, int nocc, int relativistic,
                      double thr) {
  const int n = orb->nfunc;
  double* C = mem_alloc_n<double>(static_cast<int64_t>(n) * nocc);
  // Takes nocc columns from column first on: with n = 100 and first = 5 the read starts at byte
  // 4000. The broadcast must precede the pass, because each owner gathers its partners' rows from
  // C.
  if (msg_master) store_read(coefficients, 8 * static_cast<int64_t>(n) * first, C, 8 * static_cast<int64_t>(n) * nocc);
  msg_op(C, n * nocc, MSG_DOUBLE, 0, 'b');
  gradient_pass(GradSchedule::direct, {array, nullptr, C, nocc}, orb, aux, G, owner, partners, relativistic, thr);
  mem_free(C);
}

// ---- front ends -------------------------------------------------------------------

namespace {

// owner points into the allocation headed by partners, so only partners may be freed.
struct PlanTables {
  int32_t* owner;
  int32_t* partners;
};
// Arena: partners then owner, read on the master and broadcast (owner first
// when owner_first, else partners first).
PlanTables read_plan(const char* owner_name, const char* partner_name, int N, bool owner_first) {
  PlanTables t;
  t.partners = mem_alloc_n<int32_t>(static_cast<int64_t>(N) * N + N);
  t.owner = t.partners + static_cast<int64_t>(N) * N;
  if (msg_master) {
    store_read(owner_name, 0, t.owner, 4 * static_cast<int64_t>(N));
    store_read(partner_name, 0, t.partners, 4 * static_cast<int64_t>(N) * N);
  }
  // All processes must pass the same owner_first, or the broadcasts would pair up the wrong
  // tables.
  if (owner_first) msg_op(t.owner, N, MSG_INT, 0, 'b');
  msg_op(t.partners, N * N, MSG_INT, 0, 'b');
  if (!owner_first) msg_op(t.owner, N, MSG_INT, 0, 'b');
  return t;
}

// The master's copy of the gradient entry (3N doubles) that the pass adds
// to; null on the other processes.
double* master_gradient(const char* gradient, int N) {
  if (!msg_master) return nullptr;
  double* G = mem_alloc_n<double>(3 * N);
  // The existing entry is loaded, not cleared, so separate gradient terms can be added to one
  // record in turn.
  store_read(gradient, 0, G, 8 * 3 * static_cast<int64_t>(N));
  return G;
}

}  // namespace

// Adds the metric term, an optional two-centre fit term and the three-centre term to one array,
// which the master writes back once at the end. Every process takes part in each step; G and Pm
// are null away from the master.
void fit_coulomb_gradient_front(const char* molecule, const char* basis, const char* basis2, const char* owner_name,
                                const char* partner_name, const char* fit_index, const char* fit_values,
                                const char* index, const char* data, const char* density, const char* gradient,
                                int relativistic, int schedule, double thr, double fit_cut) {
  timer_op("Coulomb-type Gradient", '0');
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  const int N = orb->N, naux = aux->nfunc;
  double* G = master_gradient(gradient, N);
  // Packed triangle of the symmetric auxiliary density: naux = 4 needs 10 values.
  double* Pm = msg_master ? mem_alloc_n<double>(static_cast<int64_t>(naux) * (naux + 1) / 2) : nullptr;
  if (msg_master) store_read(density, 0, Pm, 8 * static_cast<int64_t>(naux) * (naux + 1) / 2);
  fit_metric_gradient_stored(aux, Pm, G);
  if (msg_master) mem_free(Pm);
  if (fit_values != nullptr) {
    timer_op("Two-Center Fit Gradient", '0');
    ri_two_center_fit_gradient(fit_values, fit_index, orb, aux, G, relativistic, thr, fit_cut);
    timer_op("Two-Center Fit Gradient", 'r');
  }
  const PlanTables t = read_plan(owner_name, partner_name, N, true);
  // Any nonzero schedule selects the variant that holds one l block at a time.
  if (schedule == 0)
    ri_3c_gradient_stored(data, index, orb, aux, G, t.owner, t.partners, relativistic, thr);
  else
    ri_3c_gradient_alt(data, index, orb, aux, G, t.owner, t.partners, relativistic, thr);
  mem_free(t.partners);
  if (msg_master) {
    store_write(gradient, 0, G, 8 * 3 * static_cast<int64_t>(N));
    mem_free(G);
  }
  mem_free(mol);
  timer_op("Coulomb-type Gradient", 'r');
}

// Adds only the three-centre term, with the density formed from the half array and the orbitals
// first .. first + nocc - 1.
void fit_3c_gradient_front(const char* array, const char* coefficients, const char* gradient, const char* molecule,
                           const char* basis, const char* basis2, const char* owner_name, const char* partner_name,
                           int first, int nocc, int relativistic, double thr) {
  timer_op("Coulomb-type Gradient", '0');
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  const int N = orb->N;
  const PlanTables t = read_plan(owner_name, partner_name, N, false);
  double* G = master_gradient(gradient, N);
  ri_3c_gradient_c(array, coefficients, orb, aux, G, t.owner, t.partners, first, nocc, relativistic, thr);
  if (msg_master) store_write(gradient, 0, G, 8 * 3 * static_cast<int64_t>(N));
  mem_free(mol);
  timer_op("Coulomb-type Gradient", 'r');
}

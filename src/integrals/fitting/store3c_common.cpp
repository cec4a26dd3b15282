/*
 * Provides the work space, slab filling, screening and file output shared by the writers of stored
 * three-centre integrals. A writer sets up a Fit3cWork, opens the stores, and for each block of
 * rows lays out zeroed partner slabs, fills them and writes one record per shell. The flags, index
 * record, slabs and gather buffer all live in that structure, and each shell overwrites the flags,
 * record and gather buffer of the one before. Flagging must therefore precede gathering, and both
 * must finish before the next shell. Closing the files sums the counters over the processes.
 */
#include "integrals/fitting/store3c_common.hpp"

#include <cmath>
#include <cstdio>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/twoel/common.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// First function of the l block within its atom. Scattering adds the contraction number times 2l +
// 1 to it, so the contractions of one l have to lie next to each other.
int fit_l_offset(const AtomBasis* b, int l) { return b->con_first[b->l_first[l]]; }

// For an atom with three p and two d contractions the blocks have 9 and 10 functions, so 10
// counts.
int fit_max_lblock(const Basis* b) {
  int m = 0;
  for (int a = 0; a < b->N; ++a) {
    const AtomBasis* r = b->atoms[a];
    for (int l = 0; l <= r->lmax; ++l)
      if (r->l_count[l] * (2 * l + 1) > m) m = r->l_count[l] * (2 * l + 1);
  }
  return m;
}

// n counts doubles, so a complex caller passes twice its number of elements. The test is for NaN
// alone; an infinite value passes.
void fit_check_finite(const double* x, int64_t n, const char* routine) {
  for (int64_t k = 0; k < n; ++k)
    if (std::isnan(x[k])) {
      std::printf("%d: %s: a three-centre integral is not a number\n", msg_rank, routine);
      msg_abort();
    }
}

Fit3cWork fit3c_work_begin(const Basis* orb, const Basis* aux, const int32_t* owner, int64_t rows_max) {
  const int N = orb->N, S = orb->S, S2 = aux->S;
  Fit3cWork w{};
  w.rows_max = rows_max;
  w.naux = aux->nfunc;
  // One allocation is cut into owned, record, aux_flags, orb_flags and partner. With S = 10, S2 =
  // 20 and N = 3 it has 10 + 32 + 20 + 10 + 3 = 75 entries, and the record starts at 10, the flags
  // at 42 and 62, the partners at 72. A change of one length must be made in the sum and in the
  // offsets.
  int32_t* ints = mem_alloc_n<int32_t>(S + (S + S2 + 2) + S2 + S + N);
  w.owned = ints;
  w.record = w.owned + S;
  w.aux_flags = w.record + S + S2 + 2;
  w.orb_flags = w.aux_flags + S2;
  w.partner = w.orb_flags + S;
  w.slab = mem_alloc_n<double*>(N + 1);
  const int64_t naux = aux->nfunc, n = orb->nfunc;
  // Sized for the worst case: every atom a partner once for region, and one shell of the highest l
  // with nothing screened for gather.
  w.region = mem_alloc_n<double>(naux * n * rows_max);
  w.gather = mem_alloc_n<double>(naux * n * (2 * orb->lmax + 1));
  w.nowned = 0;
  for (int s = 0; s < S; ++s) w.owned[s] = -1;
  for (int A = 0; A < N; ++A)
    if (owner[A] == msg_rank)
      for (int a = orb->atom_first_shell[A]; a < orb->atom_first_shell[A + 1]; ++a) w.owned[w.nowned++] = a;
  return w;
}

// The integer block was allocated first, and freeing it also gives back what was allocated above
// it: slab pointers, region and gather.
void fit3c_work_end(Fit3cWork* w) { mem_free(w->owned); }

void fit3c_partner_slabs(Fit3cWork* w, const Basis* orb, const int32_t* partners, int A, int rows) {
  const int N = orb->N;
  w->npartner = 0;
  double* at = w->region;
  for (int k = 0; k < N; ++k) {
    const int B = partners[static_cast<int64_t>(A) * N + k];
    // A negative entry ends the partner list of atom A.
    if (B < 0) break;
    const int64_t size = static_cast<int64_t>(rows) * (orb->atom_first[B + 1] - orb->atom_first[B]) * w->naux;
    w->partner[w->npartner] = B;
    w->slab[w->npartner++] = at;
    // vec_set takes an int length, so a large slab is zeroed in pieces of at most 2^30 numbers;
    // 2.5 * 2^30 numbers take three calls.
    for (int64_t z = 0; z < size; z += 1 << 30)
      vec_set(at + z, static_cast<int>(size - z < (1 << 30) ? size - z : 1 << 30), 0.0);
    at += size;
  }
  w->slab[w->npartner] = at;
}

int64_t fit3c_head_bytes(const Basis* orb, const Basis* aux) {
  // Two counts, S + 1 and S2 + 1 offsets, the number of owned shells and S owned entries make 2 S
  // + S2 + 5 integers; S = 10 and S2 = 20 give 45, or 180 bytes.
  return 4 * (2 * static_cast<int64_t>(orb->S) + aux->S + 5);
}

void fit3c_write_head(const char* name, const Basis* orb, const Basis* aux, const int32_t* owned, int nowned,
                      const int32_t* orb_first) {
  const int32_t counts[2] = {orb->S, aux->S};
  store_write(name, 0, counts, 8);
  store_write(name, -1, orb_first ? orb_first : orb->shell_first, 4 * (static_cast<int64_t>(orb->S) + 1));
  store_write(name, -1, aux->shell_first, 4 * (static_cast<int64_t>(aux->S) + 1));
  store_write(name, -1, &nowned, 4);
  // All S entries are written, the unused ones as -1, so the head's size does not depend on how
  // many shells a process owns.
  store_write(name, -1, owned, 4 * static_cast<int64_t>(orb->S));
}

void fit3c_open_file(const char* data, const char* index, const Basis* orb, const Basis* aux, const Fit3cWork& w,
                     const int32_t* orb_first, int64_t value_bytes, int64_t* values, int64_t* blocks) {
  const int S = orb->S, S2 = aux->S;
  const int64_t index_ints = 2 * static_cast<int64_t>(S) + S2 + 5 + static_cast<int64_t>(w.nowned) * (S + S2 + 2);
  store_alloc(index, 4 * index_ints);
  fit3c_write_head(index, orb, aux, w.owned, w.nowned, orb_first);
  // On entry values[msg_rank] holds the number of orbital function pairs to make room for, each
  // with all auxiliary functions. It must be read before the loop below clears it.
  store_alloc(data, value_bytes * aux->nfunc * values[msg_rank]);
  store_seek(data, 0, 0);
  for (int p = 0; p < msg_nproc; ++p) values[p] = blocks[p] = 0;
}

void fit3c_close_file(int64_t* values, int64_t* blocks) {
  const int P = msg_nproc;
  // The extra last slot turns into the total, as each process fills only its own slot and this
  // one. Counts 30 and 50 on two processes give {30, 0, 30} + {0, 50, 50} = {30, 50, 80}, so the
  // arrays need P + 1 entries.
  values[P] = values[msg_rank];
  blocks[P] = blocks[msg_rank];
  msg_op(values, P + 1, MSG_INT64, 0, '+');
  msg_op(blocks, P + 1, MSG_INT64, 0, '+');
}

void fit3c_lblock_into_slab(double* target, PrimitiveRecord* pairs, int32_t npair, const AtomBasis* bC,
                            const AtomBasis* bB, const AtomBasis* bA, const double* centre_C, int lC, int lB, int lA,
                            int o_C, int o_B, int o_A, int n_C, int n_B, int relativistic, double thr1) {
  const int cA = bA->l_count[lA], cB = bB->l_count[lB], cC = bC->l_count[lC];
  if (cA == 0 || cB == 0 || cC == 0 || npair == 0) return;
  PrimitiveRecord* list;
  int32_t count;
  prim_aux_list_atom_b(&list, &count, bC, centre_C, lC, 1);
  if (count == 0) {
    mem_free(list);
    return;
  }
  prim_aux_hermite_sph_b(list, count, bC, lC);
  const int mA = 2 * lA + 1, mB = 2 * lB + 1, mC = 2 * lC + 1;
  double* cblock = mem_alloc_n<double>(static_cast<int64_t>(mA) * mB * mC * cA * cB * cC);
  if (relativistic)
    herm_contract_3c_2set(cblock, list, pairs, bC, bB, bA, count, npair, lC, lB, lA, thr1);
  else
    herm_contract_3c(cblock, list, pairs, bC, bB, bA, count, npair, lC, lB, lA, thr1);
  ri_3c_block_scatter(target, cblock, n_C, n_B, 0, o_C, thr1, o_B, o_A, mC, mB, mA, cC, cB, cA);
  // Releases cblock too, which was allocated after the list.
  mem_free(list);
}

PrimitiveRecord* fit3c_lblock_pairs(int32_t* np, const AtomBasis* bB, const AtomBasis* bA, const double* RB,
                                    const double* RA, int lB, int lA, int extra, int nsets, double thr1,
                                    Fit3cLblockExpand expand) {
  PrimitiveRecord* pairs;
  prim_pair_list_lblock(&pairs, np, bB, bA, RB, RA, lB, lA, extra, nsets, thr1);
  if (*np != 0) expand(pairs, bB, bA, RB, RA, *np, lB, lA);
  return pairs;
}

void fit3c_fill_slabs(Fit3cWork* w, const Basis* orb, const Basis* aux, int A, int lA0, int lA1, int o_rows,
                      int relativistic, double thr1) {
  const int N = orb->N, naux = aux->nfunc;
  const int extra = relativistic ? 2 : 0, nsets = relativistic ? 2 : 1;
  const Fit3cLblockExpand expand = relativistic ? prim_pair_expand_lblock_rel : prim_pair_expand_lblock;
  const AtomBasis* bA = orb->atoms[A];
  const double* RA = orb->xyz + 3 * A;
  fit3c_each_partner(w, orb, [&](double* slab, const AtomBasis* bB, const double* RB) {
    for (int lA = lA0; lA <= lA1; ++lA)
      for (int lB = 0; lB <= bB->lmax; ++lB) {
        if (bA->l_count[lA] == 0 || bB->l_count[lB] == 0) continue;
        int32_t np;
        // The pair list does not depend on the auxiliary side, so it is built once per (lB, lA)
        // and reused for all auxiliary atoms and l.
        PrimitiveRecord* pairs = fit3c_lblock_pairs(&np, bB, bA, RB, RA, lB, lA, extra, nsets, thr1, expand);
        if (np == 0) continue;
        // Rows count from the first one held in the slab: an l block starting at function 3 gets
        // o_A = 0 when o_rows = 3, and 3 when the slab holds the whole atom.
        const int o_A = fit_l_offset(bA, lA) - o_rows;
        for (int C = 0; C < N; ++C) {
          const AtomBasis* bC = aux->atoms[C];
          for (int lc = 0; lc <= bC->lmax; ++lc)
            fit3c_lblock_into_slab(slab, pairs, np, bC, bB, bA, orb->xyz + 3 * C, lc, lB, lA,
                                   aux->atom_first[C] + fit_l_offset(bC, lc), fit_l_offset(bB, lB), o_A, naux,
                                   bB->nfunc, relativistic, thr1);
        }
        mem_free(pairs);
      }
  });
}

void fit3c_flag_shell(Fit3cWork* w, const Basis* orb, const Basis* aux, int a, int r, const double* est,
                      double thr) {
  const int S = orb->S, S2 = aux->S, naux = aux->nfunc, nfa = orb->shell_first[a + 1] - orb->shell_first[a];
  // Clearing is needed because the flag routine only raises flags. The auxiliary flags then
  // collect over all partners, while each partner marks its own stretch of orb_flags from b0 on.
  vec_iset(w->aux_flags, S2, 0);
  vec_iset(w->orb_flags, S, 0);
  for (int k = 0; k < w->npartner; ++k) {
    const int B = w->partner[k], b0 = orb->atom_first_shell[B], nsB = orb->atom_first_shell[B + 1] - b0;
    const int nB = orb->atom_first[B + 1] - orb->atom_first[B];
    ri_3c_flag_significant(w->slab[k] + static_cast<int64_t>(r) * nB * naux, w->aux_flags, w->orb_flags + b0,
                           aux->shell_first, orb->shell_first + b0, S2, nsB, nfa, thr);
  }
  fit3c_list_flags(w, orb, aux, a, est, thr);
}

void fit3c_list_flags(Fit3cWork* w, const Basis* orb, const Basis* aux, int a, const double* est, double thr) {
  const int S = orb->S, S2 = aux->S;
  if (est != nullptr)
    for (int b = 0; b < S; ++b) {
      if (!w->orb_flags[b]) continue;
      const double e = est[int2e_pair_index(a, b)];
      if (std::isnan(e)) {
        std::printf("%d: the estimate of orbital shell pair (%d, %d) is not a number\n", msg_rank, a, b);
        msg_abort();
      }
      // An estimate equal to thr keeps the shell. The flag itself is cleared, not just the list
      // entry, because gathering reads the flags; the auxiliary flags stay as the integrals set
      // them.
      if (!(e >= thr)) w->orb_flags[b] = 0;
    }
  // Unused list slots hold -1, so that every writer's bytes are the same.
  int32_t* rec = w->record;
  // Layout: orbital count, S list slots, auxiliary count, S2 list slots. With S = 5 and shells 1
  // and 3 flagged, the first six entries are 2, 1, 3, -1, -1, -1.
  rec[0] = vec_inonzero_list(w->orb_flags, rec + 1, S);
  rec[S + 1] = vec_inonzero_list(w->aux_flags, rec + S + 2, S2);
  vec_iset(rec + 1 + rec[0], S - rec[0], -1);
  vec_iset(rec + S + 2 + rec[S + 1], S2 - rec[S + 1], -1);
}

int64_t fit3c_gather_shell(Fit3cWork* w, const Basis* orb, const Basis* aux, int a, int r) {
  const int S = orb->S, S2 = aux->S, naux = aux->nfunc, nfa = orb->shell_first[a + 1] - orb->shell_first[a];
  const int32_t* rec = w->record;
  const int64_t F_orb = la_blk_total_size(orb->shell_first, rec + 1, rec[0]);
  const int64_t F_aux = la_blk_total_size(aux->shell_first, rec + S + 2, rec[S + 1]);
  // With either list empty there is nothing to store, and the zero return makes the caller skip
  // the data write.
  if (F_orb == 0 || F_aux == 0) return 0;
  for (int k = 0; k < w->npartner; ++k) {
    const int B = w->partner[k], b0 = orb->atom_first_shell[B], nsB = orb->atom_first_shell[B + 1] - b0;
    const int nB = orb->atom_first[B + 1] - orb->atom_first[B];
    ri_3c_gather_significant(w->gather, w->slab[k] + static_cast<int64_t>(r) * nB * naux, w->aux_flags,
                             w->orb_flags, aux->shell_first, orb->shell_first, S2, b0, nsB, S, nfa);
  }
  return F_orb * F_aux;
}

void fit3c_shell_record(Fit3cWork* w, const char* index, const char* data, const Basis* orb, const Basis* aux, int a,
                        int r, const double* est, double thr, int64_t* values, int64_t* blocks) {
  const int S = orb->S, S2 = aux->S, nfa = orb->shell_first[a + 1] - orb->shell_first[a];
  fit3c_flag_shell(w, orb, aux, a, r, est, thr);
  // Written even for a shell without any values, so that records keep a fixed length and one
  // exists per owned shell, as the index size assumes.
  store_write(index, -1, w->record, 4 * (static_cast<int64_t>(S) + S2 + 2));
  const int64_t per_row = fit3c_gather_shell(w, orb, aux, a, r);
  // per_row counts the numbers for one function of shell a: F_orb = 10 and F_aux = 20 give 200, so
  // a p shell writes 3 * 200 values, or 4800 bytes.
  if (per_row > 0) store_write(data, -1, w->gather, 8 * nfa * per_row);
  *blocks += static_cast<int64_t>(w->record[0]) * w->record[S + 1];
  *values += nfa * per_row;
}

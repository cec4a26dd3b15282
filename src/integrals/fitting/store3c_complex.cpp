// The complex three-centre file over two-component orbital functions: the
// layout of the real file with every orbital shell of angular momentum l
// holding 2(2l + 1) two-component functions (the index's orbital offsets
// doubled) and 16-byte complex values. Integrals over one l block of an
// owned atom at a time, from the five-set relativistic pair expansions.
#include <complex>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/store3c_common.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"


namespace {

// The contracted l-block triple (auxiliary atom C, l_C; partner B, l_B;
// owned atom A, l_A) scattered into the partner slab of the block's rows.
void complex_lblock(cplx* slab, PrimitiveRecord* pairs, int32_t npair, const AtomBasis* bC, const AtomBasis* bB,
                    const AtomBasis* bA, const double* centre_C, int lC, int lB, int lA, int o_C, int o_B, int naux,
                    int n2B, double thr1) {
  const int cA = bA->l_count[lA], cB = bB->l_count[lB], cC = bC->l_count[lC];
  if (cC == 0) return;
  PrimitiveRecord* list;
  int32_t count;
  prim_aux_list_atom_b(&list, &count, bC, centre_C, lC, 1);
  if (count > 0) {
    prim_aux_hermite_sph_b(list, count, bC, lC);
    const int mA = 4 * lA + 2, mB = 4 * lB + 2, mC = 2 * lC + 1;
    cplx* cblock = mem_alloc_n<cplx>(static_cast<int64_t>(mA) * mB * mC * cA * cB * cC);
    herm_contract_3c_complex(cblock, list, pairs, bC, bB, bA, count, npair, lC, lB, lA, thr1);
    ri_3c_block_scatter_complex(slab, cblock, naux, n2B, 0, o_C, o_B, 0, mC, mB, mA, cC, cB, cA, thr1);
  }
  mem_free(list);
}

}  // namespace

void fit_3c_write_complex(const char* data, const char* index, const Basis* orb, const Basis* aux,
                          const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                          const double* est, double thr) {
  timer_op("Coulomb-type Integrals", '-');
  const double thr1 = 0.001 * thr;
  const int N = orb->N, S = orb->S, S2 = aux->S, naux = aux->nfunc;
  // Complex slabs of one l block: (4l + 2) c rows x 2 n x Naux values, that
  // is 8 times the doubles of a real slab of (2l + 1) c rows.
  Fit3cWork w = fit3c_work_begin(orb, aux, owner, 8 * static_cast<int64_t>(fit_max_lblock(orb)));
  cplx* region = reinterpret_cast<cplx*>(w.region);
  cplx** slab = mem_alloc_n<cplx*>(N + 1);
  cplx* gather = mem_alloc_n<cplx>(static_cast<int64_t>(naux) * 2 * orb->nfunc * (4 * orb->lmax + 2));
  int32_t* off2 = mem_alloc_n<int32_t>(S + 1);
  for (int s = 0; s <= S; ++s) off2[s] = 2 * orb->shell_first[s];

  // The index gives the spinor offsets, twice the orbital shell offsets.
  fit3c_open_file(data, index, orb, aux, w, off2, 64, values, blocks);

  for (int A = 0; A < N; ++A) {
    if (owner[A] != msg_rank) continue;
    const AtomBasis* bA = orb->atoms[A];
    const double* RA = orb->xyz + 3 * A;
    for (int lA = 0; lA <= bA->lmax; ++lA) {
      const int cA = bA->l_count[lA];
      if (cA == 0) continue;
      const int rows = (4 * lA + 2) * cA;
      // Partner slabs of the rows of this block, end to end, zeroed.
      int npartner = 0;
      cplx* at = region;
      for (int k = 0; k < N; ++k) {
        const int B = partners[static_cast<int64_t>(A) * N + k];
        if (B < 0) break;
        const int64_t size = static_cast<int64_t>(rows) * 2 * orb->atoms[B]->nfunc * naux;
        w.partner[npartner] = B;
        slab[npartner++] = at;
        for (int64_t z = 0; z < size; z += 1 << 30)
          vec_zset(at + z, static_cast<int>(size - z < (1 << 30) ? size - z : 1 << 30), 0.0, 0.0);
        at += size;
      }
      slab[npartner] = at;
      for (int k = 0; k < npartner; ++k) {
        const int B = w.partner[k];
        const AtomBasis* bB = orb->atoms[B];
        const double* RB = orb->xyz + 3 * B;
        for (int lB = 0; lB <= bB->lmax; ++lB) {
          if (bB->l_count[lB] == 0) continue;
          int32_t np;
          PrimitiveRecord* pairs =
              fit3c_lblock_pairs(&np, bB, bA, RB, RA, lB, lA, 2, 5, thr1, prim_pair_expand_lblock_rel_b);
          if (np == 0) continue;  // nothing allocated
          for (int C = 0; C < N; ++C) {
            const AtomBasis* bC = aux->atoms[C];
            for (int lC = 0; lC <= bC->lmax; ++lC)
              complex_lblock(slab[k], pairs, np, bC, bB, bA, orb->xyz + 3 * C, lC, lB, lA,
                             aux->atom_first[C] + fit_l_offset(bC, lC), 2 * fit_l_offset(bB, lB), naux,
                             2 * bB->nfunc, thr1);
          }
          mem_free(pairs);
        }
      }
      // The records of the c_A shells of the block.
      const int nf2 = 4 * lA + 2;
      for (int a = orb->atom_first_shell[A]; a < orb->atom_first_shell[A + 1]; ++a) {
        const int r = 2 * (orb->shell_first[a] - orb->atom_first[A] - fit_l_offset(bA, lA));
        if (r < 0 || r >= rows) continue;
        vec_iset(w.aux_flags, S2, 0);
        vec_iset(w.orb_flags, S, 0);
        for (int k = 0; k < npartner; ++k) {
          const int B = w.partner[k], b0 = orb->atom_first_shell[B], nsB = orb->atom_first_shell[B + 1] - b0;
          ri_3c_flag_significant_complex(slab[k] + static_cast<int64_t>(r) * 2 * orb->atoms[B]->nfunc * naux,
                                         w.aux_flags, w.orb_flags + b0, aux->shell_first, off2 + b0, S2, nsB, nf2,
                                         thr);
        }
        fit3c_list_flags(&w, orb, aux, a, est, thr);
        store_write(index, -1, w.record, 4 * (static_cast<int64_t>(S) + S2 + 2));
        const int64_t F2 = la_blk_total_size(off2, w.record + 1, w.record[0]);
        const int64_t F_aux = la_blk_total_size(aux->shell_first, w.record + S + 2, w.record[S + 1]);
        if (F2 > 0 && F_aux > 0) {
          for (int k = 0; k < npartner; ++k) {
            const int B = w.partner[k], b0 = orb->atom_first_shell[B], nsB = orb->atom_first_shell[B + 1] - b0;
            ri_3c_gather_significant_complex(gather,
                                             slab[k] + static_cast<int64_t>(r) * 2 * orb->atoms[B]->nfunc * naux,
                                             w.aux_flags, w.orb_flags, aux->shell_first, off2, S2, b0, nsB, S, nf2);
          }
          store_write(data, -1, gather, 16 * nf2 * F2 * F_aux);
        }
        blocks[msg_rank] += static_cast<int64_t>(w.record[0]) * w.record[S + 1];
        values[msg_rank] += nf2 * F2 * F_aux;
      }
    }
  }
  fit3c_close_file(values, blocks);
  fit3c_work_end(&w);
  timer_op("Coulomb-type Integrals", '+');
}

/*
 * Computes two-electron Coulomb quantities by looping over atoms, building lists of primitive
 * records and handing them to the block kernels. The first routine works in two passes: it stores
 * the primitive lists of the atom pairs, then combines them two at a time and copies the resulting
 * blocks into a packed array. The other two build a weight block W per atom combination and let a
 * kernel add the weighted derivatives to gexp and gcoef. Those arrays are laid out atom by atom,
 * so both routines walk them with pointers that advance in step with the auxiliary atoms.
 */
#include "integrals/twoel/incore.hpp"

#include <cstdio>

#include "integrals/engine/coul3c_contr.hpp"
#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/metric_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/quartet.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Only the master prints, so the message appears once, but every caller goes on to msg_abort.
[[noreturn]] void one_process_only(const char* routine) {
  if (msg_master) std::printf("\n %s: runs on one process only, not on %d\n", routine, msg_nproc);
  msg_abort();
}

}  // namespace

void int2e_incore_all(const Basis* b, double* S, double thr) {
  timer_op("Two-Electron Integrals", '-');
  if (msg_nproc > 1) one_process_only("int2e_incore_all");
  const int Nat = b->N;
  const int64_t L = 2 * b->lmax + 1, N = b->nfunc, NN = N * (N + 1) / 2;
  // Room for the largest shell quartet: with lmax = 2 a shell has up to 5 functions, giving 625
  // doubles.
  double* block = mem_alloc_n<double>(L * L * L * L);
  const int64_t np = int2e_pair_index(Nat, 0);
  PrimitiveRecord*** lists = mem_alloc_n<PrimitiveRecord**>(np);
  int32_t** counts = mem_alloc_n<int32_t*>(np);
  // Quartets skipped below are never written, so their elements have to be zero beforehand.
  int2e_clear(S, NN * (NN + 1) / 2);
  for (int A = 0; A < Nat; ++A)
    for (int B = 0; B <= A; ++B) {
      const int64_t k = int2e_pair_index(A, B);
      // A null list marks a pair with an atom that has no contractions; the quartet loops test for
      // it before they touch counts.
      lists[k] = nullptr;
      counts[k] = nullptr;
      if (b->atoms[A]->S == 0 || b->atoms[B]->S == 0) continue;
      prim_pair_list_contr(&lists[k], &counts[k], b->atoms[B], b->atoms[A], b->xyz + 3 * B, b->xyz + 3 * A, 0, 1,
                           1e-4 * thr);
      prim_pair_expand_4c(lists[k], b->atoms[B], b->atoms[A], b->xyz + 3 * B, b->xyz + 3 * A);
    }
  const int32_t* f = b->shell_first;
  const int32_t* fs = b->atom_first_shell;
  for (int A = 0; A < Nat; ++A)
    for (int B = 0; B <= A; ++B) {
      const int64_t kab = int2e_pair_index(A, B);
      if (!lists[kab]) continue;
      const int nB = b->atoms[B]->S;
      // Atom pairs CD run only up to AB, so two different pairs meet once: for A = 2, B = 1, C = 2
      // stops at D = 1.
      for (int C = 0; C <= A; ++C)
        for (int D = 0; D <= (C == A ? B : C); ++D) {
          const int64_t kcd = int2e_pair_index(C, D);
          if (!lists[kcd]) continue;
          const int nD = b->atoms[D]->S;
          for (int i = 0; i < b->atoms[A]->S; ++i)
            for (int j = 0; j < nB; ++j) {
              const int a = fs[A] + i, bb = fs[B] + j;
              // Can happen only when A and B are the same atom; j ascends, so the remaining shells
              // would fail too.
              if (bb > a) break;
              const int32_t cab = counts[kab][i * nB + j];
              if (cab == 0) continue;
              for (int kk = 0; kk < b->atoms[C]->S; ++kk)
                for (int l = 0; l < nD; ++l) {
                  const int c = fs[C] + kk, d = fs[D] + l;
                  if (d > c) break;
                  const int32_t ccd = counts[kcd][kk * nD + l];
                  if (ccd == 0) continue;
                  const int na = f[a + 1] - f[a], nb = f[bb + 1] - f[bb], nc = f[c + 1] - f[c], nd = f[d + 1] - f[d];
                  // The CD side goes in first, yet the block comes out with the AB functions as
                  // the slow indices, as the copy loop reads it.
                  int2e_coulomb_block(block, lists[kcd][kk * nD + l], lists[kab][i * nB + j], ccd, cab, nc * nd, na * nb,
                                     thr);
                  const double* v = block;
                  for (int64_t x = f[a]; x < f[a + 1]; ++x)
                    for (int64_t y = f[bb]; y < f[bb + 1]; ++y)
                      for (int64_t z = f[c]; z < f[c + 1]; ++z)
                        for (int64_t w = f[d]; w < f[d + 1]; ++w, ++v)
                          if (y <= x && w <= z) S[int2e_pair_index(int2e_pair_index(x, y), int2e_pair_index(z, w))] = *v;
                }
            }
        }
    }
  // Block was allocated first, and freeing it also releases the lists allocated after it.
  mem_free(block);
  timer_op("Two-Electron Integrals", '+');
}

void int2e_coulomb_small(double thr, Basis* b, const Basis* aux, const double* X, double* gexp, double* gcoef) {
  if (msg_nproc > 1) one_process_only("int2e_coulomb_small");
  timer_op("Coulomb-type Integrals", '-');
  int2e_shell_extents(b, thr);
  const int64_t naux = aux->nfunc, m = b->max_atom_func, maux = aux->max_atom_func;
  double* W = mem_alloc_n<double>(maux * m * m);
  for (int A = 0; A < b->N; ++A)
    for (int B = 0; B <= A; ++B) {
      PrimitiveRecord* pairs = nullptr;
      int32_t npair = 0;
      if (b->atoms[A]->S == 0 || b->atoms[B]->S == 0) continue;
      prim_pair_list_sph_norm(&pairs, &npair, b->xyz + 3 * B, b->xyz + 3 * A, b->atoms[B], b->atoms[A], thr);
      if (npair == 0) continue;
      const int fA = b->atom_first[A], nA = b->atom_first[A + 1] - fA;
      const int fB = b->atom_first[B], nB = b->atom_first[B + 1] - fB;
      // Restarted for each orbital atom pair, so contributions of all pairs add up in the same
      // slots.
      double* ge = gexp;
      double* gc = gcoef;
      for (int C = 0; C < aux->N; ++C) {
        const AtomBasis* bC = aux->atoms[C];
        const int fC = aux->atom_first[C], nK = aux->atom_first[C + 1] - fC;
        for (int i = 0; i < nA; ++i)
          for (int j = 0; j < nB; ++j) {
            const int64_t I = fA + i, J = fB + j;
            double* row = W + (static_cast<int64_t>(i) * nB + j) * nK;
            for (int k = 0; k < nK; ++k) row[k] = J <= I ? X[(I * (I + 1) / 2 + J) * naux + fC + k] : 0.0;
          }
        if (nK > 0) {
          PrimitiveRecord* cl = nullptr;
          prim_atom_list_sph(&cl, aux->xyz + 3 * C, bC);
          herm_pair_aux_coulomb_basis_deriv(ge, gc, W, cl, pairs, npair, bC, b->atoms[B], b->atoms[A]);
          mem_free(cl);
        }
        // Advances even when the atom has no functions, keeping later atoms at their own offsets.
        ge += bC->E;
        gc += static_cast<int64_t>(bC->E) * bC->S;
      }
      mem_free(pairs);
    }
  mem_free(W);
  timer_op("Coulomb-type Integrals", '+');
}

void int2e_coulomb_small_helper(const Basis* aux, const double* M, double* gexp, double* gcoef) {
  if (!msg_master) return;
  const int64_t maux = aux->max_atom_func;
  double* W = mem_alloc_n<double>(maux * maux);
  double* ge = gexp;
  double* gc = gcoef;
  for (int K = 0; K < aux->N; ++K) {
    const AtomBasis* bK = aux->atoms[K];
    const int fK = aux->atom_first[K], nK = aux->atom_first[K + 1] - fK;
    if (nK > 0) {
      PrimitiveRecord* lk = nullptr;
      prim_atom_list_sph(&lk, aux->xyz + 3 * K, bK);
      for (int L = 0; L < aux->N; ++L) {
        const AtomBasis* bL = aux->atoms[L];
        const int fL = aux->atom_first[L], nL = aux->atom_first[L + 1] - fL;
        if (nL == 0) continue;
        PrimitiveRecord* ll = nullptr;
        prim_atom_list_sph(&ll, aux->xyz + 3 * L, bL);
        // Both factors of (K|L) carry K's parameters: every ordered pair, times 2.
        for (int k = 0; k < nK; ++k)
          for (int l = 0; l < nL; ++l) W[k * nL + l] = 2.0 * M[int2e_pair_index(fK + k, fL + l)];
        // K is the atom whose parameters are differentiated, so ge and gc stay fixed while L runs
        // over all atoms.
        herm_metric_block_basis_deriv(ge, gc, W, ll, lk, bL, bK);
        mem_free(ll);
      }
      mem_free(lk);
    }
    ge += bK->E;
    gc += static_cast<int64_t>(bK->E) * bK->S;
  }
  mem_free(W);
}

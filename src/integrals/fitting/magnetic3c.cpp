// The three-component (magnetic-field) three-centre integrals in the layout
// of the stored three-centre file: per owned shell a, for each function of
// a, three planes (components 0, 1, 2) over the listed orbital and
// auxiliary functions. Primitive pairs per contracted shell pair with the
// cross-product sets, auxiliary primitives per contracted auxiliary shell.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/store3c_common.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

void ri_3c_compute_store_magnetic(const char* data, const char* index, const char* est_name, const Basis* orb,
                                  const Basis* aux, int64_t* values, int64_t* blocks, double thr) {
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, S = orb->S, S2 = aux->S, n = orb->nfunc, naux = aux->nfunc, P = msg_nproc;
  const int32_t* sf = orb->shell_first;
  const int32_t* kf = aux->shell_first;
  int32_t* owner = mem_alloc_n<int32_t>(N);
  const int64_t nest = static_cast<int64_t>(S) * (S + 1) / 2;
  double* est = mem_alloc_n<double>(nest);
  int2e_pair_maxima(thr, orb, est);
  if (msg_master && est_name != nullptr) store_write(est_name, 0, est, 8 * nest);
  int2e_broadcast(est, nest, MSG_DOUBLE);
  const double emax = int2e_max_abs(est, nest);
  ri_gather_block_counts(est, sf, orb->atom_first_shell, owner, blocks, values, S, N, thr);
  // All estimates zero: nothing is significant and no process owns an atom;
  // the primitive cut is never used then.
  const double cut = emax > 0.0 ? thr / (8.0 * emax) : 0.0;

  int lmax_aux = 0;
  for (int C = 0; C < N; ++C)
    if (aux->atoms[C]->lmax > lmax_aux) lmax_aux = aux->atoms[C]->lmax;
  const int64_t wcols = static_cast<int64_t>(2 * orb->lmax + 1) * 3;  // columns per orbital function
  double* buffer = mem_alloc_n<double>(static_cast<int64_t>(naux) * n * wcols + static_cast<int64_t>(naux) * n * 3 +
                                       static_cast<int64_t>(2 * lmax_aux + 1) * (2 * orb->lmax + 1) *
                                           (2 * orb->lmax + 1) * 3);
  double* gather = buffer + static_cast<int64_t>(naux) * n * wcols;
  double* triple = gather + static_cast<int64_t>(naux) * n * 3;
  int32_t* ints = mem_alloc_n<int32_t>(2 * (static_cast<int64_t>(S) + S2) + 2 + S);
  int32_t* owned = ints;
  int32_t* rec = owned + S;  // n_orb, orbital list (S), n_aux, auxiliary list (S2)
  int32_t* aux_flags = rec + S + S2 + 2;
  int nowned = 0;
  for (int s = 0; s < S; ++s) owned[s] = -1;
  for (int A = 0; A < N; ++A)
    if (owner[A] == msg_rank)
      for (int a = orb->atom_first_shell[A]; a < orb->atom_first_shell[A + 1]; ++a) owned[nowned++] = a;
  store_alloc(index, 4 * (2 * static_cast<int64_t>(S) + S2 + 5 + static_cast<int64_t>(nowned) * (S + S2 + 2)));
  store_alloc(data, 24 * static_cast<int64_t>(naux) * values[msg_rank]);
  fit3c_write_head(index, orb, aux, owned, nowned);
  store_seek(data, 0, 0);
  for (int p = 0; p < P; ++p) values[p] = blocks[p] = 0;

  // Auxiliary primitive lists of every contracted auxiliary shell.
  PrimitiveRecord*** aux_lists = mem_alloc_n<PrimitiveRecord**>(N);
  int32_t** aux_counts = mem_alloc_n<int32_t*>(N);
  for (int C = 0; C < N; ++C) {
    prim_aux_list_direct(&aux_lists[C], &aux_counts[C], aux->atoms[C], orb->xyz + 3 * C, 0, 1);
    prim_aux_hermite_sph_c(aux_lists[C], aux->atoms[C]);
  }
  PrimitiveRecord*** pair_lists = mem_alloc_n<PrimitiveRecord**>(N);
  int32_t** pair_counts = mem_alloc_n<int32_t*>(N);

  for (int A = 0; A < N; ++A) {
    if (owner[A] != msg_rank) continue;
    const AtomBasis* bA = orb->atoms[A];
    for (int B = 0; B < N; ++B) {
      prim_pair_list_contr(&pair_lists[B], &pair_counts[B], orb->atoms[B], bA, orb->xyz + 3 * B, orb->xyz + 3 * A, 1,
                           4, cut);
      prim_pair_expand_contr_magnetic(pair_lists[B], orb->atoms[B], bA, orb->xyz + 3 * B, orb->xyz + 3 * A);
    }
    for (int a = orb->atom_first_shell[A]; a < orb->atom_first_shell[A + 1]; ++a) {
      const int nfa = sf[a + 1] - sf[a];
      vec_iset(aux_flags, S2, 0);
      int n_orb = 0;
      for (int B = 0; B < N; ++B) {
        const int b0 = orb->atom_first_shell[B], nsB = orb->atom_first_shell[B + 1] - b0;
        for (int b = b0; b < b0 + nsB; ++b) {
          const int k = (a - orb->atom_first_shell[A]) * nsB + (b - b0);
          const int32_t np = pair_counts[B][k];
          if (np == 0) continue;
          // Only the pairs that the plan counts (its value count sizes the entry).
          if (!(est[int2e_pair_index(a, b)] >= thr)) continue;
          const int nfb = sf[b + 1] - sf[b];
          bool marked = false;
          for (int C = 0; C < N; ++C) {
            const AtomBasis* bC = aux->atoms[C];
            const int K0 = aux->atom_first_shell[C];
            for (int j = 0; j < bC->S; ++j) {
              const int32_t nK = aux_counts[C][j];
              if (nK == 0) continue;
              const int K = K0 + j, nfK = kf[K + 1] - kf[K];
              herm_coulomb_block_3c(triple, aux_lists[C][j], pair_lists[B][k], nK, np, nfK, nfa * nfb);
              const int64_t len = 3LL * nfa * nfb * nfK;
              fit_check_finite(triple, len, "ri_3c_compute_store_magnetic");
              if (vec_max_abs(triple, static_cast<int>(len)) > thr) {
                aux_flags[K] = 1;
                marked = true;
              }
              mat_block_copy(buffer, triple, naux, static_cast<int>(static_cast<int64_t>(n) * wcols), 1, kf[K],
                             static_cast<int>(static_cast<int64_t>(sf[b]) * nfa * 3), nfK, 3 * nfa * nfb, 0);
            }
          }
          if (marked) rec[1 + n_orb++] = b;
        }
      }
      rec[0] = n_orb;
      vec_iset(rec + 1 + n_orb, S - n_orb, -1);
      rec[S + 1] = vec_inonzero_list(aux_flags, rec + S + 2, S2);
      vec_iset(rec + S + 2 + rec[S + 1], S2 - rec[S + 1], -1);
      store_write(index, -1, rec, 4 * (static_cast<int64_t>(S) + S2 + 2));
      const int64_t F_orb = la_blk_total_size(sf, rec + 1, rec[0]);
      const int64_t F_aux = la_blk_total_size(kf, rec + S + 2, rec[S + 1]);
      if (F_orb > 0 && F_aux > 0)
        for (int i = 0; i < nfa; ++i) {
          // Plane c: element (j, k) at j F_aux + k over the listed functions.
          for (int c = 0; c < 3; ++c) {
            double* plane = gather + c * F_orb * F_aux;
            int64_t jo = 0;
            for (int t = 0; t < rec[0]; ++t) {
              const int b = rec[1 + t], nfb = sf[b + 1] - sf[b];
              for (int jb = 0; jb < nfb; ++jb, ++jo) {
                const double* col = buffer + (static_cast<int64_t>(sf[b]) * nfa * 3 + (c * nfa + i) * nfb + jb) * naux;
                int64_t ko = 0;
                for (int u = 0; u < rec[S + 1]; ++u) {
                  const int K = rec[S + 2 + u], nfK = kf[K + 1] - kf[K];
                  vec_copy(plane + jo * F_aux + ko, col + kf[K], nfK);
                  ko += nfK;
                }
              }
            }
          }
          store_write(data, -1, gather, 8 * 3 * F_orb * F_aux);
        }
      blocks[msg_rank] += static_cast<int64_t>(rec[0]) * rec[S + 1];
      values[msg_rank] += 3 * nfa * F_orb * F_aux;
    }
    for (int B = N - 1; B >= 0; --B) mem_free(pair_lists[B]);
  }
  values[P] = values[msg_rank];
  blocks[P] = blocks[msg_rank];
  msg_op(values, P + 1, MSG_INT64, 0, '+');
  msg_op(blocks, P + 1, MSG_INT64, 0, '+');
  mem_free(owner);
  timer_op("Coulomb-type Integrals", '+');
}

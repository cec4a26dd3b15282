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

namespace {

// The values the steps of one writer share: the bases, the pair estimates,
// the work blocks, the record of the current shell and the primitive lists.
struct Magnetic3c {
  const Basis* orb;
  const Basis* aux;
  int N, S, S2, n, naux;
  const int32_t* sf;  // orbital shell_first
  const int32_t* kf;  // auxiliary shell_first
  double thr;
  double cut = 0.0;            // primitive-pair cut
  double* est = nullptr;       // pair maxima, packed over shells
  int64_t wcols = 0;           // columns per orbital function: 3 (2 lmax + 1)
  double* buffer = nullptr;    // naux x (n wcols): the shell's integrals, one column each
  double* gather = nullptr;    // 3 planes over the listed functions
  double* triple = nullptr;    // one shell triple
  int32_t* owned = nullptr;    // owned orbital shells (S)
  int32_t* rec = nullptr;      // n_orb, orbital list (S), n_aux, auxiliary list (S2)
  int32_t* aux_flags = nullptr;
  PrimitiveRecord*** aux_lists = nullptr;
  int32_t** aux_counts = nullptr;
  PrimitiveRecord*** pair_lists = nullptr;
  int32_t** pair_counts = nullptr;
};

// Pair estimates (stored under est_name when named), the greedy plan into
// owner, blocks and values, and the primitive cut.
void plan(Magnetic3c& w, const char* est_name, int32_t* owner, int64_t* values, int64_t* blocks) {
  const int64_t nest = static_cast<int64_t>(w.S) * (w.S + 1) / 2;
  w.est = mem_alloc_n<double>(nest);
  int2e_pair_maxima(w.thr, w.orb, w.est);
  if (msg_master && est_name != nullptr) store_write(est_name, 0, w.est, 8 * nest);
  int2e_broadcast(w.est, nest, MSG_DOUBLE);
  const double emax = int2e_max_abs(w.est, nest);
  ri_gather_block_counts(w.est, w.sf, w.orb->atom_first_shell, owner, blocks, values, w.S, w.N, w.thr);
  // All estimates zero: nothing is significant and no process owns an atom;
  // the primitive cut is never used then.
  w.cut = emax > 0.0 ? w.thr / (8.0 * emax) : 0.0;
}

// The integral blocks and the shell lists.
void work_arrays(Magnetic3c& w) {
  const Basis* orb = w.orb;
  int lmax_aux = 0;
  for (int C = 0; C < w.N; ++C)
    if (w.aux->atoms[C]->lmax > lmax_aux) lmax_aux = w.aux->atoms[C]->lmax;
  w.wcols = static_cast<int64_t>(2 * orb->lmax + 1) * 3;
  const int64_t nn = static_cast<int64_t>(w.naux) * w.n;
  w.buffer = mem_alloc_n<double>(nn * w.wcols + nn * 3 +
                                 static_cast<int64_t>(2 * lmax_aux + 1) * (2 * orb->lmax + 1) * (2 * orb->lmax + 1) * 3);
  w.gather = w.buffer + nn * w.wcols;
  w.triple = w.gather + nn * 3;
  int32_t* ints = mem_alloc_n<int32_t>(2 * (static_cast<int64_t>(w.S) + w.S2) + 2 + w.S);
  w.owned = ints;
  w.rec = w.owned + w.S;
  w.aux_flags = w.rec + w.S + w.S2 + 2;
}

// The owned shells, the two entries (the data one sized by the planned
// values) and the index head.
void open_entries(Magnetic3c& w, const char* data, const char* index, const int32_t* owner, const int64_t* values) {
  const Basis* orb = w.orb;
  const int S = w.S, S2 = w.S2;
  int nowned = 0;
  for (int s = 0; s < S; ++s) w.owned[s] = -1;
  for (int A = 0; A < w.N; ++A)
    if (owner[A] == msg_rank)
      for (int a = orb->atom_first_shell[A]; a < orb->atom_first_shell[A + 1]; ++a) w.owned[nowned++] = a;
  store_alloc(index, 4 * (2 * static_cast<int64_t>(S) + S2 + 5 + static_cast<int64_t>(nowned) * (S + S2 + 2)));
  store_alloc(data, 24 * static_cast<int64_t>(w.naux) * values[msg_rank]);
  fit3c_write_head(index, orb, w.aux, w.owned, nowned);
  store_seek(data, 0, 0);
}

// Auxiliary primitive lists of every contracted auxiliary shell, and the
// slots of the pair lists.
void primitive_lists(Magnetic3c& w) {
  const int N = w.N;
  w.aux_lists = mem_alloc_n<PrimitiveRecord**>(N);
  w.aux_counts = mem_alloc_n<int32_t*>(N);
  for (int C = 0; C < N; ++C) {
    prim_aux_list_direct(&w.aux_lists[C], &w.aux_counts[C], w.aux->atoms[C], w.orb->xyz + 3 * C, 0, 1);
    prim_aux_hermite_sph_c(w.aux_lists[C], w.aux->atoms[C]);
  }
  w.pair_lists = mem_alloc_n<PrimitiveRecord**>(N);
  w.pair_counts = mem_alloc_n<int32_t*>(N);
}

// Primitive pairs of every orbital atom B with the owned atom A, with the
// cross-product sets.
void atom_pair_lists(Magnetic3c& w, int A) {
  const Basis* orb = w.orb;
  const AtomBasis* bA = orb->atoms[A];
  for (int B = 0; B < w.N; ++B) {
    prim_pair_list_contr(&w.pair_lists[B], &w.pair_counts[B], orb->atoms[B], bA, orb->xyz + 3 * B, orb->xyz + 3 * A, 1,
                         4, w.cut);
    prim_pair_expand_contr_magnetic(w.pair_lists[B], orb->atoms[B], bA, orb->xyz + 3 * B, orb->xyz + 3 * A);
  }
}

// The integrals of shell a (of atom A) with every significant shell b and
// every auxiliary shell into buffer; rec gets the shells b and the
// auxiliary shells with an integral above thr.
void shell_integrals(Magnetic3c& w, int A, int a) {
  const Basis* orb = w.orb;
  const Basis* aux = w.aux;
  const int32_t* sf = w.sf;
  const int32_t* kf = w.kf;
  const int N = w.N, S = w.S, S2 = w.S2, nfa = sf[a + 1] - sf[a];
  int32_t* rec = w.rec;
  vec_iset(w.aux_flags, S2, 0);
  int n_orb = 0;
  for (int B = 0; B < N; ++B) {
    const int b0 = orb->atom_first_shell[B], nsB = orb->atom_first_shell[B + 1] - b0;
    for (int b = b0; b < b0 + nsB; ++b) {
      const int k = (a - orb->atom_first_shell[A]) * nsB + (b - b0);
      const int32_t np = w.pair_counts[B][k];
      if (np == 0) continue;
      // Only the pairs that the plan counts (its value count sizes the entry).
      if (!(w.est[int2e_pair_index(a, b)] >= w.thr)) continue;
      const int nfb = sf[b + 1] - sf[b];
      bool marked = false;
      for (int C = 0; C < N; ++C) {
        const AtomBasis* bC = aux->atoms[C];
        const int K0 = aux->atom_first_shell[C];
        for (int j = 0; j < bC->S; ++j) {
          const int32_t nK = w.aux_counts[C][j];
          if (nK == 0) continue;
          const int K = K0 + j, nfK = kf[K + 1] - kf[K];
          herm_coulomb_block_3c(w.triple, w.aux_lists[C][j], w.pair_lists[B][k], nK, np, nfK, nfa * nfb);
          const int64_t len = 3LL * nfa * nfb * nfK;
          fit_check_finite(w.triple, len, "ri_3c_compute_store_magnetic");
          if (vec_max_abs(w.triple, static_cast<int>(len)) > w.thr) {
            w.aux_flags[K] = 1;
            marked = true;
          }
          mat_block_copy(w.buffer, w.triple, w.naux, static_cast<int>(static_cast<int64_t>(w.n) * w.wcols), 1, kf[K],
                         static_cast<int>(static_cast<int64_t>(sf[b]) * nfa * 3), nfK, 3 * nfa * nfb, 0);
        }
      }
      if (marked) rec[1 + n_orb++] = b;
    }
  }
  rec[0] = n_orb;
  vec_iset(rec + 1 + n_orb, S - n_orb, -1);
  rec[S + 1] = vec_inonzero_list(w.aux_flags, rec + S + 2, S2);
  vec_iset(rec + S + 2 + rec[S + 1], S2 - rec[S + 1], -1);
}

// The record of shell a to index and, per function of a, its three planes
// over the listed functions to data. Returns the values written.
int64_t write_shell(const Magnetic3c& w, const char* data, const char* index, int a) {
  const int32_t* sf = w.sf;
  const int32_t* kf = w.kf;
  const int32_t* rec = w.rec;
  const int S = w.S, nfa = sf[a + 1] - sf[a];
  store_write(index, -1, rec, 4 * (static_cast<int64_t>(S) + w.S2 + 2));
  const int64_t F_orb = la_blk_total_size(sf, rec + 1, rec[0]);
  const int64_t F_aux = la_blk_total_size(kf, rec + S + 2, rec[S + 1]);
  if (F_orb > 0 && F_aux > 0)
    for (int i = 0; i < nfa; ++i) {
      // Plane c: element (j, k) at j F_aux + k over the listed functions.
      for (int c = 0; c < 3; ++c) {
        double* plane = w.gather + c * F_orb * F_aux;
        int64_t jo = 0;
        for (int t = 0; t < rec[0]; ++t) {
          const int b = rec[1 + t], nfb = sf[b + 1] - sf[b];
          for (int jb = 0; jb < nfb; ++jb, ++jo) {
            const double* col = w.buffer + (static_cast<int64_t>(sf[b]) * nfa * 3 + (c * nfa + i) * nfb + jb) * w.naux;
            int64_t ko = 0;
            for (int u = 0; u < rec[S + 1]; ++u) {
              const int K = rec[S + 2 + u], nfK = kf[K + 1] - kf[K];
              vec_copy(plane + jo * F_aux + ko, col + kf[K], nfK);
              ko += nfK;
            }
          }
        }
      }
      store_write(data, -1, w.gather, 8 * 3 * F_orb * F_aux);
    }
  return 3 * nfa * F_orb * F_aux;
}

}  // namespace

void ri_3c_compute_store_magnetic(const char* data, const char* index, const char* est_name, const Basis* orb,
                                  const Basis* aux, int64_t* values, int64_t* blocks, double thr) {
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, P = msg_nproc;
  Magnetic3c w{orb, aux, N, orb->S, aux->S, orb->nfunc, aux->nfunc, orb->shell_first, aux->shell_first, thr};
  int32_t* owner = mem_alloc_n<int32_t>(N);
  plan(w, est_name, owner, values, blocks);
  work_arrays(w);
  open_entries(w, data, index, owner, values);
  for (int p = 0; p < P; ++p) values[p] = blocks[p] = 0;
  primitive_lists(w);
  for (int A = 0; A < N; ++A) {
    if (owner[A] != msg_rank) continue;
    atom_pair_lists(w, A);
    for (int a = orb->atom_first_shell[A]; a < orb->atom_first_shell[A + 1]; ++a) {
      shell_integrals(w, A, a);
      values[msg_rank] += write_shell(w, data, index, a);
      blocks[msg_rank] += static_cast<int64_t>(w.rec[0]) * w.rec[w.S + 1];
    }
    for (int B = N - 1; B >= 0; --B) mem_free(w.pair_lists[B]);
  }
  fit3c_close_file(values, blocks);
  mem_free(owner);
  timer_op("Coulomb-type Integrals", '+');
}

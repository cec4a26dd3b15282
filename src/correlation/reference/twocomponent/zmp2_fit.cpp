// Fitted two-component MP2 energy: (P|i a) from the half-transformed
// three-index files, Q_i = V^-1 R_i, and the antisymmetrised pair sums.
// "Rmvo"/"Qmvo": occupied orbital i (0 .. Nocc-1) on process i mod P at
// local index i / P, an M x Nv matrix by columns.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

void zop(cplx* v, int64_t n, int node, int op) {
  double* d = reinterpret_cast<double*>(v);
  for (int64_t k = 0; k < 2 * n; k += 1 << 24)
    msg_op(d + k, static_cast<int>(std::min<int64_t>(1 << 24, 2 * n - k)), MSG_DOUBLE, node, op);
}

// Number of indices below count that fall to this rank in cyclic order: 7 orbitals on 3 ranks give
// 3, 2 and 2. A rank at or beyond count gets 0.
int64_t own_count(int count) { return count > msg_rank ? (count - msg_rank + msg_nproc - 1) / msg_nproc : 0; }

}  // namespace

// Each rank holds the half-transformed data only for its own shells. It contracts these with the
// matching rows of the virtual orbitals, and the partial results are summed on the rank that owns
// the occupied orbital.
void ref_fit_virtual_transform(const char* Rmvo, const char* half_index, const char* half_data, const char* orbitals,
                               int first, int Nocc, int Nv) {
  const FitIndex ix = ref_zhf_fit_index(half_index);
  const int c1 = ix.c1, c2 = ix.c2, n_own = ix.n_own;
  const int32_t *off = ix.off, *aoff = ix.aoff, *owned = ix.owned;
  const int64_t head = ix.head, N = off[c1], M = aoff[c2];
  int64_t Nl = 0;
  for (int s = 0; s < n_own; ++s) Nl += off[owned[s] + 1] - off[owned[s]];
  store_alloc(Rmvo, std::max<int64_t>(16 * M * Nv * own_count(Nocc), 16));
  cplx* Cv = mem_alloc_n<cplx>(N * Nv + 1);
  cplx* Cl = mem_alloc_n<cplx>(Nl * Nv + 1);
  cplx* R = mem_alloc_n<cplx>(M * Nv + 1);
  cplx* T = mem_alloc_n<cplx>(static_cast<int64_t>(Nocc) * M + 1);
  if (msg_master) store_read(orbitals, 16 * N * (first + Nocc), Cv, 16 * N * Nv);
  zop(Cv, N * Nv, 0, 'b');
  {
    int64_t u0 = 0;
    // Packs the rows of C_v for this rank's functions into Cl, in the same order in which the loop
    // below fills the columns of A.
    for (int s = 0; s < n_own; ++s)
      for (int u = off[owned[s]]; u < off[owned[s] + 1]; ++u, ++u0)
        for (int a = 0; a < Nv; ++a) Cl[a * Nl + u0] = Cv[a * N + u];
  }
  // As many occupied orbitals per batch as the remaining arena can hold, between 1 and Nocc. With
  // M Nl = 1000 and 160160 bytes left, (10010 - 16) / 1001 gives 9.
  int64_t b = (mem_left() / 16 - 16) / (M * Nl + 1);
  b = std::max<int64_t>(1, std::min<int64_t>(b, std::max(Nocc, 1)));
  // The smallest batch of all ranks is used everywhere, because each orbital ends in a collective
  // sum and all ranks must walk the same sequence.
  msg_op(&b, 1, MSG_INT64, 0, '<');
  msg_op(&b, 1, MSG_INT64, 0, 'b');
  cplx* A = mem_alloc_n<cplx>(b * M * Nl + 1);
  for (int i0 = 0; i0 < Nocc; i0 += static_cast<int>(b)) {
    const int bb = static_cast<int>(std::min<int64_t>(b, Nocc - i0));
    // Auxiliary shells absent from a record are never written below, so their rows must start at
    // zero in each batch.
    std::fill(A, A + b * M * Nl, cplx(0.0, 0.0));
    int64_t pos = 0, hp = head, u0 = 0;
    for (int s = 0; s < n_own; ++s) {
      const int nK = ix.raw[hp];
      const int32_t* K = ix.raw + hp + 1;
      // Index entries have a fixed length of 1 + c2 numbers, even when only nK of the shells are
      // listed.
      hp += 1 + c2;
      int fK = 0;
      for (int w = 0; w < nK; ++w) fK += aoff[K[w] + 1] - aoff[K[w]];
      for (int u = off[owned[s]]; u < off[owned[s] + 1]; ++u, ++u0) {
        // Each record covers all occupied orbitals of one function, so every batch reads the file
        // from its start and copies only the columns i0 to i0 + bb - 1.
        store_read(half_data, 16 * pos, T, 16LL * Nocc * fK);
        pos += static_cast<int64_t>(Nocc) * fK;
        for (int k = 0; k < bb; ++k) {
          cplx* col = A + (static_cast<int64_t>(k) * Nl + u0) * M;
          int k0 = 0;
          for (int w = 0; w < nK; ++w)
            for (int P = aoff[K[w]]; P < aoff[K[w] + 1]; ++P, ++k0) col[P] = T[static_cast<int64_t>(i0 + k) * fK + k0];
        }
      }
    }
    for (int k = 0; k < bb; ++k) {
      const int i = i0 + k, owner = (first + i) % msg_nproc;
      if (Nl > 0)
        mat_zmult_kernel(A + static_cast<int64_t>(k) * Nl * M, Cl, R, static_cast<int>(M), static_cast<int>(Nl), Nv,
                         1, 1, 1, 1.0, 0.0, 0.0, 0.0);
      else
        std::fill(R, R + M * Nv, cplx(0.0, 0.0));
      // A rank without shells still joins the sum, which is why its R was set to zero.
      zop(R, M * Nv, owner, '+');
      if (msg_rank == owner) store_write(Rmvo, 16 * M * Nv * ((first + i) / msg_nproc), R, 16 * M * Nv);
    }
  }
  mem_free(ix.raw);
}

// Multiplies each active R_i by the packed matrix in metric, which must already be the inverse
// since nothing is inverted here. Core orbitals are skipped, but their slots are still reserved so
// that i / msg_nproc locates an orbital in both files.
void ref_fit_metric_apply(const char* Qmvo, const char* Rmvo, const char* metric, int Nc, int No, int Nv, int M) {
  const int Nocc = Nc + No;
  const int64_t mv = static_cast<int64_t>(M) * Nv, tm = static_cast<int64_t>(M) * (M + 1) / 2;
  store_alloc(Qmvo, std::max<int64_t>(16 * mv * own_count(Nocc), 16));
  double* Vi = mem_alloc_n<double>(tm);
  cplx* R = mem_alloc_n<cplx>(mv + 1);
  cplx* Q = mem_alloc_n<cplx>(mv + 1);
  if (msg_master) store_read(metric, 0, Vi, 8 * tm);
  for (int64_t k = 0; k < tm; k += 1 << 24)
    msg_op(Vi + k, static_cast<int>(std::min<int64_t>(1 << 24, tm - k)), MSG_DOUBLE, 0, 'b');
  for (int i = Nc; i < Nocc; ++i) {
    if (i % msg_nproc != msg_rank) continue;
    store_read(Rmvo, 16 * mv * (i / msg_nproc), R, 16 * mv);
    if (mv > 0) mat_mult_kernel_rc(Vi, R, Q, M, M, Nv, 0, 1, 1, 1.0, 0.0);
    store_write(Qmvo, 16 * mv * (i / msg_nproc), Q, 16 * mv);
  }
  mem_free(Vi);
}

// Q_i is broadcast by its owner in turn, while each rank reads only its own R_j. Every ordered
// pair (i, j) is therefore handled by exactly one rank, and the final sum counts it once.
void ref_fit_mp2_energy(const char* Rmvo, const char* Qmvo, const char* energies, double* E2, int Nc, int No, int Nv,
                        int M) {
  const int Nocc = Nc + No;
  const int64_t mv = static_cast<int64_t>(M) * Nv;
  double* e = mem_alloc_n<double>(Nocc + Nv + 1);
  cplx* Q = mem_alloc_n<cplx>(mv + 1);
  cplx* R = mem_alloc_n<cplx>(mv + 1);
  cplx* A = mem_alloc_n<cplx>(static_cast<int64_t>(Nv) * Nv + 1);
  if (msg_master) store_read(energies, 0, e, 8 * static_cast<int64_t>(Nocc + Nv));
  msg_op(e, Nocc + Nv, MSG_DOUBLE, 0, 'b');
  double sum = 0.0;
  for (int i = Nc; i < Nocc; ++i) {
    const int owner = i % msg_nproc;
    if (msg_rank == owner) store_read(Qmvo, 16 * mv * (i / msg_nproc), Q, 16 * mv);
    zop(Q, mv, owner, 'b');
    for (int j = Nc; j < Nocc; ++j) {
      if (j % msg_nproc != msg_rank) continue;
      store_read(Rmvo, 16 * mv * (j / msg_nproc), R, 16 * mv);
      // A(a, b) = sum_P R_j(P, a) Q_i(P, b): conj(R_j) read as its adjoint.
      for (int64_t k = 0; k < mv; ++k) R[k] = std::conj(R[k]);
      if (mv > 0) mat_zmult_kernel(R, Q, A, Nv, M, Nv, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);
      for (int bb = 0; bb < Nv; ++bb)
        for (int a = 0; a < bb; ++a) {
          const cplx W = A[static_cast<int64_t>(bb) * Nv + a] - A[static_cast<int64_t>(a) * Nv + bb];
          const double D = e[i] + e[j] - e[Nocc + a] - e[Nocc + bb];
          // The factor 0.5 offsets visiting both (i, j) and (j, i): W = 0.3 and D = -1.5 give
          // -0.03 each, -0.06 for the pair. For i = j, W vanishes by symmetry.
          sum += 0.5 * std::norm(W) / D;
        }
    }
  }
  msg_op(&sum, 1, MSG_DOUBLE, 0, '+');
  if (msg_master) *E2 = sum;
  mem_free(e);
}

void ref_mp2_fitted(const char* data, const char* index, const char* metric, const char* orbitals,
                    const char* energies, const char* half_data, const char* half_index, const char* Rmvo,
                    const char* Qmvo, double* energy, int Nc, int No, int N, int M) {
  const int Nocc = Nc + No, Nv = N - Nocc;
  // Each stage reads the files of the one before it. Core orbitals are carried through both
  // transformations, so orbital indices stay absolute, and are left out from the metric step on.
  ref_zhf_fit_half_transform(half_index, half_data, index, data, orbitals, 0, Nocc);
  ref_fit_virtual_transform(Rmvo, half_index, half_data, orbitals, 0, Nocc, Nv);
  ref_fit_metric_apply(Qmvo, Rmvo, metric, Nc, No, Nv, M);
  double e2 = 0.0;
  ref_fit_mp2_energy(Rmvo, Qmvo, energies, &e2, Nc, No, Nv, M);
  if (msg_master) {
    const double e0 = *energy;
    *energy = e0 + e2;
    std::printf(" E0 = %15.8lf\n E2 = %15.8lf\n E  = %15.8lf\n", e0, e2, *energy);
    std::fflush(stdout);
  }
  // Frees the intermediates from the last one made back to the first.
  for (const char* name : {Qmvo, Rmvo, half_data, half_index}) store_free(name);
}

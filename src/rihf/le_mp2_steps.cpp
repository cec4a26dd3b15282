// Three-index kernels of the robust-fit MP2 with relaxed density: the
// energy with its amplitude-contracted arrays, the response exchange, the
// exchange-type and separable gradient densities, the contraction with the
// pair-fit coefficients and the metric subtraction.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "rihf/le_mp2.hpp"
#include "rihf/ri_common.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Full symmetric N x N matrix of packed matrix k of an entry, scaled by f,
// on every process.
double* read_density_full(const char* name, int N, int k, double f) {
  double* D = ri_read_unpacked(name, N, k);
  if (f != 1.0)
    for (int64_t x = 0; x < static_cast<int64_t>(N) * N; ++x) D[x] *= f;
  return D;
}

int64_t slot_offset(int i, int64_t slot_doubles) { return 8 * (i / msg_nproc) * slot_doubles; }

// Writes rows i0 .. i0 + nbt - 1 of buf (element ((i - i0) f + q) naux + K,
// owned function q, auxiliary index expanded) into the (m|no) entry out of
// no orbitals, whose head and record lists come from templ: the first batch
// (i0 == 0) writes the lists and blocks with the other rows zero, later ones
// read the blocks back and place their rows.
void store_batch(const char* out, const char* templ, const RiHead& h, int no, int i0, int nbt, const double* buf,
                 double* blk, int32_t* kf, int32_t* list) {
  int64_t off = h.head_bytes;
  int q = 0;
  for (int r = 0; r < h.R; ++r) {
    const int64_t lbytes = 4 * (static_cast<int64_t>(h.B) + 1);
    if (i0 == 0) {
      store_read(templ, off, list, lbytes);
      store_write(out, off, list, lbytes);
    } else {
      store_read(out, off, list, lbytes);
    }
    off += lbytes;
    const int Nk = ri_expand(h.koff, list + 1, list[0], kf);
    const int a = h.owned[r];
    // The template's blocks are as long as the output's (same lists).
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu, ++q) {
      const int64_t bytes = 8 * static_cast<int64_t>(no) * Nk;
      if (i0 == 0)
        std::memset(blk, 0, static_cast<size_t>(bytes));
      else
        store_read(out, off, blk, bytes);
      for (int i = 0; i < nbt; ++i) {
        const double* src = buf + (static_cast<int64_t>(i) * h.f + q) * h.naux;
        double* dst = blk + static_cast<int64_t>(i0 + i) * Nk;
        for (int k = 0; k < Nk; ++k) dst[k] = src[kf[k]];
      }
      store_write(out, off, blk, bytes);
      off += bytes;
    }
  }
}

// Rows k0 .. k1 - 1 of the full symmetric M x M matrix V as a column-major
// (k1 - k0) x M matrix.
double* metric_slice(const double* V, int M, int k0, int k1) {
  const int ns = k1 - k0;
  double* Vs = mem_alloc_n<double>(static_cast<int64_t>(ns) * M + 1);
  for (int c = 0; c < M; ++c)
    for (int r = 0; r < ns; ++r) Vs[static_cast<int64_t>(c) * ns + r] = V[static_cast<int64_t>(c) * M + k0 + r];
  return Vs;
}

// Y (M x n, column-major) -= V(slice, :) X on the rows of this process's
// slice k0 .. k1 - 1; tmp holds (k1 - k0) n doubles.
void subtract_metric_slice(double* Y, const double* Vs, const double* X, double* tmp, int M, int k0, int k1, int n) {
  const int ns = k1 - k0;
  ri_mult(Vs, X, tmp, ns, M, n, 1, 1, 1, 1.0, 0.0);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < ns; ++r) Y[static_cast<int64_t>(c) * M + k0 + r] -= tmp[static_cast<int64_t>(c) * ns + r];
}

// Scatters the rows of a (rows x n) column-major block to the functions fn
// of an N x n column-major matrix (added).
void scatter_rows(double* F, const double* blk, const int32_t* fn, int rows, int N, int n) {
  for (int c = 0; c < n; ++c)
    for (int q = 0; q < rows; ++q) F[static_cast<int64_t>(c) * N + fn[q]] += blk[static_cast<int64_t>(c) * rows + q];
}

// Columns fn of the column-major M x N matrix X as an M x count matrix.
void gather_cols(double* out, const double* X, const int32_t* fn, int count, int M) {
  for (int q = 0; q < count; ++q)
    std::memcpy(out + static_cast<int64_t>(q) * M, X + static_cast<int64_t>(fn[q]) * M, 8 * static_cast<size_t>(M));
}

// Scratch of a batched pass over a shell-centred (hs) and an atom-centred
// (ha) half-transformed entry of no orbitals: kf, list and blk for
// ri_load_batch, the batch size nb and room for the rows of nb orbitals of
// both entries twice.
struct TwoEntryBatch {
  int32_t *kf, *list;
  double* blk;
  int nb;
  double* rows;
};

TwoEntryBatch two_entry_batch(const RiHead& hs, const RiHead& ha, int no) {
  const int M = hs.naux, nsh = hs.f, nat = ha.f;
  TwoEntryBatch t{};
  t.kf = mem_alloc_n<int32_t>(M + 1);
  t.list = mem_alloc_n<int32_t>(std::max(hs.B, ha.B) + 1);
  t.blk = mem_alloc_n<double>(static_cast<int64_t>(no) * M + 1);
  t.nb = ri_batch_size(no, 2 * static_cast<int64_t>(M) * (nsh + nat));
  t.rows = mem_alloc_n<double>(2 * static_cast<int64_t>(t.nb) * M * (nsh + nat) + 1);
  return t;
}

}  // namespace

void ri_metric_subtract(const char* X, const char* Y, const char* metric, int M, int ncol, int ni) {
  void* mark = mem_alloc(0);
  const double* V = ri_read_metric(metric, M);
  const int64_t slot = static_cast<int64_t>(ncol) * M;
  double* x = mem_alloc_n<double>(slot + 1);
  double* y = mem_alloc_n<double>(slot + 1);
  for (int i = msg_rank; i < ni; i += msg_nproc) {
    if (slot == 0) break;
    store_read(X, slot_offset(i, slot), x, 8 * slot);
    store_read(Y, slot_offset(i, slot), y, 8 * slot);
    ri_mult(V, y, x, M, M, ncol, 1, 1, 1, -1.0, 1.0);
    store_write(X, slot_offset(i, slot), x, 8 * slot);
  }
  mem_free(mark);
}

void ri_mp2_energy_step(const char* R, const char* S, const char* P, const char* Q, const char* A, const char* metric,
                        const char* PMM, const char* e, const char* pa, double* E2, int nc, int na, int nv, int M) {
  void* mark = mem_alloc(0);
  const int no = nc + na, N = no + nv, p = msg_rank, np = msg_nproc;
  const int64_t slot = static_cast<int64_t>(nv) * M;
  ri_alloc_slots(P, no, slot);
  ri_alloc_slots(Q, no, slot);
  ri_alloc_slots(A, no, slot);
  double* eps = mem_alloc_n<double>(N + 1);
  if (msg_master) store_read(e, 0, eps, 8 * static_cast<int64_t>(N));
  msg_op(eps, N, MSG_DOUBLE, 0, 'b');
  const double* V = ri_read_metric(metric, M);
  double* Si = mem_alloc_n<double>(slot + 1);
  double* Ai = mem_alloc_n<double>(slot + 1);
  double* Sj = mem_alloc_n<double>(slot + 1);
  double* Aj = mem_alloc_n<double>(slot + 1);
  double* Pi = mem_alloc_n<double>(slot + 1);
  double* Qi = mem_alloc_n<double>(slot + 1);
  double* K = mem_alloc_n<double>(static_cast<int64_t>(nv) * nv + 1);
  double* T = mem_alloc_n<double>(static_cast<int64_t>(nv) * nv + 1);
  double* acc = mem_alloc_n<double>(static_cast<int64_t>(N) + 2);  // E, then pocc (na), pvir (nv)
  std::memset(acc, 0, 8 * (static_cast<size_t>(N) + 2));
  double* pocc = acc + 1;
  double* pvir = acc + 1 + na;

  // A_i = R_i - V S_i / 2; core slots of P and Q zero.
  std::memset(Pi, 0, 8 * static_cast<size_t>(slot + 1));
  for (int i = p; i < no && slot > 0; i += np) {
    if (i < nc) {
      store_write(P, slot_offset(i, slot), Pi, 8 * slot);
      store_write(Q, slot_offset(i, slot), Pi, 8 * slot);
      continue;
    }
    store_read(R, slot_offset(i, slot), Ai, 8 * slot);
    store_read(S, slot_offset(i, slot), Si, 8 * slot);
    ri_mult(V, Si, Ai, M, M, nv, 1, 1, 1, -0.5, 1.0);
    store_write(A, slot_offset(i, slot), Ai, 8 * slot);
  }

  for (int i = nc; i < no && slot > 0; ++i) {
    const int owner = i % np;
    if (p == owner) {
      store_read(S, slot_offset(i, slot), Si, 8 * slot);
      store_read(A, slot_offset(i, slot), Ai, 8 * slot);
    }
    msg_op(Si, static_cast<int>(slot), MSG_DOUBLE, owner, 'b');
    msg_op(Ai, static_cast<int>(slot), MSG_DOUBLE, owner, 'b');
    std::memset(Pi, 0, 8 * static_cast<size_t>(slot));
    std::memset(Qi, 0, 8 * static_cast<size_t>(slot));
    const double ei = eps[i];
    for (int j = p; j < no; j += np) {
      if (j < nc) continue;
      store_read(S, slot_offset(j, slot), Sj, 8 * slot);
      store_read(A, slot_offset(j, slot), Aj, 8 * slot);
      // K(b, a) = (ia|jb) = S_j^T A_i + A_j^T S_i (column-major nv x nv).
      ri_mult(Sj, Ai, K, nv, M, nv, -1, 1, 1, 1.0, 0.0);
      ri_mult(Aj, Si, K, nv, M, nv, -1, 1, 1, 1.0, 1.0);
      const double eij = ei + eps[j];
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          const double kba = K[b + static_cast<int64_t>(a) * nv], kab = K[a + static_cast<int64_t>(b) * nv];
          const double D = eij - eps[no + a] - eps[no + b];
          const double t = kba / D, u = (kba - kab) / D;
          acc[0] += kba * t + kba * u;
          const double w = t * t + 0.5 * u * u;
          pocc[i - nc] -= w;
          pocc[j - nc] -= w;
          pvir[a] += w;
          pvir[b] += w;
          T[b + static_cast<int64_t>(a) * nv] = t + u;
        }
      ri_mult(Sj, T, Pi, M, nv, nv, 1, 1, 1, 4.0, 1.0);
      ri_mult(Aj, T, Qi, M, nv, nv, 1, 1, 1, 4.0, 1.0);
    }
    if (np > 1) {
      msg_op(Pi, static_cast<int>(slot), MSG_DOUBLE, owner, '+');
      msg_op(Qi, static_cast<int>(slot), MSG_DOUBLE, owner, '+');
    }
    if (p == owner) {
      store_write(P, slot_offset(i, slot), Pi, 8 * slot);
      store_write(Q, slot_offset(i, slot), Qi, 8 * slot);
    }
  }
  ri_sum_master(acc, 1 + na + nv);
  if (msg_master) {
    *E2 = acc[0];
    if (na > 0) store_write(pa, 8 * static_cast<int64_t>(nc), pocc, 8 * static_cast<int64_t>(na));
    if (nv > 0) store_write(pa, 8 * static_cast<int64_t>(no), pvir, 8 * static_cast<int64_t>(nv));
  }

  // G = -1/2 sum_i P_i S_i^T (symmetric in total); Q_i -= V P_i / 2.
  double* G = mem_alloc_n<double>(static_cast<int64_t>(M) * M + 1);
  std::memset(G, 0, 8 * static_cast<size_t>(M) * M);
  for (int i = p; i < no && slot > 0; i += np) {
    if (i < nc) continue;
    store_read(P, slot_offset(i, slot), Pi, 8 * slot);
    store_read(Q, slot_offset(i, slot), Qi, 8 * slot);
    store_read(S, slot_offset(i, slot), Si, 8 * slot);
    ri_mult(Pi, Si, G, M, nv, M, 1, -1, 1, -0.5, 1.0);
    ri_mult(V, Pi, Qi, M, M, nv, 1, 1, 1, -0.5, 1.0);
    store_write(Q, slot_offset(i, slot), Qi, 8 * slot);
  }
  ri_sum_master(G, static_cast<int64_t>(M) * M);
  if (msg_master) {
    double* Gp = mem_alloc_n<double>(tri(M) + 1);
    for (int k = 0; k < M; ++k)
      for (int l = 0; l <= k; ++l) Gp[tri(k) + l] = G[k + static_cast<int64_t>(l) * M];
    store_write(PMM, 0, Gp, 8 * tri(M));
  }
  store_free(A);
  mem_free(mark);
}

void ri_mp2_response_exchange(const char* F, const char* coef, const char* R, const char* Qt, const char* S,
                              const char* Pt, const char* metric, int no) {
  void* mark = mem_alloc(0);
  const RiHead hs = ri_read_head(R);
  const RiHead ha = ri_read_head(S);
  const int N = hs.nbf, M = hs.naux, nsh = hs.f, nat = ha.f;
  const double* V = ri_read_metric(metric, M);
  const int k0 = static_cast<int>(static_cast<int64_t>(M) * msg_rank / msg_nproc);
  const int k1 = static_cast<int>(static_cast<int64_t>(M) * (msg_rank + 1) / msg_nproc);
  const double* Vs = metric_slice(V, M, k0, k1);
  const double* C = ri_read_rows(coef, 0, no, N);
  const int32_t* fsh = ri_owned_list(hs);
  const int32_t* fat = ri_owned_list(ha);
  const double* Csh = ri_gathered_columns(C, fsh, nsh, no, N);  // nsh x no
  const double* Cat = ri_gathered_columns(C, fat, nat, no, N);
  const int64_t Mno = static_cast<int64_t>(M) * no;
  double* Sp = mem_alloc_n<double>(4 * Mno + 1);
  double* Pp = Sp + Mno;
  double* Rp = Pp + Mno;
  double* Qp = Rp + Mno;
  double* tmp = mem_alloc_n<double>(static_cast<int64_t>(k1 - k0) * no + 1);
  double* Fsh = mem_alloc_n<double>(static_cast<int64_t>(nsh) * no + 1);
  double* Fat = mem_alloc_n<double>(static_cast<int64_t>(nat) * no + 1);
  std::memset(Fsh, 0, 8 * static_cast<size_t>(nsh) * no);
  std::memset(Fat, 0, 8 * static_cast<size_t>(nat) * no);
  const auto [kf, list, blk, nb, bR] = two_entry_batch(hs, ha, no);
  double* bQ = bR + static_cast<int64_t>(nb) * M * nsh;
  double* bS = bQ + static_cast<int64_t>(nb) * M * nsh;
  double* bP = bS + static_cast<int64_t>(nb) * M * nat;
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    ri_load_batch(R, hs, no, i0, nbt, bR, blk, kf, list);
    ri_load_batch(Qt, hs, no, i0, nbt, bQ, blk, kf, list);
    ri_load_batch(S, ha, no, i0, nbt, bS, blk, kf, list);
    ri_load_batch(Pt, ha, no, i0, nbt, bP, blk, kf, list);
    for (int i = 0; i < nbt; ++i) {
      const double* Ri = bR + static_cast<int64_t>(i) * M * nsh;
      const double* Qi = bQ + static_cast<int64_t>(i) * M * nsh;
      const double* Si = bS + static_cast<int64_t>(i) * M * nat;
      const double* Pi = bP + static_cast<int64_t>(i) * M * nat;
      // Sp(K, k) = S_{ik}(K), Pp the pair fit of i~ k.
      ri_mult(Si, Cat, Sp, M, nat, no, 1, 1, 1, 1.0, 0.0);
      ri_mult(Pi, Cat, Pp, M, nat, no, 1, 1, 1, 1.0, 0.0);
      ri_allreduce(Sp, 2 * Mno);
      // Rp = R_{ik} - V S_{ik}, Qp = R_{i~k} - V P_{i~k}.
      ri_mult(Ri, Csh, Rp, M, nsh, no, 1, 1, 1, 1.0, 0.0);
      ri_mult(Qi, Csh, Qp, M, nsh, no, 1, 1, 1, 1.0, 0.0);
      subtract_metric_slice(Rp, Vs, Sp, tmp, M, k0, k1, no);
      subtract_metric_slice(Qp, Vs, Pp, tmp, M, k0, k1, no);
      ri_allreduce(Rp, 2 * Mno);
      ri_mult(Ri, Pp, Fsh, nsh, M, no, -1, 1, 1, -1.0, 1.0);
      ri_mult(Qi, Sp, Fsh, nsh, M, no, -1, 1, 1, -1.0, 1.0);
      ri_mult(Si, Qp, Fat, nat, M, no, -1, 1, 1, -1.0, 1.0);
      ri_mult(Pi, Rp, Fat, nat, M, no, -1, 1, 1, -1.0, 1.0);
    }
  }
  double* out = mem_alloc_n<double>(static_cast<int64_t>(N) * no + 1);
  std::memset(out, 0, 8 * static_cast<size_t>(N) * no);
  scatter_rows(out, Fsh, fsh, nsh, N, no);
  scatter_rows(out, Fat, fat, nat, N, no);
  ri_sum_master(out, static_cast<int64_t>(N) * no);
  if (msg_master && no > 0) store_write(F, 0, out, 8 * static_cast<int64_t>(N) * no);
  mem_free(mark);
}

void ri_grad_exchange_density(const char* Pc, const char* Qp, const char* R, const char* S, const char* PMM,
                              const char* metric, const char* D, int no, double f) {
  void* mark = mem_alloc(0);
  const RiHead hs = ri_read_head(R);
  const RiHead ha = ri_read_head(S);
  store_alloc(Pc, ri_mno_bound(hs, no, 1));
  store_write(Pc, 0, hs.ints, hs.head_bytes);
  store_alloc(Qp, ri_mno_bound(ha, no, 1));
  store_write(Qp, 0, ha.ints, ha.head_bytes);
  const int N = hs.nbf, M = hs.naux, nsh = hs.f, nat = ha.f;
  const double* V = ri_read_metric(metric, M);
  const double* Df = read_density_full(D, N, 0, f);
  const int32_t* fsh = ri_owned_list(hs);
  const int32_t* fat = ri_owned_list(ha);
  // Column-major nsh x N and nat x N: the transposed column blocks of f D.
  const double* DshT = ri_gathered_columns(Df, fsh, nsh, N, N);
  const double* DatT = ri_gathered_columns(Df, fat, nat, N, N);
  const int64_t MN = static_cast<int64_t>(M) * N;
  double* X = mem_alloc_n<double>(2 * MN + 1);
  double* Y = X + MN;
  double* Xat = mem_alloc_n<double>(static_cast<int64_t>(M) * nat + 1);
  double* G = mem_alloc_n<double>(static_cast<int64_t>(M) * M + 1);
  std::memset(G, 0, 8 * static_cast<size_t>(M) * M);
  const auto [kf, list, blk, nb, bR] = two_entry_batch(hs, ha, no);
  double* bS = bR + static_cast<int64_t>(nb) * M * nsh;
  double* oP = bS + static_cast<int64_t>(nb) * M * nat;  // new Coulomb-type rows
  double* oQ = oP + static_cast<int64_t>(nb) * M * nsh;  // new pair-fit rows
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    ri_load_batch(R, hs, no, i0, nbt, bR, blk, kf, list);
    ri_load_batch(S, ha, no, i0, nbt, bS, blk, kf, list);
    for (int i = 0; i < nbt; ++i) {
      const double* Ri = bR + static_cast<int64_t>(i) * M * nsh;
      const double* Si = bS + static_cast<int64_t>(i) * M * nat;
      double* Pi = oP + static_cast<int64_t>(i) * M * nsh;
      double* Qi = oQ + static_cast<int64_t>(i) * M * nat;
      // X(K, n) = -sum_m S_mi(K) f D(m, n), Y likewise with R.
      ri_mult(Si, DatT, X, M, nat, N, 1, 1, 1, -1.0, 0.0);
      ri_mult(Ri, DshT, Y, M, nsh, N, 1, 1, 1, -1.0, 0.0);
      ri_allreduce(X, 2 * MN);
      gather_cols(Xat, X, fat, nat, M);
      ri_mult(Si, Xat, G, M, nat, M, 1, -1, 1, -0.5, 1.0);
      gather_cols(Pi, X, fsh, nsh, M);
      gather_cols(Qi, Y, fat, nat, M);
      ri_mult(V, Xat, Qi, M, M, nat, 1, 1, 1, -1.0, 1.0);
    }
    store_batch(Pc, R, hs, no, i0, nbt, oP, blk, kf, list);
    store_batch(Qp, S, ha, no, i0, nbt, oQ, blk, kf, list);
  }
  ri_sum_master(G, static_cast<int64_t>(M) * M);
  if (msg_master) {
    double* Gp = mem_alloc_n<double>(tri(M) + 1);
    store_read(PMM, 0, Gp, 8 * tri(M));
    for (int k = 0; k < M; ++k)
      for (int l = 0; l <= k; ++l) Gp[tri(k) + l] += 0.5 * (G[k + static_cast<int64_t>(l) * M] + G[l + static_cast<int64_t>(k) * M]);
    store_write(PMM, 0, Gp, 8 * tri(M));
  }
  mem_free(mark);
}

namespace {

// Densities and vectors of the separable writers on every process; ends the
// run for a count other than 1 or 2.
void read_separable_inputs(const char* who, const char* dens, const char* vecs, int nvec, int N, int M, double** D0,
                           double** D1, double** d0, double** d1) {
  if (nvec != 1 && nvec != 2) {
    if (msg_master) std::printf("\n %s: %d density vectors (1 or 2 allowed)\n", who, nvec);
    msg_abort();
  }
  *D0 = read_density_full(dens, N, 0, 1.0);
  *D1 = nvec == 2 ? read_density_full(dens, N, 1, 1.0) : nullptr;
  double* v = mem_alloc_n<double>(static_cast<int64_t>(nvec) * M + 1);
  if (msg_master) store_read(vecs, 0, v, 8 * static_cast<int64_t>(nvec) * M);
  msg_op(v, nvec * M, MSG_DOUBLE, 0, 'b');
  *d0 = v;
  *d1 = nvec == 2 ? v + M : nullptr;
}

// value(m, n, K) of the separable density.
inline double separable(const double* D0, const double* D1, const double* d0, const double* d1, int64_t mn, int K) {
  return D1 == nullptr ? d0[K] * D0[mn] : 0.5 * (d0[K] * D1[mn] + d1[K] * D0[mn]);
}

}  // namespace

void ri_grad_sep_density_shell(const char* index, const char* data, const char* dens, const char* vecs, int nvec) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const int N = h.nbf, M = h.naux;
  double *D0, *D1, *d0, *d1;
  read_separable_inputs("ri_grad_sep_density_shell", dens, vecs, nvec, N, M, &D0, &D1, &d0, &d1);
  const auto [rec, pf, kf, blk] = ri_record_scratch(h);
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(index, h, &ioff, rec, pf, kf);
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      for (int q = 0; q < Np; ++q) {
        const int64_t mn = static_cast<int64_t>(mu) * N + pf[q];
        double* row = blk + static_cast<int64_t>(q) * Nk;
        for (int k = 0; k < Nk; ++k) row[k] = separable(D0, D1, d0, d1, mn, kf[k]);
      }
      const int64_t bytes = 8 * static_cast<int64_t>(Np) * Nk;
      store_write(data, doff, blk, bytes);
      doff += bytes;
    }
  }
  mem_free(mark);
}

void ri_grad_sep_density_pair(const char* index, const char* data, const char* dens, const char* vecs, int nvec) {
  void* mark = mem_alloc(0);
  const RiPairFitIndex x = ri_read_pairfit_index(index);
  double *D0, *D1, *d0, *d1;
  read_separable_inputs("ri_grad_sep_density_pair", dens, vecs, nvec, x.N, x.M, &D0, &D1, &d0, &d1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(x.max_bas) * x.max_bas * x.max_fit + 1);
  int64_t doff = 0;
  // Block [m on a][n on b][K on c] for the centre c.
  auto write_block = [&](int a, int b, int c) {
    int64_t pos = 0;
    for (int m = x.boff[a]; m < x.boff[a + 1]; ++m)
      for (int n = x.boff[b]; n < x.boff[b + 1]; ++n)
        for (int K = x.koff[c]; K < x.koff[c + 1]; ++K)
          blk[pos++] = separable(D0, D1, d0, d1, static_cast<int64_t>(m) * x.N + n, K);
    store_write(data, doff, blk, 8 * pos);
    doff += 8 * pos;
  };
  for (int k = 0; k < x.nown; ++k) {
    const int a = x.owned[k];
    for (int t = 0; t < x.count(a); ++t) {
      const int b = x.row(a)[t];
      write_block(a, b, b);
      if (b != a) write_block(a, b, a);
    }
  }
  mem_free(mark);
}

void ri_no_contract_pairfit(const char* X, const char* index, const char* data, const char* out, int first, int no) {
  void* mark = mem_alloc(0);
  const RiPairFitIndex x = ri_read_pairfit_index(index);
  const RiHead h = ri_read_head(X);
  const int N = x.N;
  int32_t* list = mem_alloc_n<int32_t>(x.nA + 1);
  int32_t* pos = mem_alloc_n<int32_t>(x.nA + 1);  // first column of each listed atom's fit in a row
  double* Xa = mem_alloc_n<double>(static_cast<int64_t>(x.max_bas) * no * x.M + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(x.max_bas) * x.max_bas * x.max_fit + 1);
  double* acc = mem_alloc_n<double>(static_cast<int64_t>(N) * no + 1);
  std::memset(acc, 0, 8 * static_cast<size_t>(N) * no);
  int64_t off = h.head_bytes, doff = 0;
  // out(n, o) += sum_{m on a, K on c} blk[m][n][K] X[m][o][K].
  auto contract = [&](int a, int b, int c, int L) {
    const int nfc = x.nfit(c);
    const int64_t bytes = 8 * static_cast<int64_t>(x.nbas(a)) * x.nbas(b) * nfc;
    store_read(data, doff, blk, bytes);
    doff += bytes;
    for (int m = 0; m < x.nbas(a); ++m)
      for (int n = 0; n < x.nbas(b); ++n) {
        const double* cb = blk + (static_cast<int64_t>(m) * x.nbas(b) + n) * nfc;
        for (int o = 0; o < no; ++o) {
          const double* xr = Xa + (static_cast<int64_t>(m) * no + o) * L + pos[c];
          double s = 0.0;
          for (int K = 0; K < nfc; ++K) s += cb[K] * xr[K];
          acc[static_cast<int64_t>(o) * N + x.boff[b] + n] += s;
        }
      }
  };
  for (int r = 0; r < h.R; ++r) {
    const int a = h.owned[r];
    store_read(X, off, list, 4 * (static_cast<int64_t>(x.nA) + 1));
    off += 4 * (static_cast<int64_t>(x.nA) + 1);
    int L = 0;
    for (int t = 0; t < list[0]; ++t) {
      pos[list[1 + t]] = L;
      L += x.nfit(list[1 + t]);
    }
    const int64_t bytes = 8 * static_cast<int64_t>(x.nbas(a)) * no * L;
    store_read(X, off, Xa, bytes);
    off += bytes;
    // The file's owned atoms come in the same order as the array's records.
    for (int t = 0; t < x.count(a); ++t) {
      const int b = x.row(a)[t];
      contract(a, b, b, L);
      if (b != a) contract(a, b, a, L);
    }
  }
  ri_sum_master(acc, static_cast<int64_t>(N) * no);
  if (msg_master && no > 0) {
    double* cols = mem_alloc_n<double>(static_cast<int64_t>(N) * no);
    store_read(out, 8 * static_cast<int64_t>(first) * N, cols, 8 * static_cast<int64_t>(N) * no);
    for (int64_t k = 0; k < static_cast<int64_t>(N) * no; ++k) cols[k] += acc[k];
    store_write(out, 8 * static_cast<int64_t>(first) * N, cols, 8 * static_cast<int64_t>(N) * no);
  }
  mem_free(mark);
}

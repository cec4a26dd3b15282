// Dense three-index steps over the pair-fit file and the half-transformed
// arrays: Coulomb contractions, the pair-fit transformations, the robust
// exchange matrix and the exchange terms of the gradient densities.
#include "rihf/dense/dense_steps.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "rihf/ri_common.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// f(a, b) for every owned atom a and each of its partners b, in file order.
template <class F>
void for_owned_pairs(const RiPairFitIndex& x, F&& f) {
  for (int k = 0; k < x.nown; ++k) {
    const int a = x.owned[k];
    for (int s = 0, ns = x.count(a); s < ns; ++s) f(a, x.row(a)[s]);
  }
}

// Doubles of the block of the pair (a, b) with the fitting functions of t.
int64_t block_doubles(const RiPairFitIndex& x, int a, int b, int t) {
  return static_cast<int64_t>(x.nbas(a)) * x.nbas(b) * x.nfit(t);
}

// Packed matrices (nvec x npk) read by the master and broadcast.
double* read_packed_all(const char* name, int n, int nvec) {
  const int64_t total = static_cast<int64_t>(nvec) * n * (n + 1) / 2;
  double* p = mem_alloc_n<double>(total + 1);
  if (msg_master && total > 0) store_read(name, 0, p, 8 * total);
  if (total > 0) msg_op(p, static_cast<int>(total), MSG_DOUBLE, 0, 'b');
  return p;
}

double packed(const double* p, int i, int j) {
  return i >= j ? p[static_cast<int64_t>(i) * (i + 1) / 2 + j] : p[static_cast<int64_t>(j) * (j + 1) / 2 + i];
}

// Coefficients c(n, first + o) of the functions of atom b as a row-major
// no x nbas(b) block.
void gather_atom_columns(double* out, const double* C, const RiPairFitIndex& x, int b, int no) {
  const int nb = x.nbas(b), n0 = x.boff[b];
  for (int o = 0; o < no; ++o)
    std::memcpy(out + static_cast<int64_t>(o) * nb, C + static_cast<int64_t>(o) * x.N + n0, 8 * static_cast<size_t>(nb));
}

// Scratch of the pair-fit transformations of no orbitals: one data block,
// the coefficients of one atom, one product (no x nf) and the rows of one
// owned atom (its functions x no x its fitting width).
struct PairFitScratch {
  double *blk, *Cb, *res, *rows;
};

PairFitScratch pairfit_scratch(const RiPairFitIndex& x, int no) {
  int Lmax = 0;
  for (int k = 0; k < x.nown; ++k) Lmax = std::max(Lmax, x.fit_width(x.owned[k]));
  const int64_t pair_max = static_cast<int64_t>(x.max_bas) * x.max_bas;
  PairFitScratch w{};
  w.blk = mem_alloc_n<double>(pair_max * x.max_fit + 1);
  w.Cb = mem_alloc_n<double>(static_cast<int64_t>(no) * x.max_bas + 1);
  w.res = mem_alloc_n<double>(static_cast<int64_t>(no) * x.max_fit + 1);
  w.rows = mem_alloc_n<double>(static_cast<int64_t>(x.max_bas) * no * Lmax + 1);
  return w;
}

// The stored blocks of owned atom a in file order: for each partner b (its
// coefficients gathered into Cb) and fitting atom t, f(b, t, len) with the
// block of len doubles at doubles offset off, which then moves past it.
template <class F>
void for_pairfit_blocks(const RiPairFitIndex& x, int a, const double* C, double* Cb, int no, int64_t& off, F&& f) {
  for (int s = 0, ns = x.count(a); s < ns; ++s) {
    const int b = x.row(a)[s];
    gather_atom_columns(Cb, C, x, b, no);
    for (int pass = 0; pass < (b == a ? 1 : 2); ++pass) {
      const int t_atom = pass == 0 ? b : a;
      const int64_t len = block_doubles(x, a, b, t_atom);
      f(b, t_atom, len);
      off += len;
    }
  }
}

// Bytes of the pair-fit half-transformed array of no orbitals.
int64_t pairfit_mno_bytes(const RiPairFitIndex& x, int no) {
  int64_t bytes = 4 * (3 * static_cast<int64_t>(x.nA) + 5);
  for (int k = 0; k < x.nown; ++k) {
    const int a = x.owned[k];
    bytes += 4 * (static_cast<int64_t>(x.nA) + 1);
    bytes += 8 * static_cast<int64_t>(x.nbas(a)) * no * x.fit_width(a);
  }
  return bytes > 0 ? bytes : 8;
}

}  // namespace

void ri_pairfit_density_vectors(const char* index, const char* data, const char* dens, const char* out, int nvec) {
  void* mark = mem_alloc(0);
  const RiPairFitIndex x = ri_read_pairfit_index(index);
  const int N = x.N, M = x.M;
  const int64_t npk = static_cast<int64_t>(N) * (N + 1) / 2;
  const double* D = read_packed_all(dens, N, nvec);
  double* d = mem_alloc_n<double>(static_cast<int64_t>(nvec) * M + 1);
  std::memset(d, 0, 8 * static_cast<size_t>(nvec) * M);
  const int64_t pair_max = static_cast<int64_t>(x.max_bas) * x.max_bas;
  double* blk = mem_alloc_n<double>(pair_max * x.max_fit + 1);
  double* Dab = mem_alloc_n<double>(static_cast<int64_t>(nvec) * pair_max + 1);
  double* t = mem_alloc_n<double>(static_cast<int64_t>(nvec) * x.max_fit + 1);
  int64_t off = 0;
  for_owned_pairs(x, [&](int a, int b) {
    const int na = x.nbas(a), nb = x.nbas(b), npair = na * nb;
    // Dab[v][m n] = D_v(m, n), m on a, n on b.
    for (int v = 0; v < nvec; ++v)
      for (int m = 0; m < na; ++m)
        for (int n = 0; n < nb; ++n)
          Dab[static_cast<int64_t>(v) * npair + m * nb + n] = packed(D + v * npk, x.boff[a] + m, x.boff[b] + n);
    for (int pass = 0; pass < (b == a ? 1 : 2); ++pass) {
      const int t_atom = pass == 0 ? b : a;
      const int64_t len = block_doubles(x, a, b, t_atom);
      store_read(data, 8 * off, blk, 8 * len);
      off += len;
      const int nf = x.nfit(t_atom);
      // t (nvec x nf) = Dab (nvec x npair) C (npair x nf).
      ri_mult(Dab, blk, t, nvec, npair, nf, -1, -1, -1, 1.0, 0.0);
      for (int v = 0; v < nvec; ++v)
        for (int K = 0; K < nf; ++K) d[static_cast<int64_t>(v) * M + x.koff[t_atom] + K] += t[v * nf + K];
    }
  });
  ri_sum_master(d, static_cast<int64_t>(nvec) * M);
  if (msg_master) store_write(out, 0, d, 8 * static_cast<int64_t>(nvec) * M);
  mem_free(mark);
}

void ri_pairfit_coulomb_matrices(const char* index, const char* data, const char* out, const char* vecs, int nvec) {
  void* mark = mem_alloc(0);
  const RiPairFitIndex x = ri_read_pairfit_index(index);
  const int N = x.N, M = x.M;
  const int64_t npk = static_cast<int64_t>(N) * (N + 1) / 2;
  double* v = mem_alloc_n<double>(static_cast<int64_t>(nvec) * M + 1);
  if (msg_master) store_read(vecs, 0, v, 8 * static_cast<int64_t>(nvec) * M);
  msg_op(v, nvec * M, MSG_DOUBLE, 0, 'b');
  double* F = mem_alloc_n<double>(nvec * npk + 1);
  std::memset(F, 0, 8 * static_cast<size_t>(nvec * npk));
  const int64_t pair_max = static_cast<int64_t>(x.max_bas) * x.max_bas;
  double* blk = mem_alloc_n<double>(pair_max * x.max_fit + 1);
  double* vt = mem_alloc_n<double>(static_cast<int64_t>(nvec) * x.max_fit + 1);
  double* f = mem_alloc_n<double>(static_cast<int64_t>(nvec) * pair_max + 1);
  int64_t off = 0;
  for_owned_pairs(x, [&](int a, int b) {
    const int na = x.nbas(a), nb = x.nbas(b), npair = na * nb;
    std::memset(f, 0, 8 * static_cast<size_t>(nvec) * npair);
    for (int pass = 0; pass < (b == a ? 1 : 2); ++pass) {
      const int t_atom = pass == 0 ? b : a;
      const int64_t len = block_doubles(x, a, b, t_atom);
      // Every block is read so that the stream stays in step; the pairs
      // with b > a are formed by the owner of b.
      if (b <= a) {
        store_read(data, 8 * off, blk, 8 * len);
        const int nf = x.nfit(t_atom);
        for (int w = 0; w < nvec; ++w)
          std::memcpy(vt + static_cast<int64_t>(w) * nf, v + static_cast<int64_t>(w) * M + x.koff[t_atom],
                      8 * static_cast<size_t>(nf));
        // f (nvec x npair) += vt (nvec x nf) C^T (nf x npair).
        ri_mult(vt, blk, f, nvec, nf, npair, -1, 1, -1, 1.0, 1.0);
      }
      off += len;
    }
    if (b > a) return;
    for (int w = 0; w < nvec; ++w)
      for (int m = 0; m < na; ++m)
        for (int n = 0; n < nb; ++n) {
          const int i = x.boff[a] + m, j = x.boff[b] + n;
          const int hi = std::max(i, j), lo = std::min(i, j);
          F[w * npk + static_cast<int64_t>(hi) * (hi + 1) / 2 + lo] = f[static_cast<int64_t>(w) * npair + m * nb + n];
        }
  });
  ri_sum_master(F, nvec * npk);
  if (msg_master) store_write(out, 0, F, 8 * nvec * npk);
  mem_free(mark);
}

void ri_fit_metric_correction(const char* metric, const char* d, const char* v, int M, int nvec) {
  if (!msg_master) return;
  void* mark = mem_alloc(0);
  const int64_t mm = static_cast<int64_t>(M) * (M + 1) / 2;
  double* V = mem_alloc_n<double>(mm + 1);
  store_read(metric, 8 * 2 * mm, V, 8 * mm);
  double* dv = mem_alloc_n<double>(static_cast<int64_t>(nvec) * M + 1);
  double* vv = mem_alloc_n<double>(static_cast<int64_t>(nvec) * M + 1);
  store_read(d, 0, dv, 8 * static_cast<int64_t>(nvec) * M);
  store_read(v, 0, vv, 8 * static_cast<int64_t>(nvec) * M);
  for (int k = 0; k < nvec; ++k)
    mat_sym_vec(V, dv + static_cast<int64_t>(k) * M, vv + static_cast<int64_t>(k) * M, M, M, 0, -1.0, 1.0);
  store_write(v, 0, vv, 8 * static_cast<int64_t>(nvec) * M);
  mem_free(mark);
}

void ri_tr_nn_no_pairfit(const char* out, const char* index, const char* data, const char* coef, int first, int no) {
  void* mark = mem_alloc(0);
  const RiPairFitIndex x = ri_read_pairfit_index(index);
  const double* C = ri_read_rows(coef, first, no, x.N);
  store_alloc(out, pairfit_mno_bytes(x, no));
  // Head: nB = nF = nA, both offset tables, the owned atoms.
  int64_t ooff = 0;
  const int32_t counts[2] = {x.nA, x.nA};
  store_write(out, ooff, counts, 8);
  ooff += 8;
  store_write(out, ooff, x.boff, 4 * (static_cast<int64_t>(x.nA) + 1));
  ooff += 4 * (static_cast<int64_t>(x.nA) + 1);
  store_write(out, ooff, x.koff, 4 * (static_cast<int64_t>(x.nA) + 1));
  ooff += 4 * (static_cast<int64_t>(x.nA) + 1);
  store_write(out, ooff, &x.nown, 4);
  ooff += 4;
  store_write(out, ooff, x.owned, 4 * static_cast<int64_t>(x.nA));
  ooff += 4 * static_cast<int64_t>(x.nA);
  const auto [blk, Cb, res, work] = pairfit_scratch(x, no);
  int32_t* rec = mem_alloc_n<int32_t>(x.nA + 1);
  int64_t off = 0;
  for (int k = 0; k < x.nown; ++k) {
    const int a = x.owned[k];
    const int ns = x.count(a), L = x.fit_width(a), na = x.nbas(a);
    rec[0] = ns;
    std::memcpy(rec + 1, x.row(a), 4 * static_cast<size_t>(x.nA));
    store_write(out, ooff, rec, 4 * (static_cast<int64_t>(x.nA) + 1));
    ooff += 4 * (static_cast<int64_t>(x.nA) + 1);
    std::memset(work, 0, 8 * static_cast<size_t>(na) * no * L);
    for_pairfit_blocks(x, a, C, Cb, no, off, [&](int b, int t_atom, int64_t len) {
      const int nb = x.nbas(b);
      store_read(data, 8 * off, blk, 8 * len);
      const int nf = x.nfit(t_atom), col = x.fit_column(a, t_atom);
      for (int m = 0; m < na; ++m) {
        // res (no x nf) = Cb (no x nb) C[m] (nb x nf).
        ri_mult(Cb, blk + static_cast<int64_t>(m) * nb * nf, res, no, nb, nf, -1, -1, -1, 1.0, 0.0);
        for (int o = 0; o < no; ++o) {
          double* w = work + (static_cast<int64_t>(m) * no + o) * L + col;
          const double* r = res + static_cast<int64_t>(o) * nf;
          for (int K = 0; K < nf; ++K) w[K] += r[K];
        }
      }
    });
    const int64_t bytes = 8 * static_cast<int64_t>(na) * no * L;
    store_write(out, ooff, work, bytes);
    ooff += bytes;
  }
  mem_free(mark);
}

void ri_tr_no_nn_pairfit(const char* in, const char* index, const char* data, const char* coef, int first, int no,
                         int add) {
  void* mark = mem_alloc(0);
  const RiPairFitIndex x = ri_read_pairfit_index(index);
  const double* C = ri_read_rows(coef, first, no, x.N);
  const auto [blk, Cb, q, rows] = pairfit_scratch(x, no);
  int64_t ioff = 4 * (3 * static_cast<int64_t>(x.nA) + 5);
  int64_t off = 0;
  for (int k = 0; k < x.nown; ++k) {
    const int a = x.owned[k];
    const int L = x.fit_width(a), na = x.nbas(a);
    ioff += 4 * (static_cast<int64_t>(x.nA) + 1);
    const int64_t bytes = 8 * static_cast<int64_t>(na) * no * L;
    store_read(in, ioff, rows, bytes);
    ioff += bytes;
    for_pairfit_blocks(x, a, C, Cb, no, off, [&](int b, int t_atom, int64_t len) {
      const int nb = x.nbas(b);
      if (add != 0) store_read(data, 8 * off, blk, 8 * len);
      const int nf = x.nfit(t_atom), col = x.fit_column(a, t_atom);
      for (int m = 0; m < na; ++m) {
        for (int o = 0; o < no; ++o)
          std::memcpy(q + static_cast<int64_t>(o) * nf, rows + (static_cast<int64_t>(m) * no + o) * L + col,
                      8 * static_cast<size_t>(nf));
        // block[m] (nb x nf) (+)= Cb^T (nb x no) q (no x nf).
        ri_mult(Cb, q, blk + static_cast<int64_t>(m) * nb * nf, nb, no, nf, 1, -1, -1, 1.0, add != 0 ? 1.0 : 0.0);
      }
      store_write(data, 8 * off, blk, 8 * len);
    });
  }
  mem_free(mark);
}

void ri_exchange_closed(const char* out, const char* R, const char* Q, const char* metric, int no) {
  ri_exchange_rows(out, R, Q, metric, no, no);
}

void ri_exchange_rows(const char* out, const char* R, const char* Q, const char* metric, int no, int count) {
  void* mark = mem_alloc(0);
  const RiHead hR = ri_read_head(R);
  const RiHead hQ = ri_read_head(Q);
  const int N = hR.nbf, M = hR.naux, fR = hR.f, fQ = hQ.f;
  const int32_t* ownR = ri_owned_list(hR);
  const int32_t* ownQ = ri_owned_list(hQ);
  const double* V = ri_read_metric(metric, M);
  double* A = mem_alloc_n<double>(static_cast<int64_t>(N) * fR + 1);  // (mo~|no), [m][own n of R]
  double* B = mem_alloc_n<double>(static_cast<int64_t>(N) * fQ + 1);  // (mo~|no~), [m][own n of Q]
  std::memset(A, 0, 8 * static_cast<size_t>(N) * fR);
  std::memset(B, 0, 8 * static_cast<size_t>(N) * fQ);
  double* Qfull = mem_alloc_n<double>(static_cast<int64_t>(N) * M + 1);
  double* VQ = mem_alloc_n<double>(static_cast<int64_t>(fQ) * M + 1);
  int32_t* kf = mem_alloc_n<int32_t>(M + 1);
  int32_t* list = mem_alloc_n<int32_t>(std::max(hR.B, hQ.B) + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(no) * M + 1);
  const int nb = ri_batch_size(count, static_cast<int64_t>(M) * (fR + fQ));
  double* bufR = mem_alloc_n<double>(static_cast<int64_t>(nb) * fR * M + 1);
  double* bufQ = mem_alloc_n<double>(static_cast<int64_t>(nb) * fQ * M + 1);
  for (int i0 = 0; i0 < count; i0 += nb) {
    const int nbt = std::min(nb, count - i0);
    ri_load_batch(R, hR, no, i0, nbt, bufR, blk, kf, list);
    ri_load_batch(Q, hQ, no, i0, nbt, bufQ, blk, kf, list);
    for (int i = 0; i < nbt; ++i) {
      const double* Ro = bufR + static_cast<int64_t>(i) * fR * M;
      const double* Qo = bufQ + static_cast<int64_t>(i) * fQ * M;
      // The whole pair-fit slice Q_o (N x M) on every process.
      std::memset(Qfull, 0, 8 * static_cast<size_t>(N) * M);
      for (int q = 0; q < fQ; ++q)
        std::memcpy(Qfull + static_cast<int64_t>(ownQ[q]) * M, Qo + static_cast<int64_t>(q) * M, 8 * static_cast<size_t>(M));
      ri_allreduce(Qfull, static_cast<int64_t>(N) * M);
      // A (N x fR) += Q_o R_o^T; B (N x fQ) += Q_o (V Q_o,own)^T.
      ri_mult(Qfull, Ro, A, N, M, fR, -1, 1, -1, 1.0, 1.0);
      ri_mult(Qo, V, VQ, fQ, M, M, -1, -1, -1, 1.0, 0.0);
      ri_mult(Qfull, VQ, B, N, M, fQ, -1, 1, -1, 1.0, 1.0);
    }
  }
  // X = A on the columns of the own R functions - B/2 on the own Q columns;
  // K = -(X + X^T).
  double* X = mem_alloc_n<double>(static_cast<int64_t>(N) * N + 1);
  std::memset(X, 0, 8 * static_cast<size_t>(N) * N);
  for (int m = 0; m < N; ++m) {
    double* x = X + static_cast<int64_t>(m) * N;
    for (int q = 0; q < fR; ++q) x[ownR[q]] += A[static_cast<int64_t>(m) * fR + q];
    for (int q = 0; q < fQ; ++q) x[ownQ[q]] -= 0.5 * B[static_cast<int64_t>(m) * fQ + q];
  }
  ri_sum_master(X, static_cast<int64_t>(N) * N);
  if (msg_master) {
    const int64_t npk = static_cast<int64_t>(N) * (N + 1) / 2;
    double* K = mem_alloc_n<double>(npk + 1);
    for (int m = 0; m < N; ++m)
      for (int n = 0; n <= m; ++n)
        K[static_cast<int64_t>(m) * (m + 1) / 2 + n] =
            -(X[static_cast<int64_t>(m) * N + n] + X[static_cast<int64_t>(n) * N + m]);
    store_write(out, 0, K, 8 * npk);
  }
  mem_free(mark);
}

void ri_exchange_gradient_terms(const char* D, const char* P, const char* G, const char* R, const char* Q,
                                const char* metric, int ni, int nj, int M, double f) {
  void* mark = mem_alloc(0);
  const int64_t mm = static_cast<int64_t>(M) * (M + 1) / 2;
  const double* V = ri_read_metric(metric, M);
  double* Gp = mem_alloc_n<double>(mm + 1);
  std::memset(Gp, 0, 8 * static_cast<size_t>(mm));
  if (msg_master) store_read(G, 0, Gp, 8 * mm);
  const int64_t row = static_cast<int64_t>(nj) * M;
  double* Ri = mem_alloc_n<double>(row + 1);
  double* Qi = mem_alloc_n<double>(row + 1);
  double* Di = mem_alloc_n<double>(row + 1);
  double* Pi = mem_alloc_n<double>(row + 1);
  double* Gf = mem_alloc_n<double>(static_cast<int64_t>(M) * M + 1);
  std::memset(Gf, 0, 8 * static_cast<size_t>(M) * M);
  const int Pn = msg_nproc;
  for (int i = msg_rank; i < ni; i += Pn) {
    const int64_t at = 8 * static_cast<int64_t>(i / Pn) * row;
    store_read(R, at, Ri, 8 * row);
    store_read(Q, at, Qi, 8 * row);
    store_read(D, at, Di, 8 * row);
    store_read(P, at, Pi, 8 * row);
    // Gf (M x M) += (f/2) Q_i^T Q_i over the second orbital index.
    ri_mult(Qi, Qi, Gf, M, nj, M, 1, -1, -1, 0.5 * f, 1.0);
    for (int64_t x = 0; x < row; ++x) {
      Di[x] -= f * Qi[x];
      Pi[x] -= f * Ri[x];
    }
    // P_i (nj x M) += f Q_i V (V symmetric).
    ri_mult(Qi, V, Pi, nj, M, M, -1, -1, -1, f, 1.0);
    store_write(D, at, Di, 8 * row);
    store_write(P, at, Pi, 8 * row);
  }
  for (int K = 0; K < M; ++K)
    for (int L = 0; L <= K; ++L) Gp[static_cast<int64_t>(K) * (K + 1) / 2 + L] += Gf[static_cast<int64_t>(K) * M + L];
  ri_sum_master(Gp, mm);
  if (msg_master) store_write(G, 0, Gp, 8 * mm);
  mem_free(mark);
}

void ri_hf_step(const char* name, const char* vec, int nocc, int nsplit, int M, double a, double b) {
  void* mark = mem_alloc(0);
  const int64_t row = static_cast<int64_t>(nocc) * M;
  ri_alloc_slots(name, nocc, row);
  double* d = mem_alloc_n<double>(M + 1);
  if (msg_master) store_read(vec, 0, d, 8 * static_cast<int64_t>(M));
  msg_op(d, M, MSG_DOUBLE, 0, 'b');
  double* r = mem_alloc_n<double>(row + 1);
  const int Pn = msg_nproc;
  for (int i = msg_rank; i < nocc; i += Pn) {
    std::memset(r, 0, 8 * static_cast<size_t>(row));
    const double fi = i < nsplit ? b : a;
    for (int K = 0; K < M; ++K) r[static_cast<int64_t>(i) * M + K] = fi * d[K];
    store_write(name, 8 * static_cast<int64_t>(i / Pn) * row, r, 8 * row);
  }
  mem_free(mark);
}

// Passes over the stored integral stream with sets of full AO matrices: the
// exchange-type products of the AO ladder term, and the matching
// two-particle density added to the stream.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/ao_walk.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// The master's capacity (free arena doubles less reserve) / (2 N^2), on every process.
void answer_query(int32_t* query, int64_t N, int64_t reserve) {
  const int64_t NN = N * N, free = mem_left() / 8 - reserve;
  int32_t q = NN > 0 && free > 0 ? static_cast<int32_t>(std::min<int64_t>(free / (2 * NN), INT32_MAX)) : 0;
  msg_op(&q, 1, MSG_INT, 0, 'b');
  *query = q;
}

// Block bases of the pair-blocked storage P (s components) for the pairs
// (b,d), (d,b), (b,c), (c,b), (a,d), (d,a), (a,c), (c,a) of a record.
struct EightBlocks {
  double* p[8];
};
EightBlocks blocks_of(double* P, const int64_t* offs, int ns, int a, int b, int c, int d, int s) {
  auto at = [&](int I, int J) { return P + offs[static_cast<int64_t>(I) * ns + J] * s; };
  return {{at(b, d), at(d, b), at(b, c), at(c, b), at(a, d), at(d, a), at(a, c), at(c, a)}};
}

// The master reads n2 doubles of name at element e, broadcasts them into buf.
void read_broadcast(const char* name, int64_t e, double* buf, int64_t n2) {
  if (msg_master) store_read(name, 8 * e, buf, 8 * n2);
  la_msg_doubles(buf, n2, 0, 'b');
}

}  // namespace

namespace {

// The eight products of tran_kernel_ladder_block for one value v, over the
// n components: Y_q[k] += v X_q'[k], the blocks in the order of the scalar
// statements, so that a position two of them share (equal pairs of a
// record) takes its two terms in the same order.
struct LadderPositions {
  int64_t bd, db, bc, cb, ad, da, ac, ca;
};

void ladder_terms_plain(double v, const LadderPositions& p, const double* const X[8], double* const Y[8], int64_t m) {
  for (int64_t k = 0; k < m; ++k) {
    Y[0][p.bd + k] += v * X[6][p.ac + k];  // Y(nu, sigma) += v X(mu, lambda)
    Y[1][p.db + k] += v * X[7][p.ca + k];  // Y(sigma, nu) += v X(lambda, mu)
    Y[2][p.bc + k] += v * X[4][p.ad + k];  // Y(nu, lambda) += v X(mu, sigma)
    Y[3][p.cb + k] += v * X[5][p.da + k];  // Y(lambda, nu) += v X(sigma, mu)
    Y[4][p.ad + k] += v * X[2][p.bc + k];  // Y(mu, sigma) += v X(nu, lambda)
    Y[5][p.da + k] += v * X[3][p.cb + k];  // Y(sigma, mu) += v X(lambda, nu)
    Y[6][p.ac + k] += v * X[0][p.bd + k];  // Y(mu, lambda) += v X(nu, sigma)
    Y[7][p.ca + k] += v * X[1][p.db + k];  // Y(lambda, mu) += v X(sigma, nu)
  }
}

#if defined(__x86_64__)
// The same, eight components at a time (a multiply and an add per term, as
// above: the same values). The last m mod 8 components go 4, 2 and 1 at a
// time with plain loads and stores: where 512-bit vectors run as two
// 256-bit halves, masked 512-bit accesses cost several plain ones.
__attribute__((target("avx512f"))) void ladder_terms_avx512(double v, const LadderPositions& p,
                                                            const double* const X[8], double* const Y[8], int64_t m) {
  const __m512d vv = _mm512_set1_pd(v);
  const int64_t ys[8] = {p.bd, p.db, p.bc, p.cb, p.ad, p.da, p.ac, p.ca};
  const int64_t xs[8] = {p.ac, p.ca, p.ad, p.da, p.bc, p.cb, p.bd, p.db};
  constexpr int xi[8] = {6, 7, 4, 5, 2, 3, 0, 1};
  int64_t k = 0;
  for (; k + 8 <= m; k += 8)
    for (int q = 0; q < 8; ++q) {
      double* y = Y[q] + ys[q] + k;
      const __m512d x = _mm512_loadu_pd(X[xi[q]] + xs[q] + k);
      _mm512_storeu_pd(y, _mm512_add_pd(_mm512_loadu_pd(y), _mm512_mul_pd(vv, x)));
    }
  if (k + 4 <= m) {
    const __m256d v4 = _mm256_set1_pd(v);
    for (int q = 0; q < 8; ++q) {
      double* y = Y[q] + ys[q] + k;
      const __m256d x = _mm256_loadu_pd(X[xi[q]] + xs[q] + k);
      _mm256_storeu_pd(y, _mm256_add_pd(_mm256_loadu_pd(y), _mm256_mul_pd(v4, x)));
    }
    k += 4;
  }
  if (k + 2 <= m) {
    const __m128d v2 = _mm_set1_pd(v);
    for (int q = 0; q < 8; ++q) {
      double* y = Y[q] + ys[q] + k;
      const __m128d x = _mm_loadu_pd(X[xi[q]] + xs[q] + k);
      _mm_storeu_pd(y, _mm_add_pd(_mm_loadu_pd(y), _mm_mul_pd(v2, x)));
    }
    k += 2;
  }
  if (k < m)
    for (int q = 0; q < 8; ++q) Y[q][ys[q] + k] += v * X[xi[q]][xs[q] + k];
}
#endif

using LadderTerms = void (*)(double, const LadderPositions&, const double* const*, double* const*, int64_t);

LadderTerms ladder_terms() {
#if defined(__x86_64__)
  static const LadderTerms f = __builtin_cpu_supports("avx512f") ? ladder_terms_avx512 : ladder_terms_plain;
  return f;
#else
  return ladder_terms_plain;
#endif
}

}  // namespace

void tran_kernel_ladder_block(const double* values, const double* X_bd, const double* X_db, const double* X_bc,
                              const double* X_cb, const double* X_ad, const double* X_da, const double* X_ac,
                              const double* X_ca, double* Y_bd, double* Y_db, double* Y_bc, double* Y_cb, double* Y_ad,
                              double* Y_da, double* Y_ac, double* Y_ca, int n_d, int n_c, int n_b, int n_a, int n) {
  const int64_t m = n;
  const LadderTerms terms = ladder_terms();
  const double* const X[8] = {X_bd, X_db, X_bc, X_cb, X_ad, X_da, X_ac, X_ca};
  double* const Y[8] = {Y_bd, Y_db, Y_bc, Y_cb, Y_ad, Y_da, Y_ac, Y_ca};
  int64_t e = 0;
  for (int64_t ia = 0; ia < n_a; ++ia)
    for (int64_t ib = 0; ib < n_b; ++ib)
      for (int64_t ic = 0; ic < n_c; ++ic)
        for (int64_t id = 0; id < n_d; ++id, ++e) {
          const double v = values[e];
          if (std::fabs(v) < 1e-10) continue;
          // Positions (x, y) of the eight pair blocks: bd, db, bc, cb, ad, da, ac, ca.
          const LadderPositions p{(ib * n_d + id) * m, (id * n_b + ib) * m, (ib * n_c + ic) * m, (ic * n_b + ib) * m,
                                  (ia * n_d + id) * m, (id * n_a + ia) * m, (ia * n_c + ic) * m, (ic * n_a + ia) * m};
          terms(v, p, X, Y, m);
        }
}

void tran_kernel_density_block(double* values, const double* P_bd, const double* P_db, const double* P_bc,
                               const double* P_cb, const double* P_ad, const double* P_da, const double* P_ac,
                               const double* P_ca, int n_d, int n_c, int n_b, int n_a, int m) {
  const int64_t s = 2 * static_cast<int64_t>(m), z = m;
  // sum_k T_k(x) Z_k(y) over the pairs of the batch, x and y positions.
  auto tz = [&](const double* T, const double* Z) {
    double sum = 0.0;
    for (int64_t k = 0; k < m; ++k) sum += T[k] * Z[z + k];
    return sum;
  };
  int64_t e = 0;
  for (int64_t ia = 0; ia < n_a; ++ia)
    for (int64_t ib = 0; ib < n_b; ++ib)
      for (int64_t ic = 0; ic < n_c; ++ic)
        for (int64_t id = 0; id < n_d; ++id, ++e) {
          const double *bd = P_bd + (ib * n_d + id) * s, *db = P_db + (id * n_b + ib) * s,
                       *bc = P_bc + (ib * n_c + ic) * s, *cb = P_cb + (ic * n_b + ib) * s,
                       *ad = P_ad + (ia * n_d + id) * s, *da = P_da + (id * n_a + ia) * s,
                       *ac = P_ac + (ia * n_c + ic) * s, *ca = P_ca + (ic * n_a + ia) * s;
          // T(mu,l) Z(nu,s) + T(l,mu) Z(s,nu) + T(mu,s) Z(nu,l) + T(s,mu) Z(l,nu)
          // + Z(mu,s) T(nu,l) + Z(s,mu) T(l,nu) + Z(mu,l) T(nu,s) + Z(l,mu) T(s,nu)
          values[e] += tz(ac, bd) + tz(ca, db) + tz(ad, bc) + tz(da, cb) + tz(bc, ad) + tz(cb, da) + tz(bd, ac) +
                       tz(db, ca);
        }
}

void tran_ao_file_matrix_pass(const char* out, const char* in, const char* ao, int32_t* query, int n) {
  const char* routine = "tran_ao_file_matrix_pass";
  const int64_t N = tran_ao_stream_functions(ao, routine);
  if (query) {
    answer_query(query, N, 0);
    return;
  }
  tc_check_dims(routine, "the matrix count", &n, 1);
  TranAoWalk w;
  tran_ao_walk_open(&w, ao, static_cast<int>(N), 32768, 1, 0, routine);
  const int ns = w.S;
  const int64_t NN = N * N;
  const TranPairBlocks pb = tran_pair_blocks(w);
  double* X = mem_alloc_n<double>(2 * n * NN + NN);
  double *Y = X + n * NN, *full = Y + n * NN;
  for (int k = 0; k < n; ++k) {
    read_broadcast(in, k * NN, full, NN);
    int2e_block_gather_scatter(full, X, w.first, pb.offs, k, ns, n, 1, 1);
  }
  std::fill(Y, Y + n * NN, 0.0);
  int a, b, c, d;
  double* v;
  while (tran_ao_walk_next(&w, &a, &b, &c, &d, &v)) {
    if (n == 0) continue;
    const EightBlocks x = blocks_of(X, pb.offs, ns, a, b, c, d, n), y = blocks_of(Y, pb.offs, ns, a, b, c, d, n);
    tran_kernel_ladder_block(v, x.p[0], x.p[1], x.p[2], x.p[3], x.p[4], x.p[5], x.p[6], x.p[7], y.p[0], y.p[1], y.p[2],
                             y.p[3], y.p[4], y.p[5], y.p[6], y.p[7], pb.sizes[d], pb.sizes[c], pb.sizes[b],
                             pb.sizes[a], n);
  }
  tran_ao_walk_finish(&w);
  if (msg_master && n > 0) store_alloc(out, 8 * n * NN);
  for (int k = 0; k < n; ++k) {
    int2e_block_gather_scatter(full, Y, w.first, pb.offs, k, ns, n, 1, 0);
    la_msg_doubles(full, NN, 0, '+');
    if (msg_master) store_write(out, 8 * k * NN, full, 8 * NN);
  }
  tran_ao_walk_close(&w);
}

void tran_ao_file_matrix_pass_b(const char* in, const char* ao, int32_t* query, int n) {
  const char* routine = "tran_ao_file_matrix_pass_b";
  const int64_t N = tran_ao_stream_functions(ao, routine);
  if (query) {
    answer_query(query, N, N * N);
    return;
  }
  tc_check_dims(routine, "the pair count", &n, 1);
  tran_refuse_both_orders(routine, ao);
  TranAoWalk w;
  tran_ao_walk_open(&w, ao, static_cast<int>(N), 32768, 0, 1, routine);
  const int ns = w.S;
  const int64_t NN = N * N;
  const TranPairBlocks pb = tran_pair_blocks(w);
  // T_k in component k, Z_k in component n + k of 2n.
  double* P = mem_alloc_n<double>(2 * n * NN + NN);
  double* full = P + 2 * n * NN;
  for (int k = 0; k < n; ++k) {
    read_broadcast(in, 2 * k * NN, full, NN);
    int2e_block_gather_scatter(full, P, w.first, pb.offs, k, ns, 2 * n, 1, 1);
    read_broadcast(in, (2 * k + 1) * NN, full, NN);
    int2e_block_gather_scatter(full, P, w.first, pb.offs, n + k, ns, 2 * n, 1, 1);
  }
  int a, b, c, d;
  double* v;
  while (tran_ao_walk_next(&w, &a, &b, &c, &d, &v)) {
    if (n == 0) continue;
    const EightBlocks p = blocks_of(P, pb.offs, ns, a, b, c, d, 2 * n);
    tran_kernel_density_block(v, p.p[0], p.p[1], p.p[2], p.p[3], p.p[4], p.p[5], p.p[6], p.p[7], pb.sizes[d],
                              pb.sizes[c], pb.sizes[b], pb.sizes[a], n);
  }
  tran_ao_walk_finish(&w);
  if (n > 0) int2e_stream_mark_density(ao, 1);
  tran_ao_walk_close(&w);
}

void tran_print_block(const char* name, int n, int k, int nb, int b) {
  const char* routine = "tran_print_block";
  const int dims[4] = {n, k, nb, b};
  tc_check_dims(routine, "a dimension", dims, 4);
  if (b >= nb) {
    if (msg_master) std::printf("\n %s: block %d of an array of %d blocks\n", routine, b, nb);
    msg_abort();
  }
  const TcArray a = tc_array(name, n, n, k, nb, 1, routine);
  const int owner = b % msg_nproc;
  double* blk = mem_alloc_n<double>(a.B);
  if (msg_rank == owner) tc_read_block(a, 0, b, blk);
  if (owner != 0) {
    if (msg_rank == owner) la_msg_doubles(blk, a.B, 0, 's');
    if (msg_master) la_msg_doubles(blk, a.B, owner, 'r');
  }
  if (msg_master) {
    for (int s = 0; s < k; ++s)
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p) {
          const double v = blk[p + static_cast<int64_t>(n) * (q + static_cast<int64_t>(n) * s)];
          if (s < b) std::printf(" %2d %2d %2d %2d %12.8lf\n", p, q, s, b, v);
          else if (s > b) std::printf(" %2d %2d %2d %2d %12.8lf\n", q, p, b, s, v);
          else std::printf(" %2d %2d %2d %2d %12.8lf\n", std::min(p, q), std::max(p, q), s, b, v);
        }
    std::fflush(stdout);
  }
  mem_free(blk);
}

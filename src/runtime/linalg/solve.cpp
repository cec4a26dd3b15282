#include "runtime/linalg/solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Row block of process q when n rows are dealt out contiguously.
void row_block(int n, int P, int q, int* start, int* count) {
  const int base = n / P, extra = n % P;
  *count = base + (q < extra ? 1 : 0);
  *start = q < extra ? q * (base + 1) : q * base + extra;
}

}  // namespace

void la_spline_coeffs(const double* x, const double* y, double* y2, int n) {
  if (n < 1) return;
  y2[0] = y2[n] = 0.0;
  if (n == 1) return;
  // Continuity of the first derivative at the inner points:
  // h(i-1) y2(i-1) + 2 (x(i+1) - x(i-1)) y2(i) + h(i) y2(i+1)
  //   = slope(i) - slope(i-1), with y2 one sixth of the second derivative.
  double* g = mem_alloc_n<double>(2 * (static_cast<int64_t>(n) + 1));
  double* o = g + n + 1;
  for (int i = 1; i < n; ++i) {
    g[i] = 2.0 * (x[i + 1] - x[i - 1]);
    o[i] = x[i + 1] - x[i];
    y2[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
  }
  for (int i = 1; i <= n - 2; ++i) {
    const double t = o[i] / g[i];
    g[i + 1] -= o[i] * t;
    y2[i + 1] -= t * y2[i];
  }
  y2[n - 1] /= g[n - 1];
  for (int i = n - 2; i >= 1; --i) y2[i] = (y2[i] - o[i] * y2[i + 1]) / g[i];
  mem_free(g);
}

double la_spline_eval(const double* x, const double* y, const double* y2, int n, double t) {
  int i = 0;
  for (int j = n - 1; j >= 1; --j)
    if (t >= x[j]) {
      i = j;
      break;
    }
  const double a = t - x[i], b = x[i + 1] - t, h = x[i + 1] - x[i];
  if (a < 0.0) return (y[i + 1] * a + y[i] * b - a * h * (h * y2[i + 1] + 2.0 * h * y2[i])) / h;
  if (b < 0.0) return (y[i + 1] * a + y[i] * b - b * h * (2.0 * h * y2[i + 1] + h * y2[i])) / h;
  return (y[i + 1] * a + y[i] * b - a * b * ((a + h) * y2[i + 1] + (b + h) * y2[i])) / h;
}

namespace {

// Rows of L completed together by la_cholesky: one block row at a time, its
// updates from the earlier block rows as matrix products.
constexpr int kCholTile = 96;
// Columns of a block row's triangle reduced by one matrix product at a time;
// only the small triangles of kCholSlice columns go element by element.
constexpr int kCholSlice = 24;

// Block row of the factorisation: rows b0 .. b0+nb-1 and columns 0 ..
// b0+nb-1 of W, column-major with leading dimension nb (element (r, c) at
// r + c nb). On entry the rows of A; on return L beside the diagonal tile,
// D on its diagonal. The earlier block rows, in the same form, are rows.
struct CholRow {
  double* p;
  int b0, nb;
};

// Columns k0 .. k0+kb-1 of the block row r are finished with the block row
// K = (k0, kb) already done: W(r, K) -= W(r, 0..k0) L(K, 0..k0)^T, then
// inside K by slices of kCholSlice columns J = j0 .. j0+js-1:
// W(r, J) -= W(r, k0..j0) L(J, k0..j0)^T and the slice's own triangle,
// column by column W(r, j) -= W(r, k) L(j, k) for j0 <= k < j.
void chol_apply_row(const CholRow& r, const CholRow& K) {
  const int nb = r.nb, kb = K.nb, k0 = K.b0;
  double* W = r.p;
  auto Lk = [&](int j, int k) { return K.p[(j - k0) + static_cast<int64_t>(k) * kb]; };
  auto col = [&](int c) { return W + static_cast<int64_t>(c) * nb; };
  if (k0 > 0) mat_mult_ld(W, nb, K.p, kb, col(k0), nb, nb, k0, kb, 1, -1, -1.0, 1.0);
  for (int j0 = k0; j0 < k0 + kb; j0 += kCholSlice) {
    const int js = std::min(kCholSlice, k0 + kb - j0);
    if (j0 > k0)
      mat_mult_ld(col(k0), nb, K.p + (j0 - k0) + static_cast<int64_t>(k0) * kb, kb, col(j0), nb, nb, j0 - k0, js, 1,
                  -1, -1.0, 1.0);
    for (int j = j0 + 1; j < j0 + js; ++j)
      for (int k = j0; k < j; ++k) vec_axpy(col(j), col(k), nb, -Lk(j, k));
  }
}

// LDL^T of the diagonal tile of r (columns b0 .. b0+nb-1, already reduced
// by every earlier column): W(i, j) -= W(i, k) L(j, k) for b0 <= k < j, with
// L(j, k) = W(j, k) / D(k) and D(j) = W(j, j) - sum_k L(j, k) W(j, k); then
// the columns of the tile are scaled to L and D put on the diagonal.
void chol_diagonal_tile(const CholRow& r, double* D) {
  const int nb = r.nb;
  double* T = r.p + static_cast<int64_t>(r.b0) * nb;
  for (int j = 0; j < nb; ++j) {
    double* tj = T + static_cast<int64_t>(j) * nb;
    double d = tj[j];
    for (int k = 0; k < j; ++k) {
      const double* tk = T + static_cast<int64_t>(k) * nb;
      const double l = tk[j] / D[k];
      d -= l * tk[j];
      vec_axpy(tj + j + 1, tk + j + 1, nb - j - 1, -l);
    }
    D[j] = d;
  }
  for (int k = 0; k < nb; ++k) {
    double* tk = T + static_cast<int64_t>(k) * nb;
    for (int i = k + 1; i < nb; ++i) tk[i] /= D[k];
    tk[k] = D[k];
  }
}

// The row-by-row form in place, for an arena without room for the block
// rows: rows completed in blocks of 8 that share the reads of the earlier
// rows, each element by a dot product.
void cholesky_rows(double* A, int n) {
  constexpr int kRows = 8;
  for (int b = 1; b < n; b += kRows) {
    const int be = std::min(n, b + kRows);
    for (int j = 1; j < b; ++j) {
      const double* Lj = A + tri(j);
      for (int i = b; i < be; ++i) {
        double* Ai = A + tri(i);
        Ai[j] -= vec_dot(Lj, Ai, j);
      }
    }
    for (int i = b; i < be; ++i) {
      double* Ai = A + tri(i);
      for (int j = b; j < i; ++j) Ai[j] -= vec_dot(A + tri(j), Ai, j);
      double Dii = Ai[i];
      for (int k = 0; k < i; ++k) {
        const double l = Ai[k] / A[tri(k) + k];
        Dii -= l * Ai[k];
        Ai[k] = l;
      }
      Ai[i] = Dii;
    }
  }
}

}  // namespace

void la_cholesky(double* A, int n) {
  if (n <= 1) return;
  // Left-looking LDL^T by block rows of kCholTile. W(i, k) = L(i, k) D(k):
  // W(i, j) = A(i, j) - sum_k<j W(i, k) L(j, k) for j < i, then
  // L(i, k) = W(i, k) / D(k). Block row r gathers every earlier block row's
  // contribution as one matrix product per block (mat_mult_ld), so the
  // factor is read in tiles that stay in cache rather than row by row. The
  // finished block rows are kept unpacked (column-major strips, about
  // n(n + kCholTile)/2 doubles) and packed back at the end.
  const int nblk = (n + kCholTile - 1) / kCholTile;
  int64_t strips = 0;
  for (int t = 0; t < nblk; ++t) {
    const int b0 = t * kCholTile, nb = std::min(kCholTile, n - b0);
    strips += static_cast<int64_t>(nb) * (b0 + nb);
  }
  const int64_t need = strips + kCholTile * static_cast<int64_t>(n) + n;
  if (need * static_cast<int64_t>(sizeof(double)) + 64 * (nblk + 1) + 256 > mem_left()) {
    cholesky_rows(A, n);
    return;
  }
  double* work = mem_alloc_n<double>(need);
  double* scaled = work + strips;  // W(r, 0..b0) while the diagonal tile is updated
  double* D = scaled + kCholTile * static_cast<int64_t>(n);
  CholRow* rows = mem_alloc_n<CholRow>(nblk);
  double* p = work;
  for (int t = 0; t < nblk; ++t) {
    CholRow& r = rows[t];
    r.b0 = t * kCholTile;
    r.nb = std::min(kCholTile, n - r.b0);
    r.p = p;
    p += static_cast<int64_t>(r.nb) * (r.b0 + r.nb);
    const int nb = r.nb;
    // In chunks of 64 columns: a row's chunk is read in one run and its 64
    // destination lines are those of the next rows too.
    for (int c0 = 0; c0 < r.b0; c0 += 64) {
      const int c1 = std::min(r.b0, c0 + 64);
      for (int i = 0; i < nb; ++i) {
        const double* src = A + tri(r.b0 + i);
        for (int c = c0; c < c1; ++c) r.p[i + static_cast<int64_t>(c) * nb] = src[c];
      }
    }
    for (int c = 0; c < nb; ++c) {
      double* dst = r.p + static_cast<int64_t>(r.b0 + c) * nb;
      for (int i = 0; i < nb; ++i) dst[i] = i < c ? 0.0 : A[tri(r.b0 + i) + r.b0 + c];
    }
    for (int k = 0; k < t; ++k) chol_apply_row(r, rows[k]);
    if (r.b0 > 0) {
      // W(r, 0..b0) is final: keep it, turn the strip into L (W / D), and
      // reduce the diagonal tile by W(r, 0..b0) L(r, 0..b0)^T.
      const int64_t left = static_cast<int64_t>(nb) * r.b0;
      std::memcpy(scaled, r.p, static_cast<size_t>(left) * sizeof(double));
      for (int c = 0; c < r.b0; ++c) {
        const double dc = D[c];
        double* col = r.p + static_cast<int64_t>(c) * nb;
        for (int i = 0; i < nb; ++i) col[i] /= dc;
      }
      mat_mult_ld(scaled, nb, r.p, nb, r.p + left, nb, nb, r.b0, nb, 1, -1, -1.0, 1.0);
    }
    chol_diagonal_tile(r, D + r.b0);
  }
  for (int i = 0; i < n; ++i) A[tri(i) + i] = D[i];
  for (int t = 0; t < nblk; ++t) {
    const CholRow& r = rows[t];
    for (int c = 0; c < r.b0 + r.nb - 1; ++c) {
      const double* src = r.p + static_cast<int64_t>(c) * r.nb;
      for (int i = std::max(0, c - r.b0 + 1); i < r.nb; ++i) A[tri(r.b0 + i) + c] = src[i];
    }
  }
  mem_free(work);
}

namespace {

// The group of four products of vec_dot starting at element q:
// ((l0 x0 + l1 x1) + l2 x2) + l3 x3.
inline double dot_group(const double* l, const double* x, int q) {
  double g = l[q] * x[q] + l[q + 1] * x[q + 1];
  g += l[q + 2] * x[q + 2];
  g += l[q + 3] * x[q + 3];
  return g;
}

// Forward sweep x(i) = b(i) - L(i, 0..i-1) x(0..i-1) for the nrhs vectors,
// each row's sum in the order of vec_dot (the leading i mod 4 products one
// by one, then the groups of four in order), so the result is that of the
// row-by-row loop bit for bit. Rows go four at a time from row 4 on: the
// four sums are independent up to their last group, the only one that
// reaches into the rows of the block, and run side by side instead of one
// waiting on the other's additions; the four rows of L serve every
// right-hand side while they are in cache.
void forward_sweep(const double* L, double* X, const double* B, int N, int nrhs) {
  const int head = std::min(N, 4);
  for (int r = 0; r < nrhs; ++r) {
    double* x = X + static_cast<int64_t>(r) * N;
    const double* b = B + static_cast<int64_t>(r) * N;
    for (int i = 0; i < head; ++i) x[i] = b[i] - vec_dot(L + tri(i), x, i);
  }
  int i0 = head;
  for (; i0 + 4 <= N; i0 += 4) {
    // Row i0 + s has s leading products and i0/4 groups, the last of them
    // over elements i0 + s - 4 .. i0 + s - 1.
    const double* l0 = L + tri(i0);
    const double* l1 = L + tri(i0 + 1);
    const double* l2 = L + tri(i0 + 2);
    const double* l3 = L + tri(i0 + 3);
    const int known = i0 / 4 - 1;
    for (int r = 0; r < nrhs; ++r) {
      double* x = X + static_cast<int64_t>(r) * N;
      const double* b = B + static_cast<int64_t>(r) * N;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      s1 += l1[0] * x[0];
      s2 += l2[0] * x[0];
      s2 += l2[1] * x[1];
      s3 += l3[0] * x[0];
      s3 += l3[1] * x[1];
      s3 += l3[2] * x[2];
      for (int t = 0; t < known; ++t) {
        const int q = 4 * t;
        s0 += dot_group(l0, x, q);
        s1 += dot_group(l1, x, q + 1);
        s2 += dot_group(l2, x, q + 2);
        s3 += dot_group(l3, x, q + 3);
      }
      const int q = 4 * known;
      x[i0] = b[i0] - (s0 + dot_group(l0, x, q));
      x[i0 + 1] = b[i0 + 1] - (s1 + dot_group(l1, x, q + 1));
      x[i0 + 2] = b[i0 + 2] - (s2 + dot_group(l2, x, q + 2));
      x[i0 + 3] = b[i0 + 3] - (s3 + dot_group(l3, x, q + 3));
    }
  }
  for (; i0 < N; ++i0)
    for (int r = 0; r < nrhs; ++r) {
      double* x = X + static_cast<int64_t>(r) * N;
      x[i0] = B[static_cast<int64_t>(r) * N + i0] - vec_dot(L + tri(i0), x, i0);
    }
}

using Lanes8 = double __attribute__((vector_size(64)));

// Back sweep x(0..i-1) -= x(i) L(i, 0..i-1) for i = N-1 down to 1 on R
// vectors at once: each row of L is read once for all of them. Element-wise
// the operations of vec_axpy, in the same order.
template <int R>
[[gnu::always_inline]] inline void back_rows(const double* L, double* const* x, int N) {
  for (int i = N - 1; i >= 1; --i) {
    const double* Li = L + tri(i);
    double a[R];
    for (int r = 0; r < R; ++r) a[r] = -x[r][i];
    int k = 0;
    for (; k + 8 <= i; k += 8) {
      Lanes8 l;
      std::memcpy(&l, Li + k, sizeof l);
      for (int r = 0; r < R; ++r) {
        Lanes8 y;
        std::memcpy(&y, x[r] + k, sizeof y);
        y += a[r] * l;
        std::memcpy(x[r] + k, &y, sizeof y);
      }
    }
    for (; k < i; ++k)
      for (int r = 0; r < R; ++r) x[r][k] += a[r] * Li[k];
  }
}

template <int R>
void back_rows_plain(const double* L, double* const* x, int N) {
  back_rows<R>(L, x, N);
}

#if defined(__x86_64__)
template <int R>
__attribute__((target("avx512f"))) void back_rows_avx512(const double* L, double* const* x, int N) {
  back_rows<R>(L, x, N);
}
#endif

using BackFn = void (*)(const double*, double* const*, int);

// Up to four vectors per sweep, with the widest vectors the processor has
// (element-wise, so every choice gives the same bits).
BackFn back_kernel(int R) {
  static const bool wide = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
#else
    return false;
#endif
  }();
#if defined(__x86_64__)
  if (wide) {
    static constexpr BackFn fns[4] = {back_rows_avx512<1>, back_rows_avx512<2>, back_rows_avx512<3>,
                                      back_rows_avx512<4>};
    return fns[R - 1];
  }
#endif
  static constexpr BackFn fns[4] = {back_rows_plain<1>, back_rows_plain<2>, back_rows_plain<3>, back_rows_plain<4>};
  return fns[R - 1];
}

}  // namespace

void la_cholesky_solve(const double* L, double* X, const double* B, int n, int nrhs) {
  const int N = n < 0 ? -n : n;
  if (N < 1 || nrhs < 1) return;
  forward_sweep(L, X, B, N, nrhs);
  for (int r = 0; r < nrhs; ++r) {
    double* x = X + static_cast<int64_t>(r) * N;
    if (n < 0)
      for (int i = 0; i < N; ++i) x[i] /= std::sqrt(L[tri(i) + i]);
    else
      for (int i = 0; i < N; ++i) x[i] /= L[tri(i) + i];
  }
  if (n < 0) return;
  for (int r0 = 0; r0 < nrhs; r0 += 4) {
    const int R = std::min(4, nrhs - r0);
    double* x[4];
    for (int r = 0; r < R; ++r) x[r] = X + static_cast<int64_t>(r0 + r) * N;
    back_kernel(R)(L, x, N);
  }
}

void la_bfgs_update(double* H, const double* s, const double* y, int n, int mode) {
  if (n < 1) return;
  double* p = mem_alloc_n<double>(n);
  mat_sym_vec(H, s, p, n, 0, 0, 1.0, 0.0);
  if (mode == 0) {
    // mat_sym_rank2_update adds (alpha/2)(x y^T + y x^T): alpha x x^T for y = x.
    mat_sym_rank2_update(H, y, y, n, 0, 0, 1.0 / vec_dot(s, y, n), 1.0);
    mat_sym_rank2_update(H, p, p, n, 0, 0, -1.0 / vec_dot(s, p, n), 1.0);
  } else {
    double* r = p;  // r = y - p, in place
    for (int i = 0; i < n; ++i) r[i] = y[i] - p[i];
    const double ss = vec_dot(s, s, n);
    const double sr = vec_dot(s, r, n);
    mat_sym_rank2_update(H, s, r, n, 0, 0, 2.0 / ss, 1.0);
    mat_sym_rank2_update(H, s, s, n, 0, 0, -sr / (ss * ss), 1.0);
  }
  mem_free(p);
}

void la_trust_region_step(double* x, const double* g, const double* h, double* mu_out, double* dE_out, int n,
                          double R) {
  if (n < 1) {
    if (mu_out) *mu_out = 0.0;
    if (dE_out) *dE_out = 0.0;
    return;
  }
  const double hmin = h[vec_idx_min(h, n)];
  // Above -hmin every h(i) + mu is positive; |x| falls as mu grows, and at
  // mu_hi = |g|/R + mu_lo it is at most R.
  double lo = hmin > 0.0 ? 0.0 : -hmin * (1.0 + 1e-12);
  double hi = std::sqrt(vec_dot(g, g, n)) / R + lo;
  const double R2 = R * R;
  double mu = lo;
  // A component without gradient takes no step, also where h(i) + mu
  // vanishes (0/0 would make the whole step NaN).
  auto step = [&](double m) {
    for (int i = 0; i < n; ++i) x[i] = g[i] == 0.0 ? -g[i] : -g[i] / (h[i] + m);
    return vec_dot(x, x, n);
  };
  if (!(step(mu) <= R2)) {
    // Halving to a relative bracket of 1e-12 takes about 40 steps; the cap
    // only guards against a bracket that cannot shrink (non-finite input).
    for (int it = 0; it < 2000 && !(hi - lo <= 1e-12 * hi); ++it) {
      mu = 0.5 * (lo + hi);
      if (step(mu) > R2)
        lo = mu;
      else
        hi = mu;
    }
  }
  if (mu_out) *mu_out = mu;
  if (dE_out) *dE_out = 0.5 * (vec_dot(g, x, n) - mu * vec_dot(x, x, n));
}

namespace {
int64_t orthogonalize_alone = kOrthogonalizeAlone;
}  // namespace

int64_t mat_orthogonalize_set_alone(int64_t nm) {
  const int64_t previous = orthogonalize_alone;
  orthogonalize_alone = nm;
  return previous;
}

void mat_orthogonalize(const double* S, double* X, int n, int m) {
  timer_op("Orthogonalization", '-');
  if (n < 1 || m < 1) {
    timer_op("Orthogonalization", '+');
    return;
  }
  double* Y = msg_master ? mem_alloc_n<double>(static_cast<int64_t>(n) * m) : nullptr;
  mat_mult(S, X, Y, n, n, m, 0, 1, 1, 1.0, 0.0);
  // Shared out, every vector costs a sum and a broadcast over the processes;
  // for small sets the master is done sooner by itself, with the arithmetic
  // of a one-process run.
  const bool alone = static_cast<int64_t>(n) * m <= orthogonalize_alone;
  if (alone && !msg_master) {
    timer_op("Orthogonalization", '+');
    return;
  }
  const int P = alone ? 1 : msg_nproc;

  // Local rows: the master works in place on its block of X and Y (stride
  // n); a worker holds its rows of both, vector j at j cnt.
  int start = 0, cnt = n;
  if (P > 1) row_block(n, P, msg_rank, &start, &cnt);
  double* Xl = X;
  double* Yl = Y;
  int ld = n;
  double* rows = nullptr;
  if (!msg_master) {
    rows = mem_alloc_n<double>(std::max<int64_t>(1, 2 * static_cast<int64_t>(cnt) * m));
    Xl = rows;
    Yl = rows + static_cast<int64_t>(cnt) * m;
    ld = cnt;
  }
  double* w = mem_alloc_n<double>(m);
  double* buf = msg_master && P > 1 ? mem_alloc_n<double>(static_cast<int64_t>(n / P + 1) * m) : nullptr;

  // Rows of the workers, from process P-1 down to 1: first Y, then X.
  for (int q = P - 1; q >= 1; --q) {
    int qs, qc;
    row_block(n, P, q, &qs, &qc);
    if (msg_master) {
      for (const double* M : {static_cast<const double*>(Y), static_cast<const double*>(X)}) {
        for (int j = 0; j < m; ++j)
          vec_copy(buf + static_cast<int64_t>(j) * qc, M + static_cast<int64_t>(j) * n + qs, qc);
        la_msg_doubles(buf, static_cast<int64_t>(qc) * m, q, 's');
      }
    } else if (msg_rank == q) {
      la_msg_doubles(Yl, static_cast<int64_t>(qc) * m, 0, 'r');
      la_msg_doubles(Xl, static_cast<int64_t>(qc) * m, 0, 'r');
    }
  }

  for (int j = 0; j < m; ++j) {
    double* xj = Xl + static_cast<int64_t>(j) * ld;
    const double* yj = Yl + static_cast<int64_t>(j) * ld;
    for (int i = 0; i <= j; ++i) w[i] = vec_dot(Xl + static_cast<int64_t>(i) * ld, yj, cnt);
    if (P > 1) {
      msg_op(w, j + 1, MSG_DOUBLE, 0, '+');
      msg_op(w, j + 1, MSG_DOUBLE, 0, 'b');
    }
    for (int i = 0; i < j; ++i) {
      vec_axpy(xj, Xl + static_cast<int64_t>(i) * ld, cnt, -w[i]);
      w[j] -= w[i] * w[i];
    }
    if (!(w[j] > 0.0)) {
      if (msg_master) {
        std::printf(" orthogonalize? s(%d)=%18.15lf\n", j, w[j]);
        std::fflush(stdout);
      }
      // Shared out, every process knows w(j); the barrier lets the master's
      // line out before any process ends the run. Alone, the master ends it.
      if (P > 1) msg_barrier();
      msg_abort();
    }
    vec_scale(xj, cnt, 1.0 / std::sqrt(w[j]));
  }

  for (int q = 1; q < P; ++q) {
    int qs, qc;
    row_block(n, P, q, &qs, &qc);
    if (msg_master) {
      la_msg_doubles(buf, static_cast<int64_t>(qc) * m, q, 'r');
      for (int j = 0; j < m; ++j)
        vec_copy(X + static_cast<int64_t>(j) * n + qs, buf + static_cast<int64_t>(j) * qc, qc);
    } else if (msg_rank == q) {
      la_msg_doubles(Xl, static_cast<int64_t>(qc) * m, 0, 's');
    }
  }
  if (msg_master)
    mem_free(Y);
  else
    mem_free(rows);
  timer_op("Orthogonalization", '+');
}

void vec_gram_schmidt_metric(double* A, double* X, int n, int m, double shift) {
  if (n < 1 || m < 1) return;
  double* p = mem_alloc_n<double>(n);
  for (int j = 0; j < m; ++j) {
    double* xj = X + static_cast<int64_t>(j) * n;
    for (int i = 0; i < j; ++i) {
      const double* xi = X + static_cast<int64_t>(i) * n;
      vec_axpy(xj, xi, n, -vec_dot(xj, xi, n));
    }
    const double nrm = std::sqrt(vec_dot(xj, xj, n));
    if (nrm == 0.0) continue;
    vec_scale(xj, n, 1.0 / nrm);
    // A - x p^T - p x^T with p = A x - ((x.Ax + shift)/2) x equals
    // Q A Q + shift x x^T for Q = I - x x^T.
    mat_sym_vec(A, xj, p, n, 0, 0, 1.0, 0.0);
    vec_axpy(p, xj, n, -0.5 * (vec_dot(xj, p, n) + shift));
    mat_sym_rank2_update(A, xj, p, n, 0, 0, -2.0, 1.0);
  }
  mem_free(p);
}

void eig_in_basis(double* A, double* C, double* e, int n, int m, int keep) {
  if (m < 1) return;
  const int64_t nm = static_cast<int64_t>(n) * m;
  double* W = nullptr;
  double* B = A;
  if (msg_master) {
    // W holds A C (n m) and later the m x m eigenvectors.
    W = mem_alloc_n<double>(std::max(nm, static_cast<int64_t>(m) * m));
    if (keep != 0) B = mem_alloc_n<double>(std::max(nm, tri(m)));
  }
  mat_mult(A, C, W, n, n, m, 0, 1, 1, 1.0, 0.0);
  mat_mult(C, W, B, m, n, m, -1, 1, 0, 1.0, 0.0);
  eig_sym_par(B, W, e, m);
  mat_mult(C, W, B, n, m, m, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    for (int64_t s = 0; s < nm; s += int64_t{1} << 30)
      vec_copy(C + s, B + s, static_cast<int>(std::min<int64_t>(int64_t{1} << 30, nm - s)));
    mem_free(W);
  }
}

void mat_permute_rows(double* M, const int* labels, int ncols, int n) {
  if (n < 1) return;
  int* cur = mem_alloc_n<int>(n);
  for (int i = 0; i < n; ++i) cur[i] = i;
  for (int i = 0; i < n; ++i) {
    int j = i;
    while (j < n && cur[j] != labels[i]) ++j;
    if (j == n) {
      std::printf(" mat_permute_rows: label %d of row %d is not a row still to place\n", labels[i], i);
      msg_abort();
    }
    if (j != i) {
      vec_swap(M + static_cast<int64_t>(i) * ncols, M + static_cast<int64_t>(j) * ncols, ncols);
      cur[j] = cur[i];
    }
  }
  mem_free(cur);
}

#include "runtime/linalg/solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

inline int64_t tri(int64_t k) { return k * (k + 1) / 2; }

// Rows of the packed L factor completed together: they share the reads of
// the earlier rows.
constexpr int kCholBlock = 8;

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

void la_cholesky(double* A, int n) {
  if (n <= 1) return;
  // Row i holds W(i, k) = L(i, k) D(k) while it is being reduced:
  // W(i, j) = A(i, j) - sum_k<j L(j, k) W(i, k); then L(i, k) = W(i, k)/D(k)
  // and D(i) = A(i, i) - sum_k L(i, k) W(i, k).
  for (int b = 1; b < n; b += kCholBlock) {
    const int be = std::min(n, b + kCholBlock);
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

void la_cholesky_solve(const double* L, double* X, const double* B, int n, int nrhs) {
  const int N = n < 0 ? -n : n;
  for (int r = 0; r < nrhs; ++r) {
    double* x = X + static_cast<int64_t>(r) * N;
    const double* b = B + static_cast<int64_t>(r) * N;
    for (int i = 0; i < N; ++i) x[i] = b[i] - vec_dot(L + tri(i), x, i);
    if (n < 0) {
      for (int i = 0; i < N; ++i) x[i] /= std::sqrt(L[tri(i) + i]);
      continue;
    }
    for (int i = 0; i < N; ++i) x[i] /= L[tri(i) + i];
    for (int i = N - 1; i >= 1; --i) vec_axpy(x, L + tri(i), i, -x[i]);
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
  auto step = [&](double m) {
    for (int i = 0; i < n; ++i) x[i] = -g[i] / (h[i] + m);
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

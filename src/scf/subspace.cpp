#include "runtime/loops.hpp"
#include "scf/subspace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Byte offset and size of vector k of N doubles.
inline int64_t vec_bytes(int64_t k, int N) { return 8 * k * N; }

void read_vectors(const char* name, int64_t first, int count, int N, double* out) {
  if (count > 0) store_read(name, vec_bytes(first, N), out, vec_bytes(count, N));
}

void write_vectors(const char* name, int64_t first, int count, int N, const double* in) {
  if (count > 0) store_write(name, vec_bytes(first, N), in, vec_bytes(count, N));
}

// w -= (v.w) v for each of the count orthonormal vectors v (at V + j N).
void project_out(double* w, const double* V, int count, int N) {
  for (int j = 0; j < count; ++j) {
    const double* v = V + static_cast<int64_t>(j) * N;
    vec_axpy(w, v, N, -vec_dot(v, w, N));
  }
}

// Gram-Schmidt passes: one pass leaves components of the size of the
// rounding of the vector it started from. A preconditioned residual often
// lies almost inside the space (near convergence, or when D is close to the
// matrix), so that a few units in the last place of the removed part become
// percents of the direction once it is normalised; a subspace that is no
// longer orthonormal then yields spurious Ritz pairs, for example a second
// copy of a converged root. A second pass brings the components down to the
// rounding of the direction itself ("twice is enough").
constexpr int kGramSchmidtPasses = 2;

// A new direction of the eigensolver (scaled to unit length before the
// projections) that keeps less than this is rounding noise.
constexpr double kNewDirection = 1e-5;
// A new direction of the linear solver that keeps less than this fraction of
// its length through the projections is rounding noise (right-hand sides
// that differ by 1e-7 of their size are still independent).
constexpr double kLinearNewDirection = 1e-10;

// project_out, repeated.
void project_out_twice(double* w, const double* V, int count, int N) {
  for (int pass = 0; pass < kGramSchmidtPasses; ++pass) project_out(w, V, count, N);
}

// Removes from each of the cnt directions at W (stride N) its components
// along the stored vectors first .. first + count - 1 of B, reading each
// stored vector once per pass; b is a buffer of N doubles.
void project_out_stored(double* W, int cnt, const char* B, int count, double* b, int N) {
  for (int pass = 0; pass < kGramSchmidtPasses; ++pass)
    for (int k = 0; k < count; ++k) {
      read_vectors(B, k, 1, N, b);
      for (int t = 0; t < cnt; ++t) {
        double* w = W + static_cast<int64_t>(t) * N;
        vec_axpy(w, b, N, -vec_dot(b, w, N));
      }
    }
}

void broadcast_counters(int* nold, int* nnew) {
  int32_t c[2] = {*nold, *nnew};
  msg_op(c, 2, MSG_INT, 0, 'b');
  *nold = c[0];
  *nnew = c[1];
}

// Grows the packed subspace matrix (read from Amat at dimension nold) by the
// rows of the nnew products P of the vectors nold .. m-1: element (p, i),
// i <= p, = b_i.(A b_p). Each stored trial vector is read once.
void extend_subspace(double* A, const char* B, const double* P, double* b, int nold, int m, int N) {
  for (int i = 0; i < m; ++i) {
    read_vectors(B, i, 1, N, b);
    for (int p = std::max(i, nold); p < m; ++p)
      A[tri(p) + i] = vec_dot(b, P + static_cast<int64_t>(p - nold) * N, N);
  }
}

void linear_first_call(const char* B, const double* R, const double* d, double thr, bool absolute, int* nold,
                       int* nnew, int nrhs, int N) {
  double* W = mem_alloc_n<double>(static_cast<int64_t>(nrhs) * N);
  int acc = 0;
  for (int r = 0; r < nrhs; ++r) {
    double* w = W + static_cast<int64_t>(acc) * N;
    vec_mul(w, d, R + static_cast<int64_t>(r) * N, N);
    const double n0 = std::sqrt(vec_dot(w, w, N));
    const double* Rr = R + static_cast<int64_t>(r) * N;
    if (!absolute && !(std::sqrt(vec_dot(Rr, Rr, N)) > thr)) continue;
    project_out_twice(w, W, acc, N);
    const double nrm = std::sqrt(vec_dot(w, w, N));
    if (absolute ? nrm > thr : nrm > kLinearNewDirection * n0) {
      vec_scale(w, N, 1.0 / nrm);
      ++acc;
    }
  }
  write_vectors(B, 0, acc, N, W);
  *nold = 0;
  *nnew = acc;
  mem_free(W);
}

void linear_master(const char* X, const char* R, const char* B, const char* AB, const char* D, const char* Amat,
                   const char* Rmat, double* xnorm, double* rnorm, double thr, const double* radius, int* nold,
                   int* nnew, int nrhs, int N) {
  const int64_t nr = static_cast<int64_t>(nrhs) * N;
  double* d = mem_alloc_n<double>(N);
  store_read(D, 0, d, 8 * static_cast<int64_t>(N));
  double* Rv = mem_alloc_n<double>(nr);
  read_vectors(R, 0, nrhs, N, Rv);
  const int m0 = *nold;
  const int m = *nold + *nnew;
  if (m == 0) {
    linear_first_call(B, Rv, d, thr, radius != nullptr, nold, nnew, nrhs, N);
    mem_free(d);
    return;
  }

  // Subspace matrix and reduced right-hand sides, grown by the new rows.
  double* A = mem_alloc_n<double>(tri(m));
  if (m0 > 0) store_read(Amat, 0, A, 8 * tri(m0));
  double* Rm = mem_alloc_n<double>(static_cast<int64_t>(nrhs) * m);
  if (m0 > 0) {
    store_read(Rmat, 0, Rm, 8 * static_cast<int64_t>(nrhs) * m0);
    for (int r = nrhs - 1; r >= 0; --r)  // restride from m0 to m, last column first
      for (int k = m0 - 1; k >= 0; --k) Rm[static_cast<int64_t>(r) * m + k] = Rm[static_cast<int64_t>(r) * m0 + k];
  }
  double* P = mem_alloc_n<double>(static_cast<int64_t>(m - m0) * N);
  read_vectors(AB, m0, m - m0, N, P);
  double* b = mem_alloc_n<double>(N);
  extend_subspace(A, B, P, b, m0, m, N);
  for (int k = m0; k < m; ++k) {
    read_vectors(B, k, 1, N, b);
    for (int r = 0; r < nrhs; ++r) Rm[static_cast<int64_t>(r) * m + k] = vec_dot(b, Rv + static_cast<int64_t>(r) * N, N);
  }
  store_write(Amat, 0, A, 8 * tri(m));
  store_write(Rmat, 0, Rm, 8 * static_cast<int64_t>(nrhs) * m);

  // Small problem in the eigenbasis of the subspace matrix.
  double* Ac = mem_alloc_n<double>(tri(m));
  vec_copy(Ac, A, static_cast<int>(tri(m)));
  double* U = mem_alloc_n<double>(static_cast<int64_t>(m) * m);
  double* lam = mem_alloc_n<double>(m);
  eig_sym(Ac, U, lam, m);
  double* g = mem_alloc_n<double>(m);
  double* y = mem_alloc_n<double>(m);
  double* c = mem_alloc_n<double>(static_cast<int64_t>(nrhs) * m);
  double* mu = mem_alloc_n<double>(nrhs);
  for (int r = 0; r < nrhs; ++r) {
    for (int k = 0; k < m; ++k) g[k] = vec_dot(U + static_cast<int64_t>(k) * m, Rm + static_cast<int64_t>(r) * m, m);
    mu[r] = 0.0;
    if (radius != nullptr)
      la_trust_region_step(y, g, lam, &mu[r], nullptr, m, *radius);
    else
      for (int k = 0; k < m; ++k) y[k] = -g[k] / lam[k];
    double* cr = c + static_cast<int64_t>(r) * m;
    vec_set(cr, m, 0.0);
    for (int k = 0; k < m; ++k) vec_axpy(cr, U + static_cast<int64_t>(k) * m, m, y[k]);
  }

  // Solutions X_r = sum_k c_rk b_k.
  double* Xv = mem_alloc_n<double>(nr);
  vec_set(Xv, static_cast<int>(nr), 0.0);
  for (int k = 0; k < m; ++k) {
    read_vectors(B, k, 1, N, b);
    for (int r = 0; r < nrhs; ++r)
      vec_axpy(Xv + static_cast<int64_t>(r) * N, b, N, c[static_cast<int64_t>(r) * m + k]);
  }
  write_vectors(X, 0, nrhs, N, Xv);
  for (int r = 0; r < nrhs; ++r) {
    const double* x = Xv + static_cast<int64_t>(r) * N;
    xnorm[r] = std::sqrt(vec_dot(x, x, N));
  }

  // Residuals mu X + R + A X, then the preconditioned directions.
  double* W = mem_alloc_n<double>(nr);
  for (int r = 0; r < nrhs; ++r) {
    double* w = W + static_cast<int64_t>(r) * N;
    vec_copy(w, Rv + static_cast<int64_t>(r) * N, N);
    vec_axpy(w, Xv + static_cast<int64_t>(r) * N, N, mu[r]);
  }
  for (int k = 0; k < m; ++k) {
    read_vectors(AB, k, 1, N, b);
    for (int r = 0; r < nrhs; ++r)
      vec_axpy(W + static_cast<int64_t>(r) * N, b, N, c[static_cast<int64_t>(r) * m + k]);
  }
  double* n0 = mem_alloc_n<double>(nrhs);
  for (int r = 0; r < nrhs; ++r) {
    double* w = W + static_cast<int64_t>(r) * N;
    rnorm[r] = std::sqrt(vec_dot(w, w, N));
    vec_mul(w, w, d, N);
    n0[r] = std::sqrt(vec_dot(w, w, N));
  }
  project_out_stored(W, nrhs, B, m, b, N);
  // A direction of a linear system is new when the projections leave more
  // of it than rounding noise, measured against its own length: near
  // convergence the whole preconditioned residual is small, and an absolute
  // test against the residual threshold dropped it while the residual was
  // still above the threshold (the solve then stopped unconverged). A step
  // held to a radius keeps the absolute test: its callers take the step of
  // the few micro-iterations that test allows (the level-shifted residual of
  // a step on the radius need not vanish).
  int acc = 0;
  for (int r = 0; r < nrhs; ++r) {
    if (!(rnorm[r] > thr)) continue;
    double* w = W + static_cast<int64_t>(acc) * N;
    if (r != acc) vec_copy(w, W + static_cast<int64_t>(r) * N, N);
    project_out_twice(w, W, acc, N);
    const double nrm = std::sqrt(vec_dot(w, w, N));
    if (radius != nullptr ? nrm > thr : nrm > kLinearNewDirection * n0[r]) {
      vec_scale(w, N, 1.0 / nrm);
      ++acc;
    }
  }
  write_vectors(B, m, acc, N, W);
  *nold = m;
  *nnew = acc;
  mem_free(d);
}

void eigen_master(const char* X, const char* B, const char* AB, const char* D, const char* Amat, double* e,
                  double* rnorm, double thr, int* nold, int* nnew, int N, int nroots, int batch, int mode) {
  const int m0 = *nold;
  const int m = *nold + *nnew;
  batch = std::max(batch, 1);
  double* d = mem_alloc_n<double>(N);
  store_read(D, 0, d, 8 * static_cast<int64_t>(N));
  if (mode == 2) vec_mul(d, d, d, N);
  double* b = mem_alloc_n<double>(N);

  double* A = mem_alloc_n<double>(tri(m));
  if (m0 > 0) store_read(Amat, 0, A, 8 * tri(m0));
  double* P = mem_alloc_n<double>(static_cast<int64_t>(batch) * N);
  for (int p0 = m0; p0 < m; p0 += batch) {
    const int cnt = std::min(batch, m - p0);
    read_vectors(AB, p0, cnt, N, P);
    extend_subspace(A, B, P, b, p0, p0 + cnt, N);
  }
  store_write(Amat, 0, A, 8 * tri(m));

  double* U = mem_alloc_n<double>(static_cast<int64_t>(m) * m);
  double* lam = mem_alloc_n<double>(std::max(m, 1));
  eig_sym(A, U, lam, m);
  const int nr = std::min(nroots, m);
  for (int r = 0; r < nr; ++r) e[r] = lam[r];

  double* Xc = mem_alloc_n<double>(static_cast<int64_t>(batch) * N);
  double* W = P;  // the residuals of a chunk of roots
  int appended = 0;
  for (int r0 = 0; r0 < nr; r0 += batch) {
    const int cnt = std::min(batch, nr - r0);
    vec_set(Xc, cnt * N, 0.0);
    vec_set(W, cnt * N, 0.0);
    for (int k = 0; k < m; ++k) {
      read_vectors(B, k, 1, N, b);
      for (int t = 0; t < cnt; ++t) vec_axpy(Xc + static_cast<int64_t>(t) * N, b, N, U[static_cast<int64_t>(r0 + t) * m + k]);
      read_vectors(AB, k, 1, N, b);
      for (int t = 0; t < cnt; ++t) vec_axpy(W + static_cast<int64_t>(t) * N, b, N, U[static_cast<int64_t>(r0 + t) * m + k]);
    }
    write_vectors(X, r0, cnt, N, Xc);
    for (int t = 0; t < cnt; ++t) {
      double* w = W + static_cast<int64_t>(t) * N;
      vec_axpy(w, Xc + static_cast<int64_t>(t) * N, N, -lam[r0 + t]);
      rnorm[r0 + t] = std::sqrt(vec_dot(w, w, N));
      for (int i = 0; i < N; ++i) w[i] /= d[i];
      // Unit length first: what the projections leave is then measured
      // against the direction itself, not against the threshold of the
      // residual (a small residual's direction is as good as a large one's).
      const double wn = std::sqrt(vec_dot(w, w, N));
      vec_scale(w, N, wn > 0.0 && std::isfinite(wn) ? 1.0 / wn : 0.0);
    }
    // Against every trial vector present: the subspace and the directions
    // appended by the earlier chunks of this call.
    project_out_stored(W, cnt, B, m + appended, b, N);
    int acc = 0;
    for (int t = 0; t < cnt; ++t) {
      if (!(rnorm[r0 + t] > thr)) continue;
      double* w = W + static_cast<int64_t>(acc) * N;
      if (t != acc) vec_copy(w, W + static_cast<int64_t>(t) * N, N);
      project_out_twice(w, W, acc, N);
      const double nrm = std::sqrt(vec_dot(w, w, N));
      if (nrm > kNewDirection) {
        vec_scale(w, N, 1.0 / nrm);
        ++acc;
      }
    }
    write_vectors(B, m + appended, acc, N, W);
    appended += acc;
  }
  *nold = m;
  *nnew = appended;
  mem_free(d);
}

void collapse_master(const char* X, const char* B, const char* AB, const char* Amat, const char* Rmat, int* nold,
                     int* nnew, int nrhs, int N) {
  const int m = *nold, fresh = *nnew;
  if (m == 0) return;
  // Coefficients of the solutions over the orthonormal trial vectors,
  // orthonormalised among themselves (the coefficient space carries the
  // same inner product).
  double* Xv = mem_alloc_n<double>(static_cast<int64_t>(nrhs) * N);
  read_vectors(X, 0, nrhs, N, Xv);
  double* b = mem_alloc_n<double>(N);
  double* Q = mem_alloc_n<double>(static_cast<int64_t>(nrhs) * m);
  vec_set(Q, nrhs * m, 0.0);
  for (int k = 0; k < m; ++k) {
    read_vectors(B, k, 1, N, b);
    for (int r = 0; r < nrhs; ++r) Q[static_cast<int64_t>(r) * m + k] = vec_dot(b, Xv + static_cast<int64_t>(r) * N, N);
  }
  int q = 0;
  for (int r = 0; r < nrhs; ++r) {
    double* c = Q + static_cast<int64_t>(q) * m;
    if (r != q) vec_copy(c, Q + static_cast<int64_t>(r) * m, m);
    const double n0 = std::sqrt(vec_dot(c, c, m));
    project_out_twice(c, Q, q, m);
    const double nrm = std::sqrt(vec_dot(c, c, m));
    if (nrm > 1e-10 * n0 && nrm > 0.0) {
      vec_scale(c, m, 1.0 / nrm);
      ++q;
    }
  }
  // New vectors and products, the waiting directions behind them.
  double* Bn = mem_alloc_n<double>(static_cast<int64_t>(q + fresh) * N);
  double* Pn = mem_alloc_n<double>(static_cast<int64_t>(q) * N + 1);
  vec_set(Bn, (q + fresh) * N, 0.0);
  vec_set(Pn, q * N, 0.0);
  for (int k = 0; k < m; ++k) {
    read_vectors(B, k, 1, N, b);
    for (int j = 0; j < q; ++j) vec_axpy(Bn + static_cast<int64_t>(j) * N, b, N, Q[static_cast<int64_t>(j) * m + k]);
    read_vectors(AB, k, 1, N, b);
    for (int j = 0; j < q; ++j) vec_axpy(Pn + static_cast<int64_t>(j) * N, b, N, Q[static_cast<int64_t>(j) * m + k]);
  }
  read_vectors(B, m, fresh, N, Bn + static_cast<int64_t>(q) * N);
  // Subspace matrix Q^T A Q and reduced right-hand sides Q^T Rm.
  double* A = mem_alloc_n<double>(tri(m));
  store_read(Amat, 0, A, 8 * tri(m));
  auto a = [&](int i, int j) { return i >= j ? A[tri(i) + j] : A[tri(j) + i]; };
  double* An = mem_alloc_n<double>(tri(q) + 1);
  for (int p = 0; p < q; ++p)
    for (int i = 0; i <= p; ++i) {
      double s = 0.0;
      for (int k = 0; k < m; ++k)
        for (int l = 0; l < m; ++l)
          s += Q[static_cast<int64_t>(i) * m + k] * a(k, l) * Q[static_cast<int64_t>(p) * m + l];
      An[tri(p) + i] = s;
    }
  double* Rm = mem_alloc_n<double>(static_cast<int64_t>(nrhs) * m);
  store_read(Rmat, 0, Rm, 8 * static_cast<int64_t>(nrhs) * m);
  double* Rn = mem_alloc_n<double>(static_cast<int64_t>(nrhs) * q + 1);
  for (int r = 0; r < nrhs; ++r)
    for (int j = 0; j < q; ++j)
      Rn[static_cast<int64_t>(r) * q + j] =
          vec_dot(Q + static_cast<int64_t>(j) * m, Rm + static_cast<int64_t>(r) * m, m);
  write_vectors(B, 0, q + fresh, N, Bn);
  write_vectors(AB, 0, q, N, Pn);
  store_write(Amat, 0, An, 8 * tri(q));
  store_write(Rmat, 0, Rn, 8 * static_cast<int64_t>(nrhs) * q);
  *nold = q;
  *nnew = fresh;
  mem_free(Xv);
}

}  // namespace

void resp_subspace_collapse_linear(const char* X, const char* B, const char* AB, const char* Amat, const char* Rmat,
                                   int* nold, int* nnew, int nrhs, int N) {
  if (msg_master) collapse_master(X, B, AB, Amat, Rmat, nold, nnew, nrhs, N);
  broadcast_counters(nold, nnew);
}

void td_initial_vectors(const char* T, const char* Dif, const char* ea, const char* eb, int first, int noa, int nob,
                        int nva, int nvb, int restricted, int nvec, int print) {
  if (!msg_master) return;
  const int64_t Ma = static_cast<int64_t>(noa) * nva;
  const int64_t M = Ma + (restricted != 0 ? 0 : static_cast<int64_t>(nob) * nvb);
  double* d = mem_alloc_n<double>(std::max<int64_t>(M, 1));
  double* e = mem_alloc_n<double>(std::max(noa + nva, nob + nvb) + 1);
  store_read(ea, 8 * static_cast<int64_t>(first), e, 8 * static_cast<int64_t>(noa + nva));
  for (int i = 0; i < noa; ++i)
    for (int a = 0; a < nva; ++a) d[static_cast<int64_t>(i) * nva + a] = e[noa + a] - e[i];
  if (restricted == 0) {
    store_read(eb, 8 * static_cast<int64_t>(first), e, 8 * static_cast<int64_t>(nob + nvb));
    for (int i = 0; i < nob; ++i)
      for (int a = 0; a < nvb; ++a) d[Ma + static_cast<int64_t>(i) * nvb + a] = e[nob + a] - e[i];
  }
  store_write(Dif, 0, d, 8 * M);

  double* t = mem_alloc_n<double>(std::max<int64_t>(M, 1));
  if (print != 0) std::printf(" initial vectors:\n");
  for (int k = 0; k < nvec; ++k) {
    int64_t p = 0;
    for (int64_t q = 1; q < M; ++q)
      if (d[q] < d[p]) p = q;
    if (print != 0 && M > 0) {
      const bool beta = p >= Ma;
      const int nv = beta ? nvb : nva, no = beta ? nob : noa;
      const int64_t q = beta ? p - Ma : p;
      const int i = static_cast<int>(q / nv), a = static_cast<int>(q % nv);
      if (restricted != 0)
        std::printf(" %3d  -> %4d   e = %10.7lf\n", first + i + 1, first + no + a + 1, d[p]);
      else
        std::printf(" %3d%c -> %4d%c  e = %10.7lf\n", first + i + 1, beta ? 'b' : 'a', first + no + a + 1,
                    beta ? 'b' : 'a', d[p]);
    }
    vec_set(t, static_cast<int>(M), 0.0);
    if (M > 0) {
      t[p] = 1.0;
      d[p] = 1e8;
    }
    store_write(T, 8 * static_cast<int64_t>(k) * M, t, 8 * M);
  }
  if (print != 0) std::fflush(stdout);
  mem_free(d);
}

void resp_subspace_solve_linear(const char* X, const char* R, const char* B, const char* AB, const char* D,
                                const char* Amat, const char* Rmat, double* xnorm, double* rnorm, const double* thr,
                                const double* radius, int* nold, int* nnew, int nrhs, int N) {
  if (msg_master)
    linear_master(X, R, B, AB, D, Amat, Rmat, xnorm, rnorm, *thr, radius, nold, nnew, nrhs, N);
  broadcast_counters(nold, nnew);
}

void resp_subspace_solve_eigen(const char* X, const char* B, const char* AB, const char* D, const char* Amat,
                               double* e, double* rnorm, const double* thr, int* nold, int* nnew, int N, int nroots,
                               int batch, int mode) {
  if (msg_master) eigen_master(X, B, AB, D, Amat, e, rnorm, *thr, nold, nnew, N, nroots, batch, mode);
  broadcast_counters(nold, nnew);
}

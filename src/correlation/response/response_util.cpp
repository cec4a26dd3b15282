/*
 * Reads orbitals and vectors from the store, carries matrices between the AO and MO bases, and
 * performs the conjugate-gradient step of the orbital response. The transformations chain two
 * collective matrix products through a caller-supplied work array, so all processes must enter
 * them in the same order. The step works on store records: it reads residual, direction, product
 * and solution, and writes back residual and solution. A RespNullSpace owned by the caller carries
 * the excluded directions from one step to the next.
 */
#include "correlation/response/response_util.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

void resp_read_orbitals(const char* c, const char* e, int N, double** C, double** E) {
  *C = mem_alloc_n<double>(int64_t{N} * N);
  *E = mem_alloc_n<double>(N);
  resp_get(c, 0, *C, int64_t{N} * N);
  resp_get(e, 0, *E, N);
}

void resp_orbital_product(const char* c, const char* e, const char* y, int N, double** C, double** E, double** L) {
  const int64_t NN = int64_t{N} * N;
  double* Y = nullptr;
  // Only the master assigns *C, *E and *L, yet every process passes *C and *L to the product
  // below, so callers initialise them to null.
  if (msg_master) {
    resp_read_orbitals(c, e, N, C, E);
    Y = mem_alloc_n<double>(NN);
    *L = mem_alloc_n<double>(NN);
    resp_get(y, 0, Y, NN);
  }
  mat_mult(*C, Y, *L, N, N, N, -1, 1, 1, 1.0, 0.0);
}

void resp_back_transform(double* out, const double* C, const double* X, double* work, int N) {
  // work = X C^T (N x N), out = C work: symmetric, so the packed product is whole.
  mat_mult(X, C, work, N, N, N, 0, -1, 1, 1.0, 0.0);
  mat_mult(C, work, out, N, N, N, 1, 1, 0, 1.0, 0.0);
}

void resp_mo_block(double* B, const double* C1, int n1, const double* G, const double* C2, int n2, double* work,
                   int N) {
  // Contracting G with C2 first leaves an N x n2 intermediate, which is why work needs only N n2
  // doubles.
  mat_mult(G, C2, work, N, N, n2, 0, 1, 1, 1.0, 0.0);
  mat_mult(C1, work, B, n1, N, n2, -1, 1, 1, 1.0, 0.0);
}

void resp_sym_outer(double* out, const double* C1, int n1, const double* X, const double* C2, int n2, double* work,
                    int N, double beta) {
  double* T = work;
  // work holds T in its first N n2 doubles and F in the N^2 behind them; the offset is not formed
  // elsewhere, where work may be null.
  double* F = msg_master ? work + static_cast<int64_t>(N) * n2 : nullptr;
  mat_mult(C1, X, T, N, n1, n2, 1, 1, 1, 1.0, 0.0);
  mat_mult(T, C2, F, N, n2, N, 1, -1, 1, 1.0, 0.0);
  if (!msg_master) return;
  const int64_t P = resp_tri(N);
  // Zero is assigned, not multiplied in, so out may be uninitialised when beta is 0.
  if (beta == 0.0)
    for (int64_t k = 0; k < P; ++k) out[k] = 0.0;
  else if (beta != 1.0)
    for (int64_t k = 0; k < P; ++k) out[k] *= beta;
  mat_sym_pack_add(out, F, N, 0, 2.0);
}

void resp_unpack(double* F, const double* P, int N) {
  for (int r = 0; r < N; ++r) {
    const double* row = P + resp_tri(r);
    for (int c = 0; c <= r; ++c) {
      F[r + int64_t{c} * N] = row[c];
      F[c + int64_t{r} * N] = row[c];
    }
  }
}

void resp_half_back(double* M, const double* B, const double* Co, int n, double* Gf, int N) {
  const int64_t NN = int64_t{N} * N, Np = resp_tri(N);
  if (n == 0) return;
  for (int l = 0; l < N; ++l) {
    resp_unpack(Gf, B + l * Np, N);
    // With leading dimension N^2, result column j lands in column l of matrix j: for N = 3, l = 1,
    // j = 2 it starts at 3 + 18 = 21. N^2 must fit an int.
    mat_mult_ld(Gf, N, Co, N, M + int64_t{l} * N, static_cast<int>(NN), N, N, n, 1, 1, 1.0, 0.0);
  }
}

void resp_check_gap(double ep, double eq, int p, int q, const char* what) {
  // A NaN energy fails this comparison too and ends the run.
  if (std::fabs(ep - eq) >= 1e-10) return;
  std::printf("\n %s: orbitals %d and %d have the energies %.12f and %.12f; their difference (below 1e-10) "
              "cannot be divided by\n",
              what, p, q, ep, eq);
  msg_abort();
}

namespace {

double dot_n(const double* a, const double* b, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

void project_once(const RespNullSpace& ns, double* v, int64_t n) {
  for (const std::vector<double>& u : ns.v) {
    const double c = dot_n(u.data(), v, n);
    for (int64_t i = 0; i < n; ++i) v[i] -= c * u[i];
  }
}

}  // namespace

bool resp_null_direction(RespNullSpace& ns, const double* p, double pAp, int64_t n) {
  const double pp = dot_n(p, p, n);
  // The negated tests make a zero or NaN p, or a NaN pAp, count as no null direction. The absolute
  // value also catches slightly negative curvature: with p.p = 4, any |pAp| below 4e-6 qualifies.
  if (!(pp > 0.0) || !(std::fabs(pAp) < kRespNullQuotient * pp)) return false;
  std::vector<double> u(p, p + n);
  resp_null_project(ns, u.data(), n);
  const double norm = std::sqrt(dot_n(u.data(), u.data(), n));
  // Already spanned by the directions kept: nothing new.
  if (!(norm > 1e-8 * std::sqrt(pp))) return true;
  for (double& x : u) x /= norm;
  ns.v.push_back(std::move(u));
  return true;
}

void resp_null_project(const RespNullSpace& ns, double* v, int64_t n) {
  if (ns.v.empty()) return;
  project_once(ns, v, n);
  project_once(ns, v, n);
}

bool resp_pcg_step(const char* Z, const char* X, RespNullSpace& ns, int64_t nrot, double* g, double* pAp) {
  double* r = mem_alloc_n<double>(nrot + 1);
  double* p = mem_alloc_n<double>(nrot + 1);
  double* Ap = mem_alloc_n<double>(nrot + 1);
  double* x = mem_alloc_n<double>(nrot + 1);
  resp_get(Z, nrot, r, nrot);
  resp_get(X, nrot, p, nrot);
  resp_get(Z, 2 * nrot, Ap, nrot);
  resp_get(X, 0, x, nrot);
  const int n = static_cast<int>(nrot);
  *pAp = vec_dot(p, Ap, n);
  // A zero right-hand side gives p = 0: the step is zero and x stays 0.
  const bool restart = resp_null_direction(ns, p, *pAp, nrot);
  // On a restart alpha is 0, so x stays unchanged and r changes only by the projection.
  const double alpha = !restart && *pAp != 0.0 ? vec_dot(p, r, n) / *pAp : 0.0;
  vec_axpy(r, Ap, n, -alpha);
  vec_axpy(x, p, n, alpha);
  // Runs after the null test, so a direction found in this very step is already removed from r
  // before g is measured.
  resp_null_project(ns, r, nrot);
  *g = vec_max_abs(r, n);
  resp_put(Z, nrot, r, nrot);
  resp_put(X, 0, x, nrot);
  mem_free(r);
  return restart;
}

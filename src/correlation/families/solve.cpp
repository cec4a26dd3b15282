// Closed-shell first-order doubles equation with full Fock blocks: the
// preconditioned line-search solver, the direct solver in the Fock
// eigenbases, and the closed-shell MP2 built on them.
#include <cmath>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

namespace {


}  // namespace

void sdk_t2_solve_r(double* X, const double* B, const double* Foo, const double* Fvv, int No, int Nv) {
  const int64_t n = doubles(No, Nv);
  zero(X, n);
  if (n == 0) return;
  double* Z = mem_alloc_n<double>(3 * n);
  double* W = Z + n;
  double* R = W + n;
  copy(R, B, n);
  bool converged = false, indefinite = false;
  double gamma = 0.0;
  for (int step = 0; step < 64; ++step) {
    zero(Z, n);
    sdk_t2_update_r(Z, R, Foo, Fvv, No, Nv, 0.0);
    zero(W, n);
    sdk_t2_fock_op_r(W, Z, Foo, Fvv, No, Nv, 1.0);
    const double alpha = dot(Z, W, n);
    gamma = dot(Z, R, n);
    if (std::fabs(gamma) <= 1e-24) {
      converged = true;
      break;
    }
    // The line search needs a positive curvature along Z, which Fock blocks
    // with every occupied level below every virtual one give.
    if (!(alpha > 0.0)) {
      indefinite = true;
      break;
    }
    const double s = -gamma / alpha;
    axpy(X, Z, n, s);
    axpy(R, W, n, s);
  }
  if (!converged) {
    if (indefinite) {
      // No amplitudes solve the equations: an energy from them would be a
      // number without meaning, so the run ends here.
      std::printf("\n sdk_t2_solve_r: the doubles operator is not definite (an occupied level of the zeroth-order"
                  " operator lies above a virtual one); stopped at |z.r| = %.3e with no amplitudes\n",
                  std::fabs(gamma));
      std::fflush(stdout);
      msg_abort();
    }
  }
  msg_require_converged_in(converged ? 1 : 0, "The doubles equations (sdk_t2_solve_r)", 64, "|z.r|", std::fabs(gamma),
                           1e-24, "no energy");
  mem_free(Z);
}

void sdk_t2_eigen_tran_r(double* X, const double* Uo, const double* Uv, int No, int Nv, int dir) {
  const int64_t o = No, v = Nv, vv = v * v, oo = o * o;
  if (o == 0 || v == 0) return;
  double* w = mem_alloc_n<double>(2 * (oo + vv));
  double* blk = w;
  double* tmp = w + (oo > vv ? oo : vv);
  const int cU1 = dir == 1 ? 1 : -1, cU2 = dir == 1 ? -1 : 1;
  // Virtual pairs of each occupied pair. The stored block (i, j) read by
  // columns is X(i,j)^T; the transformation has the same form on it.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j) {
      double* xij = X + (i * o + j) * vv;
      double* xji = X + (j * o + i) * vv;
      copy(blk, xij, vv);
      // dir 1: Uv^T Y Uv; dir -1: Uv Y Uv^T.
      mat_mult_kernel(blk, Uv, tmp, Nv, Nv, Nv, 1, cU1, 1, 1.0, 0.0);
      mat_mult_kernel(Uv, tmp, blk, Nv, Nv, Nv, cU2, 1, 1, 1.0, 0.0);
      for (int64_t b = 0; b < v; ++b)
        for (int64_t a = 0; a < v; ++a) {
          xij[b + a * v] = blk[b + a * v];
          xji[a + b * v] = blk[b + a * v];
        }
    }
  // Occupied pairs of each virtual pair.
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b <= a; ++b) {
      for (int64_t j = 0; j < o; ++j)
        for (int64_t i = 0; i < o; ++i) blk[i + j * o] = X[(i * o + j) * vv + a * v + b];
      mat_mult_kernel(blk, Uo, tmp, No, No, No, 1, cU1, 1, 1.0, 0.0);
      mat_mult_kernel(Uo, tmp, blk, No, No, No, cU2, 1, 1, 1.0, 0.0);
      for (int64_t j = 0; j < o; ++j)
        for (int64_t i = 0; i < o; ++i) {
          X[(i * o + j) * vv + a * v + b] = blk[i + j * o];
          X[(j * o + i) * vv + b * v + a] = blk[i + j * o];
        }
    }
  mem_free(w);
}

void sdk_t2_solve_eigen_r(double* X, const double* B, const double* Foo, const double* Fvv, int No, int Nv) {
  const int64_t o = No, v = Nv, n = doubles(No, Nv);
  copy(X, B, n);
  if (n == 0) return;
  double* w = mem_alloc_n<double>(2 * o * o + 2 * v * v + o + v);
  double* Uo = w;
  double* Uv = Uo + o * o;
  double* Po = Uv + v * v;  // packed copies, destroyed by the solver
  double* eo = Po + o * o;
  double* Pv = eo + o;
  double* ev = Pv + v * v;
  pack(Po, Foo, No);
  pack(Pv, Fvv, Nv);
  eig_jacobi(Po, Uo, eo, No, 0);
  eig_jacobi(Pv, Uv, ev, Nv, 0);
  sdk_t2_eigen_tran_r(X, Uo, Uv, No, Nv, 1);
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) X[((i * o + j) * v + a) * v + b] /= eo[i] + eo[j] - ev[a] - ev[b];
  sdk_t2_eigen_tran_r(X, Uo, Uv, No, Nv, -1);
  mem_free(w);
}

void sdk_t2_diag_extract_r(double* Q, const double* X, int No, int Nv) {
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) Q[i * v + a] = X[((i * o + i) * v + a) * v + a];
}

void sdk_osv_print_r(const double* T, int No, int Nv) {
  const int64_t o = No, v = Nv, vv = v * v;
  if (v == 0) {
    for (int i = 0; i < No; ++i) std::printf("o(%d):\n", i);
    return;
  }
  double* w = mem_alloc_n<double>(3 * vv + v);
  double* M = w;
  double* P = M + vv;
  double* U = P + vv;
  double* e = U + vv;
  for (int i = 0; i < No; ++i) {
    zero(M, vv);
    for (int64_t k = 0; k < o; ++k) {
      const double* t = T + (i * o + k) * vv;  // t[c v + a] = T(i,k,c,a)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          for (int64_t c = 0; c < v; ++c)
            s += (2.0 * t[c * v + a] - t[a * v + c]) * t[c * v + b] + t[c * v + a] * (2.0 * t[c * v + b] - t[b * v + c]);
          M[a + b * v] += s;
        }
    }
    pack(P, M, Nv);
    eig_jacobi(P, U, e, Nv, 0);
    std::printf("o(%d):\n", i);
    mat_print(e, 1, Nv);
  }
  std::fflush(stdout);
  mem_free(w);
}

void mp_mp2_r(const char* Foo, const char* Fvv, const char* K, const char* Doo, const char* Dvv, const char* P,
              double* E, int No, int Nv) {
  double* q;
  Mp2Parts m;
  double* buf = mp2_parts_read(m, "mp_mp2_r", Foo, Fvv, K, No, Nv, {{nullptr, int64_t{No} * Nv, &q}});
  const auto [foo, fvv, doo, dvv, k, t, p] = m;
  sdk_t2_diag_extract_r(q, k, No, Nv);
  std::puts("qvo:");
  mat_print(q, Nv, No);
  solve_mp2_and_write_r(t, p, doo, dvv, k, foo, fvv, Doo, Dvv, P, E, No, Nv);
  mem_free(buf);
}

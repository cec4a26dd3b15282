// CIDS: states of the product form (c0 + X)(1 + T2) with the CID doubles T2
// held fixed and (c0, X) over the reference and all singles, from the
// generalised eigenproblem H c = E S c in the space of those product
// vectors (spin-orbital family).
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"

namespace {

// The CID ground state in intermediate normalisation from the first-order
// doubles into u2 (s2: work of the same size d).
void cid_ground_state(const double* Foo, const double* Fvv, const double* Roooo, const double* Rvvoo,
                      const double* Rvovo, const double* Rvvvv, double* u2, double* s2, int No, int Nv, int64_t d) {
  for (int64_t p = 0; p < d; ++p) u2[p] = 0.0;
  sdk_t2_update_s(u2, Rvvoo, Foo, Fvv, No, Nv, 0.0);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", 0.25 * ion_dot(Rvvoo, u2, d), std::sqrt(0.25 * ion_dot(u2, u2, d)));
  std::fflush(stdout);
  double g_last = 0.0;
  for (int it = 0; it < 64; ++it) {
    for (int64_t p = 0; p < d; ++p) s2[p] = Rvvoo[p];
    sdk_h22_s(s2, u2, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
    const double aa = 0.25 * ion_dot(u2, u2, d), b = 0.25 * ion_dot(Rvvoo, u2, d), c = 0.25 * ion_dot(s2, u2, d);
    const double E = (c + b) / (aa + 1.0);
    for (int64_t p = 0; p < d; ++p) s2[p] -= E * u2[p];
    const double g = 0.25 * ion_dot(s2, s2, d);
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(aa), std::sqrt(g));
    std::fflush(stdout);
    g_last = std::sqrt(g);
    if (g_last <= 1e-8) break;
    sdk_t2_update_s(u2, s2, Foo, Fvv, No, Nv, 0.0);
  }
  msg_require_converged_in(g_last <= 1e-8 ? 1 : 0, "CID ground state", 64, "residual norm", g_last, 1e-8, "no energy");
}

}  // namespace

void hx_cids_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
               const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv,
               int NE) {
  const char* method = "CIDS";
  const int64_t m = static_cast<int64_t>(No) * Nv, d = m * m, t = d * m, n = m + 1, np = n * (n + 1) / 2;
  hx_check_states(method, NE, m);
  hx_check_section(method, t, 3);
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 3 * d + 2 * t + 2 * m + 2 * np + 3 * n * n + 2 * n + n * n) + 64 * 24);
  std::puts("\n CIDS:");
  std::fflush(stdout);
  void* first = hx_load(a);
  const double *Foo = a.A[0], *Fvo = a.A[1], *Fvv = a.A[2], *Roooo = a.A[3], *Rvvoo = a.A[5], *Rvovo = a.A[6],
               *Rvvvv = a.A[8];
  double* T2 = mem_alloc_n<double>(d);
  double* x = mem_alloc_n<double>(m);
  double* u2 = mem_alloc_n<double>(d);
  double* u3 = mem_alloc_n<double>(t);
  double* s1 = mem_alloc_n<double>(m);
  double* s2 = mem_alloc_n<double>(d);
  double* s3 = mem_alloc_n<double>(t);
  cid_ground_state(Foo, Fvv, Roooo, Rvvoo, Rvovo, Rvvvv, u2, s2, No, Nv, d);
  for (int64_t p = 0; p < d; ++p) T2[p] = u2[p];
  // Reference-plus-singles start: the CIS matrix bordered by a zero row.
  double* Hp = mem_alloc_n<double>(np);
  double* Sp = mem_alloc_n<double>(np);
  double* C = mem_alloc_n<double>(n * n);
  double* W = mem_alloc_n<double>(n * n);
  double* M = mem_alloc_n<double>(n * n);
  double* e = mem_alloc_n<double>(n);
  double* s = mem_alloc_n<double>(n);
  double* Ht = mem_alloc_n<double>(n * n);
  sdk_cis_matrix_s(M, Foo, Fvv, Rvovo, No, Nv);
  for (int64_t p = 0; p < np; ++p) Hp[p] = 0.0;
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j <= i; ++j) Hp[(i + 1) * (i + 2) / 2 + j + 1] = M[i * (i + 1) / 2 + j];
  const int nn = static_cast<int>(n);
  eig_sym(Hp, C, e, nn);
  std::puts(" E:");
  mat_print(e, 1, NE);
  std::puts(" C:");
  mat_print(C, nn, NE);
  std::fflush(stdout);
  // Basis vector k: reference c0, singles X, doubles c0 T2, triples P(X, T2).
  auto build = [&](int64_t k, double* y1, double* y2, double* y3) {
    const double c0 = C[k * n];
    for (int64_t p = 0; p < m; ++p) y1[p] = C[k * n + 1 + p];
    for (int64_t p = 0; p < d; ++p) y2[p] = c0 * T2[p];
    for (int64_t p = 0; p < t; ++p) y3[p] = 0.0;
    tk_t3_t2t1_s(y3, y1, T2, No, Nv, 1.0);
    return c0;
  };
  // Row k of the packed matrix M (printed after label): c0 cj plus the
  // metric of (x, u2, u3) and (s1, s2, s3), product vector j built into y.
  auto row = [&](double* M, const char* label, int64_t k, double c0, double* y1, double* y2, double* y3) {
    for (int64_t j = 0; j <= k; ++j) {
      const double cj = build(j, y1, y2, y3);
      M[k * (k + 1) / 2 + j] = c0 * cj + ion_dot(x, s1, m) + 0.25 * ion_dot(u2, s2, d) + ion_dot(u3, s3, t) / 36.0;
    }
    std::printf("%s", label);
    mat_print(M + k * (k + 1) / 2, 1, static_cast<int>(k + 1));
  };
  for (int64_t k = 0; k < n; ++k) {
    const double ck = build(k, x, u2, u3);
    row(Sp, "S:", k, ck, s1, s2, s3);
    const double sigma0 = ion_dot(Fvo, x, m) + 0.25 * ion_dot(Rvvoo, u2, d);
    for (int64_t p = 0; p < m; ++p) s1[p] = ck * Fvo[p];
    for (int64_t p = 0; p < d; ++p) s2[p] = ck * Rvvoo[p];
    for (int64_t p = 0; p < t; ++p) s3[p] = 0.0;
    hx_rows_s(s1, s2, s3, x, u2, u3, a.arrays(), No, Nv);
    row(Hp, "H:", k, sigma0, x, u2, u3);
    std::fflush(stdout);
  }
  std::puts("S:");
  mat_print(Sp, nn, 0);
  std::puts("H:");
  mat_print(Hp, nn, 0);
  // H c = E S c by S^(-1/2): W = overlap eigenvectors over sqrt of their
  // eigenvalues (at least 1 here), then the eigenvectors of W^T H W.
  eig_sym(Sp, W, s, nn);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t p = 0; p < n; ++p) W[j * n + p] /= std::sqrt(std::fabs(s[j]));
  auto h = [&](int64_t i, int64_t j) { return i >= j ? Hp[i * (i + 1) / 2 + j] : Hp[j * (j + 1) / 2 + i]; };
  // Column j of H W.
  ion_product(M, n, n, n, [&](int64_t j, int64_t q) { return W[j * n + q]; },
              [&](int64_t q, int64_t p) { return h(p, q); });
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) Ht[i * (i + 1) / 2 + j] = ion_dot(W + i * n, M + j * n, n);
  eig_sym(Ht, M, e, nn);
  // State k over the basis vectors: sum_j M[k][j] W_j; then over (c0, X):
  // sum_b (that)_b C_b.
  ion_product(Ht, n, n, n, [&](int64_t k, int64_t j) { return M[k * n + j]; },
              [&](int64_t j, int64_t b) { return W[j * n + b]; });
  ion_product(W, n, n, n, [&](int64_t k, int64_t b) { return Ht[k * n + b]; },
              [&](int64_t b, int64_t p) { return C[b * n + p]; });
  std::puts(" E:");
  mat_print(e, 1, NE);
  std::puts(" C:");
  mat_print(W, nn, NE);
  std::fflush(stdout);
  ion_keep_energies(e, NE, 0);
  mem_free(first);
}

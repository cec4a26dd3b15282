// Hessian conversions between Cartesian and internal coordinates.
//
// For an energy E(x) and the internal gradient gq = W B G^-1 gx, the
// Cartesian Hessian splits into a part seen through the coordinates and the
// curvature term sum_k gq_k d2q_k/dx2; the derivative of the generalised
// inverse along a Cartesian direction u brings in A(u) and its transpose.
// ic_hessian_times_step and ic_hessian_transfer combine these pieces as
// the optimiser's Hessian update and step completion need them.
#include "geometry/intcoord/ic_hessian.hpp"

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/intcoord/ic_prim.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

double* scratch(int64_t count) { return static_cast<double*>(mem_alloc(count * int64_t(sizeof(double)))); }

// Adds column a (n values e) of a symmetric result to H.
void add_column(double* H, const double* e, int a, int n, int full) {
  if (full) {
    vec_axpy(H + int64_t(a) * n, e, n, 1.0);
  } else {
    vec_axpy(H + int64_t(a) * (a + 1) / 2, e, a + 1, 1.0);
  }
}

// out = G^-1 v (out and v distinct): with the packed inverse metric P when
// given, else by the metric solve.
void inverse_metric(double* out, const double* v, const double* P, const double* xyz, const double* B, const double* w,
                    const InternalCoordinate* list, int n, int m) {
  if (P)
    mat_sym_vec(P, v, out, n, 0, 0, 1.0, 0.0);
  else
    ic_solve_metric(out, v, xyz, B, w, list, n, m);
}

// A(u) of the second derivatives D into out (12m doubles).
void derivative_rows(double* out, const double* D, const double* u, const InternalCoordinate* list, int m) {
  vec_set(out, IC_BROW * m, 0.0);
  ic_second_derivative_product(list, D, u, out);
}

// gq = W B a (m doubles) and A = A(a) of the second derivatives D: the
// internal gradient and its rows for the Cartesian gradient's image a.
void gradient_rows(double* gq, double* A, double* a, const double* B, const double* D, const double* w,
                   const InternalCoordinate* list, int m) {
  vec_set(gq, m, 0.0);
  ic_bmatrix_product(list, B, a, gq, 0);
  vec_mul(gq, gq, w, m);
  derivative_rows(A, D, a, list, m);
}

// y += -A^T (W B u) - B^T (W (A u)) - A(u)^T gq + A^T dqw, with A = A(a) and
// Au = A(u); t is an internal work vector. The common part of the predicted
// change of the Cartesian gradient along u.
void curvature_corrections(double* y, const double* u, const double* B, const double* A, const double* Au,
                           const double* gq, const double* dqw, const double* w, const InternalCoordinate* list,
                           double* t, int m) {
  double* uu = const_cast<double*>(u);
  vec_set(t, m, 0.0);
  ic_bmatrix_product(list, B, uu, t, 0);
  for (int k = 0; k < m; ++k) t[k] *= -w[k];
  ic_bmatrix_product(list, A, y, t, 1);
  vec_set(t, m, 0.0);
  ic_bmatrix_product(list, A, uu, t, 0);
  for (int k = 0; k < m; ++k) t[k] *= -w[k];
  ic_bmatrix_product(list, B, y, t, 1);
  for (int k = 0; k < m; ++k) t[k] = -gq[k];
  ic_bmatrix_product(list, Au, y, t, 1);
  ic_bmatrix_product(list, A, y, const_cast<double*>(dqw), 1);
}

}  // namespace

void ic_hessian_to_cartesian(double* H, const double* X, const double* Y, const double* h,
                             const InternalCoordinate* list, int n, int m, int full) {
  double* e = scratch(n + m);
  double* t = e + n;
  for (int a = 0; a < n; ++a) {
    vec_set(e, n, 0.0);
    e[a] = 1.0;
    vec_set(t, m, 0.0);
    ic_bmatrix_product(list, Y, e, t, 0);
    vec_mul(t, t, h, m);
    vec_set(e, n, 0.0);
    ic_bmatrix_product(list, X, e, t, 1);
    add_column(H, e, a, n, full);
  }
  mem_free(e);
}

void ic_gradient_curvature_term(double* H, const double* D, const double* c, const InternalCoordinate* list, int n,
                                int m, int full) {
  double* e = scratch(n + IC_BROW * int64_t(m));
  double* R = e + n;
  for (int a = 0; a < n; ++a) {
    vec_set(e, n, 0.0);
    e[a] = 1.0;
    derivative_rows(R, D, e, list, m);
    vec_set(e, n, 0.0);
    ic_bmatrix_product(list, R, e, const_cast<double*>(c), 1);
    add_column(H, e, a, n, full);
  }
  mem_free(e);
}

void ic_hessian_times_step(double* out, const double* dq, const double* H, const double* gx, const double* P,
                           const double* xyz, const double* B, const double* D, const double* w,
                           const InternalCoordinate* list, int n, int m) {
  double* a = scratch(4 * int64_t(n) + 26 * int64_t(m));
  double* dx = a + n;
  double* y = dx + n;
  double* z = y + n;
  double* gq = z + n;
  double* t = gq + m;
  double* A = t + m;
  double* Adx = A + IC_BROW * m;

  // 1. a = G^-1 gx, gq = W B a, A = A(a).
  inverse_metric(a, gx, P, xyz, B, w, list, n, m);
  gradient_rows(gq, A, a, B, D, w, list, m);
  // 2. dx = G^-1 B^T W dq.
  vec_mul(t, w, dq, m);
  vec_set(z, n, 0.0);
  ic_bmatrix_product(list, B, z, t, 1);
  inverse_metric(dx, z, P, xyz, B, w, list, n, m);
  // 3. y = H dx - A^T (W B dx) - B^T (W (A dx)) - A(dx)^T gq + A^T (W dq).
  mat_sym_vec(H, dx, y, n, 0, 0, 1.0, 0.0);
  derivative_rows(Adx, D, dx, list, m);
  double* wdq = out;  // out is free until step 5
  vec_mul(wdq, w, dq, m);
  curvature_corrections(y, dx, B, A, Adx, gq, wdq, w, list, t, m);
  // 4. z = G^-1 y; 5. out = W (B z + A dx).
  inverse_metric(z, y, P, xyz, B, w, list, n, m);
  vec_set(out, m, 0.0);
  ic_bmatrix_product(list, B, z, out, 0);
  ic_bmatrix_product(list, A, dx, out, 0);
  vec_mul(out, out, w, m);
  mem_free(a);
}

void ic_hessian_transfer(double* H1, const double* H0, const double* gx, const double* P, const double* q0,
                         const double* B0, const double* D0, const double* q1, const double* B1, const double* D1,
                         const double* w, const InternalCoordinate* list, int n, int m) {
  const int64_t nn = int64_t(n) * n, np = int64_t(n) * (n + 1) / 2;
  double* T = scratch(2 * nn + 3 * int64_t(n) + 28 * int64_t(m));
  double* M = T + nn;
  double* a = M + nn;
  double* u = a + n;
  double* y = u + n;
  double* gq = y + n;
  double* t = gq + m;
  double* dq = t + m;
  double* g1 = dq + m;
  double* A = g1 + m;
  double* Au = A + IC_BROW * m;

  // 1. a = P gx, gq = W B0 a, A = A(a) with D0.
  mat_sym_vec(P, gx, a, n, 0, 0, 1.0, 0.0);
  gradient_rows(gq, A, a, B0, D0, w, list, m);

  // 2. H' = H0 - (B0^T W A + A^T W B0) - sum_k gq_k D0_k, held in H1.
  vec_copy(H1, H0, int(np));
  for (int k = 0; k < m; ++k) g1[k] = -w[k];
  ic_hessian_to_cartesian(H1, B0, A, g1, list, n, m, 0);
  ic_hessian_to_cartesian(H1, A, B0, g1, list, n, m, 0);
  for (int k = 0; k < m; ++k) g1[k] = -gq[k];
  ic_gradient_curvature_term(H1, D0, g1, list, n, m, 0);

  // 3. T = P (B0^T W B1).
  vec_set(M, int(nn), 0.0);
  ic_hessian_to_cartesian(M, B0, B1, w, list, n, m, 1);
  mat_mult_kernel(P, M, T, n, n, n, 0, 1, 1, 1.0, 0.0);

  // 4. H1 = T^T H' T.
  mat_mult_kernel(H1, T, M, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(T, M, H1, n, n, n, -1, 1, 0, 1.0, 0.0);

  // 5. S = A^T W B1; H1 += T^T S + S^T T, column by column of T^T S.
  vec_set(M, int(nn), 0.0);
  ic_hessian_to_cartesian(M, A, B1, w, list, n, m, 1);
  for (int c = 0; c < n; ++c) {
    mat_sym_vec(T, M + int64_t(c) * n, y, n, n, -1, 1.0, 0.0);  // y = T^T S[:, c]
    for (int r = 0; r < n; ++r) {
      const int hi = r > c ? r : c, lo = r > c ? c : r;
      H1[int64_t(hi) * (hi + 1) / 2 + lo] += (r == c) ? 2.0 * y[r] : y[r];
    }
  }

  // 6. dq = W (q1 - q0), torsions wrapped before weighting.
  for (int k = 0; k < m; ++k) dq[k] = q1[k] - q0[k];
  ic_wrap_torsions(list, dq);
  vec_mul(dq, dq, w, m);

  // 7. u = P (B0^T dq).
  vec_set(y, n, 0.0);
  ic_bmatrix_product(list, B0, y, dq, 1);
  mat_sym_vec(P, y, u, n, 0, 0, 1.0, 0.0);

  // 8. y = H0 u - A^T (W B0 u) - B0^T (W (A u)) - A(u)^T gq + A^T dq.
  mat_sym_vec(H0, u, y, n, 0, 0, 1.0, 0.0);
  derivative_rows(Au, D0, u, list, m);
  curvature_corrections(y, u, B0, A, Au, gq, dq, w, list, t, m);

  // 9. g1 = gq + W (B0 (P y) + A u).
  mat_sym_vec(P, y, a, n, 0, 0, 1.0, 0.0);
  vec_set(t, m, 0.0);
  ic_bmatrix_product(list, B0, a, t, 0);
  ic_bmatrix_product(list, A, u, t, 0);
  for (int k = 0; k < m; ++k) g1[k] = gq[k] + w[k] * t[k];

  // 10. H1 += sum_k g1_k D1_k.
  ic_gradient_curvature_term(H1, D1, g1, list, n, m, 0);
  mem_free(T);
}

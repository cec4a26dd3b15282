// The equations of one point of a chain in internal coordinates: the
// gradient perpendicular to the path tangent (defined in the point's own
// coordinates and carried to Cartesian space through the weighted metric
// made regular by rigid-motion dyads), its derivatives by the point and its
// neighbours, and the weighted distances to the neighbours with their
// gradients. A finite-difference check of the derivatives goes with it.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "geometry/optimize/optimize.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/linalg/vec3.hpp"
#include "runtime/mem.hpp"

namespace {

// The centre of mass C of the n / 3 atoms at X (masses m per coordinate);
// returns the total mass.
double mass_centre(const double* X, const double* m, int n, double* C) {
  double Mtot = 0.0;
  C[0] = C[1] = C[2] = 0.0;
  for (int a = 0; a < n / 3; ++a) {
    Mtot += m[3 * a];
    for (int k = 0; k < 3; ++k) C[k] += m[3 * a + k] * X[3 * a + k];
  }
  for (int k = 0; k < 3; ++k) C[k] /= Mtot;
  return Mtot;
}

}  // namespace

void path_add_rigid_dyads(double* A, const double* X, const double* m, int n) {
  const int N = n / 3;
  double C[3];
  mass_centre(X, m, n, C);
  // Translations: T_k T_k^T has m_i m_j on the pairs of component k.
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < N; ++a)
      for (int b = 0; b <= a; ++b) {
        const int i = 3 * a + k, j = 3 * b + k;
        A[int64_t(i) * (i + 1) / 2 + j] += m[i] * m[j];
      }
  // Rotations R_k(a) = m_a (r x e_k).
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) {
      const int a = i / 3, al = i % 3;
      double ri = 0.0;
      {
        double r[3] = {X[3 * a] - C[0], X[3 * a + 1] - C[1], X[3 * a + 2] - C[2]};
        double e[3] = {0, 0, 0};
        e[k] = 1.0;
        double c[3];
        vec3_cross(c, r, e);
        ri = m[i] * c[al];
      }
      if (ri == 0.0) continue;
      for (int j = 0; j <= i; ++j) {
        const int b = j / 3, be = j % 3;
        double r[3] = {X[3 * b] - C[0], X[3 * b + 1] - C[1], X[3 * b + 2] - C[2]};
        double e[3] = {0, 0, 0};
        e[k] = 1.0;
        double c[3];
        vec3_cross(c, r, e);
        A[int64_t(i) * (i + 1) / 2 + j] += ri * m[j] * c[be];
      }
    }
}

namespace {

// The rotation vectors R_k (3 vectors of n) and their Jacobians dR_k/dX
// (3 full n x n, element (i, j) at i + n j).
void rigid_rotations(double* R, double* dR, const double* X, const double* m, int n) {
  const int N = n / 3;
  double C[3];
  const double Mtot = mass_centre(X, m, n, C);
  auto eps = [](int a, int b, int c) { return double((a - b) * (b - c) * (c - a)) / 2.0; };
  for (int k = 0; k < 3; ++k) {
    double* Rk = R + int64_t(k) * n;
    double* D = dR + int64_t(k) * n * n;
    for (int a = 0; a < N; ++a) {
      const double r[3] = {X[3 * a] - C[0], X[3 * a + 1] - C[1], X[3 * a + 2] - C[2]};
      for (int al = 0; al < 3; ++al) {
        double v = 0.0;
        for (int be = 0; be < 3; ++be) v += eps(al, be, k) * r[be];
        Rk[3 * a + al] = m[3 * a] * v;
      }
    }
    for (int i = 0; i < n; ++i) {
      const int a = i / 3, al = i % 3;
      for (int j = 0; j < n; ++j) {
        const int b = j / 3, ga = j % 3;
        D[i + int64_t(n) * j] = m[3 * a] * eps(al, ga, k) * ((a == b ? 1.0 : 0.0) - m[3 * b] / Mtot);
      }
    }
  }
}

}  // namespace

void path_rigid_dyads_jacobian(double* A, const double* X, const double* m, const double* v, int n) {
  double* R = mem_alloc_n<double>(3 * int64_t(n) + 3 * int64_t(n) * n);
  double* dR = R + 3 * int64_t(n);
  rigid_rotations(R, dR, X, m, n);
  for (int k = 0; k < 3; ++k) {
    const double* Rk = R + int64_t(k) * n;
    const double* D = dR + int64_t(k) * n * n;
    const double Rv = vec_dot(Rk, v, n);
    for (int j = 0; j < n; ++j) {
      // (v^T dR_k)_j = sum_i v_i D(i, j)
      const double vD = vec_dot(v, D + int64_t(n) * j, n);
      for (int i = 0; i < n; ++i) A[i + int64_t(n) * j] += D[i + int64_t(n) * j] * Rv + Rk[i] * vD;
    }
  }
  mem_free(R);
}

namespace {

// Work of one call, taken as one arena block.
struct PointWork {
  double *q, *B, *D2, *qn, *Bm, *Bp, *Dm, *Dp, *t, *wt, *r, *Cv;  // internal-size
  double *Dmet, *V, *e, *Wi, *tau, *dm, *dp, *tmp, *tmp2, *Mtau;  // Cartesian-size
  double *P, *S, *BtWB;                                           // n x n
};

// y = Wi x (full symmetric n x n).
void wi_times(double* y, const double* Wi, const double* x, int n) {
  for (int i = 0; i < n; ++i) y[i] = vec_dot(Wi + int64_t(n) * i, x, n);
}

// out = Wi B^T diag(w) u: the Cartesian image of the internal vector u.
void cart_image(double* out, const PointWork& W, const double* u, const double* w, const InternalCoordinate* K, int n,
                int nk) {
  vec_mul(W.wt, u, w, nk);
  vec_set(W.tmp, n, 0.0);
  ic_bmatrix_product(K, W.B, W.tmp, W.wt, 1);
  wi_times(out, W.Wi, W.tmp, n);
}

// Q(v, u) = -Wi [sum_k r_k D2_k + B^T diag(w) C(v) + d(D_rig v)/dX] into
// the full n x n P, r = w (B v - u).
void q_matrix(double* P, const PointWork& W, const double* v, const double* u, const double* X, const double* m,
              const double* w, const InternalCoordinate* K, int n, int nk) {
  vec_set(W.r, nk, 0.0);
  ic_bmatrix_product(K, W.B, const_cast<double*>(v), W.r, 0);
  for (int k = 0; k < nk; ++k) W.r[k] = w[k] * (W.r[k] - u[k]);
  vec_set(W.S, int(int64_t(n) * n), 0.0);
  ic_gradient_curvature_term(W.S, W.D2, W.r, K, n, nk, 1);
  vec_set(W.Cv, IC_BROW * nk, 0.0);
  ic_second_derivative_product(K, W.D2, v, W.Cv);
  ic_hessian_to_cartesian(W.S, W.B, W.Cv, w, K, n, nk, 1);
  path_rigid_dyads_jacobian(W.S, X, m, v, n);
  for (int j = 0; j < n; ++j) {
    wi_times(P + int64_t(n) * j, W.Wi, W.S + int64_t(n) * j, n);
    vec_scale(P + int64_t(n) * j, n, -1.0);
  }
}

// J += -(b/a) M Pm - (1/a)(M tau)(extra + Pm^T G)^T + (b/a^2)(M tau)(2 Pm^T M tau)^T.
void add_projection_terms(double* J, const double* Pm, const double* extra, const PointWork& W, const double* G,
                          const double* m, double a, double b, int n) {
  for (int j = 0; j < n; ++j) {
    const double* col = Pm + int64_t(n) * j;
    const double pg = vec_dot(col, G, n) + (extra ? extra[j] : 0.0);
    const double pmt = 2 * vec_dot(col, W.Mtau, n);
    double* Jc = J + int64_t(n) * j;
    for (int i = 0; i < n; ++i) Jc[i] += -(b / a) * m[i] * col[i] - W.Mtau[i] * pg / a + (b / (a * a)) * W.Mtau[i] * pmt;
  }
}

}  // namespace

void path_point_equations(double* F, double* J0, double* Jm, double* Jp, double* dminus, double* dplus,
                          double* ddm_dX, double* ddp_dX, double* ddm_dXm, double* ddp_dXp, const double* X,
                          const double* G, const double* H, const double* Xm, const double* Xp, const double* m,
                          const double* w, const InternalCoordinate* K, int n, int nk, int hasPrev, int hasNext,
                          int constrained) {
  const int64_t nn = int64_t(n) * n, np = int64_t(n) * (n + 1) / 2;
  const int64_t isize = 7 * int64_t(nk) + 4 * IC_BROW * int64_t(nk) + 3 * IC_D2 * int64_t(nk);
  double* block = mem_alloc_n<double>(isize + np + 12 * int64_t(n) + 5 * nn);
  PointWork W{};
  double* p = block;
  auto take = [&](int64_t c) {
    double* r = p;
    p += c;
    return r;
  };
  W.q = take(nk), W.qn = take(nk), W.t = take(nk), W.wt = take(nk), W.r = take(nk);
  W.dm = take(nk), W.dp = take(nk);  // internal differences Delta-, Delta+
  W.B = take(IC_BROW * int64_t(nk)), W.Bm = take(IC_BROW * int64_t(nk)), W.Bp = take(IC_BROW * int64_t(nk));
  W.Cv = take(IC_BROW * int64_t(nk));
  W.D2 = take(IC_D2 * int64_t(nk)), W.Dm = take(IC_D2 * int64_t(nk)), W.Dp = take(IC_D2 * int64_t(nk));
  W.Dmet = take(np);
  W.e = take(n), W.tau = take(n), W.tmp = take(n), W.tmp2 = take(n), W.Mtau = take(n);
  double* dlm = take(n);  // delta-
  double* dlp = take(n);  // delta+
  double* u2 = take(n);
  double* Htau = take(n);
  double* mv = take(n);
  double* spare = take(2 * int64_t(n));
  (void)spare;
  W.V = take(nn), W.Wi = take(nn), W.P = take(nn), W.S = take(nn), W.BtWB = take(nn);

  // Values and derivatives at X; the metric and its inverse.
  ic_evaluate(K, X, W.q, W.B, W.D2);
  vec_set(W.Dmet, int(np), 0.0);
  ic_hessian_to_cartesian(W.Dmet, W.B, W.B, w, K, n, nk, 0);
  path_add_rigid_dyads(W.Dmet, X, m, n);
  eig_sym(W.Dmet, W.V, W.e, n);
  vec_set(W.Wi, int(nn), 0.0);
  for (int k = 0; k < n; ++k) {
    const double* vk = W.V + int64_t(n) * k;
    const double f = 1.0 / std::fabs(W.e[k]);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) W.Wi[i + int64_t(n) * j] += f * vk[i] * vk[j];
  }
  // Internal differences with this point's list.
  vec_set(W.dm, nk, 0.0);
  vec_set(W.dp, nk, 0.0);
  if (hasPrev) {
    ic_evaluate(K, Xm, W.qn, J0 ? W.Bm : nullptr, nullptr);
    for (int k = 0; k < nk; ++k) W.dm[k] = W.q[k] - W.qn[k];
    ic_wrap_torsions(K, W.dm);
  }
  if (hasNext) {
    ic_evaluate(K, Xp, W.qn, J0 ? W.Bp : nullptr, nullptr);
    for (int k = 0; k < nk; ++k) W.dp[k] = W.qn[k] - W.q[k];
    ic_wrap_torsions(K, W.dp);
  }
  for (int k = 0; k < nk; ++k) W.t[k] = W.dm[k] + W.dp[k];
  cart_image(W.tau, W, W.t, w, K, n, nk);
  cart_image(dlm, W, W.dm, w, K, n, nk);
  cart_image(dlp, W, W.dp, w, K, n, nk);
  vec_mul(W.Mtau, W.tau, m, n);
  const double a = vec_dot(W.tau, W.Mtau, n), b = vec_dot(G, W.tau, n);
  vec_mul(mv, dlm, m, n);
  const double dmv = std::sqrt(vec_dot(dlm, mv, n));
  vec_mul(mv, dlp, m, n);
  const double dpv = std::sqrt(vec_dot(dlp, mv, n));
  *dminus = dmv;
  *dplus = dpv;
  vec_copy(F, G, n);
  if (constrained) vec_axpy(F, W.Mtau, n, -b / a);
  if (J0 == nullptr) {
    mem_free(block);
    return;
  }

  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) J0[i + int64_t(n) * j] = H[i >= j ? int64_t(i) * (i + 1) / 2 + j : int64_t(j) * (j + 1) / 2 + i];
  vec_set(Jm, int(nn), 0.0);
  vec_set(Jp, int(nn), 0.0);
  // Wi B^T diag(w) Y for the B rows Y, into P (full).
  auto wi_bt_w = [&](double* out, const double* Y) {
    vec_set(W.S, int(nn), 0.0);
    ic_hessian_to_cartesian(W.S, W.B, Y, w, K, n, nk, 1);
    for (int j = 0; j < n; ++j) wi_times(out + int64_t(n) * j, W.Wi, W.S + int64_t(n) * j, n);
  };
  if (constrained) {
    q_matrix(W.P, W, W.tau, W.t, X, m, w, K, n, nk);
    mat_sym_vec(H, W.tau, Htau, n, n, 0, 1.0, 0.0);
    add_projection_terms(J0, W.P, Htau, W, G, m, a, b, n);
    // Through t: q(X-) (or -q at the first point) and q(X+) (or +q at the
    // last point).
    wi_bt_w(W.P, hasPrev ? W.Bm : W.B);
    vec_scale(W.P, int(nn), -1.0);
    add_projection_terms(hasPrev ? Jm : J0, W.P, nullptr, W, G, m, a, b, n);
    wi_bt_w(W.P, hasNext ? W.Bp : W.B);
    add_projection_terms(hasNext ? Jp : J0, W.P, nullptr, W, G, m, a, b, n);
  }
  // Distance gradients.
  if (hasPrev) {
    vec_mul(mv, dlm, m, n);
    q_matrix(W.P, W, dlm, W.dm, X, m, w, K, n, nk);
    wi_bt_w(W.BtWB, W.B);
    for (int j = 0; j < n; ++j)
      ddm_dX[j] = (vec_dot(W.P + int64_t(n) * j, mv, n) + vec_dot(W.BtWB + int64_t(n) * j, mv, n)) / dmv;
    wi_bt_w(W.BtWB, W.Bm);
    for (int j = 0; j < n; ++j) ddm_dXm[j] = -vec_dot(W.BtWB + int64_t(n) * j, mv, n) / dmv;
  }
  if (hasNext) {
    vec_mul(mv, dlp, m, n);
    q_matrix(W.P, W, dlp, W.dp, X, m, w, K, n, nk);
    wi_bt_w(W.BtWB, W.B);
    for (int j = 0; j < n; ++j)
      ddp_dX[j] = (vec_dot(W.P + int64_t(n) * j, mv, n) - vec_dot(W.BtWB + int64_t(n) * j, mv, n)) / dpv;
    wi_bt_w(W.BtWB, W.Bp);
    for (int j = 0; j < n; ++j) ddp_dXp[j] = vec_dot(W.BtWB + int64_t(n) * j, mv, n) / dpv;
  }
  (void)u2;
  mem_free(block);
}

void path_point_equations_check(double* F, double* J0, double* Jm, double* Jp, double* dminus, double* dplus,
                                double* ddm_dX, double* ddp_dX, double* ddm_dXm, double* ddp_dXp, const double* X,
                                const double* G, const double* H, const double* Xm, const double* Xp, const double* m,
                                const double* w, const InternalCoordinate* K, int n, int nk, int hasPrev, int hasNext,
                                int constrained) {
  std::printf("ka=%d,kb=%d,kp=%d\n", hasPrev, hasNext, constrained);
  path_point_equations(F, J0, Jm, Jp, dminus, dplus, ddm_dX, ddp_dX, ddm_dXm, ddp_dXp, X, G, H, Xm, Xp, m, w, K, n,
                       nk, hasPrev, hasNext, constrained);
  double* work = mem_alloc_n<double>(8 * int64_t(n));
  double* Xc = work;
  double* Gc = work + n;
  double* Xa = work + 2 * n;
  double* Fp = work + 3 * n;
  double* Fm = work + 4 * n;
  double* fd = work + 5 * n;
  double* col = work + 6 * n;
  double* Hk = work + 7 * n;
  const double h = 0.001;
  double dpp = 0, dmp = 0, dpm = 0, dmm = 0;
  // Side 0: X (and G along H); side 1: X-; side 2: X+.
  for (int side = 0; side < 3; ++side) {
    if ((side == 1 && !hasPrev) || (side == 2 && !hasNext)) continue;
    const double* Jside = side == 0 ? J0 : (side == 1 ? Jm : Jp);
    double worst = 0.0;
    for (int k = 0; k < n; ++k) {
      double dsum[2][2] = {{0, 0}, {0, 0}};
      for (int sgn = 0; sgn < 2; ++sgn) {
        const double step = sgn == 0 ? h : -h;
        vec_copy(Xc, X, n);
        vec_copy(Gc, G, n);
        vec_copy(Xa, side == 1 ? Xm : (side == 2 ? Xp : X), n);
        if (side == 0) {
          Xc[k] += step;
          for (int i = 0; i < n; ++i) Hk[i] = H[i >= k ? int64_t(i) * (i + 1) / 2 + k : int64_t(k) * (k + 1) / 2 + i];
          vec_axpy(Gc, Hk, n, step);
        } else {
          Xa[k] += step;
        }
        path_point_equations(sgn == 0 ? Fp : Fm, nullptr, nullptr, nullptr, &dmp, &dpp, nullptr, nullptr, nullptr,
                             nullptr, Xc, Gc, H, side == 1 ? Xa : Xm, side == 2 ? Xa : Xp, m, w, K, n, nk, hasPrev,
                             hasNext, constrained);
        dsum[sgn][0] = dmp, dsum[sgn][1] = dpp;
      }
      for (int i = 0; i < n; ++i) {
        fd[i] = 500 * (Fp[i] - Fm[i]);
        col[i] = Jside[i + int64_t(n) * k];
        worst = std::fmax(worst, std::fabs(fd[i] - col[i]));
      }
      std::printf("k=%2d:\n", k);
      mat_print(fd, 1, n);
      mat_print(col, 1, n);
      dmm = (dsum[0][0] - dsum[1][0]) / 0.002;
      dpm = (dsum[0][1] - dsum[1][1]) / 0.002;
      if (side == 0 && hasPrev) std::printf(" sax(%2d)=%10.7lf %10.7lf (%6.0e)\n", k, ddm_dX[k], dmm, ddm_dX[k] - dmm);
      if (side == 0 && hasNext) std::printf(" sbx(%2d)=%10.7lf %10.7lf (%6.0e)\n", k, ddp_dX[k], dpm, ddp_dX[k] - dpm);
      if (side == 1) std::printf(" sxa(%2d)=%10.7lf %10.7lf (%6.0e)\n", k, ddm_dXm[k], dmm, ddm_dXm[k] - dmm);
      if (side == 2) std::printf(" sxb(%2d)=%10.7lf %10.7lf (%6.0e)\n", k, ddp_dXp[k], dpm, ddp_dXp[k] - dpm);
    }
    std::printf(side == 0 ? " max(fx)=%5.0e\n" : (side == 1 ? " max(fxa)=%5.0e\n" : " max(fxb)=%5.0e\n"), worst);
  }
  mem_free(work);
}

// Linear bend, second component: with the frame of ic_linear.cpp,
// P = N x v (= c v - u) and C2 = (P . w)/s, clamped to [-1, 1]; the value is
// acos(C2), which is arccos(q . t), q = v x n, t = -w.
//
// Derivatives: dtheta/dC2 = -1/R and d2theta/dC2^2 = -C2/R^3 with
// R = sqrt(1 - C2^2) from the clamped C2, and C2 = F/s with
// F = c (v . w) - u . w: dF = beta J_c + c J_beta - J_alpha, where
// J_c = (v, u, 0), J_beta = (0, w, v), J_alpha = (w, 0, u), beta = v . w, and
// d2F = J_beta J_c^T + J_c J_beta^T + beta M_uv + c M_vw - M_uw (M_xy the
// identity in the (x, y) and (y, x) blocks).
#include <cmath>

#include "geometry/intcoord/ic_prim.hpp"
#include "geometry/intcoord/ic_prim_util.hpp"

double ic_bend2_full(const double* xi, const double* xj, const double* xk, const double* xl, double* gi, double* gj,
                     double* gk, double* gl, double* d11, double* d21, double* d22, double* d31, double* d32,
                     double* d33, double* d41, double* d42, double* d43, double* d44) {
  icp::LinearFrame f;
  icp::linear_frame(&f, xi, xj, xk, xl);
  double P[3];
  vec3_cross(P, f.N, f.v);
  double C2 = vec3_dot(P, f.w) / f.s;
  if (C2 < -1.0) C2 = -1.0;
  if (C2 > 1.0) C2 = 1.0;
  const double theta = std::acos(C2);
  if (gi == nullptr) return theta;

  const double c = f.c, beta = vec3_dot(f.v, f.w);
  double Jc[9], Jb[9], Ja[9], JF[9];
  for (int x = 0; x < 3; ++x) {
    Jc[x] = f.v[x], Jc[3 + x] = f.u[x], Jc[6 + x] = 0.0;
    Jb[x] = 0.0, Jb[3 + x] = f.w[x], Jb[6 + x] = f.v[x];
    Ja[x] = f.w[x], Ja[3 + x] = 0.0, Ja[6 + x] = f.u[x];
  }
  for (int p = 0; p < 9; ++p) JF[p] = beta * Jc[p] + c * Jb[p] - Ja[p];
  double HF[9][9];
  for (int p = 0; p < 9; ++p)
    for (int q = 0; q < 9; ++q) HF[p][q] = Jb[p] * Jc[q] + Jc[p] * Jb[q];
  for (int x = 0; x < 3; ++x) {
    HF[x][3 + x] += beta;  // (u, v)
    HF[3 + x][x] += beta;
    HF[3 + x][6 + x] += c;  // (v, w)
    HF[6 + x][3 + x] += c;
    HF[x][6 + x] -= 1.0;  // (u, w)
    HF[6 + x][x] -= 1.0;
  }
  const double R = std::sqrt(1.0 - C2 * C2);
  double* const blocks[10] = {d11, d21, d22, d31, d32, d33, d41, d42, d43, d44};
  icp::linear_derivatives(f, C2, JF, HF, -1.0 / R, -C2 / (R * R * R), gi, gj, gk, gl, blocks);
  return theta;
}

double ic_bend2_value(const double* xi, const double* xj, const double* xk, const double* xl) {
  return icp::value_grad4(ic_bend2_full, xi, xj, xk, xl, nullptr, nullptr, nullptr, nullptr);
}

double ic_bend2_value_grad(const double* xi, const double* xj, const double* xk, const double* xl, double* gi,
                           double* gj, double* gk, double* gl) {
  return icp::value_grad4(ic_bend2_full, xi, xj, xk, xl, gi, gj, gk, gl);
}

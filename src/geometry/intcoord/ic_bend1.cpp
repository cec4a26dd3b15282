// Linear bend, first component: with the frame of ic_linear.cpp,
// S = |N x w|/s and C = (N . w)/s are the sine and cosine of the angle
// between the plane normal n = N/s and w; the value is asin(S) (S clamped to
// 1), replaced by pi - asin(S) when C > 0, which is arccos(n . t), t = -w.
//
// Derivatives: theta = arccos(-C), so dtheta/dC = 1/S and
// d2theta/dC2 = C/S^3, with C = T/s and the triple product T = (u x v) . w:
// dT = (v x w, w x u, u x v), and its constant second derivatives are
// -[w]x in the (u, v) block, [v]x in (u, w) and -[u]x in (v, w).
#include <cmath>
#include <numbers>

#include "geometry/intcoord/ic_prim.hpp"
#include "geometry/intcoord/ic_prim_util.hpp"

double ic_bend1_full(const double* xi, const double* xj, const double* xk, const double* xl, double* gi, double* gj,
                     double* gk, double* gl, double* d11, double* d21, double* d22, double* d31, double* d32,
                     double* d33, double* d41, double* d42, double* d43, double* d44) {
  icp::LinearFrame f;
  icp::linear_frame(&f, xi, xj, xk, xl);
  double Nw[3];
  vec3_cross(Nw, f.N, f.w);
  double S = std::sqrt(vec3_dot(Nw, Nw)) / f.s;
  const double C = vec3_dot(f.N, f.w) / f.s;
  if (S > 1.0) S = 1.0;
  double theta = std::asin(S);
  if (C > 0.0) theta = std::numbers::pi - theta;
  if (gi == nullptr) return theta;

  double JF[9];
  vec3_cross(JF, f.v, f.w);
  vec3_cross(JF + 3, f.w, f.u);
  for (int x = 0; x < 3; ++x) JF[6 + x] = f.N[x];
  double HF[9][9] = {};
  double Xu[3][3], Xv[3][3], Xw[3][3];
  icp::cross_matrix(Xu, f.u);
  icp::cross_matrix(Xv, f.v);
  icp::cross_matrix(Xw, f.w);
  for (int p = 0; p < 3; ++p) {
    for (int q = 0; q < 3; ++q) {
      HF[p][3 + q] = -Xw[p][q];
      HF[3 + q][p] = -Xw[p][q];
      HF[p][6 + q] = Xv[p][q];
      HF[6 + q][p] = Xv[p][q];
      HF[3 + p][6 + q] = -Xu[p][q];
      HF[6 + q][3 + p] = -Xu[p][q];
    }
  }
  double* const blocks[10] = {d11, d21, d22, d31, d32, d33, d41, d42, d43, d44};
  icp::linear_derivatives(f, C, JF, HF, 1.0 / S, C / (S * S * S), gi, gj, gk, gl, blocks);
  return theta;
}

double ic_bend1_value(const double* xi, const double* xj, const double* xk, const double* xl) {
  return icp::value_grad4(ic_bend1_full, xi, xj, xk, xl, nullptr, nullptr, nullptr, nullptr);
}

double ic_bend1_value_grad(const double* xi, const double* xj, const double* xk, const double* xl, double* gi,
                           double* gj, double* gk, double* gl) {
  return icp::value_grad4(ic_bend1_full, xi, xj, xk, xl, gi, gj, gk, gl);
}

// Bend: the angle theta at atom j between the bonds to i and k, with the
// bond vectors r1 = x_i - x_j, r2 = x_k - x_j, unit vectors u, v, cosine
// c = u.v and sine s = |u x v| (clamped to 1), as ic_bend_frame gives them with the value.
//
// End gradients g_i = (c u - v)/(L1 s), g_k = (c v - u)/(L2 s), and
//   Dii = -(u g_i^T + g_i u^T)/L1 + c (E - u u^T)/(L1^2 s) - (c/s) g_i g_i^T
//   Dkk = -(v g_k^T + g_k v^T)/L2 + c (E - v v^T)/(L2^2 s) - (c/s) g_k g_k^T
//   Dki = -(E - v v^T)/(L1 L2 s) - g_k u^T/L1 - (c/s) g_k g_i^T  (rows: k)
// The apex takes minus the sum of the ends (translational invariance).
#include "geometry/intcoord/ic_prim.hpp"
#include "geometry/intcoord/ic_prim_util.hpp"

double ic_bend_full(const double* xi, const double* xj, const double* xk, double* gi, double* gj, double* gk,
                    double* d11, double* d21, double* d22, double* d31, double* d32, double* d33) {
  IcBendFrame f;
  const double theta = ic_bend_frame(xi, xj, xk, &f);
  if (gi == nullptr) return theta;
  const double *u = f.u, *v = f.v;
  const double L1 = f.L1, L2 = f.L2, s = f.s, c = f.c;

  double g1[3], g3[3];
  for (int x = 0; x < 3; ++x) {
    g1[x] = (c * u[x] - v[x]) / (L1 * s);
    g3[x] = (c * v[x] - u[x]) / (L2 * s);
  }
  for (int x = 0; x < 3; ++x) {
    gi[x] = g1[x];
    gk[x] = g3[x];
    gj[x] = -g1[x] - g3[x];
  }
  if (d11 == nullptr) return theta;

  const double cs = c / s;
  double Dii[3][3], Dkk[3][3], Dki[3][3];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      const double e = (a == b) ? 1.0 : 0.0;
      Dii[a][b] = -(u[a] * g1[b] + g1[a] * u[b]) / L1 + c * (e - u[a] * u[b]) / (L1 * L1 * s) - cs * g1[a] * g1[b];
      Dkk[a][b] = -(v[a] * g3[b] + g3[a] * v[b]) / L2 + c * (e - v[a] * v[b]) / (L2 * L2 * s) - cs * g3[a] * g3[b];
      Dki[a][b] = -(e - v[a] * v[b]) / (L1 * L2 * s) - g3[a] * u[b] / L1 - cs * g3[a] * g1[b];
    }
  }
  double M21[3][3], M22[3][3], M32[3][3];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      M21[a][b] = -Dii[a][b] - Dki[a][b];
      M22[a][b] = Dii[a][b] + Dkk[a][b] + Dki[a][b] + Dki[b][a];
      M32[a][b] = -Dki[a][b] - Dkk[a][b];
    }
  }
  icp::put_diag_block(d11, Dii);
  icp::put_full_block(d21, M21);
  icp::put_diag_block(d22, M22);
  icp::put_full_block(d31, Dki);
  icp::put_full_block(d32, M32);
  icp::put_diag_block(d33, Dkk);
  return theta;
}

double ic_bend_value_grad(const double* xi, const double* xj, const double* xk, double* gi, double* gj, double* gk) {
  return ic_bend_full(xi, xj, xk, gi, gj, gk, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

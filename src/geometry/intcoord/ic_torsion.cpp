// Torsion: the dihedral phi of the chain i-j-k-l about j-k. The value is
// ic_torsion_value's. Derivatives are taken by the backward bond vectors
// a = x_i - x_j, b = x_j - x_k, c = x_k - x_l (B = |b|) through the plane
// normals m = a x b and n = b x c, with P = m/|m|^2 and Q = n/|n|^2:
//   dphi/da = B P,  dphi/dc = B Q,  dphi/db = -((a.b) P + (b.c) Q)/B.
// (B P equals w1/(L1 s1^2) in unit-vector form, w1 = e1 x e2 and s1 = |w1|.)
// With dP = K_m dm, K_m = (E - 2 m m^T/|m|^2)/|m|^2 (likewise K_n), and
// dm = -[b]x da + [a]x db, dn = -[c]x db + [b]x dc ([x]x the cross-product
// matrix), the second derivatives by the bond vectors are
//   D_aa = -B K_m [b]x
//   D_cc =  B K_n [b]x
//   D_ba = (-P b^T + (a.b) K_m [b]x)/B                (rows b, columns a)
//   D_cb = Q b^T/B - B K_n [c]x                       (rows c, columns b)
//   D_bb = -(P a^T + (a.b) K_m [a]x + Q c^T - (b.c) K_n [c]x)/B - (dphi/db) b^T/B^2
// and D_ca = 0. The chain rule carries them to the atoms; block (4,1) is
// written as exact zeros.
#include "geometry/intcoord/ic_prim.hpp"
#include "geometry/intcoord/ic_prim_util.hpp"

namespace {

// K = (E - 2 m m^T/|m|^2)/|m|^2.
void normal_kernel(double K[3][3], const double* m, double mm) {
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) K[p][q] = ((p == q ? 1.0 : 0.0) - 2.0 * m[p] * m[q] / mm) / mm;
}

}  // namespace

double ic_torsion_full(const double* xi, const double* xj, const double* xk, const double* xl, double* gi, double* gj,
                       double* gk, double* gl, double* d11, double* d21, double* d22, double* d31, double* d32,
                       double* d33, double* d41, double* d42, double* d43, double* d44) {
  const double phi = ic_torsion_value(xi, xj, xk, xl);
  if (gi == nullptr) return phi;

  double a[3], b[3], c[3], m[3], n[3], P[3], Q[3];
  vec3_sub(a, xi, xj);
  const double B = vec3_sub(b, xj, xk);
  vec3_sub(c, xk, xl);
  vec3_cross(m, a, b);
  vec3_cross(n, b, c);
  const double mm = vec3_dot(m, m), nn = vec3_dot(n, n);
  const double ab = vec3_dot(a, b), bc = vec3_dot(b, c);
  for (int x = 0; x < 3; ++x) {
    P[x] = m[x] / mm;
    Q[x] = n[x] / nn;
  }
  double G[3][3];
  for (int x = 0; x < 3; ++x) {
    G[0][x] = B * P[x];
    G[1][x] = -(ab * P[x] + bc * Q[x]) / B;
    G[2][x] = B * Q[x];
  }
  icp::chain4_gradients(G, gi, gj, gk, gl, true);
  if (d11 == nullptr) return phi;

  double Km[3][3], Kn[3][3], Xa[3][3], Xb[3][3], Xc[3][3];
  normal_kernel(Km, m, mm);
  normal_kernel(Kn, n, nn);
  icp::cross_matrix(Xa, a);
  icp::cross_matrix(Xb, b);
  icp::cross_matrix(Xc, c);
  double KmXb[3][3], KnXb[3][3], KmXa[3][3], KnXc[3][3];
  icp::mul33(KmXb, Km, Xb);
  icp::mul33(KnXb, Kn, Xb);
  icp::mul33(KmXa, Km, Xa);
  icp::mul33(KnXc, Kn, Xc);

  double D[9][9];
  const double B2 = B * B;
  for (int p = 0; p < 3; ++p) {
    for (int q = 0; q < 3; ++q) {
      const double Daa = -B * KmXb[p][q];
      const double Dcc = B * KnXb[p][q];
      const double Dba = (-P[p] * b[q] + ab * KmXb[p][q]) / B;
      const double Dcb = Q[p] * b[q] / B - B * KnXc[p][q];
      const double Dbb = -(P[p] * a[q] + ab * KmXa[p][q] + Q[p] * c[q] - bc * KnXc[p][q]) / B - G[1][p] * b[q] / B2;
      D[p][q] = Daa;
      D[3 + p][q] = Dba;
      D[q][3 + p] = Dba;
      D[3 + p][3 + q] = Dbb;
      D[6 + p][3 + q] = Dcb;
      D[3 + q][6 + p] = Dcb;
      D[6 + p][6 + q] = Dcc;
      D[6 + p][q] = 0.0;
      D[q][6 + p] = 0.0;
    }
  }
  double* const blocks[10] = {d11, d21, d22, d31, d32, d33, d41, d42, d43, d44};
  icp::chain4_blocks(D, blocks);
  for (int e = 0; e < 9; ++e) d41[e] = 0.0;
  return phi;
}

double ic_torsion_value_grad(const double* xi, const double* xj, const double* xk, const double* xl, double* gi,
                             double* gj, double* gk, double* gl) {
  return icp::value_grad4(ic_torsion_full, xi, xj, xk, xl, gi, gj, gk, gl);
}

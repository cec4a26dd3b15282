// Shared machinery of the two linear-bend components: the reference frame
// and the derivatives of an angle theta(C) whose cosine-like argument C is a
// multilinear function F of the unit vectors u, v, w divided by s.
//
// With h(c) = (1 - c^2)^(-1/2) (so h = 1/s, h' = c/s^3, h'' = (1 + 2c^2)/s^5)
// and J_c = (v, u, 0) the gradient of c = u . v:
//   dC  = J_F/s + C c/s^2 J_c
//   d2C = H_F/s + c/s^3 (J_F J_c^T + J_c J_F^T) + C (1 + 2c^2)/s^4 J_c J_c^T
//         + C c/s^2 M_uv,   M_uv the identity in the (u, v) and (v, u) blocks
// (all with u, v, w independent). Then dtheta = k1 dC and
// d2theta = k1 d2C + k2 dC dC^T. Each unit vector x = X/L carries these to
// its bond vector X: with P = E - x x^T and g, H the derivatives by x,
//   d/dX = P g/L,
//   d2/dX2 = [P H P - (x.g) P - x (P g)^T - (P g) x^T]/L^2,
//   d2/dX dY = P_x H_xy P_y/(L_x L_y)  for two different bond vectors,
// and the chain rule of the four-atom coordinates carries the bond-vector
// derivatives to the atoms. A reference axis drops every term through U.
#include <cmath>

#include "geometry/intcoord/ic_prim.hpp"
#include "geometry/intcoord/ic_prim_util.hpp"

namespace icp {

void linear_frame(LinearFrame* f, const double* xi, const double* xj, const double* xk, const double* xl) {
  double U[3], V[3], W[3];
  f->axis = (xi == xj);
  f->L[1] = vec3_sub(V, xj, xk);
  f->L[2] = vec3_sub(W, xk, xl);
  if (f->axis) {
    const double ax = std::fabs(V[0]), ay = std::fabs(V[1]), az = std::fabs(V[2]);
    U[0] = (ay >= ax && az >= ax) ? 1.0 : 0.0;
    U[1] = (az >= ay && ax >= ay) ? 1.0 : 0.0;
    U[2] = (ax >= az && ay >= az) ? 1.0 : 0.0;
    // A chain along (1, 1, 1) or (-1, -1, -1): all three axes tie and their
    // sum is the chain's own direction, which spans no reference plane (the
    // frame would divide by s = 0). The first of the tied axes, x, takes its
    // place, so that a straight molecule on that diagonal has finite linear
    // bends.
    if (ax == ay && ay == az && V[0] * V[1] > 0.0 && V[1] * V[2] > 0.0) U[1] = U[2] = 0.0;
    f->L[0] = std::sqrt(vec3_dot(U, U));
  } else {
    f->L[0] = vec3_sub(U, xi, xj);
  }
  vec3_unit(f->u, U, f->L[0]);
  vec3_unit(f->v, V, f->L[1]);
  vec3_unit(f->w, W, f->L[2]);
  vec3_cross(f->N, f->u, f->v);
  f->s = std::sqrt(vec3_dot(f->N, f->N));
  f->c = vec3_dot(f->u, f->v);
}

void linear_derivatives(const LinearFrame& f, double C, const double JF[9], const double HF[9][9], double k1, double k2,
                        double* gi, double* gj, double* gk, double* gl, double* const blocks[10]) {
  const double s = f.s, c = f.c;
  double Jc[9];
  for (int x = 0; x < 3; ++x) {
    Jc[x] = f.v[x];
    Jc[3 + x] = f.u[x];
    Jc[6 + x] = 0.0;
  }
  const double a0 = 1.0 / s, a1 = C * c / (s * s);
  double gC[9], gt[9];
  for (int p = 0; p < 9; ++p) {
    gC[p] = a0 * JF[p] + a1 * Jc[p];
    gt[p] = k1 * gC[p];
  }

  const double* unit[3] = {f.u, f.v, f.w};
  double G[3][3], Pg[3][3], xg[3];
  for (int X = 0; X < 3; ++X) {
    const double* x = unit[X];
    xg[X] = vec3_dot(x, gt + 3 * X);
    for (int e = 0; e < 3; ++e) {
      Pg[X][e] = gt[3 * X + e] - x[e] * xg[X];
      G[X][e] = Pg[X][e] / f.L[X];
    }
  }
  if (f.axis)
    for (int e = 0; e < 3; ++e) G[0][e] = 0.0;
  chain4_gradients(G, gi, gj, gk, gl, !f.axis);
  if (blocks[0] == nullptr) return;

  const double b1 = c / (s * s * s), b2 = C * (1.0 + 2.0 * c * c) / (s * s * s * s);
  double Ht[9][9];
  for (int p = 0; p < 9; ++p) {
    for (int q = 0; q < 9; ++q) {
      double hc = a0 * HF[p][q] + b1 * (JF[p] * Jc[q] + Jc[p] * JF[q]) + b2 * Jc[p] * Jc[q];
      if ((p < 3 && q >= 3 && q < 6 && q - 3 == p) || (q < 3 && p >= 3 && p < 6 && p - 3 == q)) hc += a1;
      Ht[p][q] = k1 * hc + k2 * gC[p] * gC[q];
    }
  }

  double Pm[3][3][3];  // P_x = E - x x^T of each unit vector
  for (int X = 0; X < 3; ++X)
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) Pm[X][p][q] = (p == q ? 1.0 : 0.0) - unit[X][p] * unit[X][q];

  double D[9][9];
  for (int X = 0; X < 3; ++X) {
    for (int Y = 0; Y < 3; ++Y) {
      double H[3][3], T[3][3], R[3][3];
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) H[p][q] = Ht[3 * X + p][3 * Y + q];
      mul33(T, Pm[X], H);
      mul33(R, T, Pm[Y]);
      const double scale = 1.0 / (f.L[X] * f.L[Y]);
      for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) {
          double v = R[p][q];
          if (X == Y) v -= xg[X] * Pm[X][p][q] + unit[X][p] * Pg[X][q] + Pg[X][p] * unit[X][q];
          D[3 * X + p][3 * Y + q] = v * scale;
        }
      }
    }
  }
  if (f.axis) {
    for (int p = 0; p < 9; ++p)
      for (int q = 0; q < 3; ++q) D[p][q] = D[q][p] = 0.0;
  }
  chain4_blocks(D, blocks);
}

}  // namespace icp

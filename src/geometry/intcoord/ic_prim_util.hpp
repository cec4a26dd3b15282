// Small 3 x 3 helpers of the primitives (their 3-vector helpers are the
// vec3_ ones of runtime/linalg/vec3.hpp), and the chain rule of the
// four-atom coordinates (torsion, linear bends). Internal to intcoord.
#pragma once

#include <cmath>

#include "runtime/linalg/vec3.hpp"

namespace icp {

// [a]x, the matrix of the cross product: [a]x v = a x v.
inline void cross_matrix(double M[3][3], const double* a) {
  M[0][0] = 0.0, M[0][1] = -a[2], M[0][2] = a[1];
  M[1][0] = a[2], M[1][1] = 0.0, M[1][2] = -a[0];
  M[2][0] = -a[1], M[2][1] = a[0], M[2][2] = 0.0;
}

// C = A B.
inline void mul33(double C[3][3], const double A[3][3], const double B[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) C[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c] + A[r][2] * B[2][c];
}

// Packed lower triangle xx, yx, yy, zx, zy, zz of M, each off-diagonal
// element the mean of the two mirror elements.
inline void put_diag_block(double* out, const double M[3][3]) {
  out[0] = M[0][0];
  out[1] = 0.5 * (M[1][0] + M[0][1]);
  out[2] = M[1][1];
  out[3] = 0.5 * (M[2][0] + M[0][2]);
  out[4] = 0.5 * (M[2][1] + M[1][2]);
  out[5] = M[2][2];
}

// Row by row: out[3a + b] = M[a][b].
inline void put_full_block(double* out, const double M[3][3]) {
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) out[3 * a + b] = M[a][b];
}

// Chain rule of the four-atom coordinates, whose value depends on the atoms
// through three bond vectors X0 = x1 - x2, X1 = x2 - x3, X2 = x3 - x4 (atom
// a enters X_a with +1 and X_(a-1) with -1).
// G[X]: first derivatives by bond vector X. D: the 9 x 9 second derivatives
// by the bond vectors, D[3X + a][3Y + b] by component a of X and b of Y.
// first_atom false leaves the gradient of atom 1 unwritten.
void chain4_gradients(const double G[3][3], double* g1, double* g2, double* g3, double* g4, bool first_atom);
void chain4_blocks(const double D[9][9], double* const blocks[10]);

// The full form of a four-atom coordinate (ic_torsion_full, ic_bend1_full,
// ...): value, gradients and the ten second-derivative blocks.
using Full4 = double (*)(const double*, const double*, const double*, const double*, double*, double*, double*,
                         double*, double*, double*, double*, double*, double*, double*, double*, double*, double*,
                         double*);

// full's value and gradients alone (gradients may be null: value only).
inline double value_grad4(Full4 full, const double* xi, const double* xj, const double* xk, const double* xl,
                          double* gi, double* gj, double* gk, double* gl) {
  return full(xi, xj, xk, xl, gi, gj, gk, gl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr);
}

}  // namespace icp

namespace icp {

// What the two linear-bend components share: bond vectors U = x_i - x_j (a
// coordinate axis when i is j), V = x_j - x_k, W = x_k - x_l, their lengths
// and unit vectors, N = u x v, s = |N| and c = u . v.
struct LinearFrame {
  bool axis;  // i is j: U is the axis chosen from V
  double L[3];
  double u[3], v[3], w[3];
  double N[3];
  double s, c;
};
void linear_frame(LinearFrame* f, const double* xi, const double* xj, const double* xk, const double* xl);

// Derivatives of a linear-bend component theta(C), C = F(u, v, w)/s, where F
// is multilinear in the unit vectors with gradient JF (u, v, w, 9 values)
// and constant second derivatives HF (9 x 9), both with u, v, w taken as
// independent, and 1/s extended off the unit sphere as (1 - c^2)^(-1/2).
// k1 = dtheta/dC, k2 = d2theta/dC2. Writes the gradients (not that of atom i
// when i is j) and, when blocks[0] is not null, the ten blocks.
void linear_derivatives(const LinearFrame& f, double C, const double JF[9], const double HF[9][9], double k1, double k2,
                        double* gi, double* gj, double* gk, double* gl, double* const blocks[10]);

}  // namespace icp

// Test helper: matrices of the angular-momentum operators in the basis of
// the real solid harmonics of one degree, obtained by differentiating the
// harmonics' polynomials (coefficient table of sph_coef.hpp), independent of
// the spinor code under test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/sph_coef.hpp"

namespace spinor_angular {

// Matrices of the real operators Dz = x d/dy - y d/dx, Dx = y d/dz - z d/dy,
// Dy = z d/dx - x d/dz in the basis R_h of degree l: D R_h = sum_h' A(h', h)
// R_h'. The polynomials of R_h come from the solid-harmonic coefficient
// table; the image is expressed in the R basis by normal equations (the
// harmonic space of degree l is closed under rotations, so the residual
// must vanish). L_k = -i A_k.
struct AngularOps {
  int n;
  std::vector<double> A[3];  // x, y, z; A[k][h' + n h]
};

inline AngularOps angular_ops(int l) {
  const int n = 2 * l + 1, nc = cart_count(l);
  CartTriple t[kCartTripleCount];
  cart_degree_order(t, l);
  auto column = [&](int i, int j, int k) {
    for (int c = 0; c < nc; ++c)
      if (t[c].lx == i && t[c].ly == j && t[c].lz == k) return c;
    return -1;
  };
  std::vector<double> C(n * nc, 0.0);  // C[h nc + c]
  for (int e = kSphCoefStart[l]; e < kSphCoefStart[l + 1]; ++e)
    C[kSphCoef[e].row * nc + kSphCoef[e].col] = kSphCoef[e].value;
  // Gram matrix G = C C^T, inverted by Gauss-Jordan in long double.
  std::vector<long double> G(n * 2 * n, 0.0L);
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q)
      for (int c = 0; c < nc; ++c) G[p * 2 * n + q] += static_cast<long double>(C[p * nc + c]) * C[q * nc + c];
    G[p * 2 * n + n + p] = 1.0L;
  }
  for (int p = 0; p < n; ++p) {
    const long double piv = G[p * 2 * n + p];
    for (int q = 0; q < 2 * n; ++q) G[p * 2 * n + q] /= piv;
    for (int r = 0; r < n; ++r)
      if (r != p) {
        const long double f = G[r * 2 * n + p];
        for (int q = 0; q < 2 * n; ++q) G[r * 2 * n + q] -= f * G[p * 2 * n + q];
      }
  }
  AngularOps ops{n, {}};
  for (int k = 0; k < 3; ++k) {
    ops.A[k].assign(n * n, 0.0);
    for (int h = 0; h < n; ++h) {
      std::vector<long double> v(nc, 0.0L);  // D_k R_h in monomials
      for (int c = 0; c < nc; ++c) {
        const long double coef = C[h * nc + c];
        if (coef == 0.0L) continue;
        int p[3] = {t[c].lx, t[c].ly, t[c].lz};
        // D = q_a d/dq_b - q_b d/dq_a with (a, b) = (y, z), (z, x), (x, y) for k = x, y, z.
        const int ia = (k + 1) % 3, ib = (k + 2) % 3;
        if (p[ib] > 0) {
          int e[3] = {p[0], p[1], p[2]};
          e[ib] -= 1;
          e[ia] += 1;
          v[column(e[0], e[1], e[2])] += coef * p[ib];
        }
        if (p[ia] > 0) {
          int e[3] = {p[0], p[1], p[2]};
          e[ia] -= 1;
          e[ib] += 1;
          v[column(e[0], e[1], e[2])] -= coef * p[ia];
        }
      }
      std::vector<long double> rhs(n, 0.0L), x(n, 0.0L);
      for (int p = 0; p < n; ++p)
        for (int c = 0; c < nc; ++c) rhs[p] += C[p * nc + c] * v[c];
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) x[p] += G[p * 2 * n + n + q] * rhs[q];
      for (int c = 0; c < nc; ++c) {  // residual of the expansion
        long double r = v[c];
        for (int p = 0; p < n; ++p) r -= x[p] * C[p * nc + c];
        EXPECT_NEAR(static_cast<double>(r), 0.0, 1e-9 * (1 + l * l * l)) << "l " << l;
      }
      for (int p = 0; p < n; ++p) ops.A[k][p + n * h] = static_cast<double>(x[p]);
    }
  }
  return ops;
}

}  // namespace spinor_angular

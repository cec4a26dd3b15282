// One-dimensional overlap (Obara-Saika), kinetic and moment integrals.
#include "integrals/engine/prim1d.hpp"

#include <cassert>

namespace {

inline int at(int i, int j) { return i + kOneDimStride * j; }

// Derivative blocks with respect to A_x from the value block V, by
// dG_i/dA = 2a G_{i+1} - i G_{i-1} applied once (block 1, i = 0..n-1) and
// twice (block 2, i = 0..n-2):
//   d2 = 4a^2 V_{i+2} - 2a (2i+1) V_i + i (i-1) V_{i-2}.
void derivative_blocks(double* V, int n, int lb, int nd, double a) {
  if (nd >= 1) {
    double* D = V + kOneDimBlock;
    const double a2 = 2.0 * a;
    for (int j = 0; j <= lb; ++j) {
      if (n >= 1) D[at(0, j)] = a2 * V[at(1, j)];
      for (int i = 1; i <= n - 1; ++i) D[at(i, j)] = a2 * V[at(i + 1, j)] - i * V[at(i - 1, j)];
    }
  }
  if (nd >= 2) {
    double* D = V + 2 * kOneDimBlock;
    const double a2 = 2.0 * a;
    const double a4sq = 4.0 * a * a;
    for (int j = 0; j <= lb; ++j)
      for (int i = 0; i <= n - 2; ++i) {
        double d = a4sq * V[at(i + 2, j)] - a2 * (2 * i + 1) * V[at(i, j)];
        if (i >= 2) d += i * (i - 1) * V[at(i - 2, j)];
        D[at(i, j)] = d;
      }
  }
}

}  // namespace

void prim_overlap_1d(double* S, int la, int lb, int nd, double a, double b, double xab) {
  assert(la >= 0 && lb >= 0 && nd >= 0 && nd <= 2 && la + nd <= kOneDimMaxPower && lb <= kOneDimMaxPower);
  const int n = la + nd;
  const double p = a + b;
  const double h = 0.5 / p;
  const double xpa = (-b * xab) / p;
  const double xpb = (a * xab) / p;

  // Row j = 0: S_{i+1,0} = X_PA S_{i,0} + i h S_{i-1,0}.
  S[at(1, 0)] = xpa * S[at(0, 0)];
  for (int i = 1; i <= n - 1; ++i) S[at(i + 1, 0)] = xpa * S[at(i, 0)] + i * h * S[at(i - 1, 0)];

  // Row j = 1 (also when lb = 0): S_{i,1} = X_PB S_{i,0} + i h S_{i-1,0}.
  S[at(0, 1)] = xpb * S[at(0, 0)];
  for (int i = 1; i <= n; ++i) S[at(i, 1)] = xpb * S[at(i, 0)] + i * h * S[at(i - 1, 0)];

  // Rows j + 1 = 2..lb: S_{i,j+1} = X_PB S_{i,j} + h (i S_{i-1,j} + j S_{i,j-1}).
  for (int j = 1; j <= lb - 1; ++j) {
    S[at(0, j + 1)] = xpb * S[at(0, j)] + j * h * S[at(0, j - 1)];
    for (int i = 1; i <= n; ++i)
      S[at(i, j + 1)] = xpb * S[at(i, j)] + h * (i * S[at(i - 1, j)] + j * S[at(i, j - 1)]);
  }

  derivative_blocks(S, n, lb, nd, a);
}

void prim_kinetic_1d(double* T, const double* S, int off, int la, int lb, int nd, double a, double b) {
  assert(la >= 0 && lb >= 0 && nd >= 0 && nd <= 2 && off >= 0 && off <= 1);
  assert(la + nd + 1 + off <= kOneDimMaxPower && lb + 1 <= kOneDimMaxPower);
  const int n = la + nd;
  const double ab4 = 4.0 * a * b;
  const double a2 = 2.0 * a;
  const double b2 = 2.0 * b;
  // G_i' = i G_{i-1} - 2a G_{i+1}, so 2 T_ij expands into four overlaps S' = S shifted by off.
  for (int j = 0; j <= lb; ++j)
    for (int i = 0; i <= n; ++i) {
      const int is = i + off;
      double t = ab4 * S[at(is + 1, j + 1)];
      if (i >= 1) t -= b2 * i * S[at(is - 1, j + 1)];
      if (j >= 1) t -= a2 * j * S[at(is + 1, j - 1)];
      if (i >= 1 && j >= 1) t += i * j * S[at(is - 1, j - 1)];
      T[at(i, j)] = 0.5 * t;
    }
  derivative_blocks(T, n, lb, nd, a);
}

void prim_moments_1d(double* M, int n, double p) {
  assert(n >= 0);
  if (n < 1) return;  // M[1] would lie past a one-element result
  const double h = 0.5 / p;
  M[1] = 0.0;
  for (int k = 1; k <= n - 1; ++k) M[k + 1] = k * h * M[k - 1];
}

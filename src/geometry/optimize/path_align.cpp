// Alignment of a structure: onto its weighted centre and principal axes, or
// onto a reference structure by a weighted least-squares rotation and
// translation.
#include <cmath>
#include <cstdio>
#include <utility>

#include "geometry/optimize/optimize.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"

namespace {

// Moves one structure in place, either into the frame of its own weighted centre and principal
// axes or onto a reference by weighted least squares. The choice rests on whether a reference
// pointer is given. The axes route is a single pass; the fit first removes the mean displacement,
// then iterates on small rotations and a translation. Both routes read just the first of the three
// weights of an atom, so the three are taken as equal.
void swap3(double* a, double* b) {
  for (int e = 0; e < 3; ++e) std::swap(a[e], b[e]);
}

void align_to_axes(double* X, const double* m, int N) {
  double Wt = 0.0, c[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < N; ++a) {
    Wt += m[3 * a];
    for (int e = 0; e < 3; ++e) c[e] += m[3 * a] * X[3 * a + e];
  }
  for (int e = 0; e < 3; ++e) c[e] /= Wt;
  opt_print_named("d", c, 1, 3);
  for (int a = 0; a < N; ++a)
    for (int e = 0; e < 3; ++e) X[3 * a + e] -= c[e];

  // Weighted inertia tensor, packed xx, xy, yy, xz, yz, zz.
  double I[6] = {0, 0, 0, 0, 0, 0};
  // The tensor refers to the weighted centre because X was shifted above; without that shift the
  // offset would enter the axes.
  for (int a = 0; a < N; ++a) {
    const double w = m[3 * a], x = X[3 * a], y = X[3 * a + 1], z = X[3 * a + 2];
    I[0] += w * (y * y + z * z);
    I[1] -= w * x * y;
    I[2] += w * (z * z + x * x);
    I[3] -= w * x * z;
    I[4] -= w * y * z;
    I[5] += w * (x * x + y * y);
  }
  opt_print_named("H", I, 3, 0);
  double V[9], e[3];
  eig_jacobi(I, V, e, 3, 0);
  // The pointers stay fixed while swap3 exchanges contents, so V itself ends up in the final order
  // and e no longer matches it. Axes found near (z, x, y) become (x, z, y) after the first swap
  // and (x, y, z) after the last.
  double *ax1 = V, *ax2 = V + 3, *ax3 = V + 6;
  // Axes by closeness to x, y and z, not by moment.
  if (std::fabs(ax2[0]) > std::fabs(ax1[0])) swap3(ax1, ax2);
  if (std::fabs(ax3[0]) > std::fabs(ax1[0])) swap3(ax1, ax3);
  if (std::fabs(ax3[1]) > std::fabs(ax2[1])) swap3(ax2, ax3);
  // An eigenvector is defined only up to sign; a non-negative diagonal component settles it.
  if (ax1[0] < 0.0)
    for (int k = 0; k < 3; ++k) ax1[k] = -ax1[k];
  if (ax2[1] < 0.0)
    for (int k = 0; k < 3; ++k) ax2[k] = -ax2[k];
  if (ax3[2] < 0.0)
    for (int k = 0; k < 3; ++k) ax3[k] = -ax3[k];
  mat_print(V, 3, 3);
  for (int a = 0; a < N; ++a) {
    double* x = X + 3 * a;
    const double p[3] = {ax1[0] * x[0] + ax1[1] * x[1] + ax1[2] * x[2], ax2[0] * x[0] + ax2[1] * x[1] + ax2[2] * x[2],
                         ax3[0] * x[0] + ax3[1] * x[1] + ax3[2] * x[2]};
    x[0] = p[0], x[1] = p[1], x[2] = p[2];
  }
}

void align_to_reference(const double* Ref, double* X, const double* m, int N) {
  double Wt = 0.0, delta[3] = {0, 0, 0}, cR[3] = {0, 0, 0};
  for (int a = 0; a < N; ++a) {
    Wt += m[3 * a];
    for (int e = 0; e < 3; ++e) {
      delta[e] += m[3 * a] * (X[3 * a + e] - Ref[3 * a + e]);
      cR[e] += m[3 * a] * Ref[3 * a + e];
    }
  }
  // Subtracting the weighted mean displacement brings the centre of X onto cR, the point the
  // rotations below turn about.
  for (int e = 0; e < 3; ++e) {
    delta[e] /= Wt;
    cR[e] /= Wt;
  }
  for (int a = 0; a < N; ++a)
    for (int e = 0; e < 3; ++e) X[3 * a + e] -= delta[e];

  for (int it = 0; it < 512; ++it) {
    // Gauss-Newton for D = sum m |X - Ref|^2 in three small rotations about
    // cR (xy, xz, yz planes) and a translation.
    double D = 0.0, g[6] = {0, 0, 0, 0, 0, 0}, A[21] = {};
    for (int a = 0; a < N; ++a) {
      const double w = m[3 * a];
      const double r[3] = {X[3 * a] - cR[0], X[3 * a + 1] - cR[1], X[3 * a + 2] - cR[2]};
      const double d[3] = {X[3 * a] - Ref[3 * a], X[3 * a + 1] - Ref[3 * a + 1], X[3 * a + 2] - Ref[3 * a + 2]};
      const double J[6][3] = {{r[1], -r[0], 0.0}, {r[2], 0.0, -r[0]}, {0.0, r[2], -r[1]},
                              {1.0, 0.0, 0.0},    {0.0, 1.0, 0.0},    {0.0, 0.0, 1.0}};
      D += w * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // g and A both omit the factor 2 of the derivatives of D, which cancels in the step. A is
      // packed by rows, 21 entries for p >= q.
      for (int p = 0, k = 0; p < 6; ++p) {
        g[p] += w * (d[0] * J[p][0] + d[1] * J[p][1] + d[2] * J[p][2]);
        for (int q = 0; q <= p; ++q, ++k) A[k] += w * (J[p][0] * J[q][0] + J[p][1] * J[q][1] + J[p][2] * J[q][2]);
      }
    }
    double V[36], e[6], x[6] = {0, 0, 0, 0, 0, 0};
    eig_jacobi(A, V, e, 6, 0);
    for (int k = 0; k < 6; ++k) {
      // Directions that leave D unchanged have no curvature, such as turning a linear structure
      // about its own axis; dividing by their eigenvalue would blow up the step.
      if (std::fabs(e[k]) < 1e-12) continue;
      double gv = 0.0;
      for (int p = 0; p < 6; ++p) gv += g[p] * V[6 * k + p];
      for (int p = 0; p < 6; ++p) x[p] -= gv / e[k] * V[6 * k + p];
    }
    double gmax = 0.0, xmax = 0.0;
    for (int p = 0; p < 6; ++p) {
      gmax = std::fmax(gmax, std::fabs(g[p]));
      xmax = std::fmax(xmax, std::fabs(x[p]));
    }
    std::printf(" iter %3d: d = %16.12lf, g = %16.12lf, x = %16.12lf\n", it, std::sqrt(D), gmax, xmax);
    if (xmax < 1e-10) break;
    // Scaling all six components together shortens the step but keeps its direction.
    if (xmax > 0.1)
      for (int p = 0; p < 6; ++p) x[p] *= 0.1 / xmax;

    const double c1 = std::cos(x[0]), s1 = std::sin(x[0]), c2 = std::cos(x[1]), s2 = std::sin(x[1]);
    const double c3 = std::cos(x[2]), s3 = std::sin(x[2]);
    for (int a = 0; a < N; ++a) {
      const double u[3] = {X[3 * a] - cR[0], X[3 * a + 1] - cR[1], X[3 * a + 2] - cR[2]};
      // Full rotations keep distances exact and agree with J to first order: for u = (1, 0, 0) and
      // x[0] = 0.1, pb is -0.0998 where J gives -0.1.
      const double pa = c1 * u[0] + s1 * u[1], pb = c1 * u[1] - s1 * u[0];
      const double pc = c2 * u[2] - s2 * pa, pe = c2 * pa + s2 * u[2];
      X[3 * a] = cR[0] + x[3] + pe;
      X[3 * a + 1] = cR[1] + x[4] + c3 * pb + s3 * pc;
      X[3 * a + 2] = cR[2] + x[5] + c3 * pc - s3 * pb;
    }
  }
}

}  // namespace

void path_align_structure(const double* Ref, double* X, const double* m, int N) {
  if (Ref)
    align_to_reference(Ref, X, m, N);
  else
    align_to_axes(X, m, N);
}

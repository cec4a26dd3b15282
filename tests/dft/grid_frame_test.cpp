#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dft/grid_shell.hpp"
#include "dft/lebedev.hpp"

namespace {

void expect_frame(const double* F, const double (&want)[9]) {
  for (int k = 0; k < 9; ++k) EXPECT_EQ(F[k], want[k]) << k;
}

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(GridAtomFrame, LoneAtomAndUnreachableNeighbours) {
  double F[9];
  const double one[3] = {0.4, -2.0, 7.0};
  grid_atom_frame(F, one, 0, 1);
  expect_frame(F, kIdentity);
  // 100 bohr apart: exp(-100^2/8) underflows, T stays zero.
  const double far[6] = {0, 0, 0, 60, 80, 0};
  grid_atom_frame(F, far, 1, 2);
  expect_frame(F, kIdentity);
}

TEST(GridAtomFrame, Diatomics) {
  // Along z: T = diag(-f R^2, -f R^2, 0); the equal eigenvalues keep their
  // order and the bond axis, eigenvalue 0, is the last row.
  double F[9];
  const double along_z[6] = {0, 0, 0.3, 0, 0, 1.7};
  grid_atom_frame(F, along_z, 0, 2);
  expect_frame(F, kIdentity);
  grid_atom_frame(F, along_z, 1, 2);
  expect_frame(F, kIdentity);
  // Along x: T = diag(0, -f R^2, -f R^2). Ordering ascending by exchanges
  // (first smallest on ties) brings y to row 0, then z, and the bond axis x last.
  const double along_x[6] = {-1.0, 2.0, 0.5, 1.4, 2.0, 0.5};
  grid_atom_frame(F, along_x, 1, 2);
  const double want[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  expect_frame(F, want);
}

// A molecule of no symmetry (bohr) and its damped tensor, built here
// independently: T = -sum_j f_j (|d|^2 I - d d^T), f_j = exp(-|d|^2/8).
const double kMol[5 * 3] = {0.00, 0.00, 0.00,  1.81, 0.12, -0.05,  -0.62, 1.73, 0.21,
                            -0.40, -0.75, 1.64, 2.90, 2.35, 1.10};

void damped_tensor(double T[3][3], const double* xyz, int a, int natom) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) T[i][k] = 0;
  for (int j = 0; j < natom; ++j) {
    if (j == a) continue;
    double d[3], r2 = 0;
    for (int c = 0; c < 3; ++c) {
      d[c] = xyz[3 * a + c] - xyz[3 * j + c];
      r2 += d[c] * d[c];
    }
    const double f = std::exp(-r2 / 8);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) T[i][k] -= f * ((i == k ? r2 : 0.0) - d[i] * d[k]);
  }
}

TEST(GridAtomFrame, EigenvectorsOfTheDampedTensor) {
  for (int a = 0; a < 5; ++a) {
    SCOPED_TRACE(a);
    double F[9], T[3][3];
    grid_atom_frame(F, kMol, a, 5);
    damped_tensor(T, kMol, a, 5);
    // The solver stops once the off-diagonal rms is 1e-14 of the diagonal
    // rms: residuals of that order relative to the tensor's size.
    double tnorm = 0;
    for (const auto& row : T)
      for (double t : row) tnorm += t * t;
    tnorm = std::sqrt(tnorm);
    double prev = -1e300;
    for (int k = 0; k < 3; ++k) {
      const double* v = F + 3 * k;
      // Orthonormal rows.
      for (int l = 0; l < 3; ++l) {
        const double* u = F + 3 * l;
        EXPECT_NEAR(v[0] * u[0] + v[1] * u[1] + v[2] * u[2], k == l ? 1.0 : 0.0, 1e-14);
      }
      // T v = lambda v, lambda ascending.
      double tv[3];
      for (int i = 0; i < 3; ++i) tv[i] = T[i][0] * v[0] + T[i][1] * v[1] + T[i][2] * v[2];
      const double lambda = tv[0] * v[0] + tv[1] * v[1] + tv[2] * v[2];
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(tv[i], lambda * v[i], 1e-13 * tnorm);
      EXPECT_GT(lambda, prev + 1e-6);  // the test molecule has no degenerate axes
      prev = lambda;
      // Sign rule: the largest-modulus component is positive.
      int big = 0;
      for (int i = 1; i < 3; ++i)
        if (std::fabs(v[i]) > std::fabs(v[big])) big = i;
      EXPECT_GT(v[big], 0.0);
    }
    // A proper or improper orthogonal frame: |det F| = 1. The sign rule fixes
    // each row alone, so the handedness is not fixed; it does not matter, the
    // Lebedev rules being closed under inversion.
    const double det = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) +
                       F[2] * (F[3] * F[7] - F[4] * F[6]);
    EXPECT_NEAR(std::fabs(det), 1.0, 1e-14);
  }
}

TEST(GridAtomFrame, RotatesWithTheMolecule) {
  // Proper rotation R (unit quaternion (0.5, 0.5, -0.1, 0.7) normalised) and a shift.
  double q[4] = {0.5, 0.5, -0.1, 0.7};
  const double qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= qn;
  const double R[3][3] = {
      {1 - 2 * (q[2] * q[2] + q[3] * q[3]), 2 * (q[1] * q[2] - q[0] * q[3]), 2 * (q[1] * q[3] + q[0] * q[2])},
      {2 * (q[1] * q[2] + q[0] * q[3]), 1 - 2 * (q[1] * q[1] + q[3] * q[3]), 2 * (q[2] * q[3] - q[0] * q[1])},
      {2 * (q[1] * q[3] - q[0] * q[2]), 2 * (q[2] * q[3] + q[0] * q[1]), 1 - 2 * (q[1] * q[1] + q[2] * q[2])}};
  const double shift[3] = {3.0, -1.5, 0.25};
  double rot[15];
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 3; ++i)
      rot[3 * j + i] = R[i][0] * kMol[3 * j] + R[i][1] * kMol[3 * j + 1] + R[i][2] * kMol[3 * j + 2] + shift[i];
  const int n = 110;
  std::vector<double> p0(3 * n), w0(n), p1(3 * n), w1(n);
  for (int a = 0; a < 5; ++a) {
    SCOPED_TRACE(a);
    double F0[9], F1[9];
    grid_atom_frame(F0, kMol, a, 5);
    grid_atom_frame(F1, rot, a, 5);
    // Each row turns with the molecule, up to the sign the sign rule picks.
    for (int k = 0; k < 3; ++k) {
      double rf[3];
      for (int i = 0; i < 3; ++i)
        rf[i] = R[i][0] * F0[3 * k] + R[i][1] * F0[3 * k + 1] + R[i][2] * F0[3 * k + 2];
      const double s = rf[0] * F1[3 * k] + rf[1] * F1[3 * k + 1] + rf[2] * F1[3 * k + 2] > 0 ? 1 : -1;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(F1[3 * k + i], s * rf[i], 1e-12);
    }
    // The shell's points turn with it: a sign change of a row maps every
    // Lebedev orbit onto itself, so the point sets agree (with their weights).
    grid_shell_points(n, p0.data(), w0.data(), kMol + 3 * a, F0, 1.3, 0.7);
    grid_shell_points(n, p1.data(), w1.data(), rot + 3 * a, F1, 1.3, 0.7);
    for (int p = 0; p < n; ++p) {
      double want[3];
      for (int i = 0; i < 3; ++i)
        want[i] = R[i][0] * p0[3 * p] + R[i][1] * p0[3 * p + 1] + R[i][2] * p0[3 * p + 2] + shift[i];
      double best = 1e300;
      int at = -1;
      for (int m = 0; m < n; ++m) {
        const double dx = p1[3 * m] - want[0], dy = p1[3 * m + 1] - want[1], dz = p1[3 * m + 2] - want[2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best) best = d2, at = m;
      }
      EXPECT_LT(std::sqrt(best), 1e-12) << p;
      EXPECT_EQ(w1[at], w0[p]);
    }
  }
}

}  // namespace

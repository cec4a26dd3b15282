// Structure alignment (principal axes; weighted least-squares fit against
// Horn's closed-form quaternion solution) and the initial chain by
// interpolation in internal coordinates (equal spacing, end values, the
// short way through a torsion of pi).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../ic_test_util.hpp"
#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/optimize/optimize.hpp"
#include "moldata/element.hpp"
#include "support/test_support.hpp"

namespace {

using ict::kPi;
using ict::Molecule;

std::vector<double> masses(const Molecule& mol) {
  std::vector<double> m;
  for (int z : mol.Z) m.insert(m.end(), 3, elem_mass(z));
  return m;
}

// Rotation matrix R (row-major) about a unit axis.
void rotation(double* R, const double* a, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double x = a[0], y = a[1], z = a[2];
  const double M[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
                       t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
  for (int e = 0; e < 9; ++e) R[e] = M[e];
}

std::vector<double> transform(const std::vector<double>& X, const double* R, const double* shift) {
  std::vector<double> Y(X.size());
  for (size_t a = 0; a < X.size() / 3; ++a)
    for (int r = 0; r < 3; ++r)
      Y[3 * a + r] = R[3 * r] * X[3 * a] + R[3 * r + 1] * X[3 * a + 1] + R[3 * r + 2] * X[3 * a + 2] + shift[r];
  return Y;
}

// Weighted fit of X onto Ref by Horn's quaternion method: the rotation is
// the eigenvector of the largest eigenvalue of the 4 x 4 matrix built from
// the weighted correlation of the centred structures.
std::vector<double> horn_fit(const std::vector<double>& X, const std::vector<double>& Ref,
                             const std::vector<double>& m) {
  const int N = int(X.size() / 3);
  double W = 0, cx[3] = {0, 0, 0}, cr[3] = {0, 0, 0};
  for (int a = 0; a < N; ++a) {
    W += m[3 * a];
    for (int e = 0; e < 3; ++e) cx[e] += m[3 * a] * X[3 * a + e], cr[e] += m[3 * a] * Ref[3 * a + e];
  }
  for (int e = 0; e < 3; ++e) cx[e] /= W, cr[e] /= W;
  double S[3][3] = {};
  for (int a = 0; a < N; ++a)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) S[i][j] += m[3 * a] * (X[3 * a + i] - cx[i]) * (Ref[3 * a + j] - cr[j]);
  const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2], Syx = S[1][0], Syy = S[1][1], Syz = S[1][2];
  const double Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
  const std::vector<double> Nm = {
      Sxx + Syy + Szz, Syz - Szy, Szx - Sxz,        Sxy - Syx, Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz,
      Szx - Sxz,       Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy, Sxy - Syx, Szx + Sxz,       Syz + Szy, -Sxx - Syy + Szz};
  std::vector<double> e, V;
  ict::jacobi_eigen(Nm, 4, &e, &V);
  int k = 0;
  for (int i = 1; i < 4; ++i)
    if (e[i] > e[k]) k = i;
  const double q0 = V[0 * 4 + k], q1 = V[1 * 4 + k], q2 = V[2 * 4 + k], q3 = V[3 * 4 + k];
  const double R[9] = {
      q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2), 2 * (q1 * q2 + q0 * q3),
      q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1), 2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1),
      q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3};
  double shift[3];
  for (int r = 0; r < 3; ++r) shift[r] = cr[r] - (R[3 * r] * cx[0] + R[3 * r + 1] * cx[1] + R[3 * r + 2] * cx[2]);
  return transform(X, R, shift);
}

TEST(PathAlign, IdentityTakesOneStep) {
  const Molecule mol = ict::hooh(2.0);
  std::vector<double> X(mol.xyz);
  const std::vector<double> m = masses(mol);
  testing::internal::CaptureStdout();
  path_align_structure(mol.xyz.data(), X.data(), m.data(), 4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " iter   0: d =   0.000000000000, g =   0.000000000000, x =   0.000000000000\n");
  EXPECT_EQ(X, mol.xyz);
}

TEST(PathAlign, FitEqualsTheWeightedClosedForm) {
  const Molecule mol = ict::hooh(2.0);
  const std::vector<double> m = masses(mol);
  const double axis[3] = {0.48, -0.6, 0.64}, shift[3] = {0.7, -1.2, 0.4};
  double R[9];
  rotation(R, axis, 0.9);
  // An exact rotated and shifted copy: X lands on Ref.
  const std::vector<double> Ref = transform(mol.xyz, R, shift);
  std::vector<double> X(mol.xyz);
  testing::internal::CaptureStdout();
  path_align_structure(Ref.data(), X.data(), m.data(), 4);
  const std::string out = testing::internal::GetCapturedStdout();
  for (size_t e = 0; e < X.size(); ++e) EXPECT_NEAR(X[e], Ref[e], 1e-9);
  // The first step asks for 0.9 rad and is cut to 0.1 per parameter, so
  // the fit takes about nine capped steps before it converges.
  double x0 = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), " iter   0: d = %*f, g = %*f, x = %lf", &x0), 1) << out;
  EXPECT_GT(x0, 0.5);
  int lines = 0;
  for (size_t p = out.find(" iter"); p != std::string::npos; p = out.find(" iter", p + 1)) ++lines;
  EXPECT_GE(lines, 9);
  // A distorted copy: the weighted least-squares fit, with masses and with
  // unit weights.
  std::vector<double> Ref2(Ref);
  for (size_t e = 0; e < Ref2.size(); ++e) Ref2[e] += 0.15 * std::sin(1.7 * e + 0.3);
  for (int unit = 0; unit < 2; ++unit) {
    const std::vector<double> w = unit ? std::vector<double>(12, 1.0) : m;
    std::vector<double> Y(mol.xyz);
    testing::internal::CaptureStdout();
    path_align_structure(Ref2.data(), Y.data(), w.data(), 4);
    testing::internal::GetCapturedStdout();
    const std::vector<double> want = horn_fit(mol.xyz, Ref2, w);
    for (size_t e = 0; e < Y.size(); ++e) EXPECT_NEAR(Y[e], want[e], 1e-8) << "unit weights " << unit;
  }
}

TEST(PathAlign, PrincipalAxesWithoutReference) {
  const Molecule mol = ict::hooh(2.0);
  const std::vector<double> m = masses(mol);
  const double axis[3] = {0.0, 0.6, 0.8}, shift[3] = {1.0, 2.0, -3.0};
  double R[9];
  rotation(R, axis, 0.5);
  std::vector<double> X = transform(mol.xyz, R, shift);
  testing::internal::CaptureStdout();
  path_align_structure(nullptr, X.data(), m.data(), 4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("d:\n", 0), 0u);
  EXPECT_NE(out.find("H:\n"), std::string::npos);
  // Centre at the origin, inertia tensor diagonal, shape kept.
  double c[3] = {0, 0, 0}, W = 0, Ixy = 0, Ixz = 0, Iyz = 0;
  for (int a = 0; a < 4; ++a) {
    W += m[3 * a];
    for (int e = 0; e < 3; ++e) c[e] += m[3 * a] * X[3 * a + e];
    Ixy -= m[3 * a] * X[3 * a] * X[3 * a + 1];
    Ixz -= m[3 * a] * X[3 * a] * X[3 * a + 2];
    Iyz -= m[3 * a] * X[3 * a + 1] * X[3 * a + 2];
  }
  for (double v : c) EXPECT_NEAR(v / W, 0.0, 1e-12);
  EXPECT_NEAR(Ixy, 0.0, 1e-9);
  EXPECT_NEAR(Ixz, 0.0, 1e-9);
  EXPECT_NEAR(Iyz, 0.0, 1e-9);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < a; ++b)
      EXPECT_NEAR(ic_stretch_value(X.data() + 3 * a, X.data() + 3 * b),
                  ic_stretch_value(mol.xyz.data() + 3 * a, mol.xyz.data() + 3 * b), 1e-12);
  // A planar molecule in the yz-plane keeps its axes: the normal (largest
  // moment) stays along x.
  std::vector<double> P = {0, 0, 0, 0, 1.8, 0.2, 0, -0.5, 1.7, 0, -1.1, -1.2};
  const std::vector<double> P0(P), ones(12, 1.0);
  testing::internal::CaptureStdout();
  path_align_structure(nullptr, P.data(), ones.data(), 4);
  testing::internal::GetCapturedStdout();
  for (int a = 0; a < 4; ++a) EXPECT_NEAR(P[3 * a], 0.0, 1e-12);
  // Unit weights: the plain centroid went to the origin.
  double cy = 0, cz = 0;
  for (int a = 0; a < 4; ++a) cy += P[3 * a + 1], cz += P[3 * a + 2];
  EXPECT_NEAR(cy, 0.0, 1e-12);
  EXPECT_NEAR(cz, 0.0, 1e-12);
}

// Squared weighted distances between consecutive structures.
std::vector<double> spacings(const std::vector<double>& X, const std::vector<double>& m, int P, int n) {
  std::vector<double> d;
  for (int k = 1; k < P; ++k) {
    double s = 0;
    for (int i = 0; i < n; ++i) {
      const double diff = X[size_t(k) * n + i] - X[size_t(k - 1) * n + i];
      s += diff * m[i] * diff;
    }
    d.push_back(s);
  }
  return d;
}

TEST(PathInterpolation, EqualSpacingForTwoThreeAndSevenPoints) {
  // H-O-O-H from a dihedral of 110 degrees to -150: the short way through
  // 180 (100 degrees), not back through 0 (260); the O-O bond stretches and
  // the angles open on the way, so equal steps of the parameter are not
  // equally spaced at the start.
  test_runtime_init();
  const Molecule a = ict::hooh(110 * kPi / 180), b = ict::hooh(-150 * kPi / 180, 1.75, 115 * kPi / 180);
  const int n = a.n();
  const std::vector<double> m = masses(a);
  std::vector<InternalCoordinate> list(101);
  const int nk = ic_generate_two(list.data(), a.xyz.data(), b.xyz.data(), a.Z.data(), 4, 100);
  int t = -1;
  for (int c = 0; c < nk; ++c)
    if (list[c].type == IC_TORSION) t = c;
  ASSERT_GE(t, 0);
  std::vector<double> qb(nk);
  ic_evaluate(list.data(), b.xyz.data(), qb.data(), nullptr, nullptr);
  for (int P : {2, 3, 7}) {
    for (int given = 0; given < 2; ++given) {
      std::vector<double> X(size_t(P) * n, 0.0);
      std::copy(a.xyz.begin(), a.xyz.end(), X.begin());
      std::copy(b.xyz.begin(), b.xyz.end(), X.begin() + size_t(P - 1) * n);
      testing::internal::CaptureStdout();
      path_initial_interpolation(X.data(), m.data(), a.Z.data(), given ? list.data() : nullptr, n, P, given ? nk : 0);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find(" INTERNAL COORDINATES"), std::string::npos);
      EXPECT_NE(out.find(" iter =  0, ds(max) = "), std::string::npos);
      const std::vector<double> d = spacings(X, m, P, n);
      for (size_t k = 1; k < d.size(); ++k) EXPECT_LT(std::fabs(d[k] - d[k - 1]), 1e-8) << "P = " << P;
      EXPECT_GT(d[0], 0.1);
      // The last structure has the internal coordinates of the given end, and
      // the torsion passes through pi on the way.
      std::vector<double> q(nk);
      for (int k = 0; k < P; ++k) {
        ic_evaluate(list.data(), X.data() + size_t(k) * n, q.data(), nullptr, nullptr);
        EXPECT_GT(std::fabs(q[t]), 109 * kPi / 180) << "structure " << k;
        if (k == P - 1) {
          for (int c = 0; c < nk; ++c) EXPECT_NEAR(q[c], qb[c], 1e-8);
        }
      }
    }
  }
}

}  // namespace

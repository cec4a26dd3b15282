// Z-matrix placement: closed-form positions, an independent construction of
// a dihedral (the natural-extension reference frame of Parsons et al., J.
// Comput. Chem. 26, 1063 (2005)), and the internal coordinates of each
// placed atom measured back.
#include "moldata/zmatrix.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "moldata/ic_value.hpp"

namespace {

constexpr double kDeg = 0.017453292519943295;

void cross(const double* a, const double* b, double* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
void unit(double* v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int x = 0; x < 3; ++x) v[x] /= n;
}

// Natural-extension reference frame: d bonded to c at R, angle b-c-d theta,
// IUPAC dihedral a-b-c-d tau.
void nerf(const double* a, const double* b, const double* c, double R, double theta, double tau, double* d) {
  double bc[3], ab[3], n[3], m[3];
  for (int x = 0; x < 3; ++x) {
    bc[x] = c[x] - b[x];
    ab[x] = b[x] - a[x];
  }
  unit(bc);
  cross(ab, bc, n);
  unit(n);
  cross(n, bc, m);
  const double d2[3] = {-R * std::cos(theta), R * std::sin(theta) * std::cos(tau), R * std::sin(theta) * std::sin(tau)};
  for (int x = 0; x < 3; ++x) d[x] = c[x] + bc[x] * d2[0] + m[x] * d2[1] + n[x] * d2[2];
}

// The IUPAC dihedral by its textbook formula (b_i = x_{i+1} - x_i).
double iupac_dihedral(const double* x1, const double* x2, const double* x3, const double* x4) {
  double b1[3], b2[3], b3[3], n1[3], n2[3];
  for (int x = 0; x < 3; ++x) {
    b1[x] = x2[x] - x1[x];
    b2[x] = x3[x] - x2[x];
    b3[x] = x4[x] - x3[x];
  }
  cross(b1, b2, n1);
  cross(b2, b3, n2);
  const double lb2 = std::sqrt(b2[0] * b2[0] + b2[1] * b2[1] + b2[2] * b2[2]);
  const double y = lb2 * (b1[0] * n2[0] + b1[1] * n2[1] + b1[2] * n2[2]);
  const double xx = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
  return std::atan2(y, xx);
}

TEST(ZmatPlacement, WaterThirdAtom) {
  // Oxygen at the origin, the first hydrogen on +z at 0.96, the second at
  // 0.96 with 104.5 degrees towards the first: (0.96 sin, 0, 0.96 cos).
  const double O[3] = {0, 0, 0}, H1[3] = {0, 0, 0.96};
  double H2[3];
  ASSERT_TRUE(mol_zmat_bond_angle_torsion(O, H1, nullptr, H2, 0.96, 104.5 * kDeg, 0.0));
  EXPECT_EQ(H2[0], 0.96 * std::sin(104.5 * kDeg));
  EXPECT_EQ(H2[1], 0.0);
  EXPECT_EQ(H2[2], 0.96 * std::cos(104.5 * kDeg));
  EXPECT_NEAR(H2[0], 0.9294, 1e-4);
  EXPECT_NEAR(H2[2], -0.2404, 1e-4);
  // With B below A the z part changes sign.
  const double Hd[3] = {0, 0, -0.96};
  ASSERT_TRUE(mol_zmat_bond_angle_torsion(O, Hd, nullptr, H2, 0.96, 104.5 * kDeg, 0.0));
  EXPECT_EQ(H2[2], -0.96 * std::cos(104.5 * kDeg));
}

TEST(ZmatPlacement, PeroxideDihedralAgainstNerf) {
  // H-O-O-H: O1 at the origin, O2 on z, H3 on O1, H4 on O2 with torsion
  // H4-O2-O1-H3 = phi. The reference places H4 by the natural-extension
  // frame with the IUPAC dihedral of the same chain, which is -phi.
  const double rOO = 1.45, rOH = 0.97, theta = 100.0 * kDeg;
  for (double phi_deg : {115.0, -115.0, 60.0, 0.0, 180.0, -179.0}) {
    const double phi = phi_deg * kDeg;
    const double O1[3] = {0, 0, 0}, O2[3] = {0, 0, rOO};
    double H3[3], H4[3], ref[3];
    ASSERT_TRUE(mol_zmat_bond_angle_torsion(O1, O2, nullptr, H3, rOH, theta, 0.0));
    ASSERT_TRUE(mol_zmat_bond_angle_torsion(O2, O1, H3, H4, rOH, theta, phi));
    nerf(H3, O1, O2, rOH, theta, -phi, ref);
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(H4[x], ref[x], 1e-14) << phi_deg;
    // The reference itself has the IUPAC dihedral -phi.
    EXPECT_NEAR(std::remainder(iupac_dihedral(ref, O2, O1, H3) + phi, 2 * M_PI), 0.0, 1e-13) << phi_deg;
    // Measured back: bond, angle, torsion with their own sign.
    EXPECT_NEAR(ic_stretch_value(H4, O2), rOH, 1e-15);
    EXPECT_NEAR(ic_bend_value(H4, O2, O1), theta, 1e-14);
    EXPECT_NEAR(std::remainder(ic_torsion_value(H4, O2, O1, H3) - phi, 2 * M_PI), 0.0, 1e-13) << phi_deg;
  }
}

TEST(ZmatPlacement, StraightAngleLiesOnTheAxis) {
  const double A[3] = {1, 2, 3}, B[3] = {1, 2, 5}, C[3] = {4, 2, 5};
  double out[3];
  ASSERT_TRUE(mol_zmat_bond_angle_torsion(A, B, C, out, 1.5, 180.0 * kDeg, 37.0 * kDeg));
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_EQ(out[2], 1.5);
}

TEST(ZmatPlacement, TwoAnglesAtA) {
  const double A[3] = {0.2, -0.1, 0.3}, B[3] = {1.5, 0.2, 0.1}, C[3] = {0.1, 1.3, 0.6};
  const double theta = 109.0 * kDeg, phi = 112.0 * kDeg;
  double out[3];
  ASSERT_TRUE(mol_zmat_bond_two_angles(A, B, C, out, 1.1, theta, phi));
  EXPECT_NEAR(ic_stretch_value(out, A), 1.1, 1e-15);
  EXPECT_NEAR(ic_bend_value(out, A, B), theta, 1e-14);
  EXPECT_NEAR(ic_bend_value(out, A, C), phi, 1e-14);
  // On the side of (B - A) x (C - A).
  double ab[3], ac[3], n[3];
  for (int x = 0; x < 3; ++x) {
    ab[x] = B[x] - A[x];
    ac[x] = C[x] - A[x];
  }
  cross(ab, ac, n);
  EXPECT_GT(n[0] * (out[0] - A[0]) + n[1] * (out[1] - A[1]) + n[2] * (out[2] - A[2]), 0.0);
  // Angles that no position meets.
  EXPECT_FALSE(mol_zmat_bond_two_angles(A, B, C, out, 1.1, 10.0 * kDeg, 170.0 * kDeg));
}

TEST(ZmatPlacement, DistancesAndTorsion) {
  const double A[3] = {0.2, -0.1, 0.3}, B[3] = {1.5, 0.2, 0.1}, C[3] = {0.1, 1.3, 0.6};
  double out[3];
  ASSERT_TRUE(mol_zmat_two_bonds_torsion(A, B, C, out, 1.1, 1.9, -50.0 * kDeg));
  EXPECT_NEAR(ic_stretch_value(out, A), 1.1, 1e-14);
  EXPECT_NEAR(ic_stretch_value(out, B), 1.9, 1e-14);
  EXPECT_NEAR(ic_torsion_value(out, A, B, C), -50.0 * kDeg, 1e-13);
  ASSERT_TRUE(mol_zmat_three_bonds(A, B, C, out, 1.1, 1.9, 1.7));
  EXPECT_NEAR(ic_stretch_value(out, A), 1.1, 1e-14);
  EXPECT_NEAR(ic_stretch_value(out, B), 1.9, 1e-14);
  EXPECT_NEAR(ic_stretch_value(out, C), 1.7, 1e-14);
}

TEST(ZmatPlacement, UndefinedPositionsAreRefused) {
  const double A[3] = {0, 0, 0}, B[3] = {0, 0, 1}, C[3] = {0, 0, 2}, D[3] = {1, 0, 0};
  double out[3] = {7, 7, 7};
  // Torsion partner on the bond axis.
  EXPECT_FALSE(mol_zmat_bond_angle_torsion(A, B, C, out, 1.0, 100.0 * kDeg, 10.0 * kDeg));
  // Coincident references.
  EXPECT_FALSE(mol_zmat_bond_angle_torsion(A, A, D, out, 1.0, 100.0 * kDeg, 10.0 * kDeg));
  // B, A, C on one line: the two angles fix no plane.
  EXPECT_FALSE(mol_zmat_bond_two_angles(B, A, C, out, 1.0, 90.0 * kDeg, 90.0 * kDeg));
  EXPECT_FALSE(mol_zmat_two_bonds_torsion(A, A, D, out, 1.0, 1.0, 0.0));
  EXPECT_EQ(out[0], 7.0);
}

TEST(ZmatPlacement, ThirdAtomOffTheZAxis) {
  // Reference atoms not along z (Cartesian atoms before the z-matrix): the
  // bond and the angle are still met.
  const double A[3] = {0.5, 0.2, -0.3}, B[3] = {1.7, 0.9, 0.4};
  double out[3];
  ASSERT_TRUE(mol_zmat_bond_angle_torsion(A, B, nullptr, out, 1.2, 95.0 * kDeg, 0.0));
  EXPECT_NEAR(ic_stretch_value(out, A), 1.2, 1e-15);
  EXPECT_NEAR(ic_bend_value(out, A, B), 95.0 * kDeg, 1e-14);
}

}  // namespace

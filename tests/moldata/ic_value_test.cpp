// Values of the stretch, bend and torsion primitives. Reference values are
// closed forms of the chosen geometries (right angles, 3-4-5 triangles,
// small offsets whose angle is known to first order).
#include "moldata/ic_value.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

TEST(IcStretch, ThreeFourFive) {
  const double a[3] = {0, 0, 0}, b[3] = {3, 4, 0};
  EXPECT_EQ(ic_stretch_value(a, b), 5.0);
  EXPECT_EQ(ic_stretch_value(a, a), 0.0);
}

TEST(IcBend, ClosedFormCases) {
  struct Case {
    double i[3], j[3], k[3], value, tol;
  };
  const Case cases[] = {
      {{2, 0, 0}, {0, 0, 0}, {0, 3, 0}, kPi / 2, 0.0},               // right angle
      {{1, 0, 0}, {0, 0, 0}, {-1, 1, 0}, 3 * kPi / 4, 1e-15},         // obtuse branch pi - asin(s)
      {{1, 0, 0}, {0, 0, 0}, {-std::sin(1e-9), std::cos(1e-9), 0}, kPi / 2, 0.0},  // sine rounds to 1
      {{1, 0, 0}, {0, 0, 0}, {-std::sin(1e-7), std::cos(1e-7), 0}, kPi / 2 + 1e-7, 1e-10},
      // Near-linear: the cosine is -1 in doubles, the sine keeps the angle.
      {{1, 0, 0}, {0, 0, 0}, {-1, 1e-12, 0}, kPi - 1e-12, 1e-15},
      {{1, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0.0, 0.0},                    // collinear, same side
      {{1, 0, 0}, {0, 0, 0}, {-2, 0, 0}, kPi, 0.0},                   // collinear, opposite sides
  };
  for (const Case& c : cases) {
    const double v = ic_bend_value(c.i, c.j, c.k);
    if (c.tol == 0.0)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_NEAR(v, c.value, c.tol);
  }
}

TEST(IcTorsion, SignAndBranches) {
  // Chain i-j-k with j at the origin and k on z; the fourth atom decides.
  const double i[3] = {1, 0, 0}, j[3] = {0, 0, 0}, k[3] = {0, 0, 1};
  struct Case {
    double l[3], value, tol;
  };
  const Case cases[] = {
      {{0, 1, 1}, -kPi / 2, 1e-15},               // +90 in the IUPAC sign is -pi/2 here
      {{0, -1, 1}, kPi / 2, 1e-15},
      {{1, 0, 1}, 0.0, 0.0},                      // cis
      {{-1, 0, 1}, kPi, 0.0},                     // trans is +pi
      {{-1, 1e-9, 1}, -(kPi - 1e-9), 1e-15},
      {{-1, -1e-9, 1}, kPi - 1e-9, 1e-15},
      {{1, 1e-9, 1}, -1e-9, 1e-20},
  };
  for (const Case& c : cases) {
    const double v = ic_torsion_value(i, j, k, c.l);
    if (c.tol == 0.0)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_NEAR(v, c.value, c.tol);
  }
  // Lengths do not matter.
  const double i2[3] = {2, 0, 0}, k2[3] = {0, 0, 1.5}, l2[3] = {0, 3, 1.5};
  EXPECT_NEAR(ic_torsion_value(i2, j, k2, l2), -kPi / 2, 1e-15);
}

TEST(IcTorsion, LinearAngleGivesNaN) {
  const double i[3] = {1, 0, 0}, j[3] = {0, 0, 0}, k[3] = {-1, 0, 0}, l[3] = {-1, 1, 0};
  EXPECT_TRUE(std::isnan(ic_torsion_value(i, j, k, l)));
}

// A general, low-symmetry chain against atan2 of the triple product (the
// same dihedral in the convention above).
TEST(IcTorsion, MatchesTripleProductForm) {
  const double x[4][3] = {{0.3, -1.2, 0.7}, {0.1, 0.2, -0.3}, {1.4, 0.5, 0.2}, {1.9, 1.7, 1.1}};
  double r1[3], r2[3], r3[3];
  for (int c = 0; c < 3; ++c) {
    r1[c] = x[0][c] - x[1][c];
    r2[c] = x[1][c] - x[2][c];
    r3[c] = x[2][c] - x[3][c];
  }
  auto cross = [](const double* a, const double* b, double* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
  };
  double n1[3], n2[3];
  cross(r1, r2, n1);
  cross(r2, r3, n2);
  const double L2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
  const double y = L2 * (r1[0] * n2[0] + r1[1] * n2[1] + r1[2] * n2[2]);
  const double xx = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
  EXPECT_NEAR(ic_torsion_value(x[0], x[1], x[2], x[3]), std::atan2(y, xx), 1e-14);
}

}  // namespace

// Building blocks of the Cartesian optimiser: the cubic line fit, the
// rigid-motion vectors and the rotation generators; and the printed energy
// profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/optimize/optimize.hpp"
#include "support/test_support.hpp"

namespace {

// f(t) = a t^3 + b t^2 + s0 t through f(0) = 0, f(L) = dE, f'(0) = s0,
// f'(L) = s1: the fit's minimum must be where f' = 0 and f'' > 0.
TEST(OptCubicFit, MinimumOfTheCubic) {
  double x = 0, e = 0;
  // L = 1, dE = -1, s0 = -2, s1 = 0.5: a = 0.5, b = 0.5, disc = 3.25,
  // x = (sqrt(3.25) - 0.5)/1.5, f(x) = 0.5 x^3 + 0.5 x^2 - 2 x.
  opt_cubic_fit(x, e, 1.0, -1.0, -2.0, 0.5);
  EXPECT_NEAR(x, 0.8685170918, 1e-10);
  EXPECT_NEAR(e, -1.0323024660, 1e-10);
  // Scaled: L = 2 with the same shape in t/L (slopes halved, dE kept).
  opt_cubic_fit(x, e, 2.0, -1.0, -1.0, 0.25);
  EXPECT_NEAR(x, 2 * 0.8685170918, 1e-9);
  EXPECT_NEAR(e, -1.0323024660, 1e-10);
  // Mirrored, g(t) = f(-t) on [-1, 0]: the slopes change sign.
  opt_cubic_fit(x, e, -1.0, -1.0, 2.0, -0.5);
  EXPECT_NEAR(x, -0.8685170918, 1e-10);
  EXPECT_NEAR(e, -1.0323024660, 1e-10);
  // No minimum (disc <= 0): x = L when the energy fell, 0 otherwise.

  opt_cubic_fit(x, e, 1.0, 1.0, 1.0, 2.0);  // f = t^3 - t^2 + t: disc = -2
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(e, 0.0);
  // Exactly quadratic data, f = (t - 0.3)^2 - 0.09: the parabola's minimum.
  opt_cubic_fit(x, e, 1.0, 0.4, -0.6, 1.4);
  EXPECT_NEAR(x, 0.3, 1e-14);
  EXPECT_NEAR(e, -0.09, 1e-14);
  // A zero-length step gives no fit.
  opt_cubic_fit(x, e, 0.0, -1.0, -1.0, 1.0);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(e, 0.0);
}

// Rigid motions: count 3 for one atom, 5 for a linear structure, 6
// otherwise; orthonormal; each a true rigid motion (the distances do not
// change to first order: (v_i - v_j) . (x_i - x_j) = 0 for every pair).
TEST(OptRigidMotion, CountsOrthonormalityAndRigidity) {
  test_runtime_init();
  struct Case {
    std::vector<double> x;
    int k;
  };
  const Case cases[] = {
      {{0.3, -0.2, 0.1}, 3},
      {{0, 0, 0, 0.4, 0.8, 1.2, -0.4, -0.8, -1.2}, 5},
      {{0.1, 0.2, -0.3, 1.7, 0.4, -0.1, -0.6, 1.5, 0.8, 0.3, -1.1, 0.9}, 6},
  };
  for (const Case& c : cases) {
    const int n = int(c.x.size()), N = n / 3;
    std::vector<double> V(6 * n, 7.0);
    ASSERT_EQ(opt_rigid_motion_vectors(c.x.data(), V.data(), n), c.k);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        double s = 0;
        for (int p = 0; p < n; ++p) s += V[i * n + p] * V[j * n + p];
        EXPECT_NEAR(s, (i == j && i < c.k) ? 1.0 : 0.0, 1e-12) << i << " " << j;
      }
    for (int v = 0; v < c.k; ++v)
      for (int a = 0; a < N; ++a)
        for (int b = 0; b < a; ++b) {
          double s = 0;
          for (int t = 0; t < 3; ++t)
            s += (V[v * n + 3 * a + t] - V[v * n + 3 * b + t]) * (c.x[3 * a + t] - c.x[3 * b + t]);
          EXPECT_NEAR(s, 0.0, 1e-12);
        }
  }
  // Rotation generators about the origin: r x e_k, so generator k of atom
  // a is orthogonal to r_a and to e_k.
  const std::vector<double>& x = cases[2].x;
  std::vector<double> G(3 * 12);
  opt_rotation_generators(G.data(), x.data(), 12);
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 4; ++a) {
      const double* g = &G[k * 12 + 3 * a];
      EXPECT_NEAR(g[0] * x[3 * a] + g[1] * x[3 * a + 1] + g[2] * x[3 * a + 2], 0.0, 1e-15);
      EXPECT_EQ(g[k], 0.0);
    }
  EXPECT_DOUBLE_EQ(G[1], x[2]);    // (r x e_x)_y = z
  EXPECT_DOUBLE_EQ(G[12 + 0], -x[2]);  // (r x e_y)_x = -z
}

std::string capture_profile(int n, const double* s, const double* E) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  path_print_profile(n, s, E);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The table in storage order (reversed when the last s is not positive),
// and the plot: lowest point k = 0, highest k = 75, row 0 the axis.
TEST(PathProfile, TableAndPlot) {
  const double s[3] = {0.0, 0.5, 1.0}, E[3] = {-1.0, -2.0, 0.0};
  const std::string out = capture_profile(3, s, E);
  EXPECT_NE(out.find("    0.000000        -1.000000      0.000000 \n"
                     "    0.500000        -2.000000     -1.000000 \n"
                     "    1.000000         0.000000      1.000000 \n"),
            std::string::npos)
      << out;
  // Row 0: k = trunc(1 x 75 / 2) = 37; row 1: k = 0; row 2: k = 75.
  const std::string axis = "0" + std::string(36, '-') + "*" + std::string(38, '-') + "\n";
  EXPECT_NE(out.find("\n PLOT\n" + axis + "*\n|" + std::string(74, ' ') + "*\n"), std::string::npos) << out;

  const double sb[2] = {0.0, -0.5}, Eb[2] = {1.0, 1.0};
  const std::string back = capture_profile(2, sb, Eb);
  EXPECT_LT(back.find("   -0.500000"), back.find("    0.000000")) << back;
  EXPECT_EQ(back.find("PLOT"), std::string::npos) << back;  // flat: no plot
  EXPECT_EQ(capture_profile(1, s, E), "");
}

}  // namespace

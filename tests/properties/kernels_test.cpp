// Small kernels of the property code against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "properties/properties.hpp"
#include "support/test_support.hpp"

namespace {

// Pairs by ascending energy difference; equal differences keep the lower
// occupied orbital first; every pair exactly once.
TEST(Excitations, PairOrder) {
  test_runtime_init();
  const double eo[2] = {-1.0, -0.5}, ev[3] = {0.0, 0.5, 1.0};
  int32_t pairs[12];
  prop_excitation_order(pairs, eo, ev, 2, 3);
  // Differences: o0: 1.0, 1.5, 2.0; o1: 0.5, 1.0, 1.5.
  const int32_t expect[12] = {0, 1, 0, 0, 1, 1, 1, 0, 2, 1, 2, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pairs[i], expect[i]) << i;
}

// E6 of two points 3 bohr apart: w1 w2 (-ab/(a + b)) exp(-1000/r^6)/r^6
// with a, b the square roots of the densities; a third point of density
// below 1e-20 adds nothing, and neither does a point paired with itself.
TEST(Dispersion, PairSum) {
  test_runtime_init();
  const double xyz[9] = {0, 0, 0, 0, 0, 3, 0, 0, 5};
  const double w[3] = {0.5, 2.0, 7.0}, rho[3] = {0.04, 0.09, 1e-21};
  const double expect = 0.5 * 2.0 * (-(0.2 * 0.3) / 0.5) * std::exp(-1000.0 / 729.0) / 729.0;
  EXPECT_NEAR(prop_vdw_kernel(xyz, w, rho, 3), expect, 1e-15);
  const double tiny[3] = {1e-21, 5e-21, 0.0};
  EXPECT_EQ(prop_vdw_kernel(xyz, w, tiny, 3), 0.0);
}

// The nuclear potential kernel: -Z/r, its gradient and its traceless
// second derivatives (Z (3 d d^T - r^2)/r^5 with the sign of -Z/r); a point
// on the nucleus is skipped.
TEST(NuclearPotential, BlocksUpToSecondOrder) {
  const double R[6] = {0, 0, 0, 1, 2, 2};  // second atom 3 bohr away from the first
  const double Z[2] = {2.0, 0.0};
  double out[20] = {};
  prop_nuclear_potential_points(out, R, R, Z, 2, 2, 2);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(out[k], 0.0);  // the first point sits on the charge
  const double d[3] = {1, 2, 2}, r = 3.0;
  EXPECT_NEAR(out[10], -2.0 / r, 1e-15);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[11 + c], 2.0 * d[c] / (r * r * r), 1e-15);
  const int pi[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
  for (int k = 0; k < 6; ++k) {
    const int a = pi[k][0], b = pi[k][1];
    EXPECT_NEAR(out[14 + k], -2.0 * (3 * d[a] * d[b] - (a == b ? r * r : 0.0)) / std::pow(r, 5), 1e-15) << k;
  }
}

}  // namespace

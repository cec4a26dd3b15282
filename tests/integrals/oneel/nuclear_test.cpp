// Nuclear repulsion with its derivatives, and the nuclear charge moments.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "support/test_support.hpp"

namespace {

// Checks the nuclear repulsion energy, its gradient and Hessian, and the charge moments against
// hand-worked values, central differences and limiting geometries. Coordinates are numbered 3 *
// atom + direction, and the Hessian is a packed lower triangle over them. packed_at finds an
// element from either order of its indices by swapping once: (0, 3) becomes (3, 0), at 3 * 4 / 2 +
// 0 = 6. The tests share no state and need no set-up.
int64_t packed_at(int r, int s) { return r >= s ? static_cast<int64_t>(r) * (r + 1) / 2 + s : packed_at(s, r); }

TEST(NuclearRepulsion, TwoNucleiOnTheZAxis) {
  // Z0 Z1 / r; dE/dz0 = +Z0 Z1/r^2; H_zz = 2 Z0 Z1/r^3, H_xx = H_yy = -Z0 Z1/r^3.
  const double r = 1.7, Z[2] = {8.0, 3.0}, xyz[6] = {0, 0, 0, 0, 0, r};
  // Filled with 99 so that an element the routine adds to or leaves unset shows up; 21 = 6 * 7 /
  // 2.
  std::vector<double> g(6, 99.0), H(21, 99.0);
  const double E = int2e_nuclear_repulsion(g.data(), H.data(), xyz, Z, 2);
  const double q = 24.0;
  EXPECT_NEAR(E, q / r, 1e-14);
  const double gz = q / (r * r), h = q / (r * r * r);
  // Raising the lower nucleus shortens r and raises the energy, so its z component is positive.
  const double g_ref[6] = {0, 0, gz, 0, 0, -gz};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[k], g_ref[k], 1e-14) << k;
  for (int a = 0; a < 2; ++a) {
    EXPECT_NEAR(H[packed_at(3 * a, 3 * a)], -h, 1e-14);
    EXPECT_NEAR(H[packed_at(3 * a + 1, 3 * a + 1)], -h, 1e-14);
    EXPECT_NEAR(H[packed_at(3 * a + 2, 3 * a + 2)], 2 * h, 1e-14);
    EXPECT_EQ(H[packed_at(3 * a + 1, 3 * a)], 0.0);
  }
  // The energy depends only on the difference of the positions, so the block between the atoms is
  // the negative of the diagonal blocks.
  EXPECT_NEAR(H[packed_at(3, 0)], h, 1e-14);
  EXPECT_NEAR(H[packed_at(4, 1)], h, 1e-14);
  EXPECT_NEAR(H[packed_at(5, 2)], -2 * h, 1e-14);
  // A mixed x, z derivative goes with the product of the x and z separations, and the x separation
  // is zero.
  EXPECT_EQ(H[packed_at(5, 0)], 0.0);
}

TEST(NuclearRepulsion, OneAtomAndNullOutputs) {
  const double xyz[3] = {0.3, -1, 2}, Z[1] = {6};
  double g[3] = {7, 7, 7}, H[6] = {7, 7, 7, 7, 7, 7};
  // One atom has no pairs, yet the outputs must still be cleared of their 7s.
  EXPECT_EQ(int2e_nuclear_repulsion(g, H, xyz, Z, 1), 0.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  for (double v : H) EXPECT_EQ(v, 0.0);
  const double xyz2[6] = {0, 0, 0, 1, 1, 1}, Z2[2] = {1, 2};
  EXPECT_NEAR(int2e_nuclear_repulsion(nullptr, nullptr, xyz2, Z2, 2), 2 / std::sqrt(3.0), 1e-15);
}

// Energy of a low-symmetry geometry; gradient and Hessian against central
// differences (step 1e-4: error of order h^2 times the third derivatives).
TEST(NuclearRepulsion, DerivativesAgainstCentralDifferences) {
  std::vector<double> xyz = {0.1, -0.2, 0.3, 1.9, 0.4, -0.5, -0.7, 1.6, 0.9, 0.5, -1.2, 2.1};
  const double Z[4] = {8, 1, 1, 6};
  const int N = 4, n3 = 12;
  std::vector<double> g(n3), H(n3 * (n3 + 1) / 2), gp(n3), gm(n3);
  int2e_nuclear_repulsion(g.data(), H.data(), xyz.data(), Z, N);
  const double h = 1e-4;
  for (int r = 0; r < n3; ++r) {
    const double x0 = xyz[r];
    xyz[r] = x0 + h;
    const double Ep = int2e_nuclear_repulsion(gp.data(), nullptr, xyz.data(), Z, N);
    xyz[r] = x0 - h;
    const double Em = int2e_nuclear_repulsion(gm.data(), nullptr, xyz.data(), Z, N);
    // Put back from the saved value, since adding and subtracting h could leave a rounding error
    // for later coordinates.
    xyz[r] = x0;
    EXPECT_NEAR(g[r], (Ep - Em) / (2 * h), 1e-7) << r;
    // s runs over all columns, so an off-diagonal element is tested twice, once by moving each of
    // its coordinates.
    for (int s = 0; s < n3; ++s) EXPECT_NEAR(H[packed_at(r, s)], (gp[s] - gm[s]) / (2 * h), 1e-6) << r << " " << s;
  }
  // Translational invariance: gradient and every Hessian row sum to zero
  // over the atoms, per direction.
  for (int c = 0; c < 3; ++c) {
    double gs = 0;
    for (int a = 0; a < N; ++a) gs += g[3 * a + c];
    EXPECT_NEAR(gs, 0.0, 1e-12);
    for (int r = 0; r < n3; ++r) {
      double hs = 0;
      for (int a = 0; a < N; ++a) hs += H[packed_at(r, 3 * a + c)];
      EXPECT_NEAR(hs, 0.0, 1e-12) << r << " " << c;
    }
  }
}

TEST(NuclearRepulsion, GhostAtomOnARealAtomAddsNothing) {
  const double xyz[9] = {0, 0, 0, 0, 0, 0, 0, 0, 2}, Z[3] = {8, 0, 1};
  std::vector<double> g(9), H(45);
  // The ghost has charge 0 and sits on the oxygen, where dividing by the distance would give NaN.
  // Only the pair 8 * 1 / 2 = 4 counts.
  EXPECT_DOUBLE_EQ(int2e_nuclear_repulsion(g.data(), H.data(), xyz, Z, 3), 4.0);
  for (double v : g) EXPECT_TRUE(std::isfinite(v));
  for (double v : H) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(g[3] + g[4] + g[5], 0.0);
}

TEST(NuclearRepulsionDeath, TwoChargedNucleiAtOnePosition) {
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 1, 0, 0}, Z[3] = {8, 1, 1};
  // The message counts atoms from 1, so these are array entries 1 and 2.
  EXPECT_FATAL(int2e_nuclear_repulsion(nullptr, nullptr, xyz, Z, 3), "atoms 2 and 3 .* share one position");
}

TEST(NuclearChargeMoments, ByHand) {
  // Z = 2 at (1, 2, 3) and Z = -1 at (0.5, -1, 4):
  // x: 2 - 0.5, y: 4 + 1, z: 6 - 4, xx: 2 - 0.25, yy: 8 - 1, zz: 18 - 16,
  // xy: 4 + 0.5, xz: 6 - 2, yz: 12 + 4.
  const double xyz[6] = {1, 2, 3, 0.5, -1, 4}, Z[2] = {2, -1};
  double m[9];
  int2e_nuclear_charge_moments(m, xyz, Z, 2);
  // The negative charge shows that moments are weighted with the sign: x is 2 * 1 - 1 * 0.5 = 1.5.
  const double ref[9] = {1.5, 5, 2, 1.75, 7, 2, 4.5, 4, 16};
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(m[k], ref[k]) << k;
}

}  // namespace

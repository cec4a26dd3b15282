// Boys localisation against psi4, its edge cases, the populations and the
// localisation of start orbitals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/options_fixture.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/linalg/mat.hpp"
#include "scf/guess.hpp"

namespace {

#include "scf/boys_psi4_water.inc"

constexpr int kN = 24, kOcc = 5;

TEST(Localize, BoysAgreesWithPsi4OnWater) {
  options_fresh_store();
  Molecule* mol;
  Basis* basis;
  oneel_read_system(kOneelWater, "WMol", "WBas", &mol, &basis);
  const int np = kN * (kN + 1) / 2;
  std::vector<double> D(3 * np), S(np);
  int1e_dipole(basis, D.data(), 1e-15);
  int1e_overlap(basis, S.data(), 1e-15);
  store_put_doubles("Dip", D);
  store_put_doubles("Cocc", std::vector<double>(kWaterOcc, kWaterOcc + kN * kOcc));
  testing::internal::CaptureStdout();
  prop_localize("Cloc", "Uloc", "Cocc", "Dip", 0, kOcc, kN);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" localize: xx="), std::string::npos) << out;
  const std::vector<double> L = store_doubles("Cloc", kN * kOcc), U = store_doubles("Uloc", kOcc * kOcc);
  // U is orthogonal.
  for (int i = 0; i < kOcc; ++i)
    for (int j = 0; j < kOcc; ++j) {
      double d = 0.0;
      for (int k = 0; k < kOcc; ++k) d += U[i * kOcc + k] * U[j * kOcc + k];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-13);
    }
  // Every localised orbital is one of psi4's up to order and sign.
  std::vector<int> used(kOcc, 0);
  for (int i = 0; i < kOcc; ++i) {
    int match = -1;
    double best = 1e9;
    for (int k = 0; k < kOcc; ++k)
      for (double sign : {1.0, -1.0}) {
        double diff = 0.0;
        for (int u = 0; u < kN; ++u) diff = std::fmax(diff, std::fabs(L[i * kN + u] - sign * kWaterBoys[k * kN + u]));
        if (diff < best) {
          best = diff;
          match = k;
        }
      }
    EXPECT_LT(best, 1e-7) << "orbital " << i;  // found 1.3e-8 (both converged to 1e-12 or better)
    ++used[match];
  }
  for (int k = 0; k < kOcc; ++k) EXPECT_EQ(used[k], 1);

  // Mulliken populations of the localised orbitals: each column adds up to
  // 1 (orthonormal orbitals), one line per atom.
  store_put_doubles("Smat", S);
  const int32_t bounds[4] = {0, 14, 19, 24};
  store_write("bounds", 0, bounds, 16);
  testing::internal::CaptureStdout();
  pop_print_localized("Smat", "Cloc", "bounds", 3, kN, 0, kOcc, 0);
  const std::string pop = testing::internal::GetCapturedStdout();
  ASSERT_EQ(pop.rfind("pop:\n", 0), 0u) << pop;
  std::vector<double> table(3 * kOcc), SC(kN * kOcc);
  for (int k = 0; k < kOcc; ++k) mat_sym_vec(S.data(), L.data() + k * kN, SC.data() + k * kN, kN, 0, 0, 1.0, 0.0);
  prop_fragment_dot_blocks(table.data(), L.data(), SC.data(), bounds, kN, kOcc, 3);
  for (int k = 0; k < kOcc; ++k) EXPECT_NEAR(table[3 * k] + table[3 * k + 1] + table[3 * k + 2], 1.0, 1e-12);
  mem_free(mol);
}

TEST(Localize, JacobiEdgeCases) {
  // One orbital: no pair, U = 1, nij = 0.
  double x[1] = {0.3}, y[1] = {-1.0}, z[1] = {2.0}, U[1] = {7.0}, cen[3];
  testing::internal::CaptureStdout();
  prop_localize_jacobi(x, y, z, U, cen, 1, 1e-12);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(U[0], 1.0);
  EXPECT_NE(out.find("nij=0"), std::string::npos) << out;
  EXPECT_EQ(cen[0], 0.3);
  EXPECT_EQ(cen[2], 2.0);

  // Two orbitals with equal centroids and no coupling: |A| + |B| = 0, never
  // rotated; the measure stays.
  double X[3] = {1.0, 0.0, 1.0}, Y[3] = {0.0, 0.0, 0.0}, Z[3] = {0.0, 0.0, 0.0}, U2[4];
  testing::internal::CaptureStdout();
  prop_localize_jacobi(X, Y, Z, U2, nullptr, 2, 1e-12);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("xx=2.0000000000,2.0000000000 nij=0"), std::string::npos) << out;
  EXPECT_EQ(U2[0], 1.0);
  EXPECT_EQ(U2[1], 0.0);

  // Two orbitals delocalised over two centres at x = -1 and +1: the pair
  // (r_11 = r_22 = 0, r_12 = 1) localises to centroids -1 and +1, D from 0
  // to 2, with one rotation by pi/4.
  double A[3] = {0.0, 1.0, 0.0}, B[3] = {0.0, 0.0, 0.0}, Cz[3] = {0.0, 0.0, 0.0}, V[4], c2[6];
  testing::internal::CaptureStdout();
  prop_localize_jacobi(A, B, Cz, V, c2, 2, 1e-12);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(std::fabs(c2[0]), 1.0, 1e-14);
  EXPECT_NEAR(c2[0] + c2[3], 0.0, 1e-14);
  EXPECT_NEAR(std::fabs(V[0]), std::sqrt(0.5), 1e-14);
  EXPECT_NE(out.find("xx=2.0000000000,0.0000000000 nij=1"), std::string::npos) << out;

  // The same pair with its centroids apart by rounding noise of either
  // sign (as a mirror-symmetric molecule leaves them): the same image, the
  // orbital at -1 first, whatever the sign of the noise.
  for (const double noise : {1e-17, -1e-17}) {
    double Xn[3] = {0.0, 1.0, noise}, Yn[3] = {0.0, 0.0, 0.0}, Zn[3] = {0.0, 0.0, 0.0}, Vn[4], cn[6];
    testing::internal::CaptureStdout();
    prop_localize_jacobi(Xn, Yn, Zn, Vn, cn, 2, 1e-12);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(cn[0], -1.0, 1e-14) << noise;
    EXPECT_NEAR(cn[3], 1.0, 1e-14) << noise;
  }
}

TEST(Localize, StartOrbitalLocalisationRaisesTheMeasure) {
  // Two atoms of one function each, unit overlap metric: the orbitals
  // (1, 1)/sqrt 2 and (1, -1)/sqrt 2 have gross populations 1/2 everywhere
  // (measure 1); localised they sit one per atom (measure 2).
  const double h = std::sqrt(0.5);
  double C[4] = {h, h, h, -h}, T[4] = {h, h, h, -h};
  const int32_t first[3] = {0, 1, 2};
  testing::internal::CaptureStdout();
  guess_localize(C, T, 2, 2, 2, first);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("localization sum =     1.000000"), std::string::npos) << out;
  EXPECT_NE(out.find("localization sum =     2.000000"), std::string::npos) << out;
  EXPECT_NEAR(std::fabs(C[0] * C[3] - C[1] * C[2]), 1.0, 1e-14);
  EXPECT_NEAR(C[0] * C[1], 0.0, 1e-14);

  // One orbital: no pair, tmax 0, the measure printed twice unchanged.
  double c1[2] = {0.6, 0.8}, t1[2] = {0.6, 0.8};
  testing::internal::CaptureStdout();
  guess_localize(c1, t1, 2, 1, 2, first);
  const std::string one = testing::internal::GetCapturedStdout();
  EXPECT_NE(one.find("  tmax = 0.00000000"), std::string::npos) << one;
  const size_t a = one.find("localization sum"), b = one.rfind("localization sum");
  ASSERT_NE(a, b);
  EXPECT_EQ(one.substr(a, 40), one.substr(b, 40));
}

}  // namespace

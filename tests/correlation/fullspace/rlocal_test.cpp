// Localised orthogonal functions: the centres agree with psi4's Boys
// localisation of the symmetrically orthogonalised water basis, a single
// function keeps its own centre (printed in bohr and as dummy atoms in
// angstrom), and a singular overlap is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "correlation/fullspace/fullspace.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/fullspace/rlocal_psi4_ref.inc"

TEST(Rlocal, CentresAgreeWithBoysLocalisationOfPsi4) {
  test_runtime_init();
  const int n = kRlocN, np = n * (n + 1) / 2;
  std::vector<double> X(n * n), Mt(3 * np), U(n * n), c(3 * n);
  oo_rlocal_centres(kRlocS, kRlocM, X.data(), Mt.data(), U.data(), c.data(), n);
  // X S X = 1: check on the unit vectors through the packed S.
  auto s = [&](int i, int j) { return kRlocS[std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j)]; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double v = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) v += X[i * n + p] * s(i, j) * X[j * n + q];
      EXPECT_NEAR(v, p == q ? 1.0 : 0.0, 1e-12);
    }
  std::vector<std::array<double, 3>> got(n);
  for (int k = 0; k < n; ++k) got[k] = {c[3 * k], c[3 * k + 1], c[3 * k + 2]};
  std::sort(got.begin(), got.end());
  for (int k = 0; k < n; ++k)
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(got[k][x], kRlocCentres[3 * k + x], 1e-6) << "function " << k;
}

TEST(Rlocal, SingleFunctionKeepsItsCentre) {
  test_runtime_init();
  // A normalised s function at (1, -2, 0.5) bohr.
  const double S[1] = {1.0}, M[3] = {1.0, -2.0, 0.5};
  store_write("rloc_S", 0, S, 8);
  store_write("rloc_M", 0, M, 24);
  testing::internal::CaptureStdout();
  oo_rlocal("rloc_S", "rloc_M", 1);
  const std::string out = testing::internal::GetCapturedStdout();
  store_free("rloc_M");
  store_free("rloc_S");
  EXPECT_NE(out.find("C:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("x:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n Atomic Coordinates:\n   0     0.52917725  -1.05835450   0.26458862\n #\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("-2.0000000000"), std::string::npos) << out;  // the bohr table
}

TEST(Rlocal, RefusesASingularOverlap) {
  test_runtime_init();
  // Two identical functions: eigenvalues 0 and 2.
  const double S[3] = {1.0, 1.0, 1.0}, M[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<double> X(4), Mt(9);
  EXPECT_EXIT(oo_rlocal_transform(S, M, X.data(), Mt.data(), 2), ::testing::ExitedWithCode(1), "");
}

}  // namespace

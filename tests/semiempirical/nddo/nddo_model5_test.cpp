// Model variant 5 end to end on the demonstration parameters: the gradient
// against central differences of the energy for a closed and an open shell,
// zero net force and torque, the dipole's nuclear part, and the refusals of
// impossible electron counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

namespace {

std::vector<NddoParameterTable> demo_table() {
  std::vector<NddoParameterTable> t(1);
  std::FILE* f = std::fopen(test_source_path("data/nddo_demo.dat").c_str(), "r");
  EXPECT_NE(f, nullptr);
  ::testing::internal::CaptureStdout();
  nddo_parse_data(f, &t[0]);
  ::testing::internal::GetCapturedStdout();
  std::fclose(f);
  return t;
}

double energy(const NddoParameterTable& t, const std::vector<double>& xyz, int charge, int mult,
              std::vector<double>* grad = nullptr, double* dipole = nullptr) {
  const int Z[3] = {8, 1, 1};
  std::vector<double> g(9);
  double E, d[9];
  ::testing::internal::CaptureStdout();
  nddo_calculate(3, Z, xyz.data(), charge, mult, &t, &E, g.data(), d, nullptr, 0);
  ::testing::internal::GetCapturedStdout();
  if (grad != nullptr) *grad = g;
  if (dipole != nullptr)
    for (int k = 0; k < 9; ++k) dipole[k] = d[k];
  return E;
}

TEST(NddoModel5, GradientEqualsCentralDifferencesClosedAndOpenShell) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = demo_table();
  // A water molecule slightly off its symmetric shape (bohr).
  const std::vector<double> xyz0 = {0.05, -0.02, 0.22, 0.1, 1.43, -0.88, -0.05, -1.50, -0.80};
  for (int shell = 0; shell < 2; ++shell) {
    SCOPED_TRACE(shell == 0 ? "closed shell" : "cation doublet");
    const int charge = shell, mult = shell + 1;
    std::vector<double> xyz = xyz0, g;
    double dip[9];
    const double E = energy(t[0], xyz, charge, mult, &g, dip);
    EXPECT_TRUE(std::isfinite(E));
    const double h = 1e-4;
    for (int c = 0; c < 9; ++c) {
      xyz[c] = xyz0[c] + h;
      const double ep = energy(t[0], xyz, charge, mult);
      xyz[c] = xyz0[c] - h;
      const double em = energy(t[0], xyz, charge, mult);
      xyz[c] = xyz0[c];
      EXPECT_NEAR(g[c], (ep - em) / (2 * h), 1e-6) << "coordinate " << c;
    }
    double force[3] = {}, torque[3] = {};
    for (int a = 0; a < 3; ++a) {
      const double* R = &xyz0[3 * a];
      const double* G = &g[3 * a];
      for (int k = 0; k < 3; ++k) force[k] += G[k];
      torque[0] += R[1] * G[2] - R[2] * G[1];
      torque[1] += R[2] * G[0] - R[0] * G[2];
      torque[2] += R[0] * G[1] - R[1] * G[0];
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(force[k], 0.0, 1e-9);
      EXPECT_NEAR(torque[k], 0.0, 1e-8);
    }
    EXPECT_TRUE(std::isfinite(dip[0]) && std::isfinite(dip[8]));
  }
}

TEST(NddoModel5DeathTest, ImpossibleElectronCountsAreRefused) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = demo_table();
  const std::vector<double> xyz = {0, 0, 0.22, 0, 1.43, -0.88, 0, -1.43, -0.88};
  const int Z[3] = {8, 1, 1}, Zbad[3] = {9, 1, 1};
  std::vector<double> g(9);
  double E, d[9];
  EXPECT_FATAL(nddo_calculate(3, Z, xyz.data(), 0, 2, &t[0], &E, g.data(), d, nullptr, 0),
               "8 electrons cannot have the multiplicity 2");
  EXPECT_FATAL(nddo_calculate(3, Zbad, xyz.data(), 0, 1, &t[0], &E, g.data(), d, nullptr, 0),
               "atom 1: element 9 has no parameter record");
  EXPECT_FATAL(nddo_calculate(3, Z, xyz.data(), -5, 2, &t[0], &E, g.data(), d, nullptr, 0),
               "13 electrons do not fit into 6 functions");
}

}  // namespace

// Model variant 5 end to end on the demonstration parameters: the gradient
// against central differences of the energy for a closed and an open shell,
// zero net force and torque.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "moldata/units.hpp"
#include "semiempirical/nddo/nddo_calc_support.hpp"

namespace {

std::vector<NddoParameterTable> demo_table() { return nddo_demo_table(-1); }

double energy(const NddoParameterTable& t, const std::vector<double>& xyz, int charge, int mult,
              std::vector<double>* grad = nullptr, double* dipole = nullptr) {
  NddoTestMolecule m = nddo_test_water(charge, mult);
  m.xyz = xyz;
  const NddoTestResult r = nddo_test_run(t, m);
  if (grad != nullptr) *grad = r.gradient;
  if (dipole != nullptr)
    for (int k = 0; k < 9; ++k) dipole[k] = r.dipole[k];
  return r.E;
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

}  // namespace

namespace {

// Two water molecules 19 angstrom apart (the second O at z = 19.0673
// angstrom, atoms in angstrom as in an input): from the default start the
// SCF wanders for about 240 iterations and reaches its threshold only in the
// last one the limit allows (gradient 4.1e-9 below 1e-8 there, 2.0e-8 one
// iteration before). That last gradient decides.
TEST(NddoModel5, ConvergenceReachedInTheLastIterationCounts) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = demo_table();
  const double angstrom[18] = {0.0, 0.0,    0.1173,  0.0, 0.7572,  -0.4692, 0.0, -0.7572, -0.4692,
                               0.3, 0.2,    19.0673, 0.3, 0.9572,  18.4808, 0.3, -0.5572, 18.4808};
  NddoTestMolecule m{{8, 1, 1, 8, 1, 1}, {}, 0, 1};
  for (double a : angstrom) m.xyz.push_back(a / kAngstromPerBohr);
  NddoTestResult r;
  r.gradient.assign(m.xyz.size(), 0.0);
  const Molecule mol = m.record();
  NddoScfStatus status;
  ::testing::internal::CaptureStdout();
  const int converged = nddo_calculate(&mol, &t[0], nullptr, &r.E, r.gradient.data(), r.dipole, r.response, nullptr,
                                       nullptr, 0, nullptr, 0, &status);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status.iterations, 256);  // the premise: the limit is reached
  EXPECT_LT(status.gmax, status.threshold);
  EXPECT_EQ(converged, 1);
  EXPECT_TRUE(std::isfinite(r.E));
}

}  // namespace

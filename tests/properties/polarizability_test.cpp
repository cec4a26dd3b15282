// Dynamic polarisabilities from the response equations against the
// finite-field polarisability and the TDDFT sum over states.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "runtime/store.hpp"
#include "td_fixture.hpp"

using namespace tdf;

namespace {

// The polarisability from the response equations: its static limit equals
// the finite-field polarisability of task DIPOLE (fields of 1e-3, error of
// order 1e-5), and at a photon energy it equals the sum over all TDDFT
// states 2 omega_n R_n R_n^T / (omega_n^2 - w^2) built from the same
// kernels. "Polariz" holds field derivatives (minus alpha).
TEST(Polarizability, StaticLimitAndSumOverStates) {
  const std::string scf = std::string(" $dft functional=pbe $end\n $scf convergence=1e-10 $end\n") + kCoarseGrid;
  setup(" $control task=dipole theory=dft basis=basis-jk.lib field=0.001 $end\n" + scf + kWaterMinimal);
  testing::internal::CaptureStdout();
  prop_finite_field();
  std::string out = testing::internal::GetCapturedStdout();
  const std::string pol = out.substr(out.find("  Polarizability:"));
  const std::vector<double> ff = numbers_of(pol, "   ");  // xx (E) xy (E) ... : value and energy-based value

  const double w = 0.1;
  const double wavelength = 1e7 / (kHartreeInvCm * w);
  setup(" $control task=polarizability theory=dft basis=basis-jk.lib wavelength=0," + std::to_string(wavelength) +
        " $end\n" + scf + kWaterMinimal);
  store_write_int("polariz", 1);
  out = run_point();
  double t[66];
  store_read("Polariz", 0, t, sizeof t);
  ASSERT_GE(ff.size(), 12u) << pol;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(-t[k], ff[2 * k], 1e-4) << k;
  // Printed: alpha positive, the static magnetic tensor zero.
  EXPECT_NE(out.find(" Electric Dipole - Electric Dipole:"), std::string::npos) << out;
  for (int k = 6; k < 15; ++k) EXPECT_NEAR(t[k], 0.0, 1e-12) << k;

  // Every TDDFT state of the minimal basis (L = 10).
  setup(input("state=1,10", "convergence=1e-10", kWaterMinimal, true));
  const std::string td = run_point();
  const std::vector<double> st = state_table(td);
  ASSERT_EQ(st.size(), 60u) << td;
  double sos[6] = {};
  const int pr[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int n = 0; n < 10; ++n) {
    const double on = st[6 * n + 2];
    const double* R = st.data() + 6 * n + 3;
    for (int k = 0; k < 6; ++k) sos[k] += 2.0 * on * R[pr[k][0]] * R[pr[k][1]] / (on * on - w * w);
  }
  // The state table carries 6 decimals.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(-t[33 + k], sos[k], 2e-4 * (1.0 + std::fabs(sos[k]))) << k;
  EXPECT_GT(-t[33], -t[0]);  // below the first excitation alpha grows with w
}

// Water PBE/def2-SVP at the default response threshold 1e-6: near
// convergence the preconditioned residuals are small, and the solve goes on
// until every residual is at or below the threshold (it used to stop with a
// residual of 2e-6, "no new trial direction", and print the tensor all the
// same). The static tensor equals the one solved to 1e-12 within the
// threshold's reach.
TEST(Polarizability, DefaultThresholdIsReached) {
  const char* water =
      " $molecule\n  cartesian\n  8  0.0  0.0     0.1173\n  1  0.0  0.7572 -0.4692\n  1  0.0 -0.7572 -0.4692\n"
      " $end\n";
  const auto alpha = [&](const char* scf, std::string* out) {
    setup(std::string(" $control task=polarizability theory=dft basis=basis-jk.lib wavelength=0 $end\n"
                      " $dft functional=pbe $end\n") +
          scf + water);
    store_write_int("polariz", 1);
    *out = run_point();
    std::vector<double> t(33);
    store_read("Polariz", 0, t.data(), 8 * 33);
    return t;
  };
  std::string out, tight_out;
  const std::vector<double> t = alpha("", &out);
  EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
  const size_t last = out.rfind(" K=");
  ASSERT_NE(last, std::string::npos) << out;
  // " K=23: g=r1,r2,r3": the subspace size, then the three residual norms.
  const std::vector<double> g = numbers_of(out.substr(last, out.find('\n', last) - last), " K=");
  ASSERT_EQ(g.size(), 4u) << out;
  for (int k = 1; k < 4; ++k) EXPECT_LE(g[k], 1e-6) << out;
  const std::vector<double> tt = alpha(" $scf convergence=1e-14 $end\n", &tight_out);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(t[k], tt[k], 1e-5) << k;
}

}  // namespace

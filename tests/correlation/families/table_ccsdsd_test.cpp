// The closed-shell CCSDSD entry of the method table with its real solvers:
// CCSD, the selected excited state, and the left-hand equations of the CCSD
// amplitudes with the state's source terms. The density blocks left in the
// store are the derivative of the state energy (central differences of the
// energy of the entry without its left-hand step), and the run's energy is
// the state energy.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "correlation/families/families.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace solvers_fixture;

const std::vector<std::string> kTableNames = {
    "Foo",   "Fvo", "Fvv", "Svv", "ev",    "Roooo", "Rvooo", "Rvvoo", "Rvovo", "Rvvvo", "Rvvvv", "Voo", "Vvv", "Tvo",
    "Tvvoo", "Doo", "Dvo", "Dvv", "Poooo", "Pvooo", "Pvvoo", "Pvovo", "Pvvvo", "Pvvvv", "Xoo",   "Xvv", "Yvo", "Yvvoo"};

// Runs the "CCSDSD" entry for state IE on the blocks of s under the prefix
// pre; k as the table takes it (0 with the left-hand step, -1 without).
double ccsdsd(const std::string& pre, const SpatialSystem& s, int IE, int NE, int k) {
  const int No = s.Noa, Nv = s.n - s.Noa;
  const int64_t m = static_cast<int64_t>(No) * Nv;
  const Blocks H = r_blocks(s);
  put(pre, H);
  // The arrays the solvers write exist with their sizes beforehand.
  for (const std::string& b : kNine) {
    const std::vector<double> zero(H.m.at(b).size(), 0.0);
    store_write((pre + dens_name(b)).c_str(), 0, zero.data(), 8 * static_cast<int64_t>(zero.size()));
  }
  for (const auto& [name, n] :
       {std::pair<const char*, int64_t>{"Tvo", m}, {"Yvo", m}, {"Tvvoo", m * m}, {"Yvvoo", m * m}}) {
    const std::vector<double> zero(n, 0.0);
    store_write((pre + name).c_str(), 0, zero.data(), 8 * n);
  }
  const Names names(pre, kTableNames);
  double E = 0.0;
  fam_table_r(names.data(), "CCSDSD", &E, 1, No, Nv, IE, NE, k);
  return E;
}

TEST(FamilyTableCcsdsd, StateDensityIsTheDerivativeOfTheStateEnergy) {
  test_runtime_init();
  std::mt19937 rng(5);
  const SpatialSystem s = spatial_random(5, 2, 2, true, 0.2, 2.0, rng);
  const SpatialSystem dir = spatial_random(5, 2, 2, true, 0.3, 0.0, rng);
  const double h = 1e-3;
  testing::internal::CaptureStdout();
  const double ep = ccsdsd("p_", displaced(s, dir, h), 1, 2, -1);
  const double em = ccsdsd("m_", displaced(s, dir, -h), 1, 2, -1);
  const double e0 = ccsdsd("y_", s, 1, 2, -1);
  const std::string out = testing::internal::GetCapturedStdout();
  const size_t state = out.rfind(" St.  1: E=");
  ASSERT_NE(state, std::string::npos) << out;
  // The run's energy is the state's (printed with eight decimals).
  EXPECT_NEAR(std::stod(out.substr(state + 11)), e0, 1e-8);
  EXPECT_GT(e0, 0.1);
  // With the left-hand step (not captured: a left-hand iteration that does
  // not converge ends the run with its message).
  const double e = ccsdsd("x_", s, 1, 2, 0);
  EXPECT_NEAR(e, e0, 1e-12);  // the same computation of the state
  // The derivative is about -1; the difference and the 1e-8 thresholds of
  // the iterations leave 2e-7 here, the bound allows for other compilers.
  const double fd = (ep - em) / (2 * h);
  EXPECT_NEAR(contract("x_", r_blocks(dir), kNine), fd, 1e-5) << fd;
  // The functional of the densities is the state energy itself (to the
  // convergence thresholds).
  EXPECT_NEAR(contract("x_", r_blocks(s), kNine), e, 1e-8);
}

}  // namespace

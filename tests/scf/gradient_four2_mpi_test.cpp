// The gradient after the small-component SCF (four=2) on hydrogen chloride
// (basis-2c.lib, the program's start orbitals): translation invariant and
// equal to central differences of the converged energy along the bond
// (h = 1e-3 bohr, fixed grid settings).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scf/scf_run_fixture.hpp"

namespace {

const char* kGrid = " $grid accuracy=1,1 cutoff=1e-10,1e-7 nradial(1)=24 nradial(17)=34 $end\n";

// Converged four=2 energy of HCl with H at (0.1, 0.2, z).
double energy(double z) {
  char mol[160];
  std::snprintf(mol, sizeof mol, " $molecule units=bohr cartesian\n  17 0 0 0\n  1 0.1 0.2 %.10f\n $end\n", z);
  sf::setup_input(std::string(" $control task=gradient theory=dft four=2 basis=basis-2c.lib $end\n"
                              " $scf convergence=1e-7 iterations=80 $end\n") +
                  kGrid + mol);
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (quiet) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  scf_run_small_component();
  const std::string out = quiet ? testing::internal::GetCapturedStdout() : std::string();
  EXPECT_EQ(sf::stored_int("scf_converged"), 1) << out;
  return sf::stored_double("Energy");
}

TEST(SmallComponentGradient, HydrogenChlorideCentralDifferences) {
  const double z = 2.4;
  const double e = energy(z);
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (quiet) testing::internal::CaptureStdout();
  scf_gradient_four2();
  if (quiet) testing::internal::GetCapturedStdout();
  const std::vector<double> g = gf::read_doubles("Gradient", 6);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k], 0.0, 1e-8) << k;
  const double h = 1e-3;
  const double fd = (energy(z + h) - energy(z - h)) / (2 * h);
  EXPECT_NEAR(g[5], fd, 2e-6);
  EXPECT_GT(std::fabs(g[5]), 1e-3);
  if (getenv("SF_VERBOSE")) std::printf("E %.10f g %.10f fd %.10f\n", e, g[5], fd);
}

}  // namespace

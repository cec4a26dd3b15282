// The open-shell CCSD gradient of a linear radical: hydroxyl (X 2-Pi) on
// the z axis, UHF, def2-svp, all electrons, through the dispatcher, at the
// equilibrium and a stretched bond. The UHF state puts its singly
// occupied pi orbital anywhere around the axis, so the orbital Hessian of
// the Z-vector equations has a null direction; the solve must reach its
// threshold in the complement and give x and y gradient components of 0
// (the energy is even in every bend), and psi4's analytic z component
// (tools/hydroxyl_linear_psi4_ref.py), with a residual that does not climb
// again once it is small. Run on 1 to 4 processes, each with the same tight
// bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/dispatch/hydroxyl_linear_psi4_ref.inc"

std::string run_gradient(double bond) {
  char molecule[160];
  std::snprintf(molecule, sizeof molecule,
                " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.0 0.0 %.10f\n $end\n", bond);
  // The CC words tighten the SCF threshold a hundredfold: 1e-12 here, and
  // the response solves to the same threshold.
  sf::setup_input(std::string(" $control task=energy theory=ccsd basis=basis.lib $end\n") +
                  " $scf restrict=0 convergence=1e-10 core=0 $end\n $integral cutij=1e-13 $end\n" + molecule);
  if (msg_master) store_write_int("Derivative", 1);
  if (msg_master) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  const std::string out = msg_master ? testing::internal::GetCapturedStdout() : std::string();
  if (getenv("SF_VERBOSE") != nullptr) std::fputs(out.c_str(), stdout);
  return out;
}

TEST(LinearRadicalGradient, PerpendicularComponentsVanishAndAxialMatchesPsi4) {
  struct Case {
    double bond, energy, gz;
  };
  const Case cases[] = {
      {kLinearHydroxylEquilibriumBond, kLinearHydroxylEquilibriumEnergy, kLinearHydroxylEquilibriumGradientZ},
      {kLinearHydroxylStretchedBond, kLinearHydroxylStretchedEnergy, kLinearHydroxylStretchedGradientZ}};
  for (const Case& c : cases) {
    const std::string out = run_gradient(c.bond);
    const std::vector<double> g = gf::read_doubles("Gradient", 6);
    const double energy = sf::stored_double("Energy");
    if (!msg_master) continue;
    EXPECT_NEAR(energy, c.energy, 1e-8) << c.bond;
    for (int k : {0, 1, 3, 4}) EXPECT_LT(std::fabs(g[k]), 1e-10) << "bond " << c.bond << ", component " << k;
    EXPECT_NEAR(g[5], c.gz, 1e-7) << c.bond;
    EXPECT_NEAR(g[2], -c.gz, 1e-7) << c.bond;
    EXPECT_EQ(out.find("not converge"), std::string::npos) << out;
    // The response residual, once printed as zero (below 5e-9), stays
    // there: no step along the null direction spoils it again.
    bool reached = false;
    for (size_t at = out.find(" iter. "); at != std::string::npos; at = out.find(" iter. ", at + 1)) {
      const double g = std::atof(out.c_str() + out.find("g = ", at) + 4);
      if (reached) EXPECT_LT(g, 1e-8) << "bond " << c.bond << ": the residual climbs again\n" << out;
      reached = reached || g < 5e-9;
    }
    EXPECT_TRUE(reached) << out;
  }
}

}  // namespace

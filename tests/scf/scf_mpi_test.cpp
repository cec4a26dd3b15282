// The DFT SCF on 1 to 4 processes: energies with the orbital-density
// exchange-correlation against psi4 (tools/scf_psi4_ref.py), fitted Coulomb
// for water and exact Coulomb for hydrogen fluoride, and the default
// procedure (fitted exchange-correlation, Newton steps) of the OH radical.
#include <gtest/gtest.h>

#include <string>

#include "scf/scf_run_fixture.hpp"

namespace {
#include "scf/scf_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHF = " $molecule units=bohr cartesian\n  9 0.0 0.0 0.0\n  1 0.1 0.2 1.73\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

TEST(ScfParallel, WaterMatchesPsi4DfJ) {
  sf::scf_energy_run(
      " $control task=energy theory=dft basis=basis.lib fit=J $end\n $scf fitxc=0 convergence=1e-7 $end\n"
      " $grid accuracy=1e-10 nradial(1)=60 nradial(8)=80 $end\n" +
      std::string(kWater));
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  EXPECT_NEAR(sf::stored_double("Energy"), kWaterPbeDfJ, 5e-6);
}

// Fit V with the orbital-density exchange-correlation: exact Coulomb
// matrix, psi4's conventional energy and dipole; both fitting errors are
// printed in the fine-grid iterations.
TEST(ScfParallel, HydrogenFluorideExactCoulombMatchesPsi4Conventional) {
  const std::string out = sf::scf_energy_run(
      " $control task=energy theory=dft basis=basis.lib $end\n $scf fitxc=0 convergence=1e-7 procedure=NR $end\n"
      " $grid accuracy=1e-10 nradial(1)=60 nradial(9)=80 $end\n" +
      std::string(kHF));
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  EXPECT_NEAR(sf::stored_double("Energy"), kHydrogenFluoridePbeExact, 5e-6);
  const std::vector<double> dipole = gf::read_doubles("Dipole", 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(dipole[c], kHydrogenFluoridePbeExactDipole[c], 2e-5) << c;
  if (msg_master) {
    EXPECT_NE(out.find(" r(J)  ="), std::string::npos) << out;
    EXPECT_NE(out.find(" r(xc) ="), std::string::npos) << out;
  }
}

// Beta orbitals 3 and 4 exchanged: the 2 Pi state (scf_run_test). Its
// nearly degenerate pi rotation converges slowly with the response taken on
// the coarse grid, hence the threshold 1e-5.
TEST(ScfParallel, HydroxylDefaultProcedureConverges) {
  const std::string out = sf::scf_energy_run(
      " $control task=energy theory=dft basis=basis.lib $end\n $scf convergence=1e-5 $end\n"
      " $grid nradial(1)=20 nradial(8)=25 $end\n" +
          std::string(kHydroxyl),
      {}, {{3, 4}});
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  // Fitted exchange-correlation: within the fitting error of psi4's DF-J
  // energy (a few 1e-4 hartree; the grid here is coarse).
  EXPECT_NEAR(sf::stored_double("Energy"), kHydroxylPbeDfJ, 2e-3);
}

}  // namespace

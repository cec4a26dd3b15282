// The Hartree-Fock reference of the dispatcher on 1 to 4 processes: every
// process count gives psi4's energies (tools/hf_psi4_ref.py) to 1e-9
// hartree, on stored and on direct integrals.
#include <gtest/gtest.h>

#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "scf/hf_psi4_ref.inc"

// Three molecules cover the closed-shell, unrestricted and restricted open-shell references, and
// the helper turns each choice of options into one complete calculation. It hands back the stored
// energy, which every process compares for itself, with no master check.
const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";
const char* kOxygen = " $molecule units=bohr mult=3 cartesian\n  8 0.0 0.0 0.0\n  8 0.1 -0.2 2.27\n $end\n";

// The two option strings are spliced into their input groups; an empty one leaves only the fixed
// thresholds there.
double run(const std::string& scf, const std::string& integral, const std::string& molecule) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf " + scf +
                  " convergence=1e-9 $end\n $integral cutij=1e-13 " + integral + " $end\n" + molecule);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
  // A failed convergence check is recorded without stopping, so the energy is still returned and
  // compared.
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  return sf::stored_double("Energy");
}

TEST(HartreeFockParallel, StoredAndDirectMatchPsi4) {
  EXPECT_NEAR(run("", "", kWater), kWaterRhfEnergy, 1e-9);
  EXPECT_NEAR(run("", "direct=1", kWater), kWaterRhfEnergy, 1e-9);
  // With mult=2, restrict=0 selects separate alpha and beta orbitals; the triplet below uses
  // restrict=1 and stored integrals.
  EXPECT_NEAR(run("restrict=0", "direct=1", kHydroxyl), kHydroxylUhfEnergy, 1e-9);
  EXPECT_NEAR(run("restrict=1", "", kOxygen), kOxygenRohfEnergy, 1e-9);
}

}  // namespace

// The closed-shell correlated driver on several processes: whole runs of
// water (oxygen 1s frozen) with distributed amplitudes, left-hand
// amplitudes, triples and densities give psi4's energies and gradients
// (tools/amplitude_psi4_ref.py, tools/closed_driver_psi4_ref.py) on any
// process count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"
#include "correlation/dispatch/closed/closed_driver_psi4_ref.inc"

// Each case passes through input set-up, start orbitals and the dispatcher on every process, and
// its results come back through the store rather than as return values. The test therefore reads
// energy and gradient before the next case starts its own run.
const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

void run(const std::string& theory, int derivative) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib $end\n $scf convergence=1e-9 $end\n" +
                  " $integral cutij=1e-13 $end\n" + kWater);
  // The derivative order is stored after set-up and before the calculation, by the master alone; 1
  // makes the run leave a gradient.
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
}

TEST(ClosedShellDriverParallel, TriplesAndFourthOrderEnergiesAndGradients) {
  struct Case {
    const char* theory;
    double ec;
    const double* gradient;
  } cases[] = {{"ccsd4t", kWaterCcsdPlusT, kWaterCcsdPlusTGradient},
               {"mp4sdtq", kWaterMp4SdtqFrozenCore, kWaterMp4SdtqGradient}};
  for (const Case& c : cases) {
    run(c.theory, 1);
    // Both reads precede the master check, so all processes make the same calls and only the
    // master compares.
    const double ec = sf::stored_double("Ec");
    const std::vector<double> g = gf::read_doubles("Gradient", 9);
    if (!msg_master) continue;
    EXPECT_NEAR(ec, c.ec, 1e-8) << c.theory;
    // Component k is 3 * atom + axis: k = 7 is y of the second hydrogen.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[k], c.gradient[k], 1e-7) << c.theory << " " << k;
  }
}

}  // namespace

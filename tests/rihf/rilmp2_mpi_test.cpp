// Local MP2 on the local-exchange Hartree-Fock reference through the
// dispatcher: with every virtual in every domain (ecut 0) and tight
// screening the correlation energy equals psi4's canonical DF-MP2 with the
// same fitting set and frozen core (tools/rihf_psi4_ref.py); smaller
// domains recover less of it, monotonically; the totals are reference plus
// correlation energy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rihf_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string run(const std::string& ecut) {
  sf::setup_input(" $control task=energy theory=rilmp2 basis=basis-ri.lib $end\n"
                  " $scf convergence=1e-8 iterations=100 $end\n $ci ecut=" + ecut +
                  " $end\n $integral cutij=1e-13,1e-13 $end\n" + kWater);
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

TEST(LocalMp2, FullDomainsGiveCanonicalDfMp2AndSmallerDomainsLess) {
  std::string out = run("0");
  const double ec = sf::stored_double("Ec"), e = sf::stored_double("Energy"), escf = sf::stored_double("ESCF");
  EXPECT_NEAR(ec, kWaterRiMp2Correlation, 1e-8);
  EXPECT_NEAR(escf, kWaterRiMp2Scf, 1e-8);
  EXPECT_NEAR(e, escf + ec, 1e-12);
  if (msg_master) {
    EXPECT_TRUE(has(out, " conv.!\n")) << out;
    EXPECT_TRUE(has(out, "Lv:\n  19\n  19\n  19\n  19\n")) << out;  // every virtual in every domain
  }
  double previous = std::fabs(ec);
  for (const char* ecut : {"1e-5", "1e-4", "1e-3"}) {
    out = run(ecut);
    const double e2 = sf::stored_double("Ec");
    EXPECT_LT(std::fabs(e2), previous) << ecut;
    EXPECT_GT(std::fabs(e2), 0.5 * std::fabs(kWaterRiMp2Correlation)) << ecut;
    EXPECT_NEAR(sf::stored_double("Energy"), sf::stored_double("ESCF") + e2, 1e-12);
    previous = std::fabs(e2);
  }
}

}  // namespace

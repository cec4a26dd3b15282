// MP2 on stored four-index integrals through the dispatcher against psi4's
// conventional MP2 (tools/mp2_psi4_ref.py, all electrons correlated).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/transform/mp2_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

std::string run(const std::string& scf, const char* molecule) {
  sf::setup_input(" $control task=energy theory=mp2 basis=basis.lib $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13 $end\n" + molecule);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

double printed(const std::string& out, const char* key) {
  const size_t at = out.find(key);
  if (at == std::string::npos) return 1e300;
  double v = 0.0;
  std::sscanf(out.c_str() + at + std::string(key).size(), " = %lf", &v);
  return v;
}

TEST(Mp2FourIndex, EnergiesMatchPsi4) {
  struct Case {
    const char* molecule;
    const char* scf;
    double escf, e2, same, opposite;
  };
  const Case cases[] = {
      {kWater, "convergence=1e-10 core=0", kWaterRhfScf, kWaterRhfMp2, kWaterRhfSameSpin, kWaterRhfOppositeSpin},
      {kHydroxyl, "convergence=1e-10 restrict=0 core=0", kHydroxylUhfScf, kHydroxylUhfMp2, kHydroxylUhfSameSpin,
       kHydroxylUhfOppositeSpin}};
  for (const Case& c : cases) {
    const std::string out = run(c.scf, c.molecule);
    const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(ec, c.e2, 1e-9) << c.scf;
    EXPECT_NEAR(e, c.escf + c.e2, 1e-8) << c.scf;
    // The printed block: spin parts to the printed digits.
    if (getenv("SF_VERBOSE") != nullptr) continue;
    EXPECT_NEAR(printed(out, " E2(aa)") + printed(out, " E2(bb)"), c.same, 2e-8) << out;
    EXPECT_NEAR(printed(out, " E2(ab)"), c.opposite, 1e-8) << out;
    EXPECT_NEAR(printed(out, " E2    "), c.e2, 1e-8) << out;
  }
}

}  // namespace

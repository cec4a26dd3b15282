// Gradients of the closed-shell correlated driver that no peer computes,
// against central differences of the energy of whole runs (water, oxygen
// 1s frozen; steps 1e-3 and 5e-4 bohr, extrapolated): MP4D, MP4DQ, CCD,
// CCD with perturbative singles (and triples), the CCSD triples variants
// without the singles term, and the first excited state of CCSDSD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

const double kXyz[9] = {0.0, 0.0, 0.0, 0.0, 1.43, -1.1, 0.1, -1.43, -1.0};

// The water molecule with coordinate k moved by d bohr.
std::string water(int k, double d) {
  double x[9];
  std::copy(kXyz, kXyz + 9, x);
  x[k] += d;
  std::string s = " $molecule units=bohr cartesian\n";
  char line[96];
  for (int a = 0; a < 3; ++a) {
    std::snprintf(line, sizeof line, "  %d %.12f %.12f %.12f\n", a == 0 ? 8 : 1, x[3 * a], x[3 * a + 1], x[3 * a + 2]);
    s += line;
  }
  return s + " $end\n";
}

void run(const std::string& theory, int derivative, const std::string& molecule) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib state=1,2 $end\n" +
                  " $scf convergence=1e-9 $end\n $integral cutij=1e-13 $end\n" + molecule);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
}

TEST(ClosedShellDriver, GradientsEqualDifferencesOfTheEnergy) {
  struct Case {
    const char* theory;
    int k;  // the coordinate checked
  } cases[] = {{"mp4d", 2},     {"mp4dq", 7},    {"ccd", 2},      {"ccd4s", 7},
               {"ccd4st", 2},   {"ccsd4t#1", 7}, {"ccsd4t#2", 2}, {"ccsdsd", 7}};
  for (const Case& c : cases) {
    run(c.theory, 1, water(0, 0.0));
    const std::vector<double> g = gf::read_doubles("Gradient", 9);
    double d[2];
    for (int st = 0; st < 2; ++st) {
      const double h = st == 0 ? 1e-3 : 5e-4;
      run(c.theory, 0, water(c.k, h));
      const double up = sf::stored_double("Energy");
      run(c.theory, 0, water(c.k, -h));
      d[st] = (up - sf::stored_double("Energy")) / (2 * h);
    }
    if (!msg_master) continue;
    EXPECT_GT(std::fabs(g[c.k]), 1e-3) << c.theory;
    EXPECT_NEAR(g[c.k], (4 * d[1] - d[0]) / 3, 1e-7) << c.theory;
  }
}

}  // namespace

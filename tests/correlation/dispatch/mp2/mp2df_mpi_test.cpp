// MP2 on model-potential orbitals through the dispatcher: with all
// parameters zero the model potential vanishes and the energy is psi4's
// conventional MP2 (tools/mp2_psi4_ref.py), or on fitted integrals psi4's
// DF-MP2 on its DF-SCF (tools/rimp2df_psi4_ref.py); with parameters the
// analytic parameter derivatives equal central differences of the energy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/transform/mp2_psi4_ref.inc"
#include "correlation/dispatch/mp2/rimp2df_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

std::string run(const std::string& theory, const std::string& scf, const std::string& dft, const char* molecule,
                const char* library = "basis.lib") {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=" + library + " $end\n $scf " + scf +
                  " $end\n $dft " + dft + " $end\n $integral cutij=1e-13 $end\n" + molecule);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

TEST(ModelPotentialMp2, ZeroParametersGiveMp2) {
  struct Case {
    const char* molecule;
    const char* scf;
    double escf, e2;
  };
  const Case cases[] = {{kWater, "convergence=1e-10 core=0", kWaterRhfScf, kWaterRhfMp2},
                        {kHydroxyl, "convergence=1e-10 restrict=0 core=0", kHydroxylUhfScf, kHydroxylUhfMp2}};
  for (const Case& c : cases) {
    run("mp2df", c.scf, "functional=vgga n=1,1,1", c.molecule);
    const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(ec, c.e2, 1e-9) << c.scf;
    EXPECT_NEAR(e, c.escf + c.e2, 1e-8) << c.scf;
  }
}

// The " g(k)=" lines print the difference quotient and analytic minus
// difference.
TEST(ModelPotentialMp2, ParameterDerivativesMatchDifferences) {
  const std::string out = run("mp2df_param", "convergence=1e-10", "functional=vgga n=1,1,1 p=0.6,1.5,0.4", kWater);
  // The record is restored exactly (parameters from byte 16).
  const std::vector<double> p = gf::read_doubles("functional", 5);
  if (!msg_master) return;
  EXPECT_EQ(p[2], 0.6);
  EXPECT_EQ(p[3], 1.5);
  EXPECT_EQ(p[4], 0.4);
  std::istringstream in(out);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    int k;
    double g, d;
    if (std::sscanf(line.c_str(), " g(%d)=%lf,%lf", &k, &g, &d) != 3) continue;
    ++lines;
    EXPECT_LT(std::fabs(d), 1e-6 * (1.0 + std::fabs(g))) << line;
  }
  EXPECT_EQ(lines, 3) << out;
  EXPECT_NE(out.find("PT2>E="), std::string::npos);
}

// The fitted drivers: psi4's DF-MP2 with zero parameters; the analytic
// derivative of the second-order energy ("PT2>g=") against central
// differences of the printed "PT2>E=" energy in the third parameter (the
// coefficient, 0.4; h = 1e-3 of it).
TEST(ModelPotentialMp2, FittedDriversMatchDfMp2AndDifferences) {
  struct Case {
    const char* molecule;
    const char* scf;
    double escf, e2;
  };
  const Case cases[] = {{kWater, "convergence=1e-10 core=0", kWaterRhfRiScf, kWaterRhfRiMp2},
                        {kHydroxyl, "convergence=1e-10 restrict=0 core=0", kHydroxylUhfRiScf, kHydroxylUhfRiMp2}};
  for (const Case& c : cases) {
    run("rimp2df", c.scf, "functional=vgga n=1,1,1", c.molecule, "basis-ri.lib");
    const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(ec, c.e2, 1e-9) << c.scf;
    EXPECT_NEAR(e, c.escf + c.e2, 1e-8) << c.scf;
  }
  for (const Case& c : cases) {
    auto pt2 = [&](const std::string& p, std::vector<double>* g) {
      const std::string out = run("rimp2df_param", c.scf, "functional=vgga n=1,1,1 p=" + p, c.molecule,
                                  "basis-ri.lib");
      double e2 = 0.0;
      std::istringstream in(out);
      std::string line;
      while (std::getline(in, line)) {
        double v;
        if (std::sscanf(line.c_str(), "PT2>E=%lf", &v) == 1) e2 = v;
        if (g != nullptr && std::sscanf(line.c_str(), "PT2>g=%lf", &v) == 1) g->push_back(v);
      }
      return e2;
    };
    std::vector<double> g;
    pt2("0.6,1.5,0.4", &g);
    const double h = 0.4e-3, ep = pt2("0.6,1.5,0.4004", nullptr), em = pt2("0.6,1.5,0.3996", nullptr);
    if (!msg_master || getenv("SF_VERBOSE") != nullptr) continue;
    ASSERT_EQ(g.size(), 3u) << c.scf;
    EXPECT_NEAR(g[2], (ep - em) / (2 * h), 1e-6 * (1.0 + std::fabs(g[2]))) << c.scf;
    EXPECT_GT(std::fabs(g[2]), 1e-4) << c.scf;  // a derivative that matters
  }
}

// Another functional is refused before the reference, and so is LMP2 on
// stored integrals.
TEST(ModelPotentialMp2, RefusedRequests) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  // SF_VERBOSE: the child prints instead of capturing.
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("mp2df", "", "functional=pbe", kWater); },
               "MP2DF needs a model-potential functional");
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("mp2df", "restrict=1", "functional=vgga n=1,1,1", kHydroxyl); },
               "MP2DF needs a closed-shell or an unrestricted reference");
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("lmp2", "", "", kWater); }, "LMP2: not available for this reference .closed-shell, stored integrals.; it needs integrals computed on the fly");
}

}  // namespace

// The local second-order driver through the dispatcher, from input text to
// the stored energy and gradient, on water in STO-3G with the oxygen 1s
// frozen. Without a domain cut the localised amplitudes span the canonical
// ones, so energy, relaxed density and gradient are those of canonical MP2
// (its own analytic gradient); with a cut the gradient (localisation and
// orbital responses included) equals central differences of the energy.
// The domain steps on a small table; requests refused with their reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "correlation/dispatch/mp2/local.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string water_at(int atom, int xyz, double shift) {
  double x[3][4] = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 1.43, -1.1}, {1, 0.1, -1.43, -1.0}};
  x[atom][1 + xyz] += shift;
  std::string s = " $molecule units=bohr cartesian\n set=sto-3g\n";
  char line[96];
  for (const auto& a : x) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", static_cast<int>(a[0]), a[1], a[2], a[3]);
    s += line;
  }
  return s + " $end\n";
}

// One run; the report on the master.
std::string run(const std::string& theory, int derivative, const std::string& groups = "",
                const std::string& molecule = water_at(0, 0, 0.0)) {
  sf::setup_input(std::string(" $control task=") + (derivative ? "gradient" : "energy") + " theory=" + theory +
                  " basis=basis.lib $end\n $scf convergence=1e-10 $end\n $integral cutij=1e-14 $end\n" + groups +
                  molecule);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

TEST(LocalMp2, NoDomainCutIsCanonicalMp2) {
  run("mp2", 1);
  const double e_mp2 = sf::stored_double("Energy"), ec_mp2 = sf::stored_double("Ec");
  const std::vector<double> g_mp2 = gf::read_doubles("Gradient", 9);
  const std::string out = run("lmp2_n5", 1, " $ci ecut=0 $end\n");
  EXPECT_NEAR(sf::stored_double("Energy"), e_mp2, 1e-10);
  EXPECT_NEAR(sf::stored_double("Ec"), ec_mp2, 1e-10);
  EXPECT_LT(ec_mp2, -0.03);
  const std::vector<double> g = gf::read_doubles("Gradient", 9);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[k], g_mp2[k], 1e-8) << k;
  if (!msg_master) return;
  // Four occupied orbitals, each with both virtual orbitals in its domain.
  EXPECT_TRUE(has(out, "\n Nc= 1 No= 4 Nv=  2 N=  7\n")) << out;
  EXPECT_TRUE(has(out, "Kvo:\n '**'\n '**'\n '**'\n '**'\n")) << out;
}

// ecut = 1e-3 leaves one virtual orbital in the domains of two occupied
// ones (their E(a, i) are 4e-4 and 1.3e-3 or more, far from the cut at
// the displaced geometries too).
TEST(LocalMp2, DomainCutGradientMatchesDifferences) {
  const std::string groups = " $ci ecut=1e-3 $end\n";
  const std::string out = run("lmp2_n5", 1, groups);
  const double ec = sf::stored_double("Ec");
  const std::vector<double> g = gf::read_doubles("Gradient", 9);
  if (msg_master) EXPECT_TRUE(has(out, "Lv:\n   1\n   1\n   2\n   2\n")) << out;
  run("mp2", 0);
  EXPECT_GT(ec, sf::stored_double("Ec") + 1e-5);  // the cut loses correlation
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-8) << c;
  const double h = 1e-4;
  for (auto [atom, xyz] : {std::pair{1, 2}, std::pair{2, 0}}) {
    run("lmp2_n5", 0, groups, water_at(atom, xyz, h));
    const double ep = sf::stored_double("Energy");
    run("lmp2_n5", 0, groups, water_at(atom, xyz, -h));
    const double em = sf::stored_double("Energy");
    EXPECT_NEAR(g[3 * atom + xyz], (ep - em) / (2 * h), 2e-8) << atom << " " << xyz;
  }
}

// A cut above every E(a, i) empties every domain: no correlation energy.
TEST(LocalMp2, EmptyDomains) {
  run("lmp2_n5", 0, " $ci ecut=1 $end\n");
  EXPECT_NEAR(sf::stored_double("Energy"), sf::stored_double("ESCF"), 1e-12);
}

TEST(LocalMp2, RefusedRequests) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  setenv("SF_VERBOSE", "1", 1);
  EXPECT_FATAL(run("lccd", 0), "LCCD: not available for this reference");
  EXPECT_FATAL(run("lmp2_n5", 0, " $scf restrict=0 $end\n"), "LMP2_N5: not available for this reference");
  EXPECT_FATAL(run("lmp2_n5", 0, " $integral direct=1 $end\n"), "LMP2_N5 needs the stored four-index integrals");
}

}  // namespace

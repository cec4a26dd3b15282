// CCD in a fragment of localised orbitals with second-order terms in the
// whole space (LCCD+MP2) through the dispatcher, from input text to the
// stored energy and gradient. With the whole molecule as the fragment it is
// CCD (water, def2-SVP, oxygen 1s frozen: the spin-orbital CCD of
// tools/amplitude_psi4_ref.py); with water as the first fragment beside a
// hydrogen molecule its gradient (localisation and orbital responses
// included) equals central differences of the energy.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string run(const std::string& molecule, int derivative, const std::string& groups = "") {
  sf::setup_input(std::string(" $control task=") + (derivative ? "gradient" : "energy") +
                  " theory=lccd+mp2 basis=basis.lib $end\n $scf convergence=1e-10 $end\n"
                  " $integral cutij=1e-14 $end\n" + groups + molecule);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

TEST(LccdMp2, WholeMoleculeFragmentIsCcd) {
  const std::string out = run(
      " $molecule units=bohr cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n",
      0);
  EXPECT_NEAR(sf::stored_double("Ec"), kWaterCcdFrozenCore, 1e-8);
  if (!msg_master) return;
  EXPECT_TRUE(has(out, " Nc= 1 NO= 4 NV= 19 N= 24\n       No= 4 Nv= 19 M= 24\n")) << out;
}

// Water (first fragment) and a hydrogen molecule 5 bohr away, STO-3G.
std::string pair_at(int atom, int xyz, double shift) {
  double x[5][4] = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 1.43, -1.1}, {1, 0.1, -1.43, -1.0}, {1, 0.0, 0.0, 5.0},
                    {1, 0.0, 0.2, 6.4}};
  x[atom][1 + xyz] += shift;
  std::string s = " $molecule units=bohr cartesian set=sto-3g\n";
  char line[96];
  for (int a = 0; a < 5; ++a) {
    if (a == 3) s += "  /\n";
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", static_cast<int>(x[a][0]), x[a][1], x[a][2],
                  x[a][3]);
    s += line;
  }
  return s + " $end\n";
}

TEST(LccdMp2, FragmentGradientMatchesDifferences) {
  const std::string out = run(pair_at(0, 0, 0.0), 1);
  const std::vector<double> g = gf::read_doubles("Gradient", 15);
  if (msg_master) EXPECT_TRUE(has(out, " Nc= 1 NO= 5 NV=  3 N=  9\n       No= 4 Nv=  2 M=  7\n")) << out;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c] + g[9 + c] + g[12 + c], 0.0, 1e-8) << c;
  const double h = 1e-4;
  for (auto [atom, xyz] : {std::pair{2, 2}, std::pair{4, 1}}) {
    run(pair_at(atom, xyz, h), 0);
    const double ep = sf::stored_double("Energy");
    run(pair_at(atom, xyz, -h), 0);
    const double em = sf::stored_double("Energy");
    EXPECT_NEAR(g[3 * atom + xyz], (ep - em) / (2 * h), 2e-8) << atom << " " << xyz;
  }
}

TEST(LccdMp2, RefusedFragment) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  setenv("SF_VERBOSE", "1", 1);
  // A helium atom as the first fragment (STO-3G) has no virtual orbital.
  EXPECT_FATAL(run(" $molecule units=bohr cartesian set=sto-3g\n  2 0.0 0.0 5.0\n  /\n  8 0.0 0.0 0.0\n"
                   "  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n",
                   0),
               "LCCD\\+MP2: the first fragment's 1 correlated occupied and 0 virtual orbitals");
}

}  // namespace

// The excitation-level CI over the non-core orbitals through the
// dispatcher, from input text to the stored energy, on water with the
// oxygen 1s frozen (psi4's determinant CI from tools/active_ci_psi4_ref.py):
// CI(0) is the Hartree-Fock determinant; CI(2) is CISD; a level that
// reaches the complete space is the full CI; several states; the density
// left in "D" holds the frozen core; requests the CI cannot serve are
// refused with their reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/dispatch/active_ci_psi4_ref.inc"
#include "correlation/mcscf/gci_psi4_ref.inc"

const char* kWaterSto3g =
    " $molecule units=bohr cartesian\n set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kWater631g = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Water in STO-3G from the library, or in the 6-31G group of
// gci_psi4_ref.inc; the printed report on the master.
std::string run(const std::string& control, bool minimal, const std::string& groups = "",
                const std::string& convergence = "1e-9") {
  const std::string molecule = minimal ? std::string(kWaterSto3g) + " $control basis=basis.lib $end\n"
                                       : std::string(kWater631g) + kGciBasisGroup;
  sf::setup_input(" $control task=energy " + control + " $end\n $scf convergence=" + convergence + " $end\n" + groups +
                  " $integral cutij=1e-13 $end\n" + molecule);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// The state energies the CI prints (" CI State  k: Energy = ...").
std::vector<double> state_energies(const std::string& out, int count) {
  std::vector<double> e;
  for (int k = 0; k < count; ++k) {
    char key[40];
    std::snprintf(key, sizeof key, " CI State %2d: Energy =", k);
    const size_t at = out.rfind(key);
    if (at == std::string::npos) break;
    e.push_back(std::stod(out.substr(at + std::string(key).size())));
  }
  return e;
}

// tr(D S) of the packed density "D" in the packed overlap "S".
double electrons(int N) {
  const int64_t nn = int64_t{N} * (N + 1) / 2;
  const std::vector<double> D = gf::read_doubles("D", nn), S = gf::read_doubles("S", nn);
  double t = 0.0;
  for (int64_t i = 0, k = 0; i < N; ++i)
    for (int64_t j = 0; j <= i; ++j, ++k) t += (i == j ? 1.0 : 2.0) * D[k] * S[k];
  return t;
}

// Level 0: the reference determinant, whose energy is the SCF energy and
// whose density (the core added back) is the SCF density.
TEST(ActiveCi, LevelZeroIsTheReference) {
  const std::string out = run("theory=CI(0)", true);
  const double e = sf::stored_double("Energy");
  EXPECT_NEAR(e, sf::stored_double("ESCF"), 1e-10);
  EXPECT_NEAR(e, kAciScfSto3g, 1e-8);
  const int N = 7;
  const int64_t nn = 28;
  // The closed-shell SCF leaves its alpha density in "Da".
  const std::vector<double> D = gf::read_doubles("D", nn), Da = gf::read_doubles("Da", nn);
  for (int64_t k = 0; k < nn; ++k) EXPECT_NEAR(D[k], 2.0 * Da[k], 1e-8) << k;
  EXPECT_NEAR(electrons(N), 10.0, 1e-9);
  if (!msg_master) return;
  EXPECT_TRUE(has(out, "\n CI: Nc=1 No=4 Nv=2 K=0 NT=1 MT=1 NE=1 IE=0\n")) << out;
  EXPECT_TRUE(has(out, "ci_Yno(6,0):\n")) << out;  // the Lagrangian, column by column
}

// STO-3G: CI(2) is CISD; CI(4) reaches the complete space of four electron
// pairs in six orbitals and is the full CI, three states, the result the
// state named by "state" (counted from 0); a higher level is the same CI.
TEST(ActiveCi, CisdAndFullCiWithSeveralStates) {
  run("theory=CI(2)", true);
  EXPECT_NEAR(sf::stored_double("Energy"), kAciCisdSto3g, 1e-8);
  for (const char* theory : {"theory=CI(4) state=2,3", "theory=CI(12) state=2,3"}) {
    const std::string out = run(theory, true);
    EXPECT_NEAR(sf::stored_double("Energy"), kAciFciSto3g[2], 1e-8) << theory;
    // The density of the state of interest still counts every electron.
    EXPECT_NEAR(electrons(7), 10.0, 1e-8);
    if (!msg_master) continue;
    const std::vector<double> e = state_energies(out, 3);
    ASSERT_EQ(e.size(), 3u) << out;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(e[k], kAciFciSto3g[k], 1e-8) << theory << " state " << k;
    EXPECT_TRUE(has(out, " NT=225 MT=")) << out;  // C(6,4)^2 determinants
  }
}

// 6-31G: three CISD states against psi4's.
TEST(ActiveCi, ThreeCisdStates) {
  const std::string out = run("theory=CI(2) state=0,3", false);
  EXPECT_NEAR(sf::stored_double("Energy"), kAciCisd631g[0], 1e-8);
  EXPECT_NEAR(sf::stored_double("ESCF"), kAciScf631g, 1e-8);
  if (!msg_master) return;
  const std::vector<double> e = state_energies(out, 3);
  ASSERT_EQ(e.size(), 3u) << out;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(e[k], kAciCisd631g[k], 1e-8) << k;
}

// Tight SCF thresholds: the CI's residual threshold follows them down to a
// floor it reaches, so it converges every state and says nothing else.
TEST(ActiveCi, TightScfThresholdsConverge) {
  for (const char* convergence : {"1e-10", "1e-12"}) {
    const std::string out = run("theory=CI(2) state=0,3", false, "", convergence);
    if (!msg_master) continue;
    EXPECT_FALSE(has(out, "CI not converged")) << convergence << "\n" << out;
    EXPECT_TRUE(has(out, " residual threshold 1.0e-08\n")) << convergence;
    const std::vector<double> e = state_energies(out, 3);
    ASSERT_EQ(e.size(), 3u) << convergence;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(e[k], kAciCisd631g[k], 1e-8) << convergence << " " << k;
  }
}

TEST(ActiveCi, RefusedRequests) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  setenv("SF_VERBOSE", "1", 1);
  EXPECT_FATAL(run("theory=CI(2)", true, " $scf restrict=0 $end\n"),
               "CI\\(2\\) needs a closed-shell restricted reference");
  EXPECT_FATAL(
      {
        sf::setup_input(" $control task=energy theory=CI(2) basis=basis.lib $end\n" + std::string(kHydroxyl));
        guess_initial_orbitals();
        corr_dispatch();
      },
      "CI\\(2\\) needs a closed-shell restricted reference");
  EXPECT_FATAL(run("theory=CI(2) state=3,3", true), "the state of interest .* must lie in 0..2 for 3 states");
  EXPECT_FATAL(run("theory=CI(0) state=0,2", true), "2 states asked for, but the CI space holds 1 determinants");
  EXPECT_FATAL(run("theory=CI(2)", true, " $integral direct=1 $end\n"), "CI\\(2\\) needs the stored two-electron");
  // The level: digits closed by the bracket, nothing else.
  for (const char* w : {"theory=CI(", "theory=CI(TWO)", "theory=CI(2X", "theory=CI(-1)"})
    EXPECT_FATAL(run(w, true), "expected CI\\( followed by the excitation level \\(0 or more, in digits\\) and '\\)'")
        << w;
  EXPECT_FATAL(
      {
        sf::setup_input(" $control task=gradient theory=CI(2) basis=basis.lib $end\n" + std::string(kWaterSto3g));
        store_write_int("Derivative", 1);
        guess_initial_orbitals();
        corr_dispatch();
      },
      "theory CI\\(2\\) has no analytic gradient");
}

}  // namespace

// Whole runs of the solvers beyond doubles through an input file: the
// method tables of the families call them by theory word (water in STO-3G
// with the oxygen 1s frozen, the molecule of the family driver tests).
// References (tools/hx_cc_ref.py): psi4's ccenergy CCSD and detci CISDT,
// and the determinant-space CCSDT. Each run ends the program, so it runs in
// a child process whose report goes to a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/excited/hx_cc_ref.inc"

const char* kWater =
    " $molecule units=bohr cartesian\n set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

std::string run(const std::string& control) {
  const std::string path = testing::TempDir() + "hx_run_" + test_root_id() + ".out";
  const std::string input = " $control task=energy basis=basis.lib " + control +
                            " $end\n $scf convergence=1e-10 $end\n $integral cutij=1e-13 $end\n" + kWater;
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        sf::setup_input(input);
        guess_initial_orbitals();
        corr_dispatch();
        std::fflush(stdout);
        std::_Exit(3);  // the driver returned
      },
      ::testing::ExitedWithCode(0), "")
      << control;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  in.close();
  std::remove(path.c_str());
  return s.str();
}

// The number after the last occurrence of key (NaN when missing).
double last_value(const std::string& out, const std::string& key) {
  const size_t p = out.rfind(key);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + p + key.size(), nullptr);
}

TEST(HxRun, SpinOrbitalCcsdtFromTheInput) {
  const std::string out = run("theory=S_CCSDT");
  ASSERT_NE(out.find("\n CCSDT:\n E2="), std::string::npos) << out;
  // The last line of the singles-doubles stage (two norms each of T and of
  // the residual: four commas) is CCSD, the last line of all CCSDT (eight
  // decimals).
  std::istringstream lines(out);
  double e1 = std::nan(""), e2 = std::nan("");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(" E=", 0) != 0) continue;
    int commas = 0;
    for (char c : line) commas += c == ',';
    (commas == 4 ? e1 : e2) = std::strtod(line.c_str() + 3, nullptr);
  }
  EXPECT_NEAR(e1, kHxWaterRunCcsdPsi4, 6e-9);
  EXPECT_NEAR(e2, kHxWaterRunCcsdt, 6e-9);
  EXPECT_NE(out.find("The S_ family stores no correlated energy"), std::string::npos);
}

// The closed-shell and unrestricted CISDT hand the energy of the selected
// state to the table, which prints it with twelve decimals.
TEST(HxRun, CisdtOfTwoFamiliesFromTheInput) {
  EXPECT_NEAR(last_value(run("theory=R_CISDT state=0,2"), " R_CISDT energy = "), kHxWaterRunCisdtPsi4, 1e-8);
  EXPECT_NEAR(last_value(run("theory=U_CISDT state=0,2"), " U_CISDT energy = "), kHxWaterRunCisdtPsi4, 1e-8);
}

// The excited states on the CCSD ground state through the closed-shell
// table (which runs CCSD first and the left-hand step after) and the
// unrestricted one: the lowest singlet is the second Ms = 0 state.
TEST(HxRun, CcsdsdOfTwoFamiliesFromTheInput) {
  const double r = last_value(run("theory=R_CCSDSD state=1,3"), " R_CCSDSD energy = ");
  const double u = last_value(run("theory=U_CCSDSD state=2,3"), " U_CCSDSD energy = ");
  EXPECT_NEAR(r, u, 1e-7);
  EXPECT_GT(r, 0.3);  // an excited state, measured from the reference energy
}

}  // namespace

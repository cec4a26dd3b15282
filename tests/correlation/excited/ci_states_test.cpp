// The several-state CI solvers through the dispatcher reach every requested
// state: ammonia in sto-3g with a frozen nitrogen 1s (degenerate E states),
// CISDT over closed-shell records and over unrestricted determinants and
// the unrestricted CISD, with 2, 3 and 5 states,
// against psi4 detci and the determinant Hamiltonian built from psi4's
// integrals (tools/ci_states_psi4_ref.py); and a solver that cannot reach
// its states within the ci group's iterations ends the run with status 1.
// Each run ends the program, so it runs in a child process whose report
// goes to a file. (The death tests re-run their test in the child up to the
// one it runs: every run of a test comes before its first assertion.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

#include "correlation/excited/ci_states_psi4_ref.inc"

const char* kAmmonia =
    " $molecule units=bohr cartesian\n set=sto-3g\n 7 0 0 0\n 1 1.7720 0 -0.7211\n 1 -0.886 1.534597 -0.7211\n"
    " 1 -0.886 -1.534597 -0.7211\n $end\n";

// The report of a whole run that ends with the given status.
std::string run(const std::string& theory, int NE, const std::string& groups, int status) {
  const std::string path = "ci_states_run.out";
  const std::string input = " $control task=energy theory=" + theory + " basis=basis.lib state=0," +
                            std::to_string(NE) + " $end\n $scf convergence=1e-10 $end\n" + groups +
                            " $integral cutij=1e-13 $end\n" + kAmmonia;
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
      ::testing::ExitedWithCode(status), "")
      << theory << " " << NE;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::remove(path.c_str());
  return s.str();
}

// The energies of the state lines " St. k: E=...".
std::vector<double> states(const std::string& out) {
  std::vector<double> e;
  for (size_t p = out.find(" St. "); p != std::string::npos; p = out.find(" St. ", p + 1)) {
    const size_t q = out.find("E=", p);
    if (q != std::string::npos) e.push_back(std::strtod(out.c_str() + q + 2, nullptr));
  }
  return e;
}

struct Case {
  const char* theory;
  int NE;
  const double* ref;  // ascending, energies minus the RHF energy
};

// The state lines print eight decimals.
TEST(CiStates, EveryRequestedStateReachesTheReference) {
  const Case cases[] = {{"R_CISDT", 2, kAmmoniaSinglets[1]},   {"R_CISDT", 3, kAmmoniaSinglets[1]},
                        {"R_CISDT", 5, kAmmoniaSinglets[1]},   {"U_CISDT", 2, kAmmoniaMs0[1]},
                        {"U_CISDT", 3, kAmmoniaMs0[1]},        {"U_CISDT", 5, kAmmoniaMs0[1]},
                        {"U_CISD", 3, kAmmoniaMs0[0]},         {"U_CISD", 5, kAmmoniaMs0[0]}};
  // Every run before the first assertion: the death-test child runs the
  // test again up to its own run.
  std::vector<std::string> outs;
  for (const Case& c : cases) outs.push_back(run(c.theory, c.NE, "", 0));
  for (size_t n = 0; n < outs.size(); ++n) {
    const Case& c = cases[n];
    const std::string& out = outs[n];
    const std::vector<double> e = states(out);
    ASSERT_EQ(static_cast<int>(e.size()), c.NE) << c.theory << "\n" << out;
    for (int k = 0; k < c.NE; ++k) EXPECT_NEAR(e[k], c.ref[k], 2e-8) << c.theory << " " << c.NE << " state " << k;
    EXPECT_EQ(out.find("no convergence"), std::string::npos) << c.theory << " " << c.NE;
  }
}

// Two iterations of the ci group cannot converge five CISDT states: the run
// says so and ends with status 1, without state lines.
TEST(CiStates, UnconvergedStatesEndTheRun) {
  const std::string out = run("U_CISDT", 5, " $ci iterations=2 $end\n", 1);
  EXPECT_NE(out.find("no convergence!"), std::string::npos) << out;
  EXPECT_NE(out.find("not converged in 2 iterations"), std::string::npos) << out;
  EXPECT_TRUE(states(out).empty()) << out;
}

}  // namespace

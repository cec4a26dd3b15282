// Whole runs of the closed-shell family's local, optimised-operator,
// singles and ionised-state rows through the correlated-method dispatcher,
// water in sto-3g with a frozen oxygen 1s: local MP2 on localised occupied
// orbitals and projected virtual functions, and orbital-specific MP2, give
// psi4's MP2 (tools/family_drivers_psi4_ref.py); MMP2 starts from MP2 + MP3;
// CIS and CISD(I) give the singlet excitation energies and the ionisation
// energy built from psi4's orbitals and integrals
// (tools/family_states_psi4_ref.py). Each run ends the program, so it runs
// in a child process whose report goes to a file. (The death tests re-run
// their test in the child up to the one it runs: every run of a test comes
// before its first assertion.)
#include <gtest/gtest.h>

#include <cmath>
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

#include "correlation/families/family_drivers_psi4_ref.inc"
#include "correlation/families/family_states_psi4_ref.inc"

const char* kWaterSto =
    " $molecule units=bohr cartesian\n set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The report of a whole run that ends with status 0.
std::string run(const std::string& theory, const std::string& control = "") {
  // In the working directory: the death-test child must find the same name.
  const std::string path = "family_states_run.out";
  const std::string input = " $control task=energy theory=" + theory + " basis=basis.lib " + control +
                            " $end\n $scf convergence=1e-10 $end\n $integral cutij=1e-13 $end\n" + kWaterSto;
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
      << theory;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::remove(path.c_str());
  return s.str();
}

std::vector<double> values(const std::string& out, const std::string& key) {
  std::vector<double> v;
  for (size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + 1))
    v.push_back(std::strtod(out.c_str() + p + key.size(), nullptr));
  return v;
}

double energy(const std::string& out, const std::string& theory) {
  const std::vector<double> v = values(out, " " + theory + " energy = ");
  return v.empty() ? std::nan("") : v[0];
}

// MP2 is invariant under rotations among the occupied and among the virtual
// orbitals: local MP2 over the localised occupied orbitals and the projected
// atomic functions (full domains in this small molecule) and orbital-specific
// MP2 reproduce canonical MP2.
TEST(FamilyStates, LocalMp2IsCanonicalMp2) {
  const std::string lmp2 = run("R_LMP2"), olmp2 = run("R_OLMP2");
  EXPECT_NEAR(energy(lmp2, "R_LMP2"), kStoWaterMp2, 1e-9);
  EXPECT_EQ(values(lmp2, " localize: xx=").size(), 2u);  // occupied, then virtual orbitals
  EXPECT_NE(lmp2.find("\npop:\n"), std::string::npos);
  EXPECT_NE(lmp2.find(" No= 4, Nv= 7\n"), std::string::npos);  // every basis function projected
  EXPECT_NEAR(energy(olmp2, "R_OLMP2"), kStoWaterMp2, 1e-9);
}

// MMP2: the first functional value is MP2 + MP3 (eight decimals printed);
// the operator iterations settle.
TEST(FamilyStates, OptimisedOperatorMp2StartsFromMp3) {
  const std::string out = run("R_MMP2");
  const std::vector<double> e = values(out, " E =");
  ASSERT_GE(e.size(), 3u);
  EXPECT_NEAR(e[0], kStoWaterMp3, 5e-9);
  EXPECT_NEAR(e[e.size() - 1], e[e.size() - 2], 1e-8);
  EXPECT_FALSE(std::isnan(energy(out, "R_MMP2")));
}

// CIS: the three lowest singlets (ten decimals printed); CISD(I): the lowest
// ionisation energy of the 1h + 2h1p space.
TEST(FamilyStates, SinglesAndIonisedStatesMatchReference) {
  const std::string cis = run("R_CIS", "state=1,3");
  const std::string ion = run("R_CISDI");
  const size_t at = cis.find(" E(CIS):\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(cis.substr(at + 9));
  for (int k = 0; k < 3; ++k) {
    double w = 0.0;
    ASSERT_TRUE(in >> w) << k;
    EXPECT_NEAR(w, kStoWaterCisSinglets[k], 1e-9) << k;
  }
  EXPECT_NEAR(energy(ion, "R_CISDI"), kStoWaterCisdIonisation, 1e-9);
  EXPECT_NEAR(values(ion, "St.  0: E=").at(0), kStoWaterCisdIonisation, 5e-9);
}

}  // namespace

// Whole runs of the closed-shell and unrestricted families in def2-svp
// through the correlated-method dispatcher: water and the OH radical
// against psi4 (tools/family_drivers_psi4_ref.py). Each run ends the program, so it runs in a child process
// whose report goes to a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>


#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

#include "correlation/families/family_drivers_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

// The report of a whole run that ends with status 0.
std::string run(const std::string& theory, const char* molecule, const std::string& scf = "",
                const std::string& control = "") {
  // In the working directory, not the shared temporary one: the death-test
  // child must find the same name, and separate build trees may run this
  // test at the same time.
  const std::string path = "family_run_svp.out";
  const std::string input = " $control task=energy theory=" + theory + " basis=basis.lib " + control +
                            " $end\n $scf convergence=1e-10 " + scf + " $end\n $integral cutij=1e-13 $end\n" +
                            molecule;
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

// The number after the first occurrence of key (NaN when missing).
double value(const std::string& out, const std::string& key, size_t from = 0) {
  const size_t p = out.find(key, from);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + p + key.size(), nullptr);
}

double energy(const std::string& out, const std::string& theory) { return value(out, " " + theory + " energy = "); }

TEST(FamilyDrivers, ClosedShellWaterMatchesPsi4) {
  const struct {
    const char* theory;
    double ref;
  } cases[] = {{"R_MP2", kSvpWaterMp2},
               {"R_MP4SDQ", kSvpWaterMp4sdq},
               {"R_CISD", kSvpWaterCisd},
               {"R_CCSD", kSvpWaterCcsd},
               {"R_CC2", kSvpWaterCc2}};
  for (const auto& c : cases) {
    const std::string out = run(c.theory, kWater);
    EXPECT_NEAR(energy(out, c.theory), c.ref, 1e-9) << c.theory;
    EXPECT_NE(out.find(" No= 4, Nv=19\n"), std::string::npos) << c.theory;
  }
}

// The unrestricted family on a radical: MP2 (printed with eight decimals)
// and CCSD against psi4's UHF numbers.
TEST(FamilyDrivers, UnrestrictedRadicalMatchesPsi4) {
  const std::string out = run("U_CCSD", kHydroxyl, "restrict=0");
  EXPECT_NEAR(value(out, "\n E2="), kSvpHydroxylMp2, 1e-8);
  EXPECT_NEAR(energy(out, "U_CCSD"), kSvpHydroxylCcsd, 1e-9);
}

}  // namespace

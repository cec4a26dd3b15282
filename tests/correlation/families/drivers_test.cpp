// Whole runs of the closed-shell, unrestricted and spin-orbital families
// through the correlated-method dispatcher (input set-up, start orbitals,
// SCF, driver, method table, end of the program): water and the OH radical
// against psi4 (tools/family_drivers_psi4_ref.py), the three families equal
// on a closed shell, the closed-shell density checks, and the inputs the
// families refuse. Each run ends the program, so it runs in a child process
// whose report goes to a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/families/family_drivers_psi4_ref.inc"

const char* kWaterSto =
    " $molecule units=bohr cartesian\n set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

// The report of a whole run that ends with status 0.
std::string run(const std::string& theory, const char* molecule, const std::string& scf = "",
                const std::string& control = "") {
  const std::string path = testing::TempDir() + "family_run_minimal_" + test_root_id() + ".out";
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
  in.close();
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

// MP2 + MP3 + MP4 of the closed-shell MP4 report (ten decimals each).
double mp4_total(const std::string& out) {
  return value(out, " E(2) =") + value(out, " E(3) =") + value(out, " E(4) =");
}

// Minimal basis: MP2, MP3 and MP4 against psi4; the spin-orbital and
// unrestricted families give the closed-shell numbers; the density checks
// of the closed-shell methods find every element within 1e-6.
TEST(FamilyDrivers, MinimalBasisFamiliesAgree) {
  const std::string mp2 = run("R_MP2", kWaterSto), mp3 = run("R_MP3", kWaterSto), mp4 = run("R_MP4", kWaterSto);
  EXPECT_NEAR(energy(mp2, "R_MP2"), kStoWaterMp2, 1e-9);
  EXPECT_NEAR(energy(mp3, "R_MP3"), kStoWaterMp3, 1e-9);
  EXPECT_NEAR(mp4_total(mp4), kStoWaterMp4, 1e-9);
  // The value the closed-shell MP4 returns is E(4)3 alone: no line presents
  // it as the MP4 energy.
  EXPECT_TRUE(std::isnan(energy(mp4, "R_MP4")));
  EXPECT_NE(mp4.find("The R_ family stores no correlated energy"), std::string::npos);
  EXPECT_NEAR(energy(run("S_MP4", kWaterSto), "S_MP4"), kStoWaterMp4, 1e-9);
  EXPECT_NEAR(energy(run("U_MP4", kWaterSto), "U_MP4"), kStoWaterMp4, 1e-9);
  for (const char* m : {"CCSD", "CID"}) {
    const double r = energy(run(std::string("R_") + m, kWaterSto), std::string("R_") + m);
    EXPECT_TRUE(std::isfinite(r)) << m;
    EXPECT_NEAR(energy(run(std::string("S_") + m, kWaterSto), std::string("S_") + m), r, 1e-9) << m;
    EXPECT_NEAR(energy(run(std::string("U_") + m, kWaterSto), std::string("U_") + m), r, 1e-9) << m;
  }
  for (const char* m : {"R_CID", "R_MP3", "R_MP4DQ", "R_CCD", "R_PT4SDQ_V"}) {
    const std::string out = m == std::string("R_MP3") ? mp3 : run(m, kWaterSto);
    const double d = value(out, "Largest difference of a density element:");
    EXPECT_LE(d, 1e-6) << m;
    EXPECT_NE(out.find("Density check by central differences"), std::string::npos) << m;
  }
}

// The spin-orbital and unrestricted ionised states on CCSD return no state
// energy: the closing line does not present the CCSD ground-state energy
// left in the table's energy as the method's (the closed-shell form returns
// its selected state, so "R_CCSDSDI energy" means another number).
TEST(FamilyDrivers, IonisedStatesOnCcsdPrintNoGroundStateAsTheirEnergy) {
  for (const char* theory : {"S_CCSDSDI", "S_CCSDSDI_N7", "U_CCSDSDI"}) {
    const std::string out = run(theory, kWaterSto, "", "state=0,3");
    EXPECT_NE(out.find(" St.  1: E="), std::string::npos) << theory;
    EXPECT_TRUE(std::isnan(energy(out, theory))) << theory;
    EXPECT_NE(out.find("family stores no correlated energy"), std::string::npos) << theory;
  }
}

// A closed shell without virtual orbitals (He in sto-3g): the local MP2
// energy is zero and its table of the atoms' shares of each orbital's pair
// energy holds zeros, not 0/0.
TEST(FamilyDrivers, LocalMp2WithoutVirtualOrbitals) {
  const std::string out = run("R_LMP2", " $molecule units=bohr cartesian\n set=sto-3g\n  2 0.0 0.0 0.0\n $end\n");
  const size_t table = out.find("qro:");
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(out.find("nan", table), std::string::npos) << out.substr(table, 200);
  EXPECT_EQ(value(out, "E =", table), 0.0);
}

// Inputs the families refuse before any work, with status 1 and a message.
TEST(FamilyDrivers, RefusedInputs) {
  auto refused = [](const std::string& theory, const char* molecule, const std::string& scf,
                    const std::string& task, const char* message) {
    const std::string input = " $control task=" + task + " theory=" + theory + " basis=basis.lib $end\n $scf " +
                              scf + " $end\n" + molecule;
    EXPECT_EXIT(
        {
          std::fflush(stdout);
          ::dup2(2, 1);
          sf::setup_input(input);
          // The task layer asks for the gradient through "Derivative".
          if (task == "gradient") store_write_int("Derivative", 1);
          guess_initial_orbitals();
          corr_dispatch();
        },
        ::testing::ExitedWithCode(1), message)
        << theory;
  };
  refused("R_MP2", kWaterSto, "restrict=0", "energy", "R_MP2 needs a closed-shell restricted reference");
  refused("R_MP2", kHydroxyl, "", "energy", "R_MP2 needs a closed-shell restricted reference");
  refused("S_MP2", kWaterSto, "", "gradient", "the S_ family computes energies only");
}

}  // namespace

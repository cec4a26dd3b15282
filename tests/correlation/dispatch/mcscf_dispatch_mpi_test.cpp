// The multiconfigurational references through the dispatcher, from input
// text to the stored results, on water in 6-31G (the basis group is part of
// the input; psi4's numbers from tools/casscf_psi4_ref.py and
// tools/gci_psi4_ref.py): state-averaged CAS-SCF against psi4 and its
// gradient against central differences; the configuration-list CI on its
// orbitals (the lowest root of its reference block is the CAS-SCF ground
// state); the CASMP2 reference; the two-configuration SCF against psi4's
// CAS-CI on the Hartree-Fock orbitals; requests refused with their reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/mcscf/casscf_psi4_ref.inc"
#include "correlation/mcscf/gci_psi4_ref.inc"
#include "correlation/mcscf/mcscf_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
// The symmetric water of tools/mcscf_psi4_ref.py.
const char* kWaterC2v = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.0 -1.43 -1.1\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string run(const std::string& control, const std::string& groups, const char* molecule = kWater) {
  sf::setup_input(" $control task=energy " + control + " $end\n" + groups + " $integral cutij=1e-13 $end\n" +
                  molecule + kGciBasisGroup);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// The numbers after the last occurrence of key on its line.
std::vector<double> last_values(const std::string& out, const std::string& key) {
  std::vector<double> v;
  const size_t at = out.rfind(key);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + key.size(), out.find('\n', at) - at - key.size()));
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// CAS(2,2) above four doubly occupied orbitals (the defaults of the mcscf
// group for water: one core, three further, one occupied and one virtual
// active orbital), two singlets weighted 0.6 and 0.4.
TEST(McscfDispatch, StateAveragedCasscfAndGciOnItsOrbitals) {
  const std::string groups = " $scf convergence=1e-7 $end\n $mcscf convergence=1e-8 $end\n";
  std::string out = run("theory=casscf state=0,2 weight=0.6,0.4", groups);
  EXPECT_NEAR(sf::stored_double("Energy"), kCasSaEnergy, 1e-7);
  EXPECT_EQ(sf::stored_double("ESCF"), sf::stored_double("Energy"));
  if (msg_master) {
    EXPECT_TRUE(has(out, " converged.")) << out;
    const std::vector<double> e = last_values(out, " E = ");
    ASSERT_EQ(e.size(), 2u) << out;  // the two state energies (then "G =")
    EXPECT_NEAR(e[0], kCasSaStates[0], 1e-6);
    EXPECT_NEAR(e[1], kCasSaStates[1], 1e-6);
    char line[64];
    std::snprintf(line, sizeof line, " Total   Energy = %15.8lf\n", kCasSaEnergy);
    EXPECT_TRUE(has(out, line)) << out;
  }

  // The configuration-list CI on the same orbitals (1s frozen): the lowest
  // root of its reference block is the CAS-SCF ground state; the singles
  // and doubles lower both roots.
  out = run("theory=gci state=0,2 weight=0.6,0.4", groups);
  EXPECT_NEAR(sf::stored_double("Energy"), kCasSaEnergy, 1e-7);  // the reference stays the result
  if (!msg_master) return;
  EXPECT_TRUE(has(out, "\n Configuration Interaction:\n\n Nc= 1 No= 3 Nf= 2 Na= 1 Nb= 1 Nv= 7 NT=")) << out;
  const size_t first = out.find(" it.  0, N=  2: E=");
  ASSERT_NE(first, std::string::npos) << out;
  std::istringstream in(out.substr(first + 18));
  double e0, e1;
  in >> e0 >> e1;
  // The determinant list is not spin-adapted: the second root of the
  // reference block is the triplet of the open-shell pair, below the
  // second singlet of the CAS-SCF.
  EXPECT_NEAR(e0, kCasSaStates[0], 1e-6);
  EXPECT_LT(e1, kCasSaStates[1] - 1e-3);
  const std::vector<double> last = last_values(out, ": E=");
  ASSERT_GE(last.size(), 2u);
  EXPECT_LT(last[0], e0 - 0.05);
  EXPECT_LT(last[1], e1 - 0.05);
  EXPECT_FALSE(has(out, "not converged")) << out;
}

// The MCSCF with the complete active-space CI (the default excitation
// level) from the default start orbitals reaches psi4's one-state CAS-SCF
// energy (its determinant CI does not select singlets, so a state average
// would take in the triplet); MRCISD counts its classes on those orbitals.
TEST(McscfDispatch, McscfEqualsCasscfAndMrcisdCounts) {
  const std::string groups = " $scf convergence=1e-7 $end\n $mcscf convergence=1e-6 iterations=100 $end\n";
  std::string out = run("theory=mcscf", groups);
  EXPECT_NEAR(sf::stored_double("Energy"), kCasEnergy, 1e-7);
  if (msg_master) {
    EXPECT_FALSE(has(out, "not converged")) << out;
  }
  out = run("theory=mrcisd", groups);
  if (!msg_master) return;
  // CAS(2,2) with three doubly occupied orbitals and seven virtual ones:
  // C(2,1)^2 = 4 determinants, 7 C(2,0) C(2,1) = 14 with the alpha
  // electron of the active space in a virtual orbital.
  EXPECT_TRUE(has(out, "NT    =        4\nNTvfa =       14\n")) << out;
}

// On the symmetric water of tools/mcscf_psi4_ref.py: CAS-SCF(4,4) above
// three doubly occupied orbitals equals psi4's. CASPT2 runs on the MCSCF
// orbitals: with two doubly occupied active orbitals the reference is the
// RHF determinant, but how the MCSCF splits the occupied space between the
// inactive and active blocks is left where the start put it (those
// rotations change nothing), and the second-order classes see only
// block-canonical orbitals, so the total is near, not equal to, the
// frozen-core MP2 energy (equal on canonical orbitals: caspt2_mpi_test).
TEST(McscfDispatch, Casscf44AndCaspt2OfAFilledActiveSpace) {
  std::string out = run("theory=casscf", " $scf convergence=1e-7 $end\n $mcscf occupied=2 virtual=2 convergence=1e-8 $end\n",
                        kWaterC2v);
  EXPECT_NEAR(sf::stored_double("Energy"), kMcCasEnergy, 1e-7);
  out = run("theory=caspt2", " $scf convergence=1e-9 $end\n $mcscf occupied=2 virtual=0 convergence=1e-8 $end\n",
            kWaterC2v);
  EXPECT_NEAR(sf::stored_double("Energy"), kMcScfEnergy, 1e-7);  // the reference stays the result
  if (!msg_master) return;
  const std::vector<double> h2 = last_values(out, "H2:\n");
  ASSERT_FALSE(h2.empty()) << out;
  EXPECT_NEAR(h2[0], kMcMp2Energy, 2e-3);
}

// CASMP2 runs the CAS-SCF and prepares its orbitals; TCSCF runs the
// closed-shell SCF first, and its lowest singlet (the result) is the CAS-CI
// of the HOMO and LUMO on those orbitals.
TEST(McscfDispatch, CasMp2AndTwoConfigurationScf) {
  std::string out = run("theory=casmp2", " $scf convergence=1e-7 $end\n $mcscf convergence=1e-8 $end\n");
  if (msg_master) {
    EXPECT_TRUE(has(out, " CASMP2: reference orbitals prepared; no second-order energy is formed")) << out;
    EXPECT_TRUE(has(out, " converged.")) << out;
  }
  out = run("theory=tcscf", " $scf convergence=1e-9 $end\n");
  EXPECT_NEAR(sf::stored_double("Energy"), kGciRhfCasci22, 1e-8);
  if (!msg_master) return;
  EXPECT_TRUE(has(out, " converged!\n")) << out;  // the Hartree-Fock SCF
  // Both passes (before and after the rotation of the two orbitals) give the
  // same four energies; the first is the result.
  double e[2][4];
  const size_t a = out.find("\nE="), b = out.rfind("\nE=");
  ASSERT_NE(a, b) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + a, "\nE=%lf,%lf,%lf,%lf", &e[0][0], &e[0][1], &e[0][2], &e[0][3]), 4) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + b, "\nE=%lf,%lf,%lf,%lf", &e[1][0], &e[1][1], &e[1][2], &e[1][3]), 4) << out;
  EXPECT_NEAR(e[0][0], kGciRhfCasci22, 1e-8);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(e[1][k], e[0][k], 2e-8) << k;
}

// The state-averaged CAS-SCF gradient (one-electron part, then the stored
// two-particle density) against central differences of the averaged
// energy, for two coordinates; no net force.
std::string water_at(int atom, int xyz, double shift) {
  double x[3][4] = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 1.43, -1.1}, {1, 0.1, -1.43, -1.0}};
  x[atom][1 + xyz] += shift;
  std::string s = " $molecule units=bohr cartesian\n";
  char line[96];
  for (const auto& a : x) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", static_cast<int>(a[0]), a[1], a[2], a[3]);
    s += line;
  }
  return s + " $end\n";
}

double sa_energy(const std::string& molecule, int derivative, const std::string& theory = "casscf state=0,2 weight=0.6,0.4",
                 const std::string& mcscf = "convergence=1e-9") {
  const std::string groups = " $scf convergence=1e-9 $end\n $mcscf " + mcscf + " $end\n";
  const std::string control = std::string(derivative ? "task=gradient" : "task=energy") + " theory=" + theory;
  sf::setup_input(" $control " + control + " $end\n" + groups + " $integral cutij=1e-13 $end\n" + molecule +
                  kGciBasisGroup);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
  return sf::stored_double("Energy");
}

TEST(McscfDispatch, CasscfGradientMatchesDifferences) {
  sa_energy(water_at(0, 0, 0.0), 1);
  const std::vector<double> g = gf::read_doubles("Gradient", 9);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-8) << c;
  const double h = 1e-4;
  for (auto [atom, xyz] : {std::pair{1, 2}, std::pair{2, 0}}) {
    const double d = (sa_energy(water_at(atom, xyz, h), 0) - sa_energy(water_at(atom, xyz, -h), 0)) / (2 * h);
    EXPECT_NEAR(g[3 * atom + xyz], d, 1e-6) << atom << " " << xyz;
  }
}

// CISPT2 after the Hartree-Fock SCF (1s frozen): the reference energy of
// its frozen-core integrals is psi4's SCF energy; two states, each with
// its second-order pieces.
TEST(McscfDispatch, Cispt2OnTheHartreeFockOrbitals) {
  const std::string out = run("theory=cispt2 state=0,2", " $scf convergence=1e-9 $end\n");
  EXPECT_NEAR(sf::stored_double("Energy"), kGciScf, 1e-8);
  if (!msg_master) return;
  const std::vector<double> e0 = last_values(out, " E0 = ");
  ASSERT_EQ(e0.size(), 1u) << out;
  EXPECT_NEAR(e0[0], kGciScf, 1e-8);
  EXPECT_TRUE(has(out, " STATE  1:\n") && has(out, " STATE  2:\n")) << out;
}

// The one-state MCSCF gradient likewise (one coordinate).
TEST(McscfDispatch, McscfGradientMatchesDifferences) {
  const std::string mcscf = "convergence=1e-8 iterations=200";
  sa_energy(water_at(0, 0, 0.0), 1, "mcscf", mcscf);
  const std::vector<double> g = gf::read_doubles("Gradient", 9);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-8) << c;
  const double h = 1e-4;
  const double d =
      (sa_energy(water_at(1, 2, h), 0, "mcscf", mcscf) - sa_energy(water_at(1, 2, -h), 0, "mcscf", mcscf)) / (2 * h);
  EXPECT_NEAR(g[5], d, 1e-6);
}

TEST(McscfDispatch, RefusedRequests) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  EXPECT_FATAL(
      {
        setenv("SF_VERBOSE", "1", 1);
        run("theory=casscf", " $integral direct=1 $end\n");
      },
      "CASSCF needs the stored two-electron integrals: set direct=0");
  EXPECT_FATAL(
      {
        setenv("SF_VERBOSE", "1", 1);
        run("theory=casscf state=0,5", "");
      },
      "CASSCF: 5 states asked for, but the active space holds 4 determinants");
  EXPECT_FATAL(
      {
        setenv("SF_VERBOSE", "1", 1);
        run("theory=tcscf", "", kHydroxyl);
      },
      "TCSCF needs a closed-shell molecule");
  EXPECT_FATAL(
      {
        setenv("SF_VERBOSE", "1", 1);
        run("theory=cispt2", " $scf restrict=0 $end\n", kHydroxyl);
      },
      "CISPT2 needs the stored two-electron integrals \\(direct=0\\) and a restricted reference");
  // An MCSCF that stops at its iteration limit ends the run.
  EXPECT_FATAL(
      {
        setenv("SF_VERBOSE", "1", 1);
        run("theory=mcscf", " $mcscf iterations=2 $end\n");
      },
      "The MCSCF did not converge: no results on its orbitals");
}

}  // namespace

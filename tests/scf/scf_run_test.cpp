// Whole DFT SCF runs of small molecules: energies against psi4
// (tools/scf_psi4_ref.py), the orbital-step procedures against each other,
// convergence behaviour and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driver/energy_results.hpp"
#include "moldata/units.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "scf/scf_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

// A grid fine enough for 1e-6 hartree: tighter adaptive accuracy and more
// radial shells than the defaults.
const char* kFineGrid = " $grid accuracy=1e-10 nradial(1)=60 nradial(8)=80 nradial(9)=80 $end\n";

std::string control(const std::string& words) {
  return " $control task=energy theory=dft basis=basis.lib " + words + " $end\n";
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Fitted Coulomb (fit J) with the exchange-correlation of the orbital
// density: psi4's DF-J PBE energy and dipole; then the results block.
TEST(ScfRun, WaterFittedCoulombOrbitalXcMatchesPsi4DfJ) {
  const std::string out =
      sf::scf_energy_run(control("fit=J") + " $scf fitxc=0 convergence=1e-7 $end\n" + kFineGrid + kWater);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  const double E = sf::stored_double("Energy");
  EXPECT_NEAR(E, kWaterPbeDfJ, 5e-6);
  EXPECT_EQ(E, sf::stored_double("ESCF"));
  const std::vector<double> dipole = gf::read_doubles("Dipole", 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(dipole[c], kWaterPbeDfJDipole[c], 2e-5) << c;
  // The energy terms add up; the virial ratio of a converged calculation is
  // close to -2 (-V/T = 2 + a few thousandths for this basis).
  const double T = sf::stored_double("ET"), V = sf::stored_double("Ev"), J = sf::stored_double("EJ"),
               Ex = sf::stored_double("Ex"), Ec = sf::stored_double("Ec"), Enn = sf::stored_double("Enn");
  EXPECT_NEAR(T + V + J + Ex + Ec + Enn, E, 1e-10);
  EXPECT_NEAR((V + J + Ex + Ec + Enn) / T, -2.0, 0.01);
  if (!msg_master) return;
  EXPECT_TRUE(has(out, " r(xc) =")) << out;
  EXPECT_FALSE(has(out, " r(J)")) << out;

  testing::internal::CaptureStdout();
  prop_print_results("DFT");
  const std::string res = testing::internal::GetCapturedStdout();
  char line[64];
  std::snprintf(line, sizeof line, "\n  E  = %16.8lf\n", E);
  EXPECT_TRUE(has(res, line)) << res;
  const double d = std::sqrt(dipole[0] * dipole[0] + dipole[1] * dipole[1] + dipole[2] * dipole[2]);
  std::snprintf(line, sizeof line, "  dipole = %10.6lf au (%10.6lf D)\n", d, d * kDebyePerAu);
  EXPECT_TRUE(has(res, line)) << res;
  // A DFT theory lists the 8 lowest virtual levels (all 5 occupied ones).
  EXPECT_TRUE(has(res, " One-Electron Energies (alpha)\n occupied:\n   1")) << res;
  EXPECT_TRUE(has(res, "\n virtual:\n   6")) << res;
  EXPECT_TRUE(has(res, "  13")) << res;
  EXPECT_FALSE(has(res, "  14")) << res;
  EXPECT_FALSE(has(res, "(beta)")) << res;
  EXPECT_FALSE(has(res, "not converged")) << res;
}

// The unrestricted OH radical (2 Pi). The core start puts the beta hole in
// the sigma orbital; exchanging beta orbitals 3 and 4 puts it in a pi
// orbital, the ground state that psi4 finds. The degenerate pi pair leaves
// a soft rotation that the fixed grid breaks slightly, so the threshold is
// 1e-6 (energy error of order 1e-12).
TEST(ScfRun, HydroxylUnrestrictedMatchesPsi4DfJ) {
  const std::string out =
      sf::scf_energy_run(control("fit=J") + " $scf fitxc=0 convergence=1e-6 procedure=NR $end\n" + kFineGrid + kHydroxyl, {}, {{3, 4}});
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  EXPECT_NEAR(sf::stored_double("Energy"), kHydroxylPbeDfJ, 5e-6);
  const std::vector<double> dipole = gf::read_doubles("Dipole", 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(dipole[c], kHydroxylPbeDfJDipole[c], 2e-5) << c;
}

// The same state with fit V: the Coulomb matrix is exact (four-centre),
// psi4's conventional energy.
TEST(ScfRun, HydroxylUnrestrictedExactCoulombMatchesPsi4Conventional) {
  const std::string out = sf::scf_energy_run(
      control("") + " $scf fitxc=0 convergence=1e-6 procedure=NR $end\n" + kFineGrid + kHydroxyl, {}, {{3, 4}});
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  EXPECT_NEAR(sf::stored_double("Energy"), kHydroxylPbeExact, 5e-6);
  const std::vector<double> dipole = gf::read_doubles("Dipole", 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(dipole[c], kHydroxylPbeExactDipole[c], 2e-5) << c;
  if (msg_master) {
    EXPECT_TRUE(has(out, " r(J)  =")) << out;
  }
}

// The grid accuracy is honoured with diffuse functions: water in def2-TZVP
// with a diffuse s and p shell (exponent 0.01) on oxygen
// (tests/scf/water_tzvp_diffuse.lib, tools/grid_accuracy_psi4_ref.py
// --library). At accuracy 1e-10 the PBE energy agrees with the same
// calculation on 200 radial shells per atom, the radial limit (measured:
// 2e-8 apart). With the former counts and scale at that accuracy it was
// 3.6e-6 off. What is left is the scatter of the adaptive angular orders,
// which decide each shell by its exchange energy alone: 200 and 300 shells,
// or shells judged by the full functional, scatter by up to 1.7e-7, hence
// the bound 3e-7.
TEST(ScfRun, DiffuseWaterAtTightAccuracyMatchesTheRadialLimit) {
  const std::string molecule =
      " $molecule units=bohr cartesian\n  set=tzvpd\n  8 0.0 0.0 0.2217\n  1 0.0 1.4309 -0.8867\n"
      "  1 0.1 -1.40 -0.90\n $end\n";
  // The library is found beside the shipped one (data/).
  const std::string head =
      " $control task=energy theory=dft basis=../tests/scf/water_tzvp_diffuse.lib $end\n"
      " $scf fitxc=0 convergence=1e-9 $end\n";
  double e[2];
  const char* grids[2] = {" $grid accuracy=1e-10 $end\n", " $grid accuracy=1e-10 nradial(1)=200 nradial(8)=200 $end\n"};
  for (int k = 0; k < 2; ++k) {
    sf::scf_energy_run(head + grids[k] + molecule);
    EXPECT_EQ(sf::stored_int("scf_converged"), 1) << grids[k];
    e[k] = sf::stored_double("Energy");
  }
  EXPECT_NEAR(e[0], e[1], 3e-7);
}

}  // namespace

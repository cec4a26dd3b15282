// The fitted-integral closed-shell words through the dispatcher on water
// (def2-svp, RI set of basis-ri.lib for the SCF and the correlated part,
// oxygen 1s frozen): MP3, CCD and CCSD equal psi4's DF-CC code
// (tools/ri_cc_psi4_ref.py); CID, CISD and the fourth-order singles and
// doubles parts equal numpy on psi4's fitted integrals (same tool); every
// word starts from psi4's DF-MP2, the MP4 words print its DF-MP3 as
// E(2) + E(3), and MP4SDQ - MP4DQ is their printed singles term E(4)1. Then fourth order on
// model-potential orbitals: with every model parameter zero the potential
// vanishes, the orbitals stay canonical and PT4SDTQ is psi4's conventional
// MP4 (tools/amplitude_psi4_ref.py), with the ladder from basis-function
// integrals and with stored four-virtual integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"
#include "correlation/dispatch/closed/ri_cc_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The report of one energy run (master; empty elsewhere).
std::string run(const std::string& theory, const std::string& library, const std::string& extra) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=" + library +
                  " $end\n $scf convergence=1e-10 $end\n $integral cutij=1e-14 $end\n" + extra + kWater);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// The number after the last occurrence of label; NaN when absent.
double last_value(const std::string& out, const std::string& label) {
  const size_t p = out.rfind(label);
  if (p == std::string::npos) return NAN;
  return std::atof(out.c_str() + p + label.size());
}

double first_value(const std::string& out, const std::string& label) {
  const size_t p = out.find(label);
  if (p == std::string::npos) return NAN;
  return std::atof(out.c_str() + p + label.size());
}

TEST(FittedDriver, MatchesDfCoupledClusterAndPerturbationTheory) {
  struct Case {
    const char* theory;
    double ec;
  };
  const Case peer[] = {{"rimp3", kWaterDfMp3}, {"riccd", kWaterDfCcd}, {"riccsd", kWaterDfCcsd}};
  for (const Case& c : peer) {
    const std::string out = run(c.theory, "basis-ri.lib", "");
    const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec"), escf = sf::stored_double("ESCF");
    if (!msg_master) continue;
    EXPECT_NEAR(escf, kWaterDfScf, 1e-9) << c.theory;
    EXPECT_NEAR(ec, c.ec, 1e-9) << c.theory << out;
    EXPECT_NEAR(e, escf + ec, 1e-12) << c.theory;
    EXPECT_EQ(out.find("not converged"), std::string::npos) << c.theory;
  }

  // Second order in every word; MP3 inside the fourth-order words.
  double e4[2] = {};
  const char* words[] = {"rimp4d", "rimp4dq", "rimp4sdq", "ricid", "ricisd"};
  for (const char* t : words) {
    const std::string out = run(t, "basis-ri.lib", "");
    const double ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(first_value(out, "E(2)  ="), kWaterDfMp2, 1e-9) << t << out;
    const std::string w(t);
    if (w.rfind("rimp4", 0) == 0) {
      EXPECT_NEAR(first_value(out, "E(2)  =") + first_value(out, "E(3)  ="), kWaterDfMp3, 1e-9) << t;
      EXPECT_NEAR(ec, last_value(out, "E(c)  ="), 1e-9) << t << out;
    }
    if (w.rfind("rimp4", 0) == 0) EXPECT_NEAR(last_value(out, "E(4)2 ="), kWaterDfMp4Doubles, 1e-10) << t;
    if (w == "rimp4dq") e4[0] = ec;
    if (w == "rimp4sdq") {
      EXPECT_NEAR(last_value(out, "E(4)1 ="), kWaterDfMp4Singles, 1e-10);
      e4[1] = ec - last_value(out, "E(4)1 =");
    }
    if (w == "ricid") EXPECT_NEAR(ec, kWaterDfCid, 1e-9) << out;
    if (w == "ricisd") EXPECT_NEAR(ec, kWaterDfCisd, 1e-9) << out;
  }
  if (msg_master) EXPECT_NEAR(e4[1], e4[0], 1e-10);
}

TEST(Pt4ModelOrbitals, ZeroParametersGiveMp4) {
  for (const char* v4 : {"0", "1"}) {
    const std::string out =
        run("pt4sdtq", "basis.lib", " $dft functional=vgga n=1,1,1 $end\n $ci v4=" + std::string(v4) + " $end\n");
    const double ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(ec, kWaterMp4SdtqFrozenCore, 1e-8) << "v4=" << v4 << out;
    EXPECT_NE(out.find(" grid: "), std::string::npos);
    EXPECT_NE(out.find(" pt4SDTQ:"), std::string::npos);
  }
}

// With a model potential the occupied orbitals are rotated and the
// zeroth-order energies change: the energy moves away from MP4, the core
// orbital keeps its energy, and the ladder from basis-function
// integrals (which reads the rotated orbitals) gives the energy of the
// stored four-virtual integrals.
TEST(Pt4ModelOrbitals, RotatedOrbitalsSameWithBothLadders) {
  double ec[2] = {}, core[2] = {}, valence[2] = {};
  for (int v4 = 0; v4 < 2; ++v4) {
    const std::string out = run("pt4sdtq", "basis.lib",
                                " $dft functional=vgga n=1,1,1 p=0.6,1.5,0.4 $end\n $ci v4=" + std::to_string(v4) +
                                    " $end\n");
    ec[v4] = sf::stored_double("Ec");
    const std::vector<double> ea = gf::read_doubles("ea", 2);
    core[v4] = ea[0];
    valence[v4] = ea[1];
    if (!msg_master) continue;
    EXPECT_NE(out.find(" pt4SDTQ:"), std::string::npos) << out;
  }
  const std::string hf = run("hf", "basis.lib", "");
  const std::vector<double> ea_hf = gf::read_doubles("ea", 2);
  if (!msg_master) return;
  EXPECT_NEAR(ec[0], ec[1], 1e-10);
  EXPECT_GT(std::fabs(ec[0] - kWaterMp4SdtqFrozenCore), 1e-4);
  for (int v4 = 0; v4 < 2; ++v4) {
    EXPECT_NEAR(core[v4], ea_hf[0], 1e-9);  // the SCF converges to 1e-10
    EXPECT_GT(std::fabs(valence[v4] - ea_hf[1]), 1e-3);
  }
}

}  // namespace

// Hartree-Fock energies with the def2 effective core potentials as
// published (the shipped library) for molecules of iodine, xenon, caesium,
// gold, lead and radon against a reference SCF on psi4's integrals
// (tools/ecp_energy_ref.py: psi4's semi-local potential and three-centre
// overlaps for the local part, numpy RHF); and two iodine atoms whose
// potential is declared to hold an odd core of 27 electrons.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "correlation/dispatch/ecp_energy_ref.inc"

struct Case {
  const char* name;
  const char* atoms;  // "Z x y z" lines, bohr
  double reference;
  bool odd_core;  // the library with iodine's core of 27 electrons
};

// A folder holding the shipped library with iodine's def2 core declared to
// hold 27 electrons instead of 28 (the control group names the library
// inside the folder $basis).
std::string odd_core_folder() {
  std::ifstream in(test_source_path("data/basis.lib"));
  std::stringstream text;
  text << in.rdbuf();
  std::string lib = text.str();
  const size_t at = lib.find("\n 53 28 3\n");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) lib.replace(at, 10, "\n 53 27 3\n");
  char dir[] = "/tmp/vendrel_ecp_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  std::ofstream(std::string(dir) + "/basis.lib") << lib;
  return dir;
}

TEST(EcpEnergy, Def2PotentialsMatchPsi4Integrals) {
  const Case cases[] = {
      {"HI", "  1 0.10 0.20 -0.30\n  53 0.20 -0.10 2.80\n", kEcpHIRhf, false},
      {"XeH2", "  54 0.0 0.1 0.0\n  1 0.2 0.0 3.30\n  1 -0.1 0.0 -3.25\n", kEcpXeH2Rhf, false},
      {"CsH", "  55 0.0 0.0 0.0\n  1 0.2 -0.1 4.70\n", kEcpCsHRhf, false},
      {"AuH", "  79 0.0 0.0 0.0\n  1 0.1 -0.2 2.90\n", kEcpAuHRhf, false},
      {"PbO", "  82 0.0 0.0 0.0\n  8 0.1 0.2 3.80\n", kEcpPbORhf, false},
      {"RnF2", "  86 0.0 0.0 0.1\n  9 0.1 0.2 3.90\n  9 -0.2 0.0 -3.85\n", kEcpRnF2Rhf, false},
      {"I2 (27)", "  53 0.0 0.0 0.0\n  53 0.1 -0.2 5.10\n", kEcpI2Core27Rhf, true},
  };
  const std::string folder = msg_master ? odd_core_folder() : std::string();
  for (const Case& c : cases) {
    std::string input = " $control task=energy theory=hf basis=basis.lib $end\n";
    input += " $scf convergence=1e-9 $end\n $integral cutij=1e-13 $end\n $molecule units=bohr cartesian\n";
    input += c.atoms;
    input += " $end\n";
    sf::setup_input(input, c.odd_core ? folder : std::string());
    if (msg_master) store_write_int("Derivative", 0);
    const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
    if (capture) testing::internal::CaptureStdout();
    guess_initial_orbitals();
    corr_dispatch();
    const std::string out = capture ? testing::internal::GetCapturedStdout() : std::string();
    const double e = sf::stored_double("Energy");
    if (!msg_master) continue;
    std::printf(" %-5s E = %.10f, reference %.10f, difference %.1e\n", c.name, e, c.reference, e - c.reference);
    EXPECT_NEAR(e, c.reference, 1e-8) << c.name << out;
  }
  if (msg_master) {
    std::remove((folder + "/basis.lib").c_str());
    std::remove(folder.c_str());
  }
}

}  // namespace

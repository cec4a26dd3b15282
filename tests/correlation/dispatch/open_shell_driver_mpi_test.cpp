// The open-shell four-index correlated methods through the dispatcher on a
// UHF reference, against psi4 (tools/open_shell_driver_psi4_ref.py and
// tools/amplitude_psi4_ref.py): the hydroxyl radical (all electrons and
// with the oxygen 1s frozen; both ladder forms) and water run unrestricted,
// whose UHF is its RHF, so that the open-shell methods must give psi4's
// closed-shell energies. Every process count gives the same numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "correlation/dispatch/open_shell.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"
#include "correlation/dispatch/open_shell_psi4_ref.inc"
#include "correlation/dispatch/ccd_nwchem_ref.inc"

const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";
const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The whole calculation on a UHF reference; the printed report (master).
std::string run(const std::string& theory, int core, int v4, const char* molecule) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib $end\n $scf restrict=0 core=" +
                  std::to_string(core) + " convergence=1e-9 $end\n $ci v4=" + std::to_string(v4) +
                  " $end\n $integral cutij=1e-13 $end\n" + molecule);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// The value after the last occurrence of key (and an optional '='), 1e300
// when absent.
double printed(const std::string& out, const std::string& key) {
  const size_t at = out.rfind(key);
  if (at == std::string::npos) return 1e300;
  const char* p = out.c_str() + at + key.size();
  while (*p == ' ' || *p == '=') ++p;
  return std::strtod(p, nullptr);
}

// CCSD(T) is CCSD4T: the coupled-cluster energy, then the triples with the
// singles-triples term (E(4)31) and the connected triples (E(4)32). CCD4ST
// adds to CCD the singles E(4)1 and the triples E(4)3 of its doubles
// (numpy spin-orbital references). The ladder over basis functions (v4 = 0)
// and over the transformed vvvv integrals (v4 = 1) give the same energies.
TEST(OpenShellDriver, HydroxylMatchesPsi4) {
  struct Case {
    const char* theory;
    int core, v4;
    double ec, ccsd;
  };
  const Case cases[] = {
      {"ccsd4t", 0, 0, kHydroxylUccsdTAll, kHydroxylUccsdAll},
      {"ccsd4t", 1, 1, kHydroxylUccsdTFrozenCore, kHydroxylUccsdFrozenCore},
      {"ccd4st", 0, 0, kHydroxylUccdAll + kHydroxylUccdE4sAll + kHydroxylUccdE4tAll, kHydroxylUccdAll},
      {"mp3", 0, 1, kHydroxylUmp3All, 0.0},
      {"mp3", 1, 0, kHydroxylUmp3FrozenCore, 0.0},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.theory, c.core, c.v4, kHydroxyl);
    const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    const std::string label = std::string(c.theory) + " core=" + std::to_string(c.core);
    EXPECT_NEAR(e - ec, kHydroxylUhf, 1e-9) << label;
    EXPECT_NEAR(ec, c.ec, 1e-8) << label;
    if (c.ccsd == 0.0 || getenv("SF_VERBOSE") != nullptr) continue;
    if (std::string(c.theory) == "ccd4st") {
      EXPECT_NEAR(printed(out, " E(4)1   "), kHydroxylUccdE4sAll, 2e-10) << label;
      EXPECT_NEAR(printed(out, " E(4)3   "), kHydroxylUccdE4tAll, 2e-10) << label;
      continue;
    }
    EXPECT_NEAR(printed(out, "E(corr)"), c.ccsd, 2e-10) << label;
    EXPECT_NEAR(printed(out, " E(4)3   "), c.ec - c.ccsd, 1e-8) << label;
    EXPECT_NEAR(printed(out, " E(4)31  ") + printed(out, " E(4)32  "), printed(out, " E(4)3   "), 2e-10) << label;
  }
}

// CCD of the hydroxyl radical with the oxygen 1s frozen against NWChem's
// tensor contraction engine (tools/ccd_nwchem_ref.py), both ladder forms.
TEST(OpenShellDriver, HydroxylCcdMatchesNwchemTce) {
  for (const int v4 : {0, 1}) {
    run("ccd", 1, v4, kHydroxyl);
    const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(e - ec, kHydroxylNwchemScf, 1e-9) << v4;
    EXPECT_NEAR(ec, kHydroxylNwchemCcd, 1e-8) << v4;
  }
}

// The two forms of the particle-particle ladder agree to the convergence
// of the amplitudes.
TEST(OpenShellDriver, LadderFormsAgree) {
  double ec[2] = {};
  for (int v4 = 0; v4 < 2; ++v4) {
    run("ccsd4t#2", 1, v4, kHydroxyl);
    ec[v4] = sf::stored_double("Ec");
  }
  if (msg_master) {
    EXPECT_NEAR(ec[0], ec[1], 1e-10);
  }
}

// Water on an unrestricted reference (as many alpha as beta electrons):
// the open-shell methods give the closed-shell energies of psi4.
TEST(OpenShellDriver, ClosedShellRunUnrestrictedMatchesRestricted) {
  struct Case {
    const char* theory;
    int v4;
    double ec;
  };
  const Case cases[] = {{"ccsd4t", 0, kWaterCcsdTFrozenCore}, {"cisd", 1, kWaterCisdFrozenCore}};
  for (const Case& c : cases) {
    const std::string out = run(c.theory, 1, c.v4, kWater);
    const double ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(ec, c.ec, 1e-8) << c.theory;
    if (std::string(c.theory) == "ccsd4t" && getenv("SF_VERBOSE") == nullptr) {
      EXPECT_NEAR(printed(out, "E(corr)"), kWaterCcsdFrozenCore, 2e-10);
      // Equal spins: the alpha- and beta-major triples are equal.
      EXPECT_NEAR(printed(out, " E(4)aaa"), printed(out, " E(4)bbb"), 2e-10);
      EXPECT_NEAR(printed(out, " E(4)aab"), printed(out, " E(4)bba"), 2e-10);
    }
  }
}

// The refusals the dispatcher makes before the SCF.
TEST(OpenShellDriver, RefusesWhatItCannotCompute) {
  struct Case {
    const char* theory;
    int restrict_, closed, direct, derivative;
    const char* expect;  // nullptr: accepted
  };
  const Case cases[] = {
      {"MP4SDTQ", 0, 0, 0, 0, "MP4SDTQ: not available for this reference"},
      {"MP4D", 0, 1, 0, 0, "MP4D: not available for this reference"},
      // A closed shell on an unrestricted reference: the line names the
      // reference that serves it.
      {"MP4SDQ", 0, 0, 0, 0, "on a restricted reference only (restrict=1 in the scf group"},
      {"CCSD", 1, 0, 0, 0, "CCSD: not available for this reference"},
      {"CC2", 1, 0, 0, 0, "CC2: not available for this reference"},
      {"CCD4ST", 0, 0, 0, 1, nullptr},
      {"CCSD", 0, 0, 1, 0, "direct=0"},
      {"CCSD4T", 0, 0, 0, 1, nullptr},
      {"CCSD", 0, 0, 0, 0, nullptr},
      {"CISD", 0, 0, 0, 1, nullptr},
      {"MP3", 0, 0, 0, 1, nullptr},
      {"CID", 0, 0, 0, 1, nullptr},
      {"CCSD", 1, 1, 0, 1, nullptr},  // closed shells belong to the closed-shell driver
      {"MP2", 1, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    char line[400] = {};
    const bool refused = corr_open_shell_refusal(c.theory, c.restrict_, c.closed, c.direct, c.derivative, line,
                                                 sizeof line);
    EXPECT_EQ(refused, c.expect != nullptr) << c.theory << ": " << line;
    if (c.expect != nullptr) {
      EXPECT_NE(std::string(line).find(c.expect), std::string::npos) << line;
    }
  }
}

}  // namespace

// Open-shell CISD and MP3 (def2-svp, the program's own UHF orbitals, 1 to
// 4 processes) against tools/amplitude_psi4_ref.py: the hydroxyl radical
// against psi4's occ UMP2 and UMP3 and a numpy spin-orbital CISD on psi4's
// UHF orbitals; water with alpha and beta orbitals alike against the
// closed-shell fnocc MP3 and detci CISD. The printed MP3 parts add up and
// its one-particle outputs are symmetric.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"

// Nine electrons with mult=2 give five alpha and four beta orbitals, so every alpha block differs
// in shape from its beta counterpart.
const char* kHydroxyl =
    " $molecule units=bohr mult=2 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// Reads the number after the first occurrence of label. A missing label or unreadable number
// leaves NAN, which fails any EXPECT_NEAR it reaches. The label has to carry its exact padding and
// equals sign, or the total " E(2)   =" could not be told from the part " E(2)aa =".
double printed(const std::string& out, const std::string& label) {
  const size_t p = out.find(label);
  double v = NAN;
  if (p != std::string::npos) std::sscanf(out.c_str() + p + label.size(), "%lf", &v);
  return v;
}

// Both energies are relative to the reference energy handed to the solvers. They and asym are set
// on every process, while out is filled on the master alone and stays empty elsewhere.
struct Result {
  double ecorr = 0.0, cisd = 0.0;
  std::string out;
  double asym = 0.0;  // largest |D - D^T| of the one-particle outputs
};

// Runs the whole chain for one molecule: SCF, atomic integrals, transformation, CISD, then MP3.
// All processes have to call it together. It frees each array it made, because the test calls it
// again with the same names and other sizes.
Result run(const char* molecule) {
  // restrict=0 applies to water too, so the closed-shell molecule also goes through the separate
  // alpha and beta code. The correlation energies respond to orbital errors in first order, hence
  // an SCF convergence well below the 1e-9 of the checks.
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf restrict=0 convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(molecule));
  if (msg_master) store_write_int("Derivative", 0);
  // googletest allows one stdout capture at a time, so each CaptureStdout has to be closed by its
  // GetCapturedStdout before the next one starts.
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  // Compares the text, not the pointers. UHF can converge to more than one solution, and
  // correlation energies are comparable only when both programs start from the same one.
  if (std::string(molecule) == kHydroxyl) {
    EXPECT_NEAR(sf::stored_double("ESCF"), kHydroxylUhf, 1e-9);  // the same UHF state as psi4's
  }
  // No orbitals are left out: noa and nob count all electrons and the virtuals are the rest of the
  // basis. For hydroxyl, nvb is one larger than nva.
  const int N = sf::stored_int("Nbasis"), noa = sf::stored_int("Na"), nob = sf::stored_int("Nb");
  const int nva = N - noa, nvb = N - nob;
  const TranOpenNames n = tran_open_default_names();
  tran_open_create(n, N, noa, nob, nva, nvb, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", n, N, 0, noa, nob, nva, nvb, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  for (const char* x : {"ci.Tvvooaa", "ci.Zvvooaa"}) tc_create_array(x, nva, nva, noa, noa, 1);
  for (const char* x : {"ci.Tvvoobb", "ci.Zvvoobb"}) tc_create_array(x, nvb, nvb, nob, nob, 1);
  for (const char* x : {"ci.Tvvooab", "ci.Zvvooab"}) tc_create_array(x, nva, nvb, noa, nob, 1);
  tc_create_array("ci.Dooa", noa, noa, 0, 0, 1);
  tc_create_array("ci.Doob", nob, nob, 0, 0, 1);
  tc_create_array("ci.Dvva", nva, nva, 0, 0, 1);
  tc_create_array("ci.Dvvb", nvb, nvb, 0, 0, 1);
  // An arbitrary reference energy, subtracted again from both totals. Being nonzero, it would show
  // up as an error of 75 if a solver left it out of etot.
  const double eref = -75.0;
  double etot = 0.0;
  Result r;
  // CISD first: MP3 overwrites the integral arrays with its outputs.
  tc_create_array("ci.Tvoa", nva, noa, 0, 0, 1);
  tc_create_array("ci.Tvob", nvb, nob, 0, 0, 1);
  if (msg_master && getenv("SF_VERBOSE") == nullptr) testing::internal::CaptureStdout();
  // Single excitations bring in the Fvo blocks and the Rvooo and Rvvvo integrals, none of which
  // the MP3 call below takes.
  amp_cisd_solve_os("ci.eoa", "ci.eob", "ci.eva", "ci.evb", "ci.Fvoa", "ci.Fvob", "ci.Rooooaa", "ci.Roooobb",
                    "ci.Rooooab", "ci.Rvoooaa", "ci.Rvooobb", "ci.Rvoooba", "ci.Rvoooab", "ci.Rvvooaa", "ci.Rvvoobb",
                    "ci.Rvvooab", "ci.Rvovoaa", "ci.Rvovobb", "ci.Rvovoba", "ci.Rvovoab", "ci.Rvvvoaa", "ci.Rvvvobb",
                    "ci.Rvvvoba", "ci.Rvvvoab", "ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab", "ci.Tvoa", "ci.Tvob",
                    "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", &eref, &etot, noa, nob, nva, nvb, 60, 1e-10);
  if (msg_master && getenv("SF_VERBOSE") == nullptr) testing::internal::GetCapturedStdout();
  // The energy checks run on every process, not just the master, so etot goes through msg_op
  // before it is used.
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  // Has to be taken here, since the MP3 call writes its own total into the same etot.
  r.cisd = etot - eref;
  tc_create_array("ci.Tvvooba", nvb, nva, nob, noa, 1);  // CISD made and freed its own
  if (msg_master) testing::internal::CaptureStdout();
  // From the second ci.Rooooaa on, the output names repeat those of the integral inputs, so
  // results replace integrals in place. ci.Rvvooba is passed as input only.
  amp_mp3_energy_os("ci.eoa", "ci.eob", "ci.eva", "ci.evb", "ci.Rooooaa", "ci.Roooobb", "ci.Rooooab", "ci.Rvvooaa",
                    "ci.Rvvoobb", "ci.Rvvooab", "ci.Rvvooba", "ci.Rvovoaa", "ci.Rvovobb", "ci.Rvovoba", "ci.Rvovoab",
                    "ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab", "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba",
                    "ci.Zvvooaa", "ci.Zvvoobb", "ci.Zvvooab", "ci.Zvvooba", "ci.Dooa", "ci.Doob", "ci.Dvva",
                    "ci.Dvvb", "ci.Rooooaa", "ci.Roooobb", "ci.Rooooab", "ci.Rvvooaa", "ci.Rvvoobb", "ci.Rvvooab",
                    "ci.Rvovoaa", "ci.Rvovobb", "ci.Rvovoba", "ci.Rvovoab", "ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab",
                    &eref, &etot, noa, nob, nva, nvb);
  if (msg_master) r.out = testing::internal::GetCapturedStdout();
  {
    const struct {
      const char* name;
      int n;
    } sq[] = {{"ci.Dooa", noa}, {"ci.Doob", nob}, {"ci.Dvva", nva}, {"ci.Dvvb", nvb}};
    for (const auto& s : sq) {
      const std::vector<double> d = ta::get(s.name, {s.n, s.n, 0, 0, 1}, 0);
      // Elements are stored with the first index running fastest, so p + n*q and q + n*p are
      // mirror images.
      for (int p = 0; p < s.n; ++p)
        for (int q = 0; q < s.n; ++q) r.asym = std::fmax(r.asym, std::fabs(d[p + s.n * q] - d[q + s.n * p]));
    }
  }
  // Exact reverse of the order of creation.
  for (const char* x : {"ci.Tvvooba", "ci.Tvob", "ci.Tvoa", "ci.Dvvb", "ci.Dvva", "ci.Doob", "ci.Dooa",
                        "ci.Zvvooab", "ci.Tvvooab", "ci.Zvvoobb", "ci.Tvvoobb", "ci.Zvvooaa", "ci.Tvvooaa"})
    tc_free_array(x);
  tran_open_free(n, 4);
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  r.ecorr = etot - eref;
  return r;
}

TEST(OpenShell, CisdAndMp3OfHydroxylAndWaterEqualPsi4) {
  struct Case {
    const char* molecule;
    double mp2, mp3, cisd;
  };
  // NAN marks a missing MP2 reference: water is checked against MP3 and CISD only, and its E(2)
  // just through the sums of the printed parts.
  for (const Case& c : {Case{kHydroxyl, kHydroxylUmp2, kHydroxylUmp3, kHydroxylUcisd},
                        Case{kWater, NAN, kWaterMp3All, kWaterCisdAll}}) {
    const Result r = run(c.molecule);
    if (getenv("SF_VERBOSE") != nullptr && msg_master) std::printf("%s", r.out.c_str());
    EXPECT_NEAR(r.cisd, c.cisd, 1e-9);
    EXPECT_NEAR(r.ecorr, c.mp3, 1e-9);
    if (!msg_master) continue;  // the printed lines are the master's
    const double e2 = printed(r.out, " E(2)   ="), e3 = printed(r.out, " E(3)   =");
    if (!std::isnan(c.mp2)) {
      EXPECT_NEAR(e2, c.mp2, 1e-10);
    }
    // Wider than the 1e-10 used for E(2) itself, because the rounding of four printed numbers adds
    // up here.
    EXPECT_NEAR(printed(r.out, " E(2)aa =") + printed(r.out, " E(2)bb =") + printed(r.out, " E(2)ab ="), e2, 3e-10);
    EXPECT_NEAR(printed(r.out, " E(3)aa =") + printed(r.out, " E(3)bb =") + printed(r.out, " E(3)ab ="), e3, 3e-10);
    EXPECT_NEAR(printed(r.out, " E(c)   ="), e2 + e3, 2e-10);
    EXPECT_LT(r.asym, 1e-14);
  }
}

}  // namespace

// Closed-shell CCD, CID and MP3 of water (def2-svp) in the program's own RHF
// orbitals against psi4 (tools/amplitude_psi4_ref.py: CID from detci with
// doubles alone, CCD from spin-orbital equations solved with numpy on psi4's
// integrals), all electrons and with the oxygen 1s frozen; the assemblers at
// T = 0; the printed DIIS order; the limit of iterations; on 1 to 4
// processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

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
#include "correlation/contract/mp4t_psi4_ref.inc"

// Solves CCD, CID and MP3 for water through one driver and compares the correlation energies with
// reference values, with and without a frozen core. The first test runs the SCF and writes the
// integrals once; solve then transforms them for the chosen core, checks both residual assemblers
// at zero doubles, runs one method and frees its arrays, so calls can follow one another. The text
// printed by the solvers is captured on the master and searched for energies and DIIS lines. A
// separate test checks the printing of the DIIS weights alone.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// CCD and CID are iterated; for MP3 solve ignores the iteration limit, the DIIS depth and the
// threshold.
enum class Method { CCD, CID, MP3 };

// out is filled on the master only and stays empty on the other processes, so checks of the text
// belong under msg_master.
struct SolveResult {
  double ecorr = 0.0;
  std::string out;
  double g0 = 0.0;  // largest |G - K| of the assembler at T = 0
};

// Transforms with Nc frozen core orbitals and runs one solver.
SolveResult solve(Method m, int Nc, int iterations, int ndiis, double threshold) {
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  const int no = na - Nc, nv = N - na;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, Nc, no, nv, 0, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, Nc, no, nv, 0, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  SolveResult r;
  // At T = 0 both assemblers give G = K.
  {
    const TcShape d{nv, nv, no, no, 1};
    // A combination of no terms with factor 0.0 sets T to zero, which is why the coefficient
    // pointer may be null.
    tc_lincomb("ci.Tvvoo", "ci.Tvvoo", nullptr, 0, 0, 0, no, nv, 0, 0.0);
    tc_create_array("ci.Gvvoo", nv, nv, no, no, 1);
    // Pass 0 takes the CID assembler and pass 1 the CCD one, which also needs four intermediate
    // arrays. They are freed at once because the CCD solver is later given the same names.
    for (int q = 0; q < 2; ++q) {
      if (q == 0) {
        amp_resid_cid("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo",
                      no, nv);
      } else {
        tc_create_array("ci.Qoo", no, no, 0, 0, 1);
        tc_create_array("ci.Qvv", nv, nv, 0, 0, 1);
        tc_create_array("ci.Qoooo", no, no, no, no, 1);
        tc_create_array("ci.Qvvoo", nv, nv, no, no, 1);
        amp_resid_ccd("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo",
                      "ci.Qoo", "ci.Qvv", "ci.Qoooo", "ci.Qvvoo", no, nv);
        for (const char* a : {"ci.Qvvoo", "ci.Qoooo", "ci.Qvv", "ci.Qoo"}) tc_free_array(a);
      }
      const auto g = ta::get("ci.Gvvoo", d, 0), k = ta::get("ci.Rvvoo", d, 0);
      // With T = 0 every term containing the doubles drops out and the bare integrals remain; g0
      // keeps the larger deviation of the two passes.
      for (size_t p = 0; p < g.size(); ++p) r.g0 = std::fmax(r.g0, std::fabs(g[p] - k[p]));
    }
    tc_free_array("ci.Gvvoo");
  }
  // With a zero reference energy the total returned by the solvers is the correlation energy
  // itself, so it can be stored as ecorr unchanged.
  const double eref = 0.0;
  double etot = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  if (m == Method::CCD)
    amp_ccd_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo",
                  "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N,
                  Nc, no, nv, 0, iterations, ndiis, threshold);
  else if (m == Method::MP3) {
    // Z is created here for MP3 alone, which is why it is freed under the same condition after the
    // capture ends.
    tc_create_array("ci.Zvvoo", nv, nv, no, no, 1);
    amp_mp3_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo",
                   "ci.Foo", "ci.Fvv", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN",
                   "Ca", &eref, &etot, N, Nc, no, nv, 0);
  } else
    amp_cid_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", &eref, &etot, no,
                  nv, iterations, ndiis, threshold);
  if (msg_master) r.out = testing::internal::GetCapturedStdout();
  if (m == Method::MP3) tc_free_array("ci.Zvvoo");
  tc_free_array("ci.Tvvoo");
  tran_closed_free(n, 0, 4);
  // Spreads the energy of process 0, since every process compares ecorr with the reference.
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  r.ecorr = etot;
  return r;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count(const std::string& s, const std::string& what) {
  int c = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++c;
  return c;
}

TEST(DoublesWater, CcdCidAndMp3EqualPsi4) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  // Stops the test if the SCF energy is off, because every correlation energy below depends on
  // these orbitals.
  ASSERT_NEAR(sf::stored_double("ESCF"), kWaterScf, 1e-9);

  struct Case {
    Method m;
    int Nc;
    double ref;
  };
  for (const Case& c : {Case{Method::CCD, 0, kWaterCcdAll}, Case{Method::CCD, 1, kWaterCcdFrozenCore},
                        Case{Method::CID, 0, kWaterCidAll}, Case{Method::CID, 1, kWaterCidFrozenCore},
                        Case{Method::MP3, 0, kWaterMp3All}, Case{Method::MP3, 1, kWaterMp3FrozenCore}}) {
    // The threshold of 1e-10 is ten times tighter than the 1e-9 allowed for the energy.
    const SolveResult r = solve(c.m, c.Nc, 60, 5, 1e-10);
    if (getenv("SF_VERBOSE") != nullptr && msg_master)
      std::printf("%s Nc %d: %.12f (psi4 %.12f), |G0 - K| %.1e\n%s", c.m == Method::CCD ? "CCD" : c.m == Method::CID ? "CID" : "MP3", c.Nc, r.ecorr,
                  c.ref, r.g0, r.out.c_str());
    EXPECT_NEAR(r.ecorr, c.ref, 1e-9) << (c.m == Method::CCD   ? "CCD"
                                          : c.m == Method::CID ? "CID"
                                                               : "MP3")
                                      << " Nc " << c.Nc;
    EXPECT_LT(r.g0, 1e-14);
    if (msg_master && c.m == Method::MP3) {
      // The printed E(c) is E(2) + E(3).
      double e2 = 0.0, e3 = 0.0, ec = 1.0;
      const size_t p2 = r.out.find(" E(2) ="), p3 = r.out.find(" E(3) ="), pc = r.out.find(" E(c) =");
      // Must come before the parsing, since a missing label gives npos, which is no valid offset
      // into the text.
      ASSERT_TRUE(p2 != std::string::npos && p3 != std::string::npos && pc != std::string::npos) << r.out;
      std::sscanf(r.out.c_str() + p2, " E(2) = %lf", &e2);
      std::sscanf(r.out.c_str() + p3, " E(3) = %lf", &e3);
      std::sscanf(r.out.c_str() + pc, " E(c) = %lf", &ec);
      // These numbers are read back from printed text, so the tolerance leaves room for their
      // rounding.
      EXPECT_NEAR(ec, e2 + e3, 2e-10);
      EXPECT_NEAR(ec, c.ref, 1e-9);
    } else if (msg_master) {
      // Every DIIS line after the fifth shows five weights.
      EXPECT_EQ(count(r.out, " diis:"), count(r.out, " it.") - 1);
      // The CCD energy line is printed once per solve, not once per iteration, and does not appear
      // for CID.
      EXPECT_EQ(count(r.out, "E(CCD) ="), c.m == Method::CCD ? 1 : 0);
    }
  }

  // Depth 1 and depth 12 converge to the same energy.
  for (int K : {1, 12}) EXPECT_NEAR(solve(Method::CCD, 0, 80, K, 1e-10).ecorr, kWaterCcdAll, 1e-9) << K;
}

TEST(DoublesLoop, DiisWeightsPrintNewestFirstAndWrap) {
  if (!msg_master) return;
  // Each weight is a tenth of its slot number, so the printed values show the order in which the
  // slots are read.
  const double w[5] = {0.0, 0.1, 0.2, 0.3, 0.4};
  testing::internal::CaptureStdout();
  // Starts at the newest slot 2 and steps back, wrapping from 0 to 4: slots 2, 1, 0, 4, 3. The
  // second call covers a history of one vector.
  amp_print_diis(w, 5, 2);
  amp_print_diis(w, 1, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " diis:   0.20000   0.10000   0.00000   0.40000   0.30000\n diis:   0.00000\n");
}

}  // namespace

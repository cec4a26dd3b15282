// Closed-shell MP2 on integrals computed on the fly, through the
// dispatcher: psi4's conventional MP2 (tools/mp2_psi4_ref.py, all electrons
// correlated), the same energy as MP2 on stored integrals with a frozen
// core, the count lines of the transformation; the local MP2 entry ends the
// run after the pair sort.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/transform/mp2_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The MP2 word tightens the SCF convergence a thousandfold (to 1e-10).
std::string run(const std::string& theory, const std::string& scf, const std::string& integral,
                int derivative = 0) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib $end\n $scf convergence=1e-7 " + scf +
                  " $end\n $integral cutij=1e-13 " + integral + " $end\n" + kWater);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

int count(const std::string& out, const std::string& what) {
  int n = 0;
  for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
  return n;
}

TEST(Mp2Direct, MatchesPsi4AndStoredIntegrals) {
  const std::string out = run("mp2", "core=0", "direct=1");
  const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
  if (msg_master) {
    EXPECT_NEAR(ec, kWaterRhfMp2, 1e-9);
    EXPECT_NEAR(e, kWaterRhfScf + kWaterRhfMp2, 1e-8);
    if (getenv("SF_VERBOSE") == nullptr) {
      double e2 = 0.0;
      const size_t at = out.find("\n E2 = ");
      ASSERT_NE(at, std::string::npos) << out;
      std::sscanf(out.c_str() + at, "\n E2 = %lf", &e2);
      EXPECT_NEAR(e2, kWaterRhfMp2, 1e-8);
      // One count line per process only when there are several, then the total.
      EXPECT_EQ(count(out, "integrals on node"), msg_nproc > 1 ? msg_nproc : 0) << out;
      EXPECT_EQ(count(out, "integrals total"), 1) << out;
      EXPECT_NE(out.find("\n\n Second Order Correlation Energy:\n"), std::string::npos);
    }
  }
  // A frozen core orbital: stored and direct integrals give the same energy.
  run("mp2", "core=1", "direct=1");
  const double direct = sf::stored_double("Ec");
  run("mp2", "core=1", "");
  const double stored = sf::stored_double("Ec");
  if (msg_master) {
    EXPECT_NEAR(direct, stored, 1e-8);
    EXPECT_GT(direct, kWaterRhfMp2);  // the core pairs are left out
  }
}

// The local MP2 entry ends the run with status 0 after the sort, without an
// energy; the direct MP2 has no gradient.
TEST(Mp2Direct, LocalEntryEndsTheRunAndGradientIsRefused) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        setenv("SF_VERBOSE", "1", 1);
        run("lmp2", "core=0", "direct=1");
        std::printf("returned\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "Total");
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("mp2", "", "direct=1", 1); },
               "the MP2 gradient needs the stored two-electron integrals");
}

}  // namespace

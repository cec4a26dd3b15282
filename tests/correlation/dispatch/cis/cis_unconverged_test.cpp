// A CI-singles iteration that cannot reach its threshold within the
// iteration limit ends the run with status 1 and says which states did not
// converge and by how much; it prints no table of states. (Water in 6-31g*
// on arbitrary orthonormal orbitals with made-up orbital energies, as in
// cis_davidson_mpi_test.cpp; two iterations cannot converge three states.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "correlation/dispatch/cis/cis.hpp"
#include "correlation/response/response_fixture.hpp"
#include "runtime/linalg/eig.hpp"

namespace {

using rt::tri;
using rt::Vec;

class CisUnconverged : public rt::Response {
 protected:
  void SetUp() override {
    test_runtime_init(256, 256);
    load(rt::water_input());
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec A(tri(N_)), e(N_);
    for (double& x : A) x = u(gen);
    C_.assign(static_cast<size_t>(N_) * N_, 0.0);
    eig_sym(A.data(), C_.data(), e.data(), N_);
    e_.resize(N_);
    for (int p = 0; p < N_; ++p) e_[p] = p < no_ ? -2.0 + 0.3 * p : 0.2 + 0.2 * (p - no_);
  }
  void run(int NE, int it) {
    const int64_t nn = tri(N_), n2 = static_cast<int64_t>(N_) * N_;
    put("Sxyz", dip_);
    put("Ca", C_);
    put("ea", e_);
    room("D", nn);
    room("DaT", n2 * NE);
    room("DbT", n2 * NE);
    for (const char* name : {"DaN", "DbN", "WaCIS", "WbCIS"}) room(name, nn * NE);
    Vec E(2 * NE + 2, 0.0);
    E[NE + 2] = 1.0;
    corr_cis(1e-8, "VNNNN", "Sxyz", "Ca", "Ca", "ea", "ea", "D", "DaT", "DbT", "DaN", "DbN", "WaCIS", "WbCIS", "FaT",
             "FbT", "DaX", "DbX", "TCIS", "YCIS", "XCIS", "TCISM", "YCISM", E.data(), E.data() + NE + 1, no_, no_, N_,
             1, NE, it);
  }
  const int no_ = 5;
  Vec C_, e_;
};

TEST_F(CisUnconverged, IterationLimitEndsTheRun) {
  EXPECT_EXIT(
      {
        // The report goes to stderr, where the death test reads it.
        std::fflush(stdout);
        dup2(fileno(stderr), fileno(stdout));
        run(3, 2);
        std::_Exit(3);  // the driver returned
      },
      ::testing::ExitedWithCode(1),
      "CIS did not converge in 2 iterations \\(iterations=2\\): residual above 1.0e-08 for state 1 \\(.*\\) 2 "
      "\\(.*\\) 3 \\(.*\\); no result");
}

// One state converges within the limit, but the roots above it that the
// iteration refines to rule out a lower state of another symmetry do not
// (20 iterations), or the search for such a state has not ended (35): the
// refusal says so, instead of naming no state.
TEST_F(CisUnconverged, RootsAboveTheStatesAreNamed) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(fileno(stderr), fileno(stdout));
        run(1, 20);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1),
      "CIS did not converge in 20 iterations \\(iterations=20\\): residual above 1.0e-08 for root 2 \\(.*\\), above "
      "the requested states, refined to rule out a lower state of another symmetry; no result");
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(fileno(stderr), fileno(stdout));
        run(1, 35);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1),
      "CIS did not converge in 35 iterations \\(iterations=35\\): the requested states converged \\(residuals below "
      "1.0e-08\\), but the search for a lower state of another symmetry had not ended; no result");
}

}  // namespace

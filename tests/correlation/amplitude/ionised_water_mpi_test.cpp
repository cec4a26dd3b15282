// Ionised states of water (def2-svp, all electrons): CISDI gives the lowest
// eigenvalues of the one-hole plus two-hole-one-particle determinant CI
// (numpy reference of tools/excited_psi4_ref.py); CCSDI with zero CCSD
// amplitudes reproduces the CISDI root of its start vector; bad input and
// iteration limits that leave a state unconverged end the run; on 1 to 4
// processes.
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
#include "correlation/amplitude/excited_psi4_ref.inc"

// Runs the program's own set-up on water, transforms the integrals once, and drives the
// ionised-state solvers on arrays that all later blocks share. The CISDI block leaves its chosen
// state in t.x1 and t.x2; that state is then checked for its norm and used to build densities. The
// CCSDI block reuses the same two arrays with zeroed amplitudes, and the last block feeds the
// solver bad arguments. Arrays live in a stack-like store, so each block frees what it made in
// reverse order before the next one starts.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The value after the last occurrence of label.
double last_value(const std::string& out, const std::string& label) {
  // The last occurrence counts because a label that an iterative solver prints in every pass ends
  // with its final value. A missing label gives NaN, which fails any EXPECT_NEAR, so lost output
  // cannot pass as a match.
  const size_t p = out.rfind(label);
  return p == std::string::npos ? NAN : std::atof(out.c_str() + p + label.size());
}

TEST(IonisedWater, CisdiEqualsDenseCiAndCcsdiAtZeroAmplitudes) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  // Writes the integrals under the name VNNNN, which the transformation below reads, so it must
  // run first.
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  const int N = sf::stored_int("Nbasis"), no = sf::stored_int("Na"), nv = N - no;
  const TranClosedNames n = tran_closed_default_names();
  // No core orbital is frozen (the 0), so no counts all five occupied orbitals. Level 3 stops
  // short of the vvvv integrals, which none of the calls in this test name.
  tran_closed_create(n, N, 0, no, nv, 1, 3);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, 0, no, nv, 1, 3, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  tc_create_array("t.x1", 1, no, 0, 0, 1);
  tc_create_array("t.x2", 1, nv, no, no, 1);
  // An arbitrary non-zero reference: the solvers add it to their result, and the checks subtract
  // it again.
  const double eref = -76.0;

  // CISDI, three states; the second one chosen.
  {
    double etot = 0.0;
    const bool quiet = msg_master && getenv("SF_VERBOSE") == nullptr;
    if (quiet) testing::internal::CaptureStdout();
    // The state index counts from zero: 1 with 3 states picks the second root, which is compared
    // with kWaterIonisedCi[1] and printed as state 2. The limit is 30 and the residual threshold
    // 1e-7; for a symmetric problem the eigenvalue error goes with the square of the residual, so
    // the tight energy checks below can hold.
    amp_ionized_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "t.x1", "t.x2",
                      &eref, &etot, no, nv, 1, 3, 30, 1e-7);
    const std::string out = quiet ? testing::internal::GetCapturedStdout() : std::string();
    // Process 0's energy goes to all processes, so the check gives the same verdict on each of
    // them.
    msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
    EXPECT_NEAR(etot - eref, kWaterIonisedCi[1], 1e-9) << out;
    if (quiet) {
      for (int s = 0; s < 3; ++s)
        EXPECT_NEAR(last_value(out, " st.  " + std::to_string(s + 1) + ": e="), kWaterIonisedCi[s], 2e-10) << out;
      // rfind with start position 0 tests for a prefix: the output must open with iteration 0 and
      // three trial vectors, one per requested state.
      EXPECT_EQ(out.rfind(" Iteration  0: K=  3\n", 0), 0u) << out;
      EXPECT_NE(out.find(" State  2: Total Energy = "), std::string::npos) << out;
    }
    // The state left behind is normalised in the metric.
    const auto x1 = ta::get("t.x1", {1, no, 0, 0, 1}, 0), x2 = ta::get("t.x2", {1, nv, no, no, 1}, 0);
    // The two-hole part has a non-diagonal metric: each element is multiplied by twice itself
    // minus its partner with i and j exchanged. An element x with i = j adds 2x*x - x*x = x*x; one
    // with i != j whose partner is zero adds 2x*x.
    double nn = 0.0;
    for (double v : x1) nn += v * v;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a)
          nn += x2[a + static_cast<size_t>(nv) * (i + static_cast<size_t>(no) * j)] *
                (2.0 * x2[a + static_cast<size_t>(nv) * (i + static_cast<size_t>(no) * j)] -
                 x2[a + static_cast<size_t>(nv) * (j + static_cast<size_t>(no) * i)]);
    EXPECT_NEAR(nn, 1.0, 1e-12);
    // Its density: one electron removed, holes counted twice in the
    // two-hole-one-particle part: tr Foo = -(x1|x1) - 2<x2|x2>, tr Fvv =
    // <x2|x2>; P4 against its formula.
    double n1 = 0.0;
    for (double v : x1) n1 += v * v;
    // Since nn is 1, the traces depend on one number only. With n1 = 0.9 and n2 = 0.1, tr Foo is
    // -1.1 and tr Fvv is 0.1, which sum to -1.
    const double n2 = nn - n1;
    tc_create_array("d.Foo", no, no, 0, 0, 1);
    tc_create_array("d.Fvo", nv, no, 0, 0, 1);
    tc_create_array("d.Fvv", nv, nv, 0, 0, 1);
    tc_create_array("d.Poooo", no, no, no, no, 1);
    tc_create_array("d.P3", nv, no, no, no, 1);
    tc_create_array("d.P4", nv, nv, no, no, 1);
    tc_create_array("d.Pvovo", nv, nv, no, no, 1);
    amp_ionized_intermediates("d.Foo", "d.Fvo", "d.Fvv", "d.Poooo", "d.P3", "d.P4", "d.Pvovo", "t.x1", "t.x2", no, nv);
    const auto Foo = ta::get("d.Foo", {no, no, 0, 0, 1}, 0), Fvv = ta::get("d.Fvv", {nv, nv, 0, 0, 1}, 0);
    const auto P4 = ta::get("d.P4", {nv, nv, no, no, 1}, 0);
    double to = 0.0, tv = 0.0;
    for (int i = 0; i < no; ++i) to += Foo[i + static_cast<size_t>(no) * i];
    for (int a = 0; a < nv; ++a) tv += Fvv[a + static_cast<size_t>(nv) * a];
    EXPECT_NEAR(to, -(n1 + 2.0 * n2), 1e-12);
    EXPECT_NEAR(tv, n2, 1e-12);
    EXPECT_NEAR(to + tv, -1.0, 1e-12);
    const auto X = [&](int a, int i, int j) { return x2[a + static_cast<size_t>(nv) * (i + static_cast<size_t>(no) * j)]; };
    double dp = 0.0;
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j)
        for (int q = 0; q < nv; ++q)
          for (int p = 0; p < nv; ++p) {
            double v = 0.0;
            for (int k = 0; k < no; ++k) v += (2.0 * X(p, k, j) - X(p, j, k)) * (2.0 * X(q, k, i) - X(q, i, k));
            // P4 is stored as (p, q, j, i): p belongs with j and q with i, so the hole indices
            // stand in the opposite order to the loops. Exchanging them here would compare
            // transposed elements.
            dp = std::fmax(dp, std::fabs(P4[p + static_cast<size_t>(nv) * (q + static_cast<size_t>(nv) * (j + static_cast<size_t>(no) * i))] - v));
          }
    EXPECT_LT(dp, 1e-14);
    for (const char* a : {"d.Pvovo", "d.P4", "d.P3", "d.Poooo", "d.Fvv", "d.Fvo", "d.Foo"}) tc_free_array(a);
  }

  // CCSDI with T = 0 from the highest occupied orbital: the lowest root.
  {
    tc_create_array("t.T1", nv, no, 0, 0, 1);
    tc_create_array("t.T2", nv, nv, no, no, 1);
    // No source terms and a factor of 0.0 on the target clear the array. The singles call takes
    // the virtual dimension first, the doubles call the occupied one.
    tc_lincomb_master("t.T1", "t.T1", nullptr, 0, 0, 0, nv, no, 0.0);
    tc_lincomb("t.T2", "t.T2", nullptr, 0, 0, 0, no, nv, 0, 0.0);
    double etot = 0.0;
    const bool quiet = msg_master && getenv("SF_VERBOSE") == nullptr;
    if (quiet) testing::internal::CaptureStdout();
    // With T = 0 nothing dresses the Hamiltonian, so the root must be the CISDI one. The iteration
    // starts from the highest occupied orbital and not from the second state that the CISDI block
    // left in t.x1 and t.x2.
    amp_ionized_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                           "t.T1", "t.T2", "t.x1", "t.x2", "ci.Avvoo", "ci.Qo", "ci.Qv", "ci.Qoo", "ci.Qvv", "ci.Qvo",
                           "ci.Qvvoo", &eref, &etot, no, nv, 0, 1, 128, 1e-9);
    const std::string out = quiet ? testing::internal::GetCapturedStdout() : std::string();
    msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
    EXPECT_NEAR(etot - eref, kWaterIonisedCi[0], 1e-9) << out;
    if (quiet) {
      EXPECT_EQ(out.rfind(" iter= 0: E=", 0), 0u) << out;
      EXPECT_NEAR(last_value(out, ": E="), kWaterIonisedCi[0], 1e-8) << out;
    }
    // Two passes cannot reach the threshold: the run ends, no energy.
    if (msg_nproc == 1)
      EXPECT_FATAL(amp_ionized_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo",
                                          "ci.Rvvvo", "t.T1", "t.T2", "t.x1", "t.x2", "ci.Avvoo", "ci.Qo", "ci.Qv",
                                          "ci.Qoo", "ci.Qvv", "ci.Qvo", "ci.Qvvoo", &eref, &etot, no, nv, 0, 1, 2, 1e-9),
                   "CCSDI did not converge in 2 iterations: residual norm [0-9.e+-]+ above the threshold");
    tc_free_array("t.T2");
    tc_free_array("t.T1");
  }

  // Bad input ends the run.
  if (msg_nproc == 1) {
    const double e0 = 0.0;
    double e = 0.0;
    // Only the state, the number of states and the limit vary, so each message below is caused by
    // the argument under test.
    const auto run = [&](int state, int nstates, int limit) {
      amp_ionized_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "t.x1", "t.x2",
                        &e0, &e, no, nv, state, nstates, limit, 1e-6);
    };
    // Counts of 0 and 6 lie just outside the valid range of 1 to 5 at either end.
    EXPECT_FATAL(run(0, 0, 10), "CISDI: 0 states requested; there are 1 to 5 \\(one per occupied orbital\\)");
    EXPECT_FATAL(run(0, 6, 10), "CISDI: 6 states requested");
    // The zero-based index 2 is reported as state 3, one past the two states requested.
    EXPECT_FATAL(run(2, 2, 10), "CISDI: state 3 chosen of states 1 to 2");
    EXPECT_FATAL(run(0, 1, 1), "CISDI: the iteration limit 1 leaves no room for a correction; it must be at least 2");
    // One state, limit 2: one pass over two trial vectors, far from the
    // threshold; the run ends instead of printing the state's energy.
    EXPECT_FATAL(run(0, 1, 2), "CISDI did not converge in 1 iterations: residual norm [0-9.e+-]+ above the threshold");
  }
  // Reverse order of creation: x2, x1, then the transformed integrals, which were created before
  // both.
  tc_free_array("t.x2");
  tc_free_array("t.x1");
  tran_closed_free(n, 1, 3);
}

}  // namespace

// Two electrons (H2, def2-svp, the program's own RHF orbitals) on 1 to 4
// processes, so that most runs have more processes than occupied orbitals
// (the processes without a block still take part in every call). With two
// electrons no product of two doubles excitations survives, so CCD equals
// CID, and CCSD equals CISD (both the full CI); the same with the ladder
// from the stored basis-function integrals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

// Each of four methods is solved twice from the same SCF orbitals, once per ladder setting, and
// the energies are compared in pairs. No outside reference is needed, because for two electrons
// the pairs must agree exactly. Every call to solve transforms the integrals, creates the
// amplitude arrays, runs one solver and frees everything, so no amplitudes pass from one method to
// the next. The energy is broadcast at the end, and the comparisons run on all processes.
const char* kH2 = " $molecule units=bohr mult=1 cartesian set=def2-svp\n  1 0.0 0.0 0.0\n  1 0.1 0.2 1.4\n $end\n";

enum Method { CCD, CID, CCSD, CISD };

double solve(Method m, int ladder) {
  // The single occupied orbital gives the doubles arrays one block, owned by process 0; the other
  // processes own none but still make every call below.
  const int N = sf::stored_int("Nbasis"), no = sf::stored_int("Na"), nv = N - no;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, 0, no, nv, 1, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, 0, no, nv, 1, 4, 0);
  // The amplitude arrays are created for all methods alike, whether or not the chosen solver uses
  // them, which keeps the cleanup at the end free of cases.
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  for (const char* a : {"ci.Tvvoo", "ci.Zvvoo"}) tc_create_array(a, nv, nv, no, no, 1);
  // These have the basis-function dimension N in place of nv; they serve the ladder from the
  // stored integrals VNNNN.
  for (const char* a : {"ci.Tnnoo", "ci.Gnnoo", "ci.Znnoo"}) tc_create_array(a, N, N, no, no, 1);
  const double eref = 0.0;
  double etot = 0.0;
  const char *eo = "ci.eo", *ev = "ci.ev";
  switch (m) {
    case CCD:
      amp_ccd_solve(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo", "ci.Qoooo",
                    "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, 0, no, nv,
                    ladder, 60, 5, 1e-11);
      break;
    case CID:
      // CID has a separate solver for this ladder. It takes the N by N arrays, VNNNN and the
      // coefficients in place of ci.Rvvvv, while the other three methods choose through the ladder
      // argument.
      if (ladder)
        amp_cid_solve_b(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Tvvoo", "ci.Zvvoo", "ci.Gvvoo", "ci.Tnnoo",
                        "ci.Znnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, 0, no, nv, 60, 5, 1e-11);
      else
        amp_cid_solve(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", &eref, &etot, no, nv, 60, 5,
                      1e-11);
      break;
    case CCSD:
      amp_ccsd_solve(eo, ev, "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                     "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo",
                     "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, 0,
                     no, nv, ladder, 60, 5, 1e-11);
      break;
    case CISD:
      amp_cisd_solve(eo, ev, "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                     "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", "ci.Tnnoo", "ci.Znnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot,
                     N, 0, no, nv, ladder, 60, 1e-11);
      break;
  }
  // The capture covers the transformation and the solver, and its text is dropped, since this test
  // looks at energies alone.
  if (msg_master) testing::internal::GetCapturedStdout();
  for (const char* a : {"ci.Znnoo", "ci.Gnnoo", "ci.Tnnoo", "ci.Zvvoo", "ci.Tvvoo", "ci.Tvo"}) tc_free_array(a);
  tran_closed_free(n, 1, 4);
  // The workers need process 0's value before they return, as the test compares energies on every
  // process.
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  return etot;
}

TEST(TwoElectrons, CoupledClusterEqualsConfigurationInteraction) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kH2));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  // The equalities below hold for one doubly occupied orbital and no more, so any other count ends
  // the test.
  ASSERT_EQ(sf::stored_int("Na"), 1);
  for (int ladder : {0, 1}) {
    const double ccd = solve(CCD, ladder), cid = solve(CID, ladder);
    const double ccsd = solve(CCSD, ladder), cisd = solve(CISD, ladder);
    // The bound keeps two zero energies from passing as equal.
    EXPECT_LT(ccd, -0.01);
    EXPECT_NEAR(ccd, cid, 1e-10) << "ladder " << ladder;
    // Singles enlarge the space: CCSD is here the full CI, whose variational energy lies below
    // that of the doubles alone.
    EXPECT_LT(ccsd, ccd);
    EXPECT_NEAR(ccsd, cisd, 1e-10) << "ladder " << ladder;
  }
}

}  // namespace

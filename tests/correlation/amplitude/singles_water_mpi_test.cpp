// Closed-shell singles-and-doubles solvers (CCSD, CISD, CC2 model) of water
// (def2-svp) in the program's own RHF orbitals, all electrons and with the
// oxygen 1s frozen, on 1 to 4 processes, against tools/amplitude_psi4_ref.py:
// CCSD from psi4 ccenergy, CISD from detci, the CC2 model (which no peer
// has) from a numpy solve of its spin-orbital equations on psi4's integrals.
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

// Hartree-Fock and the two-electron integrals run once, and six correlated cases are then solved
// from those stored results. Each case goes through solve, which transforms the integrals for its
// frozen core, runs one solver and returns the energy with the printed text. The ci. array names
// are reused with different occupied sizes, so solve creates and frees them within one call.
// Energies are compared on every process, but printed lines on the master alone, because the other
// processes return an empty string.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

enum class Method { CCSD, CISD, CC2 };
const char* name(Method m) { return m == Method::CCSD ? "CCSD" : m == Method::CISD ? "CISD" : "CC2"; }

struct SolveResult {
  double ecorr = 0.0;
  std::string out;
};

// Transforms with Nc frozen core orbitals and runs one solver.
SolveResult solve(Method m, int Nc, int iterations, int ndiis, double threshold) {
  // Nc shortens the occupied space and leaves the virtual one alone: with 24 basis functions and 5
  // occupied orbitals, Nc = 1 gives no = 4 and nv = 19.
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  const int no = na - Nc, nv = N - na;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, Nc, no, nv, 1, 4);
  // Googletest allows one stdout capture at a time, so this one has to end before the solver's
  // capture starts below.
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, Nc, no, nv, 1, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  SolveResult r;
  // With a zero reference energy, etot is the correlation energy itself.
  const double eref = 0.0;
  double etot = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  // ndiis reaches CCSD alone, as the other two calls have no such argument. CC2 also takes no
  // ci.Rvvvv, VNNNN or Ca.
  if (m == Method::CCSD)
    amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                   "ci.Rvvvv", "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo",
                   "ci.Qvooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref,
                   &etot, N, Nc, no, nv, 0, iterations, ndiis, threshold);
  else if (m == Method::CISD)
    amp_cisd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                   "ci.Rvvvv", "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", "ci.Tnnoo", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca",
                   &eref, &etot, N, Nc, no, nv, 0, iterations, threshold);
  else
    amp_cc2_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Tvo",
                  "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Qoo", "ci.Qvv", "ci.Qvo", &eref, &etot, no, nv,
                  iterations, threshold);
  if (msg_master) r.out = testing::internal::GetCapturedStdout();
  tc_free_array("ci.Tvvoo");
  tc_free_array("ci.Tvo");
  tran_closed_free(n, 1, 4);
  // Process 0's energy goes to all processes, so that the comparison in the test has the same
  // outcome everywhere.
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  r.ecorr = etot;
  return r;
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count(const std::string& s, const std::string& what) {
  int c = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++c;
  return c;
}

TEST(SinglesWater, SolversEqualPsi4) {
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
  // All correlation energies rest on these orbitals, so a wrong SCF energy ends the test before
  // any solver runs.
  ASSERT_NEAR(sf::stored_double("ESCF"), kWaterScf, 1e-9);

  struct Case {
    Method m;
    int Nc;
    double ref;
  };
  for (const Case& c : {Case{Method::CCSD, 0, kWaterCcsdAll}, Case{Method::CCSD, 1, kWaterCcsdFrozenCore},
                        Case{Method::CISD, 0, kWaterCisdAll}, Case{Method::CISD, 1, kWaterCisdFrozenCore},
                        Case{Method::CC2, 0, kWaterCc2ModelAll}, Case{Method::CC2, 1, kWaterCc2ModelFrozenCore}}) {
    // The threshold 1e-10 lies a factor of ten below the 1e-9 allowed against the reference.
    const SolveResult r = solve(c.m, c.Nc, 60, 5, 1e-10);
    if (getenv("SF_VERBOSE") != nullptr && msg_master)
      std::printf("%s Nc %d: %.12f (psi4 %.12f)\n%s", name(c.m), c.Nc, r.ecorr, c.ref, r.out.c_str());
    EXPECT_NEAR(r.ecorr, c.ref, 1e-9) << name(c.m) << " Nc " << c.Nc;
    if (msg_master) {
      // One iteration goes without a diis line, so 9 iteration lines must come with 8 of them.
      EXPECT_EQ(count(r.out, " diis:"), count(r.out, " it.") - 1);
      EXPECT_EQ(count(r.out, " T1 = "), 1);
    }
  }
}

}  // namespace

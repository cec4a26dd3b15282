// The optimised-virtual-space drivers OMP2 and OCID through the dispatcher
// for water (6-31G*, oxygen 1s frozen, two optimised virtual orbitals): the
// final orbital gradient lies below the threshold, the optimised energies
// equal an independent numpy/scipy minimisation of the same energies over
// the same virtual space (tools/ovs_reference.py, psi4 orbitals and
// integrals), and the energy is stationary under a small rotation of one
// u-v orbital pair of the final orbitals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "correlation/spinpair/spinpair.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/spinpair/ovs_ref.inc"

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=6-31g*\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n"
    " $end\n";

std::string run(const char* theory, const char* convergence) {
  sf::setup_input(std::string(" $control task=energy basis=basis.lib theory=") + theory +
                  " $end\n $scf core=1 convergence=" + convergence + " $end\n $integral cutij=1e-14 $end\n" + kWater);
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// The value after "key" in the first (last: from the end) line holding it.
double printed(const std::string& out, const char* key, bool last = false) {
  const size_t at = last ? out.rfind(key) : out.find(key);
  if (at == std::string::npos) return 1e300;
  double v = 0.0;
  std::sscanf(out.c_str() + at + std::string(key).size(), " = %lf", &v);
  return v;
}

// The energy with the final orbitals of the last run after rotating the
// first v orbital against the first u orbital by theta: the first energy
// line of a new run of the driver (which starts from the orbitals it finds).
double rotated_energy(bool ci, const std::vector<double>& C0, double theta) {
  const int n = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), nactive = sf::stored_int("Nactive");
  const int a = na, u = nactive;  // first v and first u orbital (1s frozen, Nc = 1)
  if (msg_master) {
    std::vector<double> C = C0;
    for (int m = 0; m < n; ++m) {
      const double cv = C0[m + a * static_cast<size_t>(n)], cu = C0[m + u * static_cast<size_t>(n)];
      C[m + a * static_cast<size_t>(n)] = cv * std::cos(theta) + cu * std::sin(theta);
      C[m + u * static_cast<size_t>(n)] = cu * std::cos(theta) - cv * std::sin(theta);
    }
    store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(n) * n);
  }
  double e = sf::stored_double("ESCF");
  if (msg_master) testing::internal::CaptureStdout();
  (ci ? corr_old_ocid : corr_old_omp2)(1e-3, "VNNNN", "Fa", "Fb", "Ca", "Cb", "ea", "eb", "Da", "Db", "D", "W", &e,
                                       1, na - 1, na - 1, nactive, n, 1, 40);
  std::string out;
  if (msg_master) out = testing::internal::GetCapturedStdout();
  return msg_master ? printed(out, " Total Energy") : 0.0;
}

// The whole check for one theory: energy, converged gradient, stationarity.
void check(const char* theory, const char* convergence, double conv, double reference) {
  const bool ci = std::string(theory) == "OCID";
  const std::string out = run(theory, convergence);
  const double ec = sf::stored_double("Ec"), e = sf::stored_double("Energy"), escf = sf::stored_double("ESCF");
  if (msg_master) {
    EXPECT_NEAR(escf, kOvsWaterScf, 1e-9) << theory;
    EXPECT_NEAR(ec, reference, 2e-9) << theory;
    EXPECT_NEAR(e - ec, kOvsWaterScf, 1e-9) << theory;
    if (getenv("SF_VERBOSE") == nullptr) {
      EXPECT_NE(out.find(" converged!"), std::string::npos) << out;
      EXPECT_EQ(out.find("no convergence"), std::string::npos) << out;
      const size_t at = out.rfind(" Cycle ");
      double g = 1.0;
      ASSERT_NE(at, std::string::npos);
      std::sscanf(out.c_str() + out.find("g =", at) + 3, "%lf", &g);
      EXPECT_LE(g, conv) << theory;
      // The printed energy of the last cycle is the stored one.
      EXPECT_NEAR(printed(out, " Total Energy", true), e, 1e-9) << theory;
    }
  }
  // Stationarity: the central difference of the energy under the rotation
  // of one u-v pair vanishes (its first cycle started 1e-2 away), and the
  // energy rises on both sides.
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  const int n = sf::stored_int("Nbasis");
  std::vector<double> C0(static_cast<size_t>(n) * n);
  if (msg_master) store_read("Ca", 0, C0.data(), 8 * static_cast<int64_t>(n) * n);
  const double h = 1e-3;
  const double ep = rotated_energy(ci, C0, h), em = rotated_energy(ci, C0, -h);
  if (msg_master) {
    EXPECT_LT(std::fabs(ep - em) / (2 * h), 1e-6) << theory << " " << ep << " " << em;
    EXPECT_GT(ep, e) << theory;
    EXPECT_GT(em, e) << theory;
  }
  store_free("VNNNN");
}

TEST(OptimisedVirtualSpace, Omp2MatchesReferenceAndIsStationary) {
  check("OMP2", "1e-8", 1e-8, kOvsWaterOmp2);
}

TEST(OptimisedVirtualSpace, OcidMatchesReferenceAndIsStationary) {
  check("OCID", "2e-7", 2e-7, kOvsWaterOcid);
}

// Requests the drivers cannot serve end the run before the reference, with
// the reason.
void dispatch(const std::string& control, const std::string& scf, const std::string& integral, const char* set) {
  setenv("SF_VERBOSE", "1", 1);
  sf::setup_input(" $control task=energy basis=basis.lib " + control + " $end\n $scf " + scf + " $end\n $integral " +
                  integral + " $end\n $molecule units=bohr mult=1 cartesian set=" + set +
                  "\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n");
  store_write_int("Derivative", 0);
  guess_initial_orbitals();
  corr_dispatch();
}

TEST(OptimisedVirtualSpace, RefusedRequests) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  EXPECT_FATAL(dispatch("theory=OMP2", "", "direct=1", "6-31g*"),
               "OMP2 needs the stored two-electron integrals: set direct=0");
  EXPECT_FATAL(dispatch("theory=OCID", "restrict=0", "", "6-31g*"),
               "OCID needs a closed-shell restricted reference \\(restrict=1, as many alpha as beta electrons\\)");
  // STO-3G: the active orbitals are all the orbitals, none remains.
  EXPECT_FATAL(dispatch("theory=OMP2", "", "", "sto-3g"),
               "OMP2 needs a correlated occupied orbital, an optimised virtual orbital and a remaining virtual"
               " orbital \\(1 core, 5 occupied, 7 active, 7 orbitals\\)");
}

}  // namespace

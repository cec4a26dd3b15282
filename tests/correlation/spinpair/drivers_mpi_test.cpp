// The spin-pair CCD and CID energy drivers for water (def2-svp) in the
// program's own RHF orbitals against psi4 (tools/amplitude_psi4_ref.py: CID
// from detci with doubles alone, CCD from spin-orbital equations on psi4's
// integrals), all electrons and with the oxygen 1s frozen; the open-shell
// (unrestricted) forms run on the same closed-shell orbitals give the same
// energies; one iteration reports the missing convergence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "correlation/spinpair/spinpair.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"
#include "correlation/contract/mp4t_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

struct DriverRun {
  double ecorr = 0.0;
  std::string out;
};

DriverRun run(bool cc, int Nc, int restrict_, int maxit) {
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  double e = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  if (cc)
    corr_old_ccd(1e-9, "VNNNN", "Ca", "Ca", "ea", "ea", &e, Nc, na - Nc, na - Nc, N, restrict_, maxit);
  else
    corr_old_cid(1e-9, "VNNNN", "Ca", "Ca", "ea", "ea", "Da", "Db", "D", "W", &e, Nc, na - Nc, na - Nc, N, restrict_,
                 maxit);
  DriverRun r;
  if (msg_master) r.out = testing::internal::GetCapturedStdout();
  r.ecorr = e;
  if (getenv("SF_VERBOSE") != nullptr && msg_master) std::printf("%s", r.out.c_str());
  return r;
}

TEST(SpinPairDrivers, WaterCcdAndCidEqualPsi4) {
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
  ASSERT_NEAR(sf::stored_double("ESCF"), kWaterScf, 1e-9);
  struct Case {
    bool cc;
    int Nc, restrict_;
    double ref;
  };
  // One iteration: the run ends with status 1 naming CCD_OLD, the limit and
  // the residual, before the total energy (one process: a death test).
  if (msg_nproc == 1) {
    const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
    double e = 0.0;
    EXPECT_FATAL(corr_old_ccd(1e-9, "VNNNN", "Ca", "Ca", "ea", "ea", &e, 1, na - 1, na - 1, N, 1, 1),
                 " Iteration  0:.*CCD_OLD did not converge in 1 iterations: residual norm [0-9.]+e[-+][0-9]+ above "
                 "the threshold 1.000e-09; no energy");
  }
  // The closed-shell CI comes last: it leaves its two-particle density on
  // the integral stream.
  for (const Case& c : {Case{true, 0, 1, kWaterCcdAll}, Case{true, 1, 1, kWaterCcdFrozenCore},
                        Case{true, 1, 0, kWaterCcdFrozenCore}, Case{false, 1, 0, kWaterCidFrozenCore},
                        Case{false, 1, 1, kWaterCidFrozenCore}}) {
    const DriverRun r = run(c.cc, c.Nc, c.restrict_, 60);
    if (msg_master) {
      EXPECT_NEAR(r.ecorr, c.ref, 1e-8) << (c.cc ? "CCD" : "CID") << " Nc " << c.Nc << " restrict " << c.restrict_;
      EXPECT_EQ(r.out.find("no convergence"), std::string::npos);
    }
  }
}

// Two electrons: CCD and CID are both exact within the doubles (full CI
// without singles on canonical orbitals), so their energies agree, closed
// shell and unrestricted.
TEST(SpinPairDrivers, TwoElectronsCcdEqualsCid) {
  sf::setup_input(
      " $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
      " $integral cutij=1e-14 $end\n $molecule units=bohr mult=1 cartesian set=cc-pvdz\n  1 0.0 0.0 0.0\n"
      "  1 0.1 0.2 1.45\n $end\n");
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  const double ccd = run(true, 0, 1, 80).ecorr, uccd = run(true, 0, 0, 80).ecorr;
  const double ucid = run(false, 0, 0, 80).ecorr, cid = run(false, 0, 1, 80).ecorr;
  if (msg_master) {
    EXPECT_LT(ccd, -0.01);
    EXPECT_NEAR(ccd, cid, 1e-9);
    EXPECT_NEAR(uccd, ccd, 1e-9);
    EXPECT_NEAR(ucid, ccd, 1e-9);
  }
}

// Through the dispatcher: "CCD_OLD" and "CID_OLD" with the oxygen 1s frozen
// store the energy and the correlation energy.
TEST(SpinPairDrivers, DispatcherStoresEnergies) {
  for (const char* theory : {"CCD_OLD", "CID_OLD"}) {
    sf::setup_input(std::string(" $control task=energy theory=") + theory +
                    " basis=basis.lib $end\n $scf convergence=1e-10 core=1 $end\n $integral cutij=1e-14 $end\n" +
                    kWater);
    if (msg_master) store_write_int("Derivative", 0);
    const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
    if (capture) testing::internal::CaptureStdout();
    guess_initial_orbitals();
    corr_dispatch();
    std::string out;
    if (capture) out = testing::internal::GetCapturedStdout();
    // The stored values reach every process.
    const double ec = sf::stored_double("Ec"), e = sf::stored_double("Energy");
    const double ref = std::string(theory) == "CCD_OLD" ? kWaterCcdFrozenCore : kWaterCidFrozenCore;
    EXPECT_NEAR(ec, ref, 1e-8) << theory;
    EXPECT_NEAR(e - ec, kWaterScf, 1e-8) << theory;
    if (msg_master) {
      EXPECT_EQ(out.find("no convergence"), std::string::npos) << out;
    }
  }
}

// The whole CID_OLD calculation through the dispatcher for water (STO-3G)
// with the given atoms, core count, field and derivative order; the stored
// energy.
double cid_point(const double (&xyz)[3][3], int core, const double (&field)[3], int derivative) {
  char text[640];
  std::snprintf(text, sizeof text,
                " $control task=energy theory=CID_OLD basis=basis.lib field=%.6f,%.6f,%.6f $end\n"
                " $scf convergence=1e-9 core=%d $end\n $integral cutij=1e-14 $end\n"
                " $molecule units=bohr mult=1 cartesian set=sto-3g\n  8 %.10f %.10f %.10f\n"
                "  1 %.10f %.10f %.10f\n  1 %.10f %.10f %.10f\n $end\n",
                field[0], field[1], field[2], core, xyz[0][0], xyz[0][1], xyz[0][2], xyz[1][0], xyz[1][1], xyz[1][2],
                xyz[2][0], xyz[2][1], xyz[2][2]);
  sf::setup_input(text);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
  return sf::stored_double("Energy");
}

// The analytic CID_OLD gradient (relaxed one-particle and energy-weighted
// densities, two-particle density left on the integral stream) against
// central differences (h = 1e-3 bohr) of the CID_OLD energy, with and
// without the oxygen 1s; the relaxed dipole against the field derivative of
// the energy (+F.mu, central differences at 1e-4 and 2e-4 combined to
// remove the h^2 term).
TEST(SpinPairDrivers, CidGradientAndDipoleMatchDifferences) {
  const double x0[3][3] = {{0.0, 0.0, 0.0}, {0.0, 1.43, -1.1}, {0.1, -1.43, -1.0}};
  const double none[3] = {0.0, 0.0, 0.0};
  struct Case {
    int core, A, k;
  };
  for (const Case& c : {Case{1, 1, 2}, Case{1, 0, 0}, Case{0, 2, 1}}) {
    cid_point(x0, c.core, none, 1);
    const std::vector<double> g = gf::read_doubles("Gradient", 9);
    const std::vector<double> mu = gf::read_doubles("Dipole", 3);
    double x[3][3];
    std::memcpy(x, x0, sizeof x);
    const double h = 1e-3;
    x[c.A][c.k] = x0[c.A][c.k] + h;
    const double ep = cid_point(x, c.core, none, 0);
    x[c.A][c.k] = x0[c.A][c.k] - h;
    const double em = cid_point(x, c.core, none, 0);
    if (msg_master) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k] + g[6 + k], 0.0, 1e-8);
      EXPECT_NEAR(g[3 * c.A + c.k], (ep - em) / (2 * h), 1e-6) << "core " << c.core << " atom " << c.A;
    }
    if (c.k != 0) continue;
    // Dipole: one field component per case is enough.
    const auto e_field = [&](double f) {
      const double F[3] = {f, 0.0, 0.0};
      return cid_point(x0, c.core, F, 0);
    };
    const double fh = 1e-4;
    const double d1 = (e_field(fh) - e_field(-fh)) / (2 * fh), d2 = (e_field(2 * fh) - e_field(-2 * fh)) / (4 * fh);
    if (msg_master) {
      EXPECT_NEAR(mu[0], (4 * d1 - d2) / 3, 1e-6) << "core " << c.core;
    }
  }
}

// Requests the drivers cannot serve end the run before the reference, with
// the reason.
void dispatch(const std::string& control, const std::string& scf, const std::string& integral, int derivative) {
  setenv("SF_VERBOSE", "1", 1);
  sf::setup_input(" $control task=energy basis=basis.lib " + control + " $end\n $scf " + scf + " $end\n $integral " +
                  integral + " $end\n" + kWater);
  store_write_int("Derivative", derivative);
  guess_initial_orbitals();
  corr_dispatch();
}

TEST(SpinPairDrivers, RefusedRequests) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  EXPECT_FATAL(dispatch("theory=CCD_OLD", "", "direct=1", 0),
               "CCD_OLD needs the stored two-electron integrals: set direct=0");
  EXPECT_FATAL(dispatch("theory=CID_OLD", "restrict=0", "", 1),
               "theory CID_OLD has no analytic gradient on an unrestricted reference: its relaxed densities are formed"
               " for the closed-shell CID_OLD only");
  EXPECT_FATAL(dispatch("theory=CCD_OLD", "core=5", "", 0),
               "\\$scf: core = 5 leaves theory CCD_OLD no correlated occupied orbital \\(5 alpha and 5 beta"
               " occupied\\): core must lie in 0..4");
}

}  // namespace

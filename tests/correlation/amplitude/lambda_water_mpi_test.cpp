// Closed-shell left-hand (lambda) equations of CCD and CCSD on water
// (def2-svp, the program's own RHF orbitals, 1 to 4 processes).
//
// The left-hand assembler L at zero right-hand side is the adjoint of the
// Jacobian J of the amplitude assembler R, less the energy term:
//   <L(Z)|X> = <Z|J(T) X> - <Z|T> (X|(F,K))
// in the closed-shell products. J(T) X comes from R at T + s X, s = -2h,
// -h, h, 2h, by the five-point stencil, which is exact for the residuals
// (polynomials of degree at most four in the amplitudes). T, Z and X are
// arbitrary (pair-symmetric) arrays; the identity is checked with the
// canonical Fock block (zero) and with an arbitrary one, with the vvvv
// ladder and with the ladder over basis-function pairs. The solvers
// converge (from both start flags for CCSD) to Z whose residual, evaluated
// anew, is below the threshold. With the densities of T and Z, the
// derivative of the CCSD energy along a change of the Hamiltonian at fixed
// orbitals equals the difference quotient of converged energies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/densities.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

void setup() {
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
}

struct Dims {
  int N, Nc, no, nv;
};

// Work arrays of the assemblers, the test's amplitude arrays, and the
// arrays over basis-function pairs (created in this order, freed in reverse).
constexpr const char* kDoubles[] = {"ci.Tvvoo", "ci.Zvvoo", "ci.Xvvoo", "ci.Svvoo", "ci.Gvvoo", "ci.Avvoo",
                                    "ci.Bvvoo", "ci.Qvvoo", "ci.Yvvoo", "ci.Wvvoo"};
constexpr const char* kSingles[] = {"ci.Tvo", "ci.Zvo", "ci.Xvo", "ci.Svo", "ci.Gvo", "ci.Qvo", "ci.Yvo", "ci.Wvo"};

void create_all(const Dims& d) {
  for (const char* a : kDoubles) tc_create_array(a, d.nv, d.nv, d.no, d.no, 1);
  for (const char* a : kSingles) tc_create_array(a, d.nv, d.no, 0, 0, 1);
  tc_create_array("ci.Qoo", d.no, d.no, 0, 0, 1);
  tc_create_array("ci.Qvv", d.nv, d.nv, 0, 0, 1);
  tc_create_array("ci.Qoooo", d.no, d.no, d.no, d.no, 1);
  tc_create_array("ci.Qvooo", d.nv, d.no, d.no, d.no, 1);
  for (const char* a : {"ci.Tnnoo", "ci.Gnnoo"}) tc_create_array(a, d.N, d.N, d.no, d.no, 1);
}

void free_all() {
  for (const char* a : {"ci.Gnnoo", "ci.Tnnoo", "ci.Qvooo", "ci.Qoooo", "ci.Qvv", "ci.Qoo"}) tc_free_array(a);
  for (int k = std::size(kSingles) - 1; k >= 0; --k) tc_free_array(kSingles[k]);
  for (int k = std::size(kDoubles) - 1; k >= 0; --k) tc_free_array(kDoubles[k]);
}

// Arbitrary pair-symmetric doubles and singles of the given size.
void fill(const Dims& d, const char* doubles, const char* singles, int seed, double scale) {
  const TcShape s2{d.nv, d.nv, d.no, d.no, 1}, s1{d.nv, d.no, 0, 0, 1};
  std::vector<double> v = ta::values(seed, int64_t{d.nv} * d.nv * d.no * d.no);
  for (double& x : v) x *= scale;
  ta::put(doubles, s2, 0, v);
  Xbaji(doubles, d.no, d.nv, 0);
  if (singles == nullptr) return;
  std::vector<double> w = ta::values(seed + 100, int64_t{d.nv} * d.no);
  for (double& x : w) x *= scale;
  ta::put(singles, s1, 0, w);
}

double dot2(const char* X, const char* Y, const Dims& d) {
  double v = 0.0;
  tc_dots(X, Y, &v, 0, 0, 1, d.no, d.nv);
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}
double dot1(const char* X, const char* Y, const Dims& d) {
  double v = 0.0;
  tc_dots_master(X, Y, &v, 0, 0, 1, d.nv, d.no);
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}

// Y = a X + b W (doubles, and singles when given).
void combine(const Dims& d, const char* Y, const char* X, double a, const char* W, double b, const char* Y1,
             const char* X1, const char* W1) {
  tc_lincomb(Y, X, &a, 0, 0, 1, d.no, d.nv, 0, 0.0);
  tc_lincomb(Y, W, &b, 0, 0, 1, d.no, d.nv, 0, 1.0);
  if (Y1 == nullptr) return;
  tc_lincomb_master(Y1, X1, &a, 0, 0, 1, d.nv, d.no, 0.0);
  tc_lincomb_master(Y1, W1, &b, 0, 0, 1, d.nv, d.no, 1.0);
}

void zero(const Dims& d, const char* G, const char* G1) {
  tc_lincomb(G, G, nullptr, 0, 0, 0, d.no, d.nv, 0, 0.0);
  if (G1 != nullptr) tc_lincomb_master(G1, G1, nullptr, 0, 0, 0, d.nv, d.no, 0.0);
}

// Amplitude residual of S ("ci.Svo", "ci.Svvoo") into "ci.Gvo", "ci.Gvvoo".
void amplitude_residual(const Dims& d, bool ccsd, int ladder) {
  const char* vvvv = ladder != 0 ? nullptr : "ci.Rvvvv";
  if (ccsd)
    amp_resid_ccsd("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", vvvv,
                   "ci.Svo", "ci.Svvoo", "ci.Gvo", "ci.Gvvoo", "ci.Qoo", "ci.Qvv", "ci.Qvo", "ci.Qoooo", "ci.Qvooo",
                   "ci.Qvvoo", "ci.Avvoo", "ci.Bvvoo", d.no, d.nv);
  else
    amp_resid_ccd("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", vvvv, "ci.Svvoo", "ci.Gvvoo", "ci.Qoo",
                  "ci.Qvv", "ci.Qoooo", "ci.Qvvoo", d.no, d.nv);
  if (ladder != 0)
    amp_ao_ladder("VNNNN", "Ca", "ci.Tnnoo", "ci.Gnnoo", "ci.Svvoo", "ci.Gvvoo", d.N, d.Nc, d.no, d.nv);
}

// Left-hand terms of Z (names) added to "ci.Gvo", "ci.Gvvoo" (zeroed first).
void left_residual(const Dims& d, bool ccsd, int ladder, const char* Z1, const char* Z2) {
  const char* vvvv = ladder != 0 ? nullptr : "ci.Rvvvv";
  zero(d, "ci.Gvvoo", ccsd ? "ci.Gvo" : nullptr);
  if (ccsd)
    amp_resid_ccsd_lambda("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                          vvvv, "ci.Tvo", "ci.Tvvoo", Z1, Z2, "ci.Gvo", "ci.Gvvoo", "ci.Qoo", "ci.Qvv", "ci.Qvo",
                          "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Avvoo", "ci.Bvvoo", d.no, d.nv);
  else
    amp_resid_ccd_lambda("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", vvvv, "ci.Tvvoo", Z2, "ci.Gvvoo",
                         "ci.Qoo", "ci.Qvv", "ci.Qoooo", "ci.Qvvoo", d.no, d.nv);
  if (ladder != 0) amp_ao_ladder("VNNNN", "Ca", "ci.Tnnoo", "ci.Gnnoo", Z2, "ci.Gvvoo", d.N, d.Nc, d.no, d.nv);
}

// Both sides of the adjoint identity for the arrays T, Z, X in the store.
void adjoint_sides(const Dims& d, bool ccsd, int ladder, double* lhs, double* rhs) {
  const char *T1 = ccsd ? "ci.Tvo" : nullptr, *X1 = ccsd ? "ci.Xvo" : nullptr, *S1 = ccsd ? "ci.Svo" : nullptr;
  const double h = 0.5;
  double f[4];
  const double s[4] = {-2 * h, -h, h, 2 * h};
  for (int k = 0; k < 4; ++k) {
    combine(d, "ci.Svvoo", "ci.Tvvoo", 1.0, "ci.Xvvoo", s[k], S1, T1, X1);
    amplitude_residual(d, ccsd, ladder);
    f[k] = dot2("ci.Zvvoo", "ci.Gvvoo", d) + (ccsd ? dot1("ci.Zvo", "ci.Gvo", d) : 0.0);
  }
  const double jx = (f[0] - 8.0 * f[1] + 8.0 * f[2] - f[3]) / (12.0 * h);
  const double zt = dot2("ci.Zvvoo", "ci.Tvvoo", d) + (ccsd ? dot1("ci.Zvo", "ci.Tvo", d) : 0.0);
  const double xk = dot2("ci.Xvvoo", "ci.Rvvoo", d) + (ccsd ? dot1("ci.Xvo", "ci.Fvo", d) : 0.0);
  // The orbital-energy term <Z|D X> is the same on both sides and much
  // larger than the rest: it is taken out so that the comparison sees the
  // coupling terms.
  tc_update_doubles("ci.Wvvoo", "ci.Xvvoo", "ci.eo", "ci.ev", d.no, d.nv, 1, 0.0, 1.0);
  if (ccsd) tc_update_singles("ci.Wvo", "ci.Xvo", "ci.eo", "ci.ev", d.no, d.nv, 1, 0.0, 1.0);
  const double zdx = dot2("ci.Zvvoo", "ci.Wvvoo", d) + (ccsd ? dot1("ci.Zvo", "ci.Wvo", d) : 0.0);
  *rhs = jx - zt * xk - zdx;
  left_residual(d, ccsd, ladder, ccsd ? "ci.Zvo" : nullptr, "ci.Zvvoo");
  *lhs = dot2("ci.Gvvoo", "ci.Xvvoo", d) + (ccsd ? dot1("ci.Gvo", "ci.Xvo", d) : 0.0) - zdx;
}

Dims transform(int Nc) {
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  const Dims d{N, Nc, na - Nc, N - na};
  tran_closed_create(tran_closed_default_names(), N, Nc, d.no, d.nv, 1, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", tran_closed_default_names(), N, Nc, d.no, d.nv, 1, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  return d;
}

TEST(LambdaWater, LeftHandAssemblersAreAdjointsOfTheJacobians) {
  setup();
  const Dims d = transform(0);
  create_all(d);
  for (int arbitrary_fock = 0; arbitrary_fock < 2; ++arbitrary_fock) {
    if (arbitrary_fock) {
      std::vector<double> f = ta::values(41, int64_t{d.nv} * d.no);
      for (double& x : f) x *= 0.2;
      ta::put("ci.Fvo", {d.nv, d.no, 0, 0, 1}, 0, f);
    }
    for (int ccsd = 0; ccsd < 2; ++ccsd) {
      fill(d, "ci.Tvvoo", "ci.Tvo", 1, 0.08);
      fill(d, "ci.Zvvoo", "ci.Zvo", 2, 1.0);
      fill(d, "ci.Xvvoo", "ci.Xvo", 3, 0.3);
      for (int ladder = 0; ladder < 2; ++ladder) {
        double lhs = 0.0, rhs = 0.0;
        adjoint_sides(d, ccsd != 0, ladder, &lhs, &rhs);
        if (getenv("SF_VERBOSE") != nullptr && msg_master)
          std::printf("ccsd %d fock %d ladder %d: %.15e %.15e\n", ccsd, arbitrary_fock, ladder, lhs, rhs);
        EXPECT_NEAR(lhs, rhs, 1e-11 * std::fabs(rhs)) << (ccsd ? "CCSD" : "CCD") << " arbitrary Fock block "
                                                      << arbitrary_fock << " ladder " << ladder;
        EXPECT_GT(std::fabs(rhs), 1e-2);
      }
    }
  }
  free_all();
  tran_closed_free(tran_closed_default_names(), 1, 4);
}

// Residual norm of the left-hand equations Y + L(Z) - e Z evaluated anew
// ("ci.Yvo", "ci.Yvvoo" the right-hand side; Z in "ci.Zvo", "ci.Zvvoo").
double left_norm(const Dims& d, bool ccsd, int ladder) {
  const double e = dot2("ci.Rvvoo", "ci.Tvvoo", d) + (ccsd ? dot1("ci.Tvo", "ci.Fvo", d) : 0.0);
  left_residual(d, ccsd, ladder, ccsd ? "ci.Zvo" : nullptr, "ci.Zvvoo");
  combine(d, "ci.Wvvoo", "ci.Gvvoo", 1.0, "ci.Zvvoo", -e, ccsd ? "ci.Wvo" : nullptr, "ci.Gvo", "ci.Zvo");
  combine(d, "ci.Wvvoo", "ci.Wvvoo", 1.0, "ci.Yvvoo", 1.0, ccsd ? "ci.Wvo" : nullptr, "ci.Wvo", "ci.Yvo");
  return std::sqrt(dot2("ci.Wvvoo", "ci.Wvvoo", d) + (ccsd ? dot1("ci.Wvo", "ci.Wvo", d) : 0.0));
}

std::string solve_left(const Dims& d, bool ccsd, int start, int ladder, int iterations, double threshold) {
  const char* vvvv = ladder != 0 ? nullptr : "ci.Rvvvv";
  if (msg_master) testing::internal::CaptureStdout();
  if (ccsd)
    amp_ccsd_lambda_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", vvvv,
                          "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo", "ci.Yvo", "ci.Yvvoo", "ci.G1", "ci.G2",
                          "ci.A2", "ci.B2", "ci.Q4", "ci.Q3", "ci.Q2", "ci.Q0", "ci.Q1", "ci.Qv", "ci.Tnnoo",
                          "ci.Gnnoo", "VNNNN", "Ca", d.N, d.Nc, d.no, d.nv, start, ladder, iterations, 6, threshold);
  else
    amp_ccd_lambda_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", vvvv, "ci.Tvvoo", "ci.Zvvoo",
                         "ci.Yvvoo", "ci.G2", "ci.Q4", "ci.Q2", "ci.Q0", "ci.Qv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca",
                         d.N, d.Nc, d.no, d.nv, ladder, iterations, 6, threshold);
  return msg_master ? testing::internal::GetCapturedStdout() : std::string();
}

// Converged amplitudes of the method in "ci.Tvo", "ci.Tvvoo".
void solve_right(const Dims& d, bool ccsd) {
  const double eref = 0.0;
  double etot = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  if (ccsd)
    amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                   "ci.Tvo", "ci.Tvvoo", "ci.G1", "ci.G2", "ci.A2", "ci.B2", "ci.Q4", "ci.Q3", "ci.Q2", "ci.Q0",
                   "ci.Q1", "ci.Qv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, d.N, d.Nc, d.no, d.nv, 0, 60,
                   6, 1e-10);
  else
    amp_ccd_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.G2", "ci.Q4",
                  "ci.Q2", "ci.Q0", "ci.Qv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, d.N, d.Nc, d.no,
                  d.nv, 0, 60, 6, 1e-10);
  if (msg_master) testing::internal::GetCapturedStdout();
}

int count(const std::string& s, const std::string& w) {
  int n = 0;
  for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1)) ++n;
  return n;
}

TEST(LambdaWater, SolversReachTheThresholdFromBothStarts) {
  setup();
  for (int Nc : {0, 1}) {
    const Dims d = transform(Nc);
    create_all(d);
    const TcShape s2{d.nv, d.nv, d.no, d.no, 1}, s1{d.nv, d.no, 0, 0, 1};
    for (int ccsd = 0; ccsd < 2; ++ccsd) {
      solve_right(d, ccsd != 0);
      combine(d, "ci.Yvvoo", "ci.Rvvoo", 1.0, "ci.Rvvoo", 0.0, "ci.Yvo", "ci.Fvo", "ci.Fvo");
      const double threshold = 1e-9;
      std::vector<double> first2, first1;
      for (int start : {1, 0}) {
        if (!ccsd && start == 0) continue;
        for (int ladder : {0, 1}) {
          const std::string out = solve_left(d, ccsd != 0, start, ladder, 60, threshold);
          const double g = left_norm(d, ccsd != 0, ladder);
          EXPECT_LE(g, threshold * (1 + 1e-6)) << "start " << start << " ladder " << ladder;
          if (msg_master) {
            EXPECT_NE(out.find(ccsd ? " E1(CCSD):" : " E1(CCD):"), std::string::npos);
            EXPECT_EQ(out.find(" E ="), std::string::npos);
          }
          const std::vector<double> z2 = ta::get("ci.Zvvoo", s2, 0), z1 = ta::get("ci.Zvo", s1, 0);
          if (first2.empty()) {
            first2 = z2;
            first1 = z1;
            continue;
          }
          double dev = 0.0;
          for (size_t p = 0; p < z2.size(); ++p) dev = std::fmax(dev, std::fabs(z2[p] - first2[p]));
          if (ccsd)
            for (size_t p = 0; p < z1.size(); ++p) dev = std::fmax(dev, std::fabs(z1[p] - first1[p]));
          EXPECT_LT(dev, 1e-8) << "start " << start << " ladder " << ladder;
        }
      }
    }
    free_all();
    tran_closed_free(tran_closed_default_names(), 1, 4);
  }
}

// ---- densities from the left-hand amplitudes ----------------------------------------
// The CCSD energy at fixed orbitals is stationary in T and Z through the
// Lagrangian E(T)(1 - <Z|T>) + <Z|R(T)>, which the densities write as
// sum D F + sum G V over the stored elements. Its derivative along a
// change of the Hamiltonian (orbital energies, Fock block Fvo, vvoo
// integrals) is therefore the same sums over the change; compared with the
// difference quotient of converged CCSD energies (four-point stencil).
double ccsd_energy(const Dims& d) {
  const double eref = 0.0;
  double etot = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                 "ci.Tvo", "ci.Tvvoo", "ci.G1", "ci.G2", "ci.A2", "ci.B2", "ci.Q4", "ci.Q3", "ci.Q2", "ci.Q0", "ci.Q1",
                 "ci.Qv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, d.N, d.Nc, d.no, d.nv, 0, 80, 8, 1e-12);
  if (msg_master) testing::internal::GetCapturedStdout();
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  return etot;
}

TEST(LambdaWater, DensitiesGiveTheEnergyDerivative) {
  setup();
  const Dims d = transform(1);
  const int no = d.no, nv = d.nv;
  const TcShape s2{nv, nv, no, no, 1}, s1{nv, no, 0, 0, 1}, so{1, no, 0, 0, 1}, sv{1, nv, 0, 0, 1};
  for (const char* a : {"ci.Tvo", "ci.Zvo"}) tc_create_array(a, nv, no, 0, 0, 1);
  for (const char* a : {"ci.Tvvoo", "ci.Zvvoo"}) tc_create_array(a, nv, nv, no, no, 1);
  for (const char* a : {"ci.Tnnoo", "ci.Gnnoo"}) tc_create_array(a, d.N, d.N, no, no, 1);
  // The Hamiltonian at 0 and the direction of the change.
  const std::vector<double> eo0 = ta::get("ci.eo", so, 0), ev0 = ta::get("ci.ev", sv, 0);
  const std::vector<double> f0 = ta::get("ci.Fvo", s1, 0), k0 = ta::get("ci.Rvvoo", s2, 0);
  std::vector<double> xo(no), xv(nv), xf = ta::values(71, int64_t{nv} * no), xk(k0.size());
  for (int i = 0; i < no; ++i) xo[i] = 0.3 * ta::value(72, i);
  for (int a = 0; a < nv; ++a) xv[a] = 0.3 * ta::value(73, a);
  for (double& x : xf) x *= 0.05;
  {
    const std::vector<double> r = ta::values(74, int64_t(k0.size()));
    for (int j = 0; j < no; ++j)  // pair-symmetric like the integrals
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a)
            xk[a + nv * (b + nv * (i + size_t(no) * j))] =
                0.02 * (r[a + nv * (b + nv * (i + size_t(no) * j))] + r[b + nv * (a + nv * (j + size_t(no) * i))]);
  }
  const auto set = [&](double l) {
    std::vector<double> eo = eo0, ev = ev0, f = f0, k = k0;
    for (int i = 0; i < no; ++i) eo[i] += l * xo[i];
    for (int a = 0; a < nv; ++a) ev[a] += l * xv[a];
    for (size_t p = 0; p < f.size(); ++p) f[p] += l * xf[p];
    for (size_t p = 0; p < k.size(); ++p) k[p] += l * xk[p];
    ta::put("ci.eo", so, 0, eo);
    ta::put("ci.ev", sv, 0, ev);
    ta::put("ci.Fvo", s1, 0, f);
    ta::put("ci.Rvvoo", s2, 0, k);
  };
  const double h = 2e-3;
  double e[4];
  const double l[4] = {-2 * h, -h, h, 2 * h};
  for (int k = 0; k < 4; ++k) {
    set(l[k]);
    e[k] = ccsd_energy(d);
  }
  const double fd = (e[0] - 8 * e[1] + 8 * e[2] - e[3]) / (12 * h);
  // At the unchanged Hamiltonian (with its Fock block F0 + 0): T, Z and the
  // densities (full one-particle blocks).
  set(0.0);
  const double e0 = ccsd_energy(d);
  if (msg_master) testing::internal::CaptureStdout();
  amp_ccsd_lambda_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                        "ci.Rvvvv", "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo", "ci.Fvo", "ci.Rvvoo", "ci.G1", "ci.G2",
                        "ci.A2", "ci.B2", "ci.Q4", "ci.Q3", "ci.Q2", "ci.Q0", "ci.Q1", "ci.Qv", "ci.Tnnoo", "ci.Gnnoo",
                        "VNNNN", "Ca", d.N, d.Nc, no, nv, 0, 0, 80, 8, 1e-12);
  if (msg_master) testing::internal::GetCapturedStdout();
  const char* blocks[6] = {"D.oooo", "D.vooo", "D.vvoo", "D.vovo", "D.vvvo", "D.vvvv"};
  tc_create_array("D.oo", no, no, 0, 0, 1);
  tc_create_array("D.vv", nv, nv, 0, 0, 1);
  tc_create_array("D.vo", nv, no, 0, 0, 1);
  tc_create_array(blocks[0], no, no, no, no, 1);
  tc_create_array(blocks[1], nv, no, no, no, 1);
  tc_create_array(blocks[2], nv, nv, no, no, 1);
  tc_create_array(blocks[3], nv, nv, no, no, 1);
  tc_create_array(blocks[4], nv, nv, nv, no, 1);
  tc_create_array(blocks[5], nv, nv, nv, nv, 1);
  const DensClosedBlocks G{blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5]};
  dens_ccsd(DensOo("D.oo"), DensVv("D.vv"), DensVo("D.vo"), G, "ci.Tvo", "ci.Tvvoo", "ci.Zvo", "ci.Zvvoo",
            dens_closed_work_names(), no, nv, 1, 0);
  const std::vector<double> doo = ta::get("D.oo", {no, no, 0, 0, 1}, 0), dvv = ta::get("D.vv", {nv, nv, 0, 0, 1}, 0);
  const std::vector<double> dvo = ta::get("D.vo", s1, 0), gvvoo = ta::get(blocks[2], s2, 0);
  double an = 0.0;
  for (int i = 0; i < no; ++i) an += doo[i + no * i] * xo[i];
  for (int a = 0; a < nv; ++a) an += dvv[a + nv * a] * xv[a];
  for (size_t p = 0; p < xf.size(); ++p) an += dvo[p] * xf[p];
  for (size_t p = 0; p < xk.size(); ++p) an += gvvoo[p] * xk[p];
  if (getenv("SF_VERBOSE") != nullptr && msg_master)
    std::printf("E %.12f derivative: densities %.12e, differences %.12e\n", e0, an, fd);
  EXPECT_NEAR(an, fd, 1e-10);
  EXPECT_GT(std::fabs(fd), 1e-3);
  for (int b = 5; b >= 0; --b) tc_free_array(blocks[b]);
  for (const char* a : {"D.vo", "D.vv", "D.oo", "ci.Gnnoo", "ci.Tnnoo", "ci.Zvvoo", "ci.Tvvoo", "ci.Zvo", "ci.Tvo"})
    tc_free_array(a);
  tran_closed_free(tran_closed_default_names(), 1, 4);
}

}  // namespace

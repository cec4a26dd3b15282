// Robust pair-fit Hartree-Fock (LEHF_N3) on one process, through the
// dispatcher: at a fixed density the robust Coulomb energies order as
// EJ(pair fit) <= EJ(global fit) <= EJ(four-centre) (the robust energy is
// (rho|rho)/2 minus half the Coulomb norm of the fitting error, which the
// global fit minimises); the iteration limit; the closed-shell and unrestricted
// gradients equal central differences of the energy (h = 1e-3 bohr) on
// geometries without symmetry, and tr(D S) = N.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/fitting/fitting.hpp"
#include "rihf/dense/dense_steps.hpp"
#include "rihf/pairfit_fixture.hpp"
#include "rihf/three_index.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

using pf::Atom;
using pf::has;
using pf::kHydroxyl;
using pf::kWater;
using pf::run;
using pf::Vec;

// At the converged four-centre Hartree-Fock density: EJ(pair fit) = d.g -
// d V d / 2 <= EJ(global) = g V^-1 g / 2 <= EJ(four-centre) = (rho|rho)/2, the
// last the Coulomb energy of the Hartree-Fock run itself.
TEST(PairFitHartreeFock, RobustCoulombEnergiesAreOrdered) {
  run("hf", "energy", kWater, "convergence=1e-8");
  const double ej_four = sf::stored_double("EJ");
  int32_t n = 0;
  if (msg_master) n = store_read_int("Nbasis");
  msg_op(&n, 1, MSG_INT, 0, 'b');
  const Vec D = pf::master_read("D", static_cast<int64_t>(n) * (n + 1) / 2);
  // The fitted run brings the fitting basis and the metric; its density is
  // then replaced by the four-centre one.
  run("rihf", "energy", kWater, "convergence=1e-8");
  if (msg_master) store_write("D", 0, D.data(), 8 * static_cast<int64_t>(D.size()));
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", "tICmnn", "tCmnn", "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, 0, 1e-13, 1e-10);
  if (capture) testing::internal::GetCapturedStdout();
  const pf::Dims dm = pf::dims();
  const int M = dm.M;
  const int64_t mm = static_cast<int64_t>(M) * (M + 1) / 2;
  if (msg_master)
    for (const char* e : {"td", "tg", "tv", "tc"}) store_alloc(e, 8 * static_cast<int64_t>(M));
  ri_pairfit_density_vectors("tICmnn", "tCmnn", "D", "td", 1);
  ri_fit_density_stored("tIMNN", "tVMNN", "D", "tg", 1);
  const Vec d = pf::master_read("td", M), g = pf::master_read("tg", M);
  const Vec V = pf::master_read("VMM", mm, 2 * mm), half = pf::master_read("VMM", mm, mm);
  double dg = 0.0, dVd = 0.0, gWg = 0.0;
  for (int K = 0; K < M; ++K) {
    dg += d[K] * g[K];
    double hg = 0.0;
    for (int L = 0; L < M; ++L) {
      dVd += d[K] * pf::packed_at(V, K, L) * d[L];
      hg += pf::packed_at(half, K, L) * g[L];
    }
    gWg += hg * hg;
  }
  const double ej_pair = dg - 0.5 * dVd, ej_global = 0.5 * gWg;
  EXPECT_GT(ej_pair, 40.0);  // about 47 hartree for water
  EXPECT_LE(ej_pair, ej_global);
  EXPECT_LE(ej_global, ej_four);
  // Both fits are good fits: the gaps are small against the energy.
  EXPECT_LT(ej_four - ej_pair, 1e-3);
}

// The iteration limit n: the lines 0 .. n (the last pass applies no step),
// and a run that stops there says so.
// The iteration limit stops the SCF after its last iteration, which says
// so, and the run ends with status 1.
TEST(PairFitHartreeFock, IterationLimit) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("lehf_n3", "energy", kWater, "iterations=2"); },
               " it=  2: E=.*density-fitted SCF not converged after 2 iterations");
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("lehf_n3", "energy", kWater, "iterations=2"); },
               "reference did not converge: largest orbital-rotation gradient");
}

// Gradient against central differences of the energy; tr(D S) = N.
TEST(PairFitHartreeFock, GradientEqualsCentralDifferences) {
  const int N = static_cast<int>(kWater.size());
  std::string out;
  run("lehf_n3", "gradient", kWater, "convergence=1e-10", &out);
  const Vec g = pf::master_read("Gradient", 3 * N);
  const pf::Dims dm = pf::dims();
  const int64_t npk = static_cast<int64_t>(dm.N) * (dm.N + 1) / 2;
  const Vec D = pf::master_read("D", npk), S = pf::master_read("S", npk);
  double tr = 0.0;
  for (int m = 0; m < dm.N; ++m)
    for (int n = 0; n < dm.N; ++n) tr += pf::packed_at(D, m, n) * pf::packed_at(S, m, n);
  EXPECT_NEAR(tr, 10.0, 1e-10);
  const double h = 1e-3;
  // Components of the off-axis hydrogen and of oxygen.
  for (int k : {7, 1}) {
    std::vector<Atom> at = kWater;
    at[k / 3].x[k % 3] = kWater[k / 3].x[k % 3] + h;
    const double ep = run("lehf_n3", "energy", at, "convergence=1e-10");
    at[k / 3].x[k % 3] = kWater[k / 3].x[k % 3] - h;
    const double em = run("lehf_n3", "energy", at, "convergence=1e-10");
    EXPECT_NEAR(g[k], (ep - em) / (2 * h), 1e-6) << k;
    EXPECT_GT(std::fabs(g[k]), 1e-3) << k;
  }
}

// Unrestricted hydroxyl: the per-spin gradient terms against central
// differences; a restricted open shell asks for no gradient.
TEST(PairFitHartreeFock, UnrestrictedGradientEqualsCentralDifferences) {
  const std::string scf = "restrict=0 convergence=1e-10";
  run("lehf_n3", "gradient", kHydroxyl, scf, nullptr, 2);
  const Vec g = pf::master_read("Gradient", 6);
  const double h = 1e-3;
  for (int k : {3, 5}) {
    std::vector<Atom> at = kHydroxyl;
    at[k / 3].x[k % 3] = kHydroxyl[k / 3].x[k % 3] + h;
    const double ep = run("lehf_n3", "energy", at, scf, nullptr, 2);
    at[k / 3].x[k % 3] = kHydroxyl[k / 3].x[k % 3] - h;
    const double em = run("lehf_n3", "energy", at, scf, nullptr, 2);
    EXPECT_NEAR(g[k], (ep - em) / (2 * h), 1e-6) << k;
    EXPECT_GT(std::fabs(g[k]), 1e-3) << k;
  }
}

}  // namespace

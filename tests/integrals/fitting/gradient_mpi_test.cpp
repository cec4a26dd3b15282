// The fitted Coulomb gradient: with c = V^-1 g(D) it is the gradient of
// E = 1/2 g^T V^-1 g at fixed D, checked against central differences on
// 1 to 4 processes.
#include <gtest/gtest.h>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

#include "fit_psi4_ref.inc"

// No far field and no pair screening: the energy is smooth in the
// positions, as central differences need.
constexpr double kThr = 0.0;

// Master: g(D), V and c = V^-1 g at the current positions; E returned.
double fitted_energy(const ft::System& s, const double* D, std::vector<double>* c_out = nullptr) {
  const int naux = s.naux();
  std::vector<double> g(naux), V(static_cast<size_t>(naux) * (naux + 1) / 2);
  // Both passes run on every process, so they come before the master-only return below. A caller
  // must therefore call this function on all processes, even though only the master gets the
  // energy.
  fit_density_projection(s.orb, s.aux, D, g.data(), 1, kThr);
  fit_metric_matrix(s.aux, V.data());
  // The other processes return 0.0 and leave c_out untouched.
  if (!msg_master) return 0.0;
  const std::vector<double> c = ft::solve(V.data(), g.data(), naux);
  if (c_out != nullptr) *c_out = c;
  double e = 0;
  // With V c = g, half of g.c equals 1/2 g^T V^-1 g, so V is never inverted explicitly.
  for (int k = 0; k < naux; ++k) e += 0.5 * g[k] * c[k];
  return e;
}

TEST(FitGradient, MatchesCentralDifferencesAndSumsToZero) {
  ft::System s = ft::load(ft::kWater);
  const int N = s.N(), naux = s.naux();
  std::vector<double> c;
  fitted_energy(s, kWaterDensity, &c);
  // Off the master c is still empty here; resizing gives the passes below a buffer of naux zeros,
  // and changes nothing on the master.
  c.resize(naux);
  std::vector<double> y(naux);
  // At fixed D, dE = c^T dg - 1/2 c^T dV c, since the change of c itself drops out. The factor
  // -1/2 goes into y, so the metric pass can take c and y as its two sides.
  for (int k = 0; k < naux; ++k) y[k] = -0.5 * c[k];
  // The two terms apart, each translation invariant.
  std::vector<double> G3(3 * N, 0.0), G2(3 * N, 0.0);
  fit_coulomb_gradient(s.orb, s.aux, G3.data(), kWaterDensity, c.data(), 1, kThr);
  fit_metric_gradient(s.aux, c.data(), y.data(), G2.data(), 1);
  // The stored-matrix form of the metric term: P = -1/2 c c^T.
  std::vector<double> P(static_cast<size_t>(naux) * (naux + 1) / 2), G2s(3 * N, 0.0);
  for (int K = 0; K < naux; ++K)
    for (int L = 0; L <= K; ++L) P[static_cast<size_t>(K) * (K + 1) / 2 + L] = -0.5 * c[K] * c[L];
  fit_metric_gradient_stored(s.aux, P.data(), G2s.data());

  const double h = 1e-4;
  std::vector<double> fd(3 * N);
  for (int q = 0; q < 3 * N; ++q) {
    const double x0 = s.mol->xyz[q];
    // Every process moves its own copy of the coordinate, and x0 is put back by assignment so that
    // no rounding carries over to the next q.
    s.mol->xyz[q] = x0 + h;
    const double ep = fitted_energy(s, kWaterDensity);
    s.mol->xyz[q] = x0 - h;
    const double em = fitted_energy(s, kWaterDensity);
    s.mol->xyz[q] = x0;
    // The error of the difference falls as h^2, about 1e-8 here, which fits the tolerance of 1e-7
    // below.
    fd[q] = (ep - em) / (2 * h);
  }
  if (msg_master) {
    for (int x = 0; x < 3; ++x) {
      double s3 = 0, s2 = 0;
      for (int a = 0; a < N; ++a) s3 += G3[3 * a + x], s2 += G2[3 * a + x];
      EXPECT_NEAR(s3, 0.0, 1e-10) << "three-centre term, direction " << x;
      EXPECT_NEAR(s2, 0.0, 1e-10) << "metric term, direction " << x;
    }
    for (int q = 0; q < 3 * N; ++q) {
      // Only the sum of the two terms is the derivative of E; neither matches fd alone.
      EXPECT_NEAR(G3[q] + G2[q], fd[q], 1e-7) << "coordinate " << q;
      EXPECT_NEAR(G2s[q], G2[q], 1e-12) << "stored metric term, coordinate " << q;
      EXPECT_GT(std::fabs(G3[q]), 1e-3);  // no coordinate is trivially zero
    }
  }
  mem_free(s.mol);
}

TEST(FitGradient, ScreenedPassesAgreeAndTwoVectorsAdd) {
  ft::System s = ft::load(ft::kWater);
  const int N = s.N(), naux = s.naux();
  const int64_t np = s.np();
  std::vector<double> D2(2 * np), c2(2 * naux);
  // The cosine keeps the second density from being a multiple of the first, and it starts at
  // offset np, as the second coefficient vector does at naux.
  for (int64_t k = 0; k < np; ++k) D2[k] = kWaterDensity[k], D2[np + k] = 0.3 * kWaterDensity[k] + 0.02 * std::cos(k);
  const std::vector<double> ca = ft::pattern_cos(naux, 0.23, 0.1, 0.1), cb = ft::pattern_sin(naux);
  std::copy(ca.begin(), ca.end(), c2.begin());
  std::copy(cb.begin(), cb.end(), c2.begin() + naux);
  std::vector<double> G(3 * N, 0.0), Ga(3 * N, 0.0), Gs(3 * N, 0.0), M(3 * N, 0.0), Ma(3 * N, 0.0);
  fit_coulomb_gradient(s.orb, s.aux, G.data(), D2.data(), c2.data(), 2, 0.0);
  fit_coulomb_gradient(s.orb, s.aux, Ga.data(), D2.data(), c2.data(), 1, 0.0);
  // The pass adds to its output, so Ga collects both single-vector results for comparison with G.
  fit_coulomb_gradient(s.orb, s.aux, Ga.data(), D2.data() + np, c2.data() + naux, 1, 0.0);
  fit_coulomb_gradient(s.orb, s.aux, Gs.data(), D2.data(), c2.data(), 2, 1e-12);
  fit_metric_gradient(s.aux, c2.data(), c2.data(), M.data(), 2);
  fit_metric_gradient(s.aux, c2.data(), c2.data(), Ma.data(), 1);
  fit_metric_gradient(s.aux, c2.data() + naux, c2.data() + naux, Ma.data(), 1);
  if (msg_master) {
    ft::expect_close(G.data(), Ga.data(), 3 * N, 1e-12, 1e-12, "two vectors");
    ft::expect_close(Gs.data(), G.data(), 3 * N, 1e-10, 1e-9, "screened");
    ft::expect_close(M.data(), Ma.data(), 3 * N, 1e-12, 1e-12, "metric, two vectors");
  }
  mem_free(s.mol);
}

TEST(FitGradient, OneAtomGetsNothing) {
  ft::System s = ft::load("$molecule units=bohr cartesian\n 8 0.1 0.2 0.3\n$end\n");
  const int naux = s.naux();
  std::vector<double> D(s.np()), c = ft::pattern_sin(naux), G(3, 0.0);
  // D and c can be arbitrary: with every function on one atom, moving it changes no integral.
  for (int64_t k = 0; k < s.np(); ++k) D[k] = std::cos(0.3 * k);
  fit_coulomb_gradient(s.orb, s.aux, G.data(), D.data(), c.data(), 1, 0.0);
  fit_metric_gradient(s.aux, c.data(), c.data(), G.data(), 1);
  if (msg_master) {
    for (double v : G) EXPECT_NEAR(v, 0.0, 1e-11);
  }
  mem_free(s.mol);
}

}  // namespace

// Overlap-type fits against contractions of psi4's three-centre overlaps,
// the electron count, and the gradient against central differences (water,
// 1 to 4 processes).
#include <gtest/gtest.h>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

#include "fit_psi4_ref.inc"

TEST(FitOverlap, ProjectionMatrixAndChargeMatchPsi4) {
  ft::System s = ft::load(ft::kWater);
  const int naux = s.naux();
  const int64_t np = s.np();
  // g and q start from arbitrary values, so a projection that added to the old contents instead of
  // overwriting them would miss the references.
  std::vector<double> g(naux, 3.0), J(np, 0.0), J1(np, 0.0);
  double q = 5.0;
  const std::vector<double> c = ft::pattern_cos(naux, 0.23, 0.1, 0.1);
  const double zero = 0.0, one = 1.0, half = 0.5;
  fit_overlap_projection(s.orb, s.aux, kWaterDensity, g.data(), &q, 1, 1e-12);
  // With s = 0 only the term in c is left, which is what the reference J holds.
  fit_overlap_matrix(s.orb, s.aux, J.data(), c.data(), &zero, 1, 1e-12);
  // c = 0, s = 1: the overlap matrix itself, whose trace with D counts the electrons.
  std::vector<double> c0(naux, 0.0);
  fit_overlap_matrix(s.orb, s.aux, J1.data(), c0.data(), &one, 1, 1e-12);
  // Both terms at once: sum D dJ = c . g + s q.
  std::vector<double> J2(np, 0.0);
  fit_overlap_matrix(s.orb, s.aux, J2.data(), c.data(), &half, 1, 1e-12);
  // Every process makes the calls above, but the results are looked at on the master alone.
  if (msg_master) {
    ft::expect_close(g.data(), kWaterOverlapG, naux, 1e-12, 1e-9, "g");
    ft::expect_close(J.data(), kWaterOverlapJ, np, 1e-12, 1e-9, "J");
    EXPECT_NEAR(q, kWaterCharge, 1e-10);
    // Water has 8 + 1 + 1 = 10 electrons, a check that does not depend on the reference file.
    EXPECT_NEAR(q, 10.0, 1e-8);
    EXPECT_NEAR(ft::packed_dot_full(kWaterDensity, J1.data(), s.n()), q, 1e-10);
    for (int a = 0; a < s.n(); ++a) EXPECT_NEAR(ft::packed_at(J1.data(), a, a), 1.0, 1e-12);  // unit functions
    double cg = 0;
    for (int k = 0; k < naux; ++k) cg += c[k] * g[k];
    EXPECT_NEAR(ft::packed_dot_full(kWaterDensity, J2.data(), s.n()), cg + 0.5 * q, 1e-10);
  }
  mem_free(s.mol);
}

// Vectors lie one behind the other, at strides np and naux. The second slot is the one compared,
// since a wrong stride would show there; its density is just a pattern unlike the first.
TEST(FitOverlap, TwoVectorsEqualTwoSingleCalls) {
  ft::System s = ft::load(ft::kWater);
  const int N = s.N(), naux = s.naux();
  const int64_t np = s.np();
  std::vector<double> D2(2 * np), c2(2 * naux), g2(2 * naux), g1(naux), J2(2 * np, 0.0), J1(np, 0.0);
  for (int64_t k = 0; k < np; ++k) D2[k] = kWaterDensity[k], D2[np + k] = 0.2 * std::sin(0.7 * k);
  const std::vector<double> ca = ft::pattern_cos(naux, 0.23, 0.1, 0.1), cb = ft::pattern_sin(naux);
  std::copy(ca.begin(), ca.end(), c2.begin());
  std::copy(cb.begin(), cb.end(), c2.begin() + naux);
  const double s2[2] = {0.3, -0.7};
  double q2[2], q1;
  fit_overlap_projection(s.orb, s.aux, D2.data(), g2.data(), q2, 2, 1e-12);
  fit_overlap_projection(s.orb, s.aux, D2.data() + np, g1.data(), &q1, 1, 1e-12);
  fit_overlap_matrix(s.orb, s.aux, J2.data(), c2.data(), s2, 2, 1e-12);
  fit_overlap_matrix(s.orb, s.aux, J1.data(), c2.data() + naux, s2 + 1, 1, 1e-12);
  // The gradient is summed over the vectors, so G2 has 3 N elements and not 6 N. The two single
  // calls add up in G1, which therefore has to start at zero.
  std::vector<double> G2(3 * N, 0.0), G1(3 * N, 0.0);
  fit_overlap_gradient(s.orb, s.aux, G2.data(), D2.data(), c2.data(), s2, 2, 1e-12);
  fit_overlap_gradient(s.orb, s.aux, G1.data(), D2.data(), c2.data(), s2, 1, 1e-12);
  fit_overlap_gradient(s.orb, s.aux, G1.data(), D2.data() + np, c2.data() + naux, s2 + 1, 1, 1e-12);
  if (msg_master) {
    ft::expect_close(g2.data() + naux, g1.data(), naux, 1e-14, 1e-13, "g");
    EXPECT_NEAR(q2[1], q1, 1e-14);
    ft::expect_close(J2.data() + np, J1.data(), np, 1e-14, 1e-13, "J");
    ft::expect_close(G2.data(), G1.data(), 3 * N, 1e-13, 1e-12, "G");
  }
  mem_free(s.mol);
}

// Master: c . g_S(D) + s q(D) at the current positions.
double overlap_energy(const ft::System& s, const double* c, double sk) {
  // Called on every process because the projection is shared out; only the master's return value
  // is used. The threshold 0.0 keeps screening from disturbing the small energy differences.
  std::vector<double> g(s.naux());
  double q;
  fit_overlap_projection(s.orb, s.aux, kWaterDensity, g.data(), &q, 1, 0.0);
  double e = sk * q;
  for (int k = 0; k < s.naux(); ++k) e += c[k] * g[k];
  return e;
}

// D, c and s stay fixed while the atoms move, so the differences contain the derivatives of the
// integrals alone.
TEST(FitOverlap, GradientMatchesCentralDifferences) {
  ft::System s = ft::load(ft::kWater);
  const int N = s.N();
  const std::vector<double> c = ft::pattern_cos(s.naux(), 0.23, 0.1, 0.1);
  const double sk = -0.8;
  std::vector<double> G(3 * N, 0.0);
  fit_overlap_gradient(s.orb, s.aux, G.data(), kWaterDensity, c.data(), &sk, 1, 0.0);
  // The error of a central difference goes as h^2 = 1e-8, within the 1e-7 allowed below.
  const double h = 1e-4;
  for (int q = 0; q < 3 * N; ++q) {
    const double x0 = s.mol->xyz[q];
    // Nothing is rebuilt after the shift: the test relies on the bases taking their positions from
    // this array. q = 5 is z of atom 1.
    s.mol->xyz[q] = x0 + h;
    const double ep = overlap_energy(s, c.data(), sk);
    s.mol->xyz[q] = x0 - h;
    const double em = overlap_energy(s, c.data(), sk);
    // Put back from the saved value, since adding h again could leave a rounding error for the
    // later coordinates.
    s.mol->xyz[q] = x0;
    if (msg_master) {
      EXPECT_NEAR(G[q], (ep - em) / (2 * h), 1e-7) << q;
    }
  }
  if (msg_master) {
    // Moving all three atoms together changes nothing, so each component sums to zero over the
    // atoms.
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(G[x] + G[3 + x] + G[6 + x], 0.0, 1e-11);
  }
  // One atom receives nothing.
  ft::System o = ft::load("$molecule units=bohr cartesian\n 8 0.1 0.2 0.3\n$end\n");
  // Any density and coefficients will do here, as the integrals on a single centre do not change
  // when it moves.
  std::vector<double> Do(o.np()), co = ft::pattern_sin(o.naux()), Go(3, 0.0);
  for (int64_t k = 0; k < o.np(); ++k) Do[k] = std::cos(0.3 * k);
  fit_overlap_gradient(o.orb, o.aux, Go.data(), Do.data(), co.data(), &sk, 1, 0.0);
  if (msg_master) {
    for (double v : Go) EXPECT_NEAR(v, 0.0, 1e-12);
  }
  // The system loaded last is freed first, in the stack order of the arena.
  mem_free(o.mol);
  mem_free(s.mol);
}

}  // namespace

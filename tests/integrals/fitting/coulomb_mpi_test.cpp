// The fitted Coulomb passes against contractions of psi4's (P|mn) and of the
// in-core tensor, on 1 to 4 processes (water has 3 atoms: 4 processes leave
// one without an atom).
#include <gtest/gtest.h>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

#include "fit_psi4_ref.inc"

constexpr double kThr = 1e-12;

// Values of 1e-3 and more agree to 1e-9 relative; smaller ones to 1e-12.
void expect_ref(const double* a, const double* ref, int64_t n, const char* what) {
  if (!msg_master) return;
  ft::expect_close(a, ref, n, 1e-12, 1e-9, what);
}

TEST(FitCoulomb, ProjectionAndMatrixMatchPsi4) {
  ft::System s = ft::load(ft::kWater);
  ASSERT_EQ(s.n(), kWaterNbf);
  ASSERT_EQ(s.naux(), kWaterNaux);
  const int naux = s.naux();
  std::vector<double> g(naux, 7.0), c = ft::pattern_cos(naux, 0.23, 0.1, 0.1), J(s.np(), 0.0);
  // Workers pass no arrays.
  fit_density_projection(s.orb, s.aux, msg_master ? kWaterDensity : nullptr, msg_master ? g.data() : nullptr, 1, kThr);
  expect_ref(g.data(), kWaterG, naux, "g");
  fit_coulomb_matrix(s.orb, s.aux, msg_master ? J.data() : nullptr, msg_master ? c.data() : nullptr, 1, kThr);
  expect_ref(J.data(), kWaterJ, s.np(), "J");
  // A second call adds again.
  fit_coulomb_matrix(s.orb, s.aux, msg_master ? J.data() : nullptr, msg_master ? c.data() : nullptr, 1, kThr);
  if (msg_master) {
    for (int64_t k = 0; k < s.np(); ++k) ASSERT_NEAR(J[k], 2 * kWaterJ[k], 1e-12 + 2e-9 * std::fabs(kWaterJ[k]));
  }
  mem_free(s.mol);
}

TEST(FitCoulomb, TwoVectorsEqualTwoSingleCalls) {
  ft::System s = ft::load(ft::kWater);
  const int naux = s.naux();
  const int64_t np = s.np();
  // D2: the density and a scaled, shifted copy; c2: two patterns.
  std::vector<double> D2(2 * np), c2(2 * naux), g2(2 * naux), g1(naux), J2(2 * np, 0.0), J1(np, 0.0);
  for (int64_t k = 0; k < np; ++k) D2[k] = kWaterDensity[k], D2[np + k] = -0.5 * kWaterDensity[k] + 0.01 * std::sin(k);
  const std::vector<double> ca = ft::pattern_cos(naux, 0.23, 0.1, 0.1), cb = ft::pattern_sin(naux);
  std::copy(ca.begin(), ca.end(), c2.begin());
  std::copy(cb.begin(), cb.end(), c2.begin() + naux);
  fit_density_projection(s.orb, s.aux, D2.data(), g2.data(), 2, kThr);
  fit_density_projection(s.orb, s.aux, D2.data() + np, g1.data(), 1, kThr);
  fit_coulomb_matrix(s.orb, s.aux, J2.data(), c2.data(), 2, kThr);
  fit_coulomb_matrix(s.orb, s.aux, J1.data(), c2.data() + naux, 1, kThr);
  if (msg_master) {
    ft::expect_close(g2.data(), kWaterG, naux, 1e-12, 1e-9, "g vector 0");
    ft::expect_close(g2.data() + naux, g1.data(), naux, 1e-13, 1e-13, "g vector 1");
    ft::expect_close(J2.data(), kWaterJ, np, 1e-12, 1e-9, "J vector 0");
    ft::expect_close(J2.data() + np, J1.data(), np, 1e-13, 1e-13, "J vector 1");
    // sum D J(c) over the full matrix = c . g(D), for each pair of vectors.
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        std::vector<double> gb(g2.begin() + b * naux, g2.begin() + (b + 1) * naux);
        const double lhs = ft::packed_dot_full(D2.data() + b * np, J2.data() + a * np, s.n());
        double rhs = 0;
        for (int k = 0; k < naux; ++k) rhs += c2[a * naux + k] * gb[k];
        EXPECT_NEAR(lhs, rhs, 1e-11 * std::fabs(rhs)) << a << " " << b;
      }
  }
  mem_free(s.mol);
}

}  // namespace

// The fitting metric against psi4's (P|Q).
#include <gtest/gtest.h>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

#include "fit_psi4_ref.inc"

void check_metric(const char* group, int naux, const double* diag, const double* vx, const double* vy) {
  ft::System s = ft::load(group);
  ASSERT_EQ(s.naux(), naux);
  std::vector<double> V(static_cast<size_t>(naux) * (naux + 1) / 2);
  fit_metric_matrix(s.aux, V.data());
  std::vector<double> d(naux);
  for (int k = 0; k < naux; ++k) d[k] = ft::packed_at(V.data(), k, k);
  const std::vector<double> x = ft::pattern_sin(naux), y = ft::pattern_cos(naux, 0.91, 0.2);
  ft::expect_close(d.data(), diag, naux, 1e-10, 1e-10, "diagonal");
  ft::expect_close(ft::packed_times(V.data(), x.data(), naux).data(), vx, naux, 1e-10, 1e-10, "V x");
  ft::expect_close(ft::packed_times(V.data(), y.data(), naux).data(), vy, naux, 1e-10, 1e-10, "V y");
  mem_free(s.mol);
}

TEST(FitMetric, WaterMatchesPsi4) { check_metric(ft::kWater, kWaterNaux, kWaterMetricDiag, kWaterMetricX, kWaterMetricY); }

TEST(FitMetric, ZincWithGFunctionsMatchesPsi4) { check_metric(ft::kZnH, kZnHNaux, kZnHMetricDiag, kZnHMetricX, kZnHMetricY); }

}  // namespace

namespace {

TEST(FitMetric, CoulombNormalisedFunctionsHaveUnitSelfRepulsion) {
  // The library's fitting set as the program reads it (Coulomb metric):
  // (K|K) = 1 for every function, every l up to 4.
  ft::System s = ft::load(ft::kZnH, 1);
  const int naux = s.naux();
  std::vector<double> V(static_cast<size_t>(naux) * (naux + 1) / 2);
  fit_metric_matrix(s.aux, V.data());
  for (int k = 0; k < naux; ++k) ASSERT_NEAR(ft::packed_at(V.data(), k, k), 1.0, 1e-12) << k;
  mem_free(s.mol);
}

TEST(FitMetric, BlockScatterPlacesSetsContractionsAndComponents) {
  // Rows: 2 contractions of 3 components at row 1; columns: 2 of 1 at
  // column 0; two sets. Values numbered in the contracted-block order.
  const int nr = 8, nc = 3, m1 = 3, m2 = 1, c1 = 2, c2 = 2, s = 2;
  std::vector<double> cblock(m1 * m2 * c1 * c2 * s), block(nr * nc * s, -1.0);
  for (size_t k = 0; k < cblock.size(); ++k) cblock[k] = static_cast<double>(k);
  ri_metric_block_scatter(block.data(), cblock.data(), nr, nc, 1, 0, m1, m2, c1, c2, s);
  for (int b = 0; b < c2; ++b)
    for (int a = 0; a < c1; ++a)
      for (int t = 0; t < s; ++t)
        for (int q = 0; q < m2; ++q)
          for (int p = 0; p < m1; ++p) {
            const int v = (((b * c1 + a) * s + t) * m2 + q) * m1 + p;
            EXPECT_EQ(block[t * nr * nc + (1 + a * m1 + p) + (b * m2 + q) * nr], v);
          }
  // Untouched: row 0 and row 7, column 2.
  for (int t = 0; t < s; ++t) {
    for (int c = 0; c < nc; ++c) EXPECT_EQ(block[t * nr * nc + c * nr], -1.0);
    for (int r = 0; r < nr; ++r) EXPECT_EQ(block[t * nr * nc + 2 * nr + r], -1.0);
  }
}

}  // namespace

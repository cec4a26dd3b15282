// The metric times vectors, block by block over the processes, against the
// whole packed metric (1 to 4 processes; ZnH has fewer atoms than four).
#include <gtest/gtest.h>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

void check_products(const char* group) {
  ft::System s = ft::load(group);
  const int naux = s.naux();
  std::vector<double> V(static_cast<size_t>(naux) * (naux + 1) / 2);
  fit_metric_matrix(s.aux, msg_master ? V.data() : nullptr);
  // Two vectors; Y preloaded with -b gives V X - b.
  std::vector<double> X(2 * naux), Y(2 * naux), b(2 * naux);
  const std::vector<double> x0 = ft::pattern_sin(naux), x1 = ft::pattern_cos(naux, 0.91, 0.2);
  for (int k = 0; k < naux; ++k) {
    X[k] = x0[k], X[naux + k] = x1[k];
    b[k] = std::cos(k), b[naux + k] = 0.5 - 0.01 * k;
    Y[k] = -b[k], Y[naux + k] = -b[naux + k];
  }
  fit_metric_times_vectors(s.aux, msg_master ? X.data() : nullptr, msg_master ? Y.data() : nullptr, 2);
  if (msg_master) {
    for (int v = 0; v < 2; ++v) {
      std::vector<double> ref = ft::packed_times(V.data(), X.data() + v * naux, naux);
      for (int k = 0; k < naux; ++k) ref[k] -= b[v * naux + k];
      ft::expect_close(Y.data() + v * naux, ref.data(), naux, 1e-12, 1e-13, "V X - b");
    }
  }
  mem_free(s.mol);
}

TEST(FitMetricTimesVectors, WaterAgreesWithTheWholeMetric) { check_products(ft::kWater); }
TEST(FitMetricTimesVectors, ZnHAgreesWithTheWholeMetric) { check_products(ft::kZnH); }
TEST(FitMetricTimesVectors, OneAtomCountsItsBlockOnce) {
  check_products("$molecule units=bohr cartesian\n 8 0.1 0.2 0.3\n$end\n");
}

}  // namespace

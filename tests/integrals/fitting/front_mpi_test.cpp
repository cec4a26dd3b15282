// The store front ends: inputs read by name on the master, one pass, the
// result written back (1 to 4 processes).
#include <gtest/gtest.h>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

#include "fit_psi4_ref.inc"

std::vector<double> read(const char* name, int64_t n) {
  std::vector<double> v(n);
  if (msg_master) store_read(name, 0, v.data(), 8 * n);
  return v;
}
void write(const char* name, const std::vector<double>& v) {
  if (msg_master) store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}

TEST(FitFront, ProjectionAndMatrixThroughTheStore) {
  ft::System s = ft::load(ft::kWater);
  const int naux = s.naux();
  write("D", std::vector<double>(kWaterDensity, kWaterDensity + s.np()));
  write("c", ft::pattern_cos(naux, 0.23, 0.1, 0.1));
  // "g" does not exist yet: the front end creates it with naux doubles.
  fit_density_projection_front("g", "D", "Molecule", "Basis", "Basis2", 1, 0, 1e-12);
  fit_coulomb_matrix_front("J", "c", "Molecule", "Basis", "Basis2", 1, 0, 1e-12);
  // A second call stores the same matrices (they start from zero).
  fit_coulomb_matrix_front("J", "c", "Molecule", "Basis", "Basis2", 1, 0, 1e-12);
  if (msg_master) {
    ft::expect_close(read("g", naux).data(), kWaterG, naux, 1e-12, 1e-9, "g");
    ft::expect_close(read("J", s.np()).data(), kWaterJ, s.np(), 1e-12, 1e-9, "J");
  }
  mem_free(s.mol);
}

TEST(FitFront, GradientsAddToTheStoredGradient) {
  ft::System s = ft::load(ft::kWater);
  const int N = s.N(), naux = s.naux();
  const std::vector<double> c = ft::pattern_cos(naux, 0.23, 0.1, 0.1);
  std::vector<double> G0(3 * N), P(static_cast<size_t>(naux) * (naux + 1) / 2);
  for (int q = 0; q < 3 * N; ++q) G0[q] = 0.1 * q - 0.3;
  for (int K = 0; K < naux; ++K)
    for (int L = 0; L <= K; ++L) P[static_cast<size_t>(K) * (K + 1) / 2 + L] = -0.5 * c[K] * c[L];
  write("D", std::vector<double>(kWaterDensity, kWaterDensity + s.np()));
  write("c", c);
  write("PMM", P);
  write("Gradient", G0);
  fit_coulomb_gradient_direct_front("c", "D", "Gradient", "Molecule", "Basis", "Basis2", 1, 0, 1e-12);
  fit_metric_gradient_front("PMM", "Gradient", "Molecule", "Basis", "Basis2");
  // The same terms in memory.
  std::vector<double> G(G0);
  std::vector<double> y(naux);
  for (int k = 0; k < naux; ++k) y[k] = -0.5 * c[k];
  fit_coulomb_gradient(s.orb, s.aux, G.data(), kWaterDensity, c.data(), 1, 1e-12);
  fit_metric_gradient(s.aux, c.data(), y.data(), G.data(), 1);
  if (msg_master) {
    ft::expect_close(read("Gradient", 3 * N).data(), G.data(), 3 * N, 1e-12, 1e-12, "gradient");
  }
  // Zero coefficients and a zero P leave it unchanged.
  write("Gradient", G0);
  write("c", std::vector<double>(naux, 0.0));
  write("PMM", std::vector<double>(P.size(), 0.0));
  fit_coulomb_gradient_direct_front("c", "D", "Gradient", "Molecule", "Basis", "Basis2", 1, 0, 1e-12);
  fit_metric_gradient_front("PMM", "Gradient", "Molecule", "Basis", "Basis2");
  if (msg_master) {
    const std::vector<double> G1 = read("Gradient", 3 * N);
    for (int q = 0; q < 3 * N; ++q) EXPECT_EQ(G1[q], G0[q]);
  }
  mem_free(s.mol);
}

}  // namespace

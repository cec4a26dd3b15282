// The one-electron gradient of a basis with two coefficient sets (nuclear
// repulsion, metric S11 + T22/2 with the energy-weighted density, kinetic
// coupling and the attraction with its pVp partner) against central
// differences of the energy those terms give with the densities held fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "integrals/twoel/coulomb.hpp"
#include "scf/scf.hpp"

namespace {

using Vec = std::vector<double>;

// Sum over the full matrix of M(p, q) X(p, q), both packed symmetric.
double full_dot(const Vec& M, const Vec& X, int n) {
  double s = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
      s += (p == q ? 1.0 : 2.0) * M[k] * X[k];
    }
  return s;
}

Vec broadcast(Vec x) {
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
  return x;
}

TEST(OneElectronGradient, TwoCoefficientSetsMatchDifferencesOfTheEnergy) {
  test_runtime_init();
  store_close();
  store_open("", -64);
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  oneel_read_system(kOneelWater, "Molecule", "Basis", &mol, &basis);
  // A second coefficient set of the size and spread of a small component:
  // c2 = c1 (f + g e) over the primitives e.
  for (int a = 0; a < basis->N; ++a) {
    AtomBasis* r = basis->atoms[a];
    for (int e = 0; e < r->E; ++e)
      for (int k = 0; k < r->S; ++k) r->c2[e * r->S + k] = r->c1[e * r->S + k] * (0.004 + 0.001 * e);
  }
  if (msg_master) bas_record_write("Basis", basis);
  const int n = basis->nfunc;
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  Vec D(np), W(np);
  for (int64_t k = 0; k < np; ++k) {
    D[k] = 0.3 * std::cos(0.7 * k + 0.2) + (k % 7 == 0 ? 0.2 : 0.0);
    W[k] = -0.2 * std::sin(0.45 * k + 1.0);
  }
  if (msg_master) {
    store_write("D", 0, D.data(), 8 * np);
    store_write("W", 0, W.data(), 8 * np);
  }
  const double thr = 1e-14;
  const bool capture = msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_gradient_one_electron(thr, "Molecule", "Basis", "D", "W", "Gradient");
  if (capture) testing::internal::GetCapturedStdout();
  const int n3 = 3 * mol->N;
  Vec g(n3, 0.0);
  if (msg_master) store_read("Gradient", 0, g.data(), 8 * n3);
  g = broadcast(g);

  // E = Enn + <W, S11 + T22/2> + <D, c (T21 + T12) - c^2 T22> + <D, V + P/4>.
  auto energy = [&] {
    Vec S(np, 0.0), C(np, 0.0), V(np, 0.0);
    int1e_overlap_kinetic(basis, S.data(), 1, thr);
    int1e_overlap_kinetic_c(basis, C.data(), 1, thr);
    int1e_nuclear_pvp(mol, basis, V.data(), 1, thr);
    const double enn = int2e_nuclear_repulsion(nullptr, nullptr, mol->xyz, mol->charge, mol->N);
    double e[1] = {enn + full_dot(W, S, n) + full_dot(D, C, n) + full_dot(D, V, n)};
    msg_op(e, 1, MSG_DOUBLE, 0, 'b');
    return e[0];
  };
  const double h = 1e-4;
  double sum[3] = {0, 0, 0};
  for (int c = 0; c < n3; ++c) {
    mol->xyz[c] += h;
    const double up = energy();
    mol->xyz[c] -= 2 * h;
    const double down = energy();
    mol->xyz[c] += h;
    EXPECT_NEAR(g[c], (up - down) / (2 * h), 2e-7 * (1 + std::fabs(g[c]))) << "coordinate " << c;
    sum[c % 3] += g[c];
  }
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-9);
  EXPECT_GT(std::fabs(g[0]) + std::fabs(g[1]) + std::fabs(g[2]), 1e-2);
  mem_free(mol);
}

}  // namespace

// Determinant CI of water and its cation in STO-3G against psi4's
// determinant CI (tools/dci_psi4_ref.py: MO integrals of psi4's SCF orbitals
// and its energies, C1 symmetry). The determinant space is not spin
// adapted: with the core frozen, the second and third roots of water are
// triplet components, as in psi4 without the Ms = 0 restriction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/mcscf/dci_psi4_ref.inc"

int64_t pk(int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }
double eri(const double* R, int p, int q, int r, int s) {
  const int64_t a = pk(p, q), b = pk(r, s);
  return a >= b ? R[a * (a + 1) / 2 + b] : R[b * (b + 1) / 2 + a];
}

// Active-space integrals with the first nc orbitals (doubly occupied)
// folded into h and the core energy.
struct Active {
  int N;
  std::vector<double> h, R;
  double Ecore;
};
Active fold_core(const double* h, const double* R, int n, int nc, double Enuc) {
  Active a{n - nc, {}, {}, Enuc};
  for (int c = 0; c < nc; ++c) {
    a.Ecore += 2.0 * h[pk(c, c)];
    for (int d = 0; d < nc; ++d) a.Ecore += 2.0 * eri(R, c, c, d, d) - eri(R, c, d, d, c);
  }
  for (int p = nc; p < n; ++p)
    for (int q = nc; q <= p; ++q) {
      double v = h[pk(p, q)];
      for (int c = 0; c < nc; ++c) v += 2.0 * eri(R, p, q, c, c) - eri(R, p, c, c, q);
      a.h.push_back(v);
    }
  for (int p = nc; p < n; ++p)
    for (int q = nc; q <= p; ++q)
      for (int r = nc; r <= p; ++r)
        for (int s = nc; s <= r; ++s)
          if (pk(r - nc, s - nc) <= pk(p - nc, q - nc)) a.R.push_back(eri(R, p, q, r, s));
  return a;
}

// Runs the driver for K states; returns the energies (master).
std::vector<double> run(const Active& a, int Noa, int Nob, int L, int K) {
  test_runtime_init();
  const int64_t NT = dci_block_dimensions(Noa, Nob, a.N, L).NT;
  const int64_t m = a.N * (a.N + 1) / 2, m2 = m * (m + 1) / 2;
  if (msg_master) {
    store_alloc("ci.T", K * NT * 8);
    for (const char* s : {"ci.Da", "ci.Db", "ci.D"}) store_alloc(s, K * m * 8);
    store_alloc("ci.P", K * m2 * 8);
    for (const char* s : {"ci.Daw", "ci.Dbw", "ci.Dw"}) store_alloc(s, m * 8);
    store_alloc("ci.Pw", m2 * 8);
    store_write("ci.H", 0, a.h.data(), m * 8);
    store_write("ci.R", 0, a.R.data(), m2 * 8);
  }
  std::vector<double> E(K, 0.0), w(K, 1.0 / K);
  if (msg_master) testing::internal::CaptureStdout();
  dci_driver("ci.H", "ci.R", "ci.T", "ci.Da", "ci.Db", "ci.D", "ci.P", "ci.Daw", "ci.Dbw", "ci.Dw", "ci.Pw", nullptr,
             nullptr, nullptr, &a.Ecore, E.data(), w.data(), Noa, Nob, a.N, L, K, 0, 0, 1e-7);
  if (msg_master) {
    // Residual norms near 1e-7 leave energy errors far below 1e-9.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" it.  0: E ="), std::string::npos);
    for (const char* s : {"ci.R", "ci.H", "ci.Pw", "ci.Dw", "ci.Dbw", "ci.Daw", "ci.P", "ci.D", "ci.Db", "ci.Da", "ci.T"})
      store_free(s);
  }
  return E;
}

TEST(DciPsi4, WaterCisdCisdtFullCi) {
  const Active a = fold_core(kWaterH, kWaterR, kWaterN, 0, kWaterEnuc);
  const struct {
    int L;
    double ref;
  } cases[] = {{2, kWaterCisd}, {3, kWaterCisdt}, {-1, kWaterFci}};
  for (const auto& c : cases) {
    const std::vector<double> E = run(a, 5, 5, c.L < 0 ? 4 : c.L, 1);
    if (msg_master) {
      EXPECT_NEAR(E[0], c.ref, 1e-9) << "L " << c.L;
    }
  }
}

TEST(DciPsi4, WaterFrozenCoreThreeRoots) {
  const Active a = fold_core(kWaterH, kWaterR, kWaterN, 1, kWaterEnuc);
  const std::vector<double> E = run(a, 4, 4, 4, 3);
  if (msg_master) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(E[k], kWaterFrozenCoreFci3[k], 1e-9) << k;
  }
}

TEST(DciPsi4, CationRohfTwoRoots) {
  const Active a = fold_core(kCationH, kCationR, kWaterN, 0, kCationEnuc);
  // Full CI: min(5, 2) + min(4, 3) = 5.
  const std::vector<double> E = run(a, 5, 4, 5, 2);
  if (msg_master) {
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(E[k], kCationFci2[k], 1e-9) << k;
  }
}

}  // namespace

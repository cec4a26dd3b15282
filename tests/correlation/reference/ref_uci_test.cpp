// Open-shell CI kernels against the second-quantised Hamiltonian of random
// open-shell integrals: the sigma build over all blocks up to level 3 applied
// to unit vectors must give <I|H - E_ref|J>.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/reference/ref_uci.hpp"
#include "correlation/support/uci_model.hpp"
#include "runtime/linalg/eig.hpp"
#include "support/test_support.hpp"

namespace {

TEST(RefUci, SigmaMatchesSecondQuantisation) {
  test_runtime_init();
  // (Noa, Nob, n, K): a radical and a closed shell, levels up to 3 and 4.
  const int shapes[][4] = {{3, 2, 5, 3}, {2, 2, 4, 4}, {2, 1, 4, 3}};
  for (const auto& sh : shapes) {
    const UciModel m = uci_model(sh[0], sh[1], sh[2], 5u + sh[0] + sh[1], 0.2);
    const auto H = uci_reference_matrix(m, sh[3]);
    const int64_t NK = uci_block_offsets(m, sh[3]).back();
    ASSERT_EQ(H.size(), static_cast<size_t>(NK * NK));
    std::vector<double> c(NK), s(NK);
    double worst = 0.0, largest = 0.0;
    for (int64_t col = 0; col < NK; ++col) {
      std::fill(c.begin(), c.end(), 0.0);
      c[col] = 1.0;
      ref_uci_sigma(s.data(), c.data(), m.Fa.data(), m.Fb.data(), m.Vaa.data(), m.Vbb.data(), m.Vab.data(), m.Noa,
                    m.Nob, m.Nva, m.Nvb, sh[3]);
      for (int64_t row = 0; row < NK; ++row) {
        worst = std::max(worst, std::fabs(s[row] - H[row * NK + col]));
        largest = std::max(largest, std::fabs(H[row * NK + col]));
      }
    }
    EXPECT_LT(worst, 1e-12) << sh[0] << " " << sh[1] << " " << sh[2];
    EXPECT_GT(largest, 0.1);
  }
}

}  // namespace

// Open-shell CI on psi4's STO-3G integrals (tools/dci_psi4_ref.py): water
// over its RHF orbitals and the water cation over its ROHF orbitals, used as
// the basis with unit orbitals.
#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_incore.hpp"

namespace {

#include "../mcscf/dci_psi4_ref.inc"

struct OpenShell {
  int n, noa, nob;
  double E;
  std::vector<double> Fa, Fb, Vaa, Vbb, Vab;
};

OpenShell uhf_transform(const double* H, const double* R, double Enuc, int noa, int nob) {
  const int n = kWaterN, P = n * (n + 1) / 2;
  OpenShell o{n, noa, nob, Enuc, std::vector<double>(P), std::vector<double>(P), std::vector<double>(P * (P + 1) / 2),
              std::vector<double>(P * (P + 1) / 2), std::vector<double>(P * P)};
  std::vector<double> C(n * n, 0.0);
  for (int k = 0; k < n; ++k) C[k * n + k] = 1.0;
  ref_uhf_transform(&o.E, o.Fa.data(), o.Fb.data(), o.Vaa.data(), o.Vbb.data(), o.Vab.data(), C.data(), C.data(), H,
                    R, 0, n, noa, nob, n);
  return o;
}

double uci(const OpenShell& o, int K, int nroots, int root) {
  std::vector<double> cis(nroots), e(nroots);
  ref_uci_driver(&o.E, o.Fa.data(), o.Fb.data(), o.Vaa.data(), o.Vbb.data(), o.Vab.data(), cis.data(), nullptr,
                 nullptr, nullptr, nullptr, nullptr, o.noa, o.nob, o.n - o.noa, o.n - o.nob, K, nroots, e.data());
  return e[root];
}

TEST(RefUci, WaterAndCationAgainstPsi4) {
  test_runtime_init();
  testing::internal::CaptureStdout();
  const OpenShell w = uhf_transform(kWaterH, kWaterR, kWaterEnuc, 5, 5);
  const double uci2 = uci(w, 2, 1, 0), uci3 = uci(w, 3, 1, 0);
  const OpenShell c = uhf_transform(kCationH, kCationR, kCationEnuc, 5, 4);
  const double fci0 = uci(c, 5, 2, 0), fci1 = uci(c, 5, 2, 1), uci3c = uci(c, 3, 1, 0);
  // CI over spin orbitals on the cation at level 5 (all excitations): the
  // full CI of every Ms sector, whose lowest root is the doublet. (Below the
  // full level the spin-orbital CI follows the lowest CIS root, which for an
  // open shell may lie in another Ms sector, so truncated levels differ.)
  const int N = kWaterN, No = 9, Nv = 2 * N - No;
  const int Poo = No * (No - 1) / 2, Pvv = Nv * (Nv - 1) / 2, OV = No * Nv;
  std::vector<double> Foo(No * (No + 1) / 2), Fvv(Nv * (Nv + 1) / 2), Fov(OV), Voooo(Poo * (Poo + 1) / 2),
      Vvvoo(Poo * Pvv), Vovov(OV * (OV + 1) / 2), Vvvvv(Pvv * (Pvv + 1) / 2), Vooov(OV * Poo), Vvvov(OV * Pvv);
  std::vector<double> C(N * N, 0.0);
  for (int k = 0; k < N; ++k) C[k * N + k] = 1.0;
  double E = kCationEnuc, ci5 = 0.0;
  ref_so_transform(&E, Foo.data(), Fvv.data(), Fov.data(), Voooo.data(), Vvvoo.data(), Vovov.data(), Vvvvv.data(),
                   Vooov.data(), Vvvov.data(), C.data(), C.data(), kCationH, kCationR, 0, 5, 4, N);
  ref_ci_level_solver(&E, Foo.data(), Fvv.data(), Fov.data(), Voooo.data(), Vvvoo.data(), Vovov.data(), Vvvvv.data(),
                      Vooov.data(), Vvvov.data(), No, Nv, 5, 1, &ci5);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(uci2, kWaterCisd, 1e-8);
  EXPECT_NEAR(uci3, kWaterCisdt, 1e-8);
  EXPECT_NEAR(fci0, kCationFci2[0], 1e-8);
  EXPECT_NEAR(fci1, kCationFci2[1], 1e-8);
  EXPECT_NEAR(ci5, kCationFci2[0], 1e-8);
  EXPECT_GT(uci3c, fci0);
  EXPECT_NEAR(E, c.E, 1e-10);  // both transformations give the same reference energy
  EXPECT_EQ(out.find("not converged"), std::string::npos);
}

}  // namespace

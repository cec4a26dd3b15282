// Coupled-cluster vvoo density from the left-hand singles: element by
// element the derivative of Z1 . (nonlinear singles term) with respect to
// the vvoo integral block, obtained by running the singles kernels on unit
// integral elements (the term is linear in the block, so this is exact).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "correlation/sdk/sdk.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

Vec zeros(size_t n) { return Vec(n, 0.0); }

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// G[p] = value(unit vector at p) over n elements.
Vec unit_derivative(size_t n, const std::function<double(const Vec&)>& value) {
  Vec g(n), e = zeros(n);
  for (size_t p = 0; p < n; ++p) {
    e[p] = 1.0;
    g[p] = value(e);
    e[p] = 0.0;
  }
  return g;
}

size_t at(int i, int j, int a, int b, int n1, int n2, int n3) { return ((static_cast<size_t>(i) * n1 + j) * n2 + a) * n3 + b; }

// 1/4 of G antisymmetrised over both pairs.
Vec antisym_quarter(const Vec& G, int No, int Nv) {
  Vec P(G.size());
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b)
          P[at(i, j, a, b, No, Nv, Nv)] = 0.25 * (G[at(i, j, a, b, No, Nv, Nv)] - G[at(j, i, a, b, No, Nv, Nv)] -
                                                  G[at(i, j, b, a, No, Nv, Nv)] + G[at(j, i, b, a, No, Nv, Nv)]);
  return P;
}

}  // namespace

// Spin orbitals (No = 3, Nv = 4) and closed shell (No = 3, Nv = 3): the
// kernel with f = 1 on a zeroed block is the symmetrised derivative; a
// second call with f = -1 restores the block.
TEST(SdkDensCc, PvvooIsIntegralDerivative) {
  test_runtime_init();
  std::mt19937 rng(101);
  {
    const int No = 3, Nv = 4;
    const Vec Z1 = random_vec(No * Nv, 0.4, rng), T1 = random_vec(No * Nv, 0.4, rng);
    const Vec X = random_antisym(No, Nv, 0.3, rng);
    const Vec G = unit_derivative(X.size(), [&](const Vec& V) {
      Vec r = zeros(Z1.size());
      sdk_r1_nl_s(r.data(), T1.data(), X.data(), V.data(), No, Nv, 1.0);
      return dot(Z1, r);
    });
    Vec P = zeros(X.size());
    sdk_dens_pvvoo_s(Z1.data(), T1.data(), X.data(), P.data(), No, Nv, 1.0);
    EXPECT_GT(max_diff(P, zeros(P.size())), 1e-3);
    EXPECT_LT(max_diff(P, antisym_quarter(G, No, Nv)), 1e-14);
    sdk_dens_vo_s(Z1.data(), T1.data(), X.data(), P.data(), No, Nv, -1.0);
    EXPECT_LT(max_diff(P, zeros(P.size())), 1e-15);
  }
  {
    const int No = 3, Nv = 3;
    const Vec Z1 = random_vec(No * Nv, 0.4, rng), T1 = random_vec(No * Nv, 0.4, rng);
    const Vec X = random_pairsym(No, Nv, 0.3, rng);
    const Vec G = unit_derivative(X.size(), [&](const Vec& V) {
      Vec r = zeros(Z1.size());
      sdk_r1_nl_r(r.data(), T1.data(), X.data(), V.data(), No, Nv, 1.0);
      return dot(Z1, r);
    });
    Vec P = zeros(X.size()), E = zeros(X.size());
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b)
            E[at(i, j, a, b, No, Nv, Nv)] = G[at(i, j, a, b, No, Nv, Nv)] + G[at(j, i, b, a, No, Nv, Nv)];
    sdk_dens_pvvoo_r(Z1.data(), T1.data(), X.data(), P.data(), No, Nv, 1.0);
    EXPECT_GT(max_diff(P, zeros(P.size())), 1e-3);
    EXPECT_LT(max_diff(P, E), 1e-14);
  }
}

// Unrestricted (Noa = 3, Nob = 2, Nva = 2, Nvb = 3): same-spin blocks the
// antisymmetrised quarter of their own derivative, the mixed block a
// quarter of its derivative.
TEST(SdkDensCc, UnrestrictedPvvooIsIntegralDerivative) {
  test_runtime_init();
  std::mt19937 rng(102);
  const int Noa = 3, Nob = 2, Nva = 2, Nvb = 3;
  const Vec Z1a = random_vec(Noa * Nva, 0.4, rng), Z1b = random_vec(Nob * Nvb, 0.4, rng);
  const Vec T1a = random_vec(Noa * Nva, 0.4, rng), T1b = random_vec(Nob * Nvb, 0.4, rng);
  const Vec Xaa = random_antisym(Noa, Nva, 0.3, rng), Xbb = random_antisym(Nob, Nvb, 0.3, rng);
  const Vec Xab = random_vec(Nob * Noa * Nvb * Nva, 0.3, rng);
  Vec Vaa = zeros(Xaa.size()), Vbb = zeros(Xbb.size()), Vab = zeros(Xab.size());
  auto value = [&]() {
    Vec ra = zeros(Z1a.size()), rb = zeros(Z1b.size());
    sdk_r1_nl_u(ra.data(), rb.data(), T1a.data(), T1b.data(), Xaa.data(), Xbb.data(), Xab.data(), Vaa.data(),
                Vbb.data(), Vab.data(), Noa, Nob, Nva, Nvb, 1.0);
    return dot(Z1a, ra) + dot(Z1b, rb);
  };
  const Vec Gaa = unit_derivative(Vaa.size(), [&](const Vec& V) {
    Vaa = V;
    const double v = value();
    Vaa = zeros(V.size());
    return v;
  });
  const Vec Gbb = unit_derivative(Vbb.size(), [&](const Vec& V) {
    Vbb = V;
    const double v = value();
    Vbb = zeros(V.size());
    return v;
  });
  Vec Gab = unit_derivative(Vab.size(), [&](const Vec& V) {
    Vab = V;
    const double v = value();
    Vab = zeros(V.size());
    return v;
  });
  for (double& g : Gab) g *= 0.25;
  Vec Paa = zeros(Xaa.size()), Pbb = zeros(Xbb.size()), Pab = zeros(Xab.size());
  sdk_dens_pvvoo_u(Z1a.data(), Z1b.data(), T1a.data(), T1b.data(), Xaa.data(), Xbb.data(), Xab.data(), Paa.data(),
                   Pbb.data(), Pab.data(), Noa, Nob, Nva, Nvb, 1.0);
  EXPECT_GT(max_diff(Pab, zeros(Pab.size())), 1e-3);
  EXPECT_LT(max_diff(Paa, antisym_quarter(Gaa, Noa, Nva)), 1e-14);
  EXPECT_LT(max_diff(Pbb, antisym_quarter(Gbb, Nob, Nvb)), 1e-14);
  EXPECT_LT(max_diff(Pab, Gab), 1e-14);
}

// Coupled-cluster vvoo density from the left-hand singles: element by
// element the derivative of Z1 . (nonlinear singles term) with respect to
// the vvoo integral block, obtained by running the singles kernels on unit
// integral elements (the term is linear in the block, so this is exact).
#include <gtest/gtest.h>

#include <cmath>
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

namespace {

// Antisymmetrises a four-index array (n0 x n1 x n2 x n3) in its first two
// (first = true, n0 = n1) or last two (n2 = n3) positions.
Vec antisym_pair(Vec w, int n0, int n1, int n2, int n3, bool first) {
  Vec r = w;
  for (int p = 0; p < n0; ++p)
    for (int q = 0; q < n1; ++q)
      for (int s = 0; s < n2; ++s)
        for (int u = 0; u < n3; ++u)
          r[at(p, q, s, u, n1, n2, n3)] =
              0.5 * (w[at(p, q, s, u, n1, n2, n3)] - (first ? w[at(q, p, s, u, n1, n2, n3)] : w[at(p, q, u, s, n1, n2, n3)]));
  return r;
}

}  // namespace

// Dvo, Pvooo, Pvvvo: spin orbitals (No = 3, Nv = 4; projection Z2 . N2)
// and closed shell (No = 3, Nv = 3; projection (2 Z2 - Z2 swapped) . N2)
// against the derivatives of the doubles term with respect to unit Fvo,
// Rvooo and Rvvvo elements.
TEST(SdkDensCc, DvoPvoooPvvvoAreIntegralDerivatives) {
  test_runtime_init();
  std::mt19937 rng(103);
  for (int closed = 0; closed < 2; ++closed) {
    const int No = 3, Nv = closed ? 3 : 4;
    const Vec T1 = random_vec(No * Nv, 0.4, rng);
    const Vec Z2 = closed ? random_pairsym(No, Nv, 0.3, rng) : random_antisym(No, Nv, 0.3, rng);
    const Vec X = closed ? random_pairsym(No, Nv, 0.3, rng) : random_antisym(No, Nv, 0.3, rng);
    Vec Zp = Z2;
    if (closed)
      for (int i = 0; i < No; ++i)
        for (int j = 0; j < No; ++j)
          for (int a = 0; a < Nv; ++a)
            for (int b = 0; b < Nv; ++b)
              Zp[at(i, j, a, b, No, Nv, Nv)] = 2.0 * Z2[at(i, j, a, b, No, Nv, Nv)] - Z2[at(i, j, b, a, No, Nv, Nv)];
    Vec F = zeros(No * Nv), Ro = zeros(No * No * No * Nv), Rv = zeros(No * Nv * Nv * Nv);
    auto value = [&]() {
      Vec r = zeros(X.size());
      if (closed)
        sdk_r2_nl_r(r.data(), T1.data(), X.data(), F.data(), Ro.data(), Rv.data(), No, Nv, 1.0);
      else
        sdk_r2_nl_s(r.data(), T1.data(), X.data(), F.data(), Ro.data(), Rv.data(), No, Nv, 1.0);
      return dot(Zp, r);
    };
    auto derivative = [&](Vec& block) {
      return unit_derivative(block.size(), [&](const Vec& V) {
        block = V;
        const double v = value();
        block = zeros(V.size());
        return v;
      });
    };
    Vec GF = derivative(F), GO = derivative(Ro), GV = derivative(Rv);
    if (!closed) {
      for (double& g : GF) g *= 0.25;
      GO = antisym_pair(GO, No, No, No, Nv, true);
      GV = antisym_pair(GV, No, Nv, Nv, Nv, false);
      for (double& g : GO) g *= 0.25;
      for (double& g : GV) g *= 0.25;
    }
    Vec D = zeros(F.size()), PO = zeros(Ro.size()), PV = zeros(Rv.size());
    if (closed)
      sdk_dens_p_r(Z2.data(), T1.data(), X.data(), D.data(), PO.data(), PV.data(), No, Nv, 1.0);
    else
      sdk_dens_p_s(Z2.data(), T1.data(), X.data(), D.data(), PO.data(), PV.data(), No, Nv, 1.0);
    EXPECT_GT(max_diff(PV, zeros(PV.size())), 1e-3) << closed;
    EXPECT_LT(max_diff(D, GF), 1e-14) << closed;
    EXPECT_LT(max_diff(PO, GO), 1e-14) << closed;
    EXPECT_LT(max_diff(PV, GV), 1e-14) << closed;
  }
}

// Unrestricted (Noa = 3, Nob = 2, Nva = 2, Nvb = 3): the contraction of each
// output block with a random integral block of its shape (antisymmetric
// where the spin-orbital block is) equals the projection 1/4 Zaa.Naa +
// 1/4 Zbb.Nbb + Zab.Nab of the term built from that block alone (the
// contraction is the derivative of the projection along the block, so this
// is the finite-difference check made exact by linearity), for every block,
// the mixed Pvooo and Pvvvo blocks included.
TEST(SdkDensCc, UnrestrictedDvoPvoooPvvvo) {
  test_runtime_init();
  std::mt19937 rng(104);
  const int Noa = 3, Nob = 2, Nva = 2, Nvb = 3;
  const Vec T1a = random_vec(Noa * Nva, 0.4, rng), T1b = random_vec(Nob * Nvb, 0.4, rng);
  const Vec Zaa = random_antisym(Noa, Nva, 0.3, rng), Zbb = random_antisym(Nob, Nvb, 0.3, rng);
  const Vec Zab = random_vec(Nob * Noa * Nvb * Nva, 0.3, rng);
  const Vec Xaa = random_antisym(Noa, Nva, 0.3, rng), Xbb = random_antisym(Nob, Nvb, 0.3, rng);
  const Vec Xab = random_vec(Zab.size(), 0.3, rng);
  // Integral blocks in argument order of the doubles term, with shapes.
  const std::vector<std::vector<int>> shape = {{Noa, Nva},           {Nob, Nvb},           {Noa, Noa, Noa, Nva},
                                               {Nob, Nob, Nob, Nvb}, {Nob, Noa, Nob, Nva}, {Noa, Nob, Noa, Nvb},
                                               {Noa, Nva, Nva, Nva}, {Nob, Nvb, Nvb, Nvb}, {Nob, Nva, Nvb, Nva},
                                               {Noa, Nvb, Nva, Nvb}};
  std::vector<Vec> out, w;
  for (const auto& s : shape) {
    size_t n = 1;
    for (int d : s) n *= d;
    out.push_back(zeros(n));
    Vec r = random_vec(n, 0.5, rng);
    w.push_back(r);
  }
  w[2] = antisym_pair(w[2], Noa, Noa, Noa, Nva, true);
  w[3] = antisym_pair(w[3], Nob, Nob, Nob, Nvb, true);
  w[6] = antisym_pair(w[6], Noa, Nva, Nva, Nva, false);
  w[7] = antisym_pair(w[7], Nob, Nvb, Nvb, Nvb, false);
  sdk_dens_p_u(Zaa.data(), Zbb.data(), Zab.data(), T1a.data(), T1b.data(), Xaa.data(), Xbb.data(), Xab.data(),
               out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data(), out[5].data(), out[6].data(),
               out[7].data(), out[8].data(), out[9].data(), Noa, Nob, Nva, Nvb, 1.0);
  for (size_t blk = 0; blk < shape.size(); ++blk) {
    std::vector<Vec> in;
    for (size_t k = 0; k < shape.size(); ++k) in.push_back(k == blk ? w[k] : zeros(w[k].size()));
    Vec raa = zeros(Zaa.size()), rbb = zeros(Zbb.size()), rab = zeros(Zab.size());
    sdk_r2_nl_u(raa.data(), rbb.data(), rab.data(), T1a.data(), T1b.data(), Xaa.data(), Xbb.data(), Xab.data(),
                in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(), in[5].data(), in[6].data(),
                in[7].data(), in[8].data(), in[9].data(), Noa, Nob, Nva, Nvb, 1.0);
    const double proj = 0.25 * dot(Zaa, raa) + 0.25 * dot(Zbb, rbb) + dot(Zab, rab);
    EXPECT_GT(std::abs(proj), 1e-4) << blk;
    EXPECT_NEAR(dot(out[blk], w[blk]), proj, 1e-14) << blk;
  }
}

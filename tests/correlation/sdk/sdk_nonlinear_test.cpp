// The nonlinear singles and doubles terms and their left-hand counterparts:
// spin-orbital kernels against projections in the determinant space,
// unrestricted kernels against the spin-orbital ones on assembled arrays,
// closed-shell kernels against the unrestricted ones, and the left-hand
// terms against central differences of the residual products they derive
// from.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "correlation/sdk/sdk.hpp"
#include "correlation/support/det_space.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

Vec zeros(size_t n) { return Vec(n, 0.0); }
Vec scaled(const Vec& x, double s) {
  Vec y = x;
  for (double& v : y) v *= s;
  return y;
}

// Unrestricted test system: Noa = 3, Nob = 2, Nva = 2, Nvb = 3, random
// spin-conserving integrals, with amplitude blocks and their assembly.
struct USet {
  SpatialSystem sp;
  SoModel so;
  UDims d{0, 0, 0, 0};
  Blocks S, U;
  Vec t1a, t1b, xaa, xbb, xab, T1, X;
  explicit USet(std::mt19937& rng) {
    sp = spatial_random(5, 3, 2, false, 0.3, 2.0, rng);
    so = so_from_spatial(sp);
    d = UDims{sp.Noa, sp.Nob, sp.Nva(), sp.Nvb()};
    S = s_blocks(so);
    U = u_blocks(so);
    t1a = random_vec(d.Noa * d.Nva, 0.3, rng);
    t1b = random_vec(d.Nob * d.Nvb, 0.3, rng);
    xaa = random_antisym(d.Noa, d.Nva, 0.3, rng);
    xbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
    xab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng);
    T1 = s_singles(t1a.data(), t1b.data(), d);
    X = s_doubles(xaa.data(), xbb.data(), xab.data(), d);
  }
};

// Closed-shell test system (No = 3, Nv = 3) with its unrestricted blocks.
struct RSet {
  int No = 3, Nv = 3;
  SpatialSystem sp;
  Blocks R, U;
  Vec t1, x, xs;
  explicit RSet(std::mt19937& rng) {
    sp = spatial_random(No + Nv, No, No, true, 0.3, 2.0, rng);
    R = r_blocks(sp);
    U = u_blocks(so_from_spatial(sp));
    t1 = random_vec(No * Nv, 0.3, rng);
    x = random_pairsym(No, Nv, 0.3, rng);
    xs = r_same_spin(x, No, Nv);
  }
};

}  // namespace

// The bidegree-(1,1) part of the unlinked residual, <mu| H_N T1 T2 |0>, is
// r1_nl (singles) and r2_nl (doubles) with X = T2 (4 occupied, 5 virtual
// spin orbitals, 1e-12).
TEST(SdkNonlinear, SpinOrbitalEqualsDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(21);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Blocks B = s_blocks(so);
  const Vec T1 = random_vec(No * Nv, 0.3, rng), T2 = random_antisym(No, Nv, 0.3, rng);
  const DetState ref = det_reference(so);
  const DetState s = det_apply_h(so, det_apply_t1(T1.data(), det_apply_t2(T2.data(), ref, No, Nv), No, Nv));
  Vec r1 = zeros(No * Nv), r2 = zeros(T2.size());
  sdk_r1_nl_s(r1.data(), T1.data(), T2.data(), B["Rvvoo"], No, Nv, 1.0);
  sdk_r2_nl_s(r2.data(), T1.data(), T2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  EXPECT_LT(max_diff(r1, det_singles(s, No, Nv)), 1e-12);
  EXPECT_LT(max_diff(r2, det_doubles(s, No, Nv)), 1e-12);
  // Linear in f: two calls with f add what one call with 2f adds.
  Vec a = zeros(T2.size()), b = zeros(T2.size());
  sdk_r2_nl_s(a.data(), T1.data(), T2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 0.5);
  sdk_r2_nl_s(a.data(), T1.data(), T2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 0.5);
  EXPECT_LT(max_diff(a, r2), 1e-14);
  sdk_r1_nl_s(b.data(), T1.data(), T2.data(), B["Rvvoo"], No, Nv, 0.0);
  EXPECT_EQ(b, zeros(T2.size()));
}

TEST(SdkNonlinear, UnrestrictedEqualsSpinOrbital) {
  test_runtime_init();
  std::mt19937 rng(22);
  const USet u(rng);
  const UDims& d = u.d;
  Vec r1 = zeros(u.T1.size()), ra = zeros(u.t1a.size()), rb = zeros(u.t1b.size()), xa, xb;
  sdk_r1_nl_s(r1.data(), u.T1.data(), u.X.data(), u.S["Rvvoo"], d.No(), d.Nv(), 0.7);
  sdk_r1_nl_u(ra.data(), rb.data(), u.t1a.data(), u.t1b.data(), u.xaa.data(), u.xbb.data(), u.xab.data(),
              u.U["Rvvooaa"], u.U["Rvvoobb"], u.U["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb, 0.7);
  u_singles(r1, d, &xa, &xb);
  EXPECT_LT(max_diff(xa, ra), 1e-13);
  EXPECT_LT(max_diff(xb, rb), 1e-13);
  // Nothing reaches the elements that pair an alpha with a beta index.
  EXPECT_EQ(max_diff(r1, s_singles(xa.data(), xb.data(), d)), 0.0);

  Vec r2 = zeros(u.X.size()), raa = zeros(u.xaa.size()), rbb = zeros(u.xbb.size()), rab = zeros(u.xab.size());
  sdk_r2_nl_s(r2.data(), u.T1.data(), u.X.data(), u.S["Fvo"], u.S["Rvooo"], u.S["Rvvvo"], d.No(), d.Nv(), 0.7);
  sdk_r2_nl_u(raa.data(), rbb.data(), rab.data(), u.t1a.data(), u.t1b.data(), u.xaa.data(), u.xbb.data(),
              u.xab.data(), u.U["Fvoa"], u.U["Fvob"], u.U["Rvoooaa"], u.U["Rvooobb"], u.U["Rvoooab"], u.U["Rvoooba"],
              u.U["Rvvvoaa"], u.U["Rvvvobb"], u.U["Rvvvoab"], u.U["Rvvvoba"], d.Noa, d.Nob, d.Nva, d.Nvb, 0.7);
  Vec yaa, ybb, yab;
  u_doubles(r2, d, &yaa, &ybb, &yab);
  EXPECT_LT(max_diff(yaa, raa), 1e-13);
  EXPECT_LT(max_diff(ybb, rbb), 1e-13);
  EXPECT_LT(max_diff(yab, rab), 1e-13);
  // The increment of antisymmetric inputs is antisymmetric and spin-conserving.
  EXPECT_LT(max_diff(r2, s_doubles(yaa.data(), ybb.data(), yab.data(), d)), 1e-13);
}

TEST(SdkNonlinear, ClosedShellEqualsUnrestricted) {
  test_runtime_init();
  std::mt19937 rng(23);
  const RSet r(rng);
  const int No = r.No, Nv = r.Nv;
  Vec r1 = zeros(No * Nv), ra = zeros(No * Nv), rb = zeros(No * Nv);
  sdk_r1_nl_r(r1.data(), r.t1.data(), r.x.data(), r.R["Rvvoo"], No, Nv, 0.7);
  sdk_r1_nl_u(ra.data(), rb.data(), r.t1.data(), r.t1.data(), r.xs.data(), r.xs.data(), r.x.data(), r.U["Rvvooaa"],
              r.U["Rvvoobb"], r.U["Rvvooab"], No, No, Nv, Nv, 0.7);
  EXPECT_LT(max_diff(r1, ra), 1e-13);
  EXPECT_LT(max_diff(r1, rb), 1e-13);

  Vec r2 = zeros(r.x.size()), raa = zeros(r.x.size()), rbb = zeros(r.x.size()), rab = zeros(r.x.size());
  sdk_r2_nl_r(r2.data(), r.t1.data(), r.x.data(), r.R["Fvo"], r.R["Rvooo"], r.R["Rvvvo"], No, Nv, 0.7);
  sdk_r2_nl_u(raa.data(), rbb.data(), rab.data(), r.t1.data(), r.t1.data(), r.xs.data(), r.xs.data(), r.x.data(),
              r.U["Fvoa"], r.U["Fvob"], r.U["Rvoooaa"], r.U["Rvooobb"], r.U["Rvoooab"], r.U["Rvoooba"],
              r.U["Rvvvoaa"], r.U["Rvvvobb"], r.U["Rvvvoab"], r.U["Rvvvoba"], No, No, Nv, Nv, 0.7);
  EXPECT_LT(max_diff(r2, rab), 1e-13);
}

namespace {

// Central differences of a function linear in each argument: exact up to
// rounding. grad1 over every element of T1; gradX over the antisymmetric
// quartets (i > j, a > b), moving the four signed copies of X together.
Vec grad_singles(const std::function<double(const Vec&)>& F, const Vec& T1) {
  Vec g(T1.size());
  for (size_t p = 0; p < T1.size(); ++p) {
    Vec tp = T1, tm = T1;
    tp[p] += 0.5;
    tm[p] -= 0.5;
    g[p] = F(tp) - F(tm);
  }
  return g;
}

// Largest difference between W[i][j][a][b] and the derivative of F along
// the quartet (i, j, a, b) of X.
double quartet_gap(const std::function<double(const Vec&)>& F, const Vec& X, const Vec& W, int No, int Nv) {
  auto at = [&](int i, int j, int a, int b) { return ((static_cast<size_t>(i) * No + j) * Nv + a) * Nv + b; };
  double gap = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          Vec xp = X, xm = X;
          for (double s : {0.5, -0.5}) {
            Vec& y = s > 0 ? xp : xm;
            y[at(i, j, a, b)] += s;
            y[at(j, i, b, a)] += s;
            y[at(i, j, b, a)] -= s;
            y[at(j, i, a, b)] -= s;
          }
          gap = std::max(gap, std::fabs(F(xp) - F(xm) - W[at(i, j, a, b)]));
        }
  return gap;
}

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

}  // namespace

// G1 of the Z1 terms is d/dT1 of Z1.r1 (r1 of sdk_r1_nl_s) and W is
// 4 d/dX of it; G1 of the Z2 terms is d/dT1 of 1/4 Z2.r2 (r2 of
// sdk_r2_nl_s) and W is 4 d/dX of it. W is antisymmetric.
TEST(SdkLambda, DerivativesOfResidualProducts) {
  test_runtime_init();
  std::mt19937 rng(24);
  const int No = 3, Nv = 4;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Blocks B = s_blocks(so);
  const Vec T1 = random_vec(No * Nv, 0.3, rng), X = random_antisym(No, Nv, 0.3, rng);
  const Vec Z1 = random_vec(No * Nv, 0.3, rng), Z2 = random_antisym(No, Nv, 0.3, rng);
  const Vec V(B["Rvvoo"], B["Rvvoo"] + X.size());

  auto f1 = [&](const Vec& t1, const Vec& x) {
    Vec r = zeros(No * Nv);
    sdk_r1_nl_s(r.data(), t1.data(), x.data(), V.data(), No, Nv, 1.0);
    return dot(Z1, r);
  };
  Vec G1 = zeros(No * Nv), W = zeros(X.size());
  sdk_l1_z1_s(G1.data(), W.data(), T1.data(), X.data(), Z1.data(), V.data(), No, Nv, 1.0);
  EXPECT_LT(max_diff(G1, grad_singles([&](const Vec& t) { return f1(t, X); }, T1)), 1e-12);
  EXPECT_LT(quartet_gap([&](const Vec& x) { return f1(T1, x); }, X, W, No, Nv), 1e-12);
  Vec Wa = W;
  sdk_t2_antisymmetrize_s(Wa.data(), No, Nv);
  EXPECT_LT(max_diff(Wa, W), 1e-13);

  auto f2 = [&](const Vec& t1, const Vec& x) {
    Vec r = zeros(X.size());
    sdk_r2_nl_s(r.data(), t1.data(), x.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
    return 0.25 * dot(Z2, r);
  };
  G1 = zeros(No * Nv);
  W = zeros(X.size());
  sdk_l1_z2_s(G1.data(), W.data(), T1.data(), X.data(), Z2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  EXPECT_LT(max_diff(G1, grad_singles([&](const Vec& t) { return f2(t, X); }, T1)), 1e-12);
  EXPECT_LT(quartet_gap([&](const Vec& x) { return f2(T1, x); }, X, W, No, Nv), 1e-12);
  Wa = W;
  sdk_t2_antisymmetrize_s(Wa.data(), No, Nv);
  EXPECT_LT(max_diff(Wa, W), 1e-13);
  // With Z2 = 0 nothing is added; the increments are proportional to f.
  Vec G0 = zeros(No * Nv), W0 = zeros(X.size());
  sdk_l1_z2_s(G0.data(), W0.data(), T1.data(), X.data(), zeros(X.size()).data(), B["Fvo"], B["Rvooo"], B["Rvvvo"],
              No, Nv, 1.0);
  EXPECT_EQ(G0, zeros(No * Nv));
  EXPECT_EQ(W0, zeros(X.size()));
  sdk_l1_z2_s(G0.data(), W0.data(), T1.data(), X.data(), Z2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, -2.0);
  EXPECT_LT(max_diff(G0, scaled(G1, -2.0)), 1e-13);
  EXPECT_LT(max_diff(W0, scaled(W, -2.0)), 1e-13);
}

// The unrestricted and closed-shell Z1 terms against the spin-orbital and
// unrestricted ones.
TEST(SdkLambda, FamiliesAgree) {
  test_runtime_init();
  std::mt19937 rng(25);
  {
    const USet u(rng);
    const UDims& d = u.d;
    const Vec z1a = random_vec(u.t1a.size(), 0.3, rng), z1b = random_vec(u.t1b.size(), 0.3, rng);
    const Vec Z1 = s_singles(z1a.data(), z1b.data(), d);
    Vec G = zeros(u.T1.size()), W = zeros(u.X.size());
    sdk_l1_z1_s(G.data(), W.data(), u.T1.data(), u.X.data(), Z1.data(), u.S["Rvvoo"], d.No(), d.Nv(), 0.9);
    Vec ga = zeros(z1a.size()), gb = zeros(z1b.size()), waa = zeros(u.xaa.size()), wbb = zeros(u.xbb.size()),
        wab = zeros(u.xab.size());
    sdk_l1_z1_u(ga.data(), gb.data(), waa.data(), wbb.data(), wab.data(), u.t1a.data(), u.t1b.data(), u.xaa.data(),
                u.xbb.data(), u.xab.data(), z1a.data(), z1b.data(), u.U["Rvvooaa"], u.U["Rvvoobb"], u.U["Rvvooab"],
                d.Noa, d.Nob, d.Nva, d.Nvb, 0.9);
    Vec xa, xb, yaa, ybb, yab;
    u_singles(G, d, &xa, &xb);
    u_doubles(W, d, &yaa, &ybb, &yab);
    EXPECT_LT(max_diff(xa, ga), 1e-13);
    EXPECT_LT(max_diff(xb, gb), 1e-13);
    EXPECT_LT(max_diff(yaa, waa), 1e-13);
    EXPECT_LT(max_diff(ybb, wbb), 1e-13);
    EXPECT_LT(max_diff(yab, wab), 1e-13);
  }
  {
    const RSet r(rng);
    const int No = r.No, Nv = r.Nv;
    const Vec z1 = random_vec(No * Nv, 0.3, rng);
    Vec g = zeros(No * Nv), w = zeros(r.x.size());
    sdk_l1_z1_r(g.data(), w.data(), r.t1.data(), r.x.data(), z1.data(), r.R["Rvvoo"], No, Nv, 0.9);
    Vec ga = zeros(No * Nv), gb = zeros(No * Nv), waa = zeros(r.x.size()), wbb = zeros(r.x.size()),
        wab = zeros(r.x.size());
    sdk_l1_z1_u(ga.data(), gb.data(), waa.data(), wbb.data(), wab.data(), r.t1.data(), r.t1.data(), r.xs.data(),
                r.xs.data(), r.x.data(), z1.data(), z1.data(), r.U["Rvvooaa"], r.U["Rvvoobb"], r.U["Rvvooab"], No, No,
                Nv, Nv, 0.9);
    EXPECT_LT(max_diff(g, ga), 1e-13);
    EXPECT_LT(max_diff(w, wab), 1e-13);
  }
}

// Terms of higher order in the singles against the determinant space:
// cc2_t1t1 (factor 1) is <Phi_i^a| H_N T1^2/2 |0>, cc2_t1cube with the
// callers' factor 1/3 and r2_nl_alt with 1/6 are the T1^3/6 projections;
// each is linear in every argument slot (4 occupied, 5 virtual).
TEST(SdkHigherSingles, EqualDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(26);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Blocks B = s_blocks(so);
  const Vec T1 = random_vec(No * Nv, 0.3, rng);
  const DetState ref = det_reference(so);
  const DetState t1 = det_apply_t1(T1.data(), ref, No, Nv), t2 = det_apply_t1(T1.data(), t1, No, Nv);
  const DetState t3 = det_apply_t1(T1.data(), t2, No, Nv);
  const DetState h2 = det_apply_h(so, t2), h3 = det_apply_h(so, t3);
  Vec r1 = zeros(No * Nv);
  sdk_cc2_t1t1_s(r1.data(), T1.data(), T1.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  EXPECT_LT(max_diff(r1, scaled(det_singles(h2, No, Nv), 0.5)), 1e-12);
  r1 = zeros(No * Nv);
  sdk_cc2_t1cube_s(r1.data(), T1.data(), T1.data(), T1.data(), B["Rvvoo"], No, Nv, 1.0 / 3.0);
  EXPECT_LT(max_diff(r1, scaled(det_singles(h3, No, Nv), 1.0 / 6.0)), 1e-12);
  Vec r2 = zeros(static_cast<size_t>(No) * No * Nv * Nv);
  sdk_r2_nl_alt_s(r2.data(), T1.data(), T1.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0 / 6.0);
  EXPECT_LT(max_diff(r2, scaled(det_doubles(h3, No, Nv), 1.0 / 6.0)), 1e-12);

  // Degrees: t1t1 linear in X and Y; t1cube linear in X, Y, Z; r2_nl_alt
  // linear in X and quadratic in Y.
  const Vec Y = random_vec(No * Nv, 0.3, rng), Z = random_vec(No * Nv, 0.3, rng), Y2 = scaled(Y, 2.0);
  Vec a = zeros(No * Nv), b = zeros(No * Nv);
  sdk_cc2_t1t1_s(a.data(), T1.data(), Y.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  sdk_cc2_t1t1_s(b.data(), T1.data(), Y2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  EXPECT_LT(max_diff(b, scaled(a, 2.0)), 1e-13);
  a = zeros(No * Nv);
  b = zeros(No * Nv);
  sdk_cc2_t1cube_s(a.data(), T1.data(), Y.data(), Z.data(), B["Rvvoo"], No, Nv, 1.0);
  sdk_cc2_t1cube_s(b.data(), T1.data(), Y.data(), scaled(Z, 2.0).data(), B["Rvvoo"], No, Nv, 1.0);
  EXPECT_LT(max_diff(b, scaled(a, 2.0)), 1e-13);
  Vec c = zeros(r2.size()), d = zeros(r2.size());
  sdk_r2_nl_alt_s(c.data(), T1.data(), Y.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  sdk_r2_nl_alt_s(d.data(), T1.data(), Y2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  EXPECT_LT(max_diff(d, scaled(c, 4.0)), 1e-13);
}

// The singles term with two doubles arrays: quadratic in X and linear in Y,
// D1 and D2; the unrestricted form is the spin-orbital one on assembled
// arrays; the closed-shell form equals the alpha block of the unrestricted
// one for pair-symmetric D1 and D2.
TEST(SdkT1T1X2, DegreesAndFamilies) {
  test_runtime_init();
  std::mt19937 rng(27);
  {
    // The term needs four occupied spin orbitals to be nonzero.
    const int No = 4, Nv = 4;
    const Vec X = random_vec(No * Nv, 0.3, rng), Y = random_vec(No * Nv, 0.3, rng);
    const Vec D1 = random_antisym(No, Nv, 0.3, rng), D2 = random_antisym(No, Nv, 0.3, rng);
    auto run = [&](const Vec& x, const Vec& y, const Vec& d1, const Vec& d2) {
      Vec r = zeros(No * Nv);
      sdk_r1_t1t1x2_s(r.data(), x.data(), y.data(), d1.data(), d2.data(), No, Nv, 0.8);
      return r;
    };
    const Vec r = run(X, Y, D1, D2);
    EXPECT_GT(max_diff(r, zeros(r.size())), 1e-4);
    EXPECT_LT(max_diff(run(scaled(X, 2.0), Y, D1, D2), scaled(r, 4.0)), 1e-13);
    EXPECT_LT(max_diff(run(X, scaled(Y, 2.0), D1, D2), scaled(r, 2.0)), 1e-13);
    EXPECT_LT(max_diff(run(X, Y, scaled(D1, 2.0), D2), scaled(r, 2.0)), 1e-13);
    EXPECT_LT(max_diff(run(X, Y, D1, scaled(D2, 2.0)), scaled(r, 2.0)), 1e-13);
    EXPECT_EQ(run(X, zeros(Y.size()), D1, D2), zeros(r.size()));
  }
  {
    const USet u(rng);
    const UDims& d = u.d;
    const Vec ya = random_vec(u.t1a.size(), 0.3, rng), yb = random_vec(u.t1b.size(), 0.3, rng);
    const Vec Y = s_singles(ya.data(), yb.data(), d);
    const Vec zaa = random_antisym(d.Noa, d.Nva, 0.3, rng), zbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
    const Vec zab = random_vec(u.xab.size(), 0.3, rng), Z = s_doubles(zaa.data(), zbb.data(), zab.data(), d);
    Vec r = zeros(u.T1.size()), ra = zeros(u.t1a.size()), rb = zeros(u.t1b.size()), xa, xb;
    sdk_r1_t1t1x2_s(r.data(), u.T1.data(), Y.data(), u.X.data(), Z.data(), d.No(), d.Nv(), -1.0 / 3.0);
    sdk_r1_t1t1x2_u(ra.data(), rb.data(), u.t1a.data(), u.t1b.data(), ya.data(), yb.data(), u.xaa.data(),
                    u.xbb.data(), u.xab.data(), zaa.data(), zbb.data(), zab.data(), d.Noa, d.Nob, d.Nva, d.Nvb,
                    -1.0 / 3.0);
    EXPECT_GT(max_diff(r, zeros(r.size())), 1e-4);
    u_singles(r, d, &xa, &xb);
    EXPECT_LT(max_diff(xa, ra), 1e-13);
    EXPECT_LT(max_diff(xb, rb), 1e-13);
    EXPECT_LT(max_diff(r, s_singles(xa.data(), xb.data(), d)), 1e-13);
  }
  {
    const RSet r(rng);
    const int No = r.No, Nv = r.Nv;
    const Vec y = random_vec(No * Nv, 0.3, rng), d2 = random_pairsym(No, Nv, 0.3, rng);
    const Vec d2s = r_same_spin(d2, No, Nv);
    Vec g = zeros(No * Nv), ga = zeros(No * Nv), gb = zeros(No * Nv);
    sdk_r1_t1t1x2_r(g.data(), r.t1.data(), y.data(), r.x.data(), d2.data(), No, Nv, -1.0);
    sdk_r1_t1t1x2_u(ga.data(), gb.data(), r.t1.data(), r.t1.data(), y.data(), y.data(), r.xs.data(), r.xs.data(),
                    r.x.data(), d2s.data(), d2s.data(), d2.data(), No, No, Nv, Nv, -1.0);
    EXPECT_GT(max_diff(g, zeros(g.size())), 1e-4);
    EXPECT_LT(max_diff(g, ga), 1e-13);
    EXPECT_LT(max_diff(g, gb), 1e-13);
  }
}

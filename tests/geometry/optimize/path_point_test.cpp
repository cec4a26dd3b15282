// Equations of one chain point in internal coordinates: every derivative
// block against central differences (step 1e-4, G moved along H, so that H
// is the true Hessian of the gradient model; the built-in check's step
// 1e-3 leaves differences of a few 1e-5 here, of the order of the step
// squared), for
// an interior, a first and a last point, constrained and free; rigid
// motion of the point and its neighbours leaves residual and distances
// unchanged; the dyad Jacobian against differences of the dyads.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/optimize/optimize.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

struct Case {
  std::vector<double> X, Xm, Xp, G, H, m, w;
  std::vector<InternalCoordinate> K;
  int n = 0, nk = 0;
};

// H O O H near a torsion of 120 degrees, neighbours moved along the
// torsion and a little at random; G and H arbitrary (H symmetric).
Case make_case() {
  Case c;
  auto hooh = [](double phi) {
    const double th = 100.0 * M_PI / 180, r = 2.8, rh = 1.8, ph = phi * M_PI / 180;
    return std::vector<double>{rh * std::cos(th), rh * std::sin(th), 0.0, 0.0, 0.0, 0.0, r, 0.0, 0.0,
                               r - rh * std::cos(th), rh * std::sin(th) * std::cos(ph), rh * std::sin(th) * std::sin(ph)};
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  c.X = hooh(120), c.Xm = hooh(105), c.Xp = hooh(137);
  c.n = 12;
  for (int i = 0; i < c.n; ++i) c.X[i] += u(rng), c.Xm[i] += u(rng), c.Xp[i] += u(rng);
  for (int i = 0; i < c.n; ++i) c.G.push_back(u(rng) * 4);
  for (int i = 0; i < c.n; ++i)
    for (int j = 0; j <= i; ++j) c.H.push_back((i == j ? 0.5 : 0.0) + u(rng) * 2);
  const double mass[4] = {1.007825, 15.99491, 15.99491, 1.007825};
  for (int a = 0; a < 4; ++a) c.m.insert(c.m.end(), 3, mass[a]);
  const int Z[4] = {1, 8, 8, 1};
  c.K.resize(64 * c.n + 1);
  c.nk = ic_generate(c.K.data(), c.X.data(), Z, 4, 64 * c.n);
  c.K.resize(c.nk + 1);
  for (const auto& k : c.K) {
    if (k.type == 1) c.w.push_back(1.0);
    if (k.type == 2) c.w.push_back(0.25);
    if (k.type >= 3) c.w.push_back(0.125);
  }
  return c;
}

struct Result {
  std::vector<double> F, J0, Jm, Jp, sax, sbx, sxa, sxb;
  double dm = 0, dp = 0;
};

Result eval(const Case& c, const std::vector<double>& X, const std::vector<double>& G, const std::vector<double>& Xm,
            const std::vector<double>& Xp, int prev, int next, int cons, bool derivs) {
  const int n = c.n;
  Result r;
  r.F.resize(n), r.J0.resize(n * n), r.Jm.resize(n * n), r.Jp.resize(n * n);
  r.sax.resize(n), r.sbx.resize(n), r.sxa.resize(n), r.sxb.resize(n);
  path_point_equations(r.F.data(), derivs ? r.J0.data() : nullptr, r.Jm.data(), r.Jp.data(), &r.dm, &r.dp,
                       r.sax.data(), r.sbx.data(), r.sxa.data(), r.sxb.data(), X.data(), G.data(), c.H.data(),
                       Xm.data(), Xp.data(), c.m.data(), c.w.data(), c.K.data(), n, c.nk, prev, next, cons);
  return r;
}

double hcol(const Case& c, int i, int k) {
  return c.H[i >= k ? i * (i + 1) / 2 + k : k * (k + 1) / 2 + i];
}

}  // namespace

TEST(PathPointEquations, DerivativesMatchDifferences) {
  test_runtime_init();
  if (!msg_master) return;
  const Case c = make_case();
  const int n = c.n;
  const double h = 1e-4;
  // (hasPrev, hasNext, constrained): interior constrained and free, first
  // and last constrained.
  const int cases[4][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(testing::Message() << "prev " << cs[0] << " next " << cs[1] << " constrained " << cs[2]);
    const Result a = eval(c, c.X, c.G, c.Xm, c.Xp, cs[0], cs[1], cs[2], true);
    double worst = 0.0, worst_d = 0.0;
    for (int side = 0; side < 3; ++side) {
      if ((side == 1 && !cs[0]) || (side == 2 && !cs[1])) continue;
      const std::vector<double>& J = side == 0 ? a.J0 : (side == 1 ? a.Jm : a.Jp);
      for (int k = 0; k < n; ++k) {
        Result fd[2];
        for (int s = 0; s < 2; ++s) {
          const double step = s == 0 ? h : -h;
          std::vector<double> X = c.X, G = c.G, Xm = c.Xm, Xp = c.Xp;
          if (side == 0) {
            X[k] += step;
            for (int i = 0; i < n; ++i) G[i] += step * hcol(c, i, k);
          }
          if (side == 1) Xm[k] += step;
          if (side == 2) Xp[k] += step;
          fd[s] = eval(c, X, G, Xm, Xp, cs[0], cs[1], cs[2], false);
        }
        for (int i = 0; i < n; ++i)
          worst = std::fmax(worst, std::fabs((fd[0].F[i] - fd[1].F[i]) / (2 * h) - J[i + n * k]));
        const double ddm = (fd[0].dm - fd[1].dm) / (2 * h), ddp = (fd[0].dp - fd[1].dp) / (2 * h);
        if (side == 0 && cs[0]) worst_d = std::fmax(worst_d, std::fabs(ddm - a.sax[k]));
        if (side == 0 && cs[1]) worst_d = std::fmax(worst_d, std::fabs(ddp - a.sbx[k]));
        if (side == 1) worst_d = std::fmax(worst_d, std::fabs(ddm - a.sxa[k]));
        if (side == 2) worst_d = std::fmax(worst_d, std::fabs(ddp - a.sxb[k]));
      }
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_LT(worst_d, 1e-6);
    if (!cs[2]) {
      // A free point: F = G, J0 = H, no neighbour blocks.
      for (int i = 0; i < n; ++i) EXPECT_EQ(a.F[i], c.G[i]);
      for (int i = 0; i < n * n; ++i) EXPECT_EQ(a.Jm[i], 0.0);
    }
  }
}

TEST(PathPointEquations, BuiltInCheck) {
  test_runtime_init();
  if (!msg_master) return;
  const Case c = make_case();
  const int n = c.n;
  std::vector<double> F(n), J0(n * n), Jm(n * n), Jp(n * n), v1(n), v2(n), v3(n), v4(n);
  double dm = 0, dp = 0;
  testing::internal::CaptureStdout();
  path_point_equations_check(F.data(), J0.data(), Jm.data(), Jp.data(), &dm, &dp, v1.data(), v2.data(), v3.data(),
                             v4.data(), c.X.data(), c.G.data(), c.H.data(), c.Xm.data(), c.Xp.data(), c.m.data(),
                             c.w.data(), c.K.data(), n, c.nk, 1, 1, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // One line per block, each difference of the order of the step squared.
  int lines = 0;
  for (const char* key : {" max(fx)=", " max(fxa)=", " max(fxb)="}) {
    const size_t at = out.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_LT(std::stod(out.substr(at + std::string(key).size())), 1e-4) << key;
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_NE(out.find("ka=1,kb=1,kp=1"), std::string::npos);
}

TEST(PathPointEquations, RigidMotionInvariance) {
  test_runtime_init();
  if (!msg_master) return;
  const Case c = make_case();
  const Result a = eval(c, c.X, c.G, c.Xm, c.Xp, 1, 1, 1, false);
  auto shift = [](std::vector<double> x) {
    for (size_t i = 0; i < x.size(); ++i) x[i] += (i % 3 == 0 ? 0.7 : (i % 3 == 1 ? -0.3 : 1.1));
    return x;
  };
  const Result b = eval(c, shift(c.X), c.G, shift(c.Xm), shift(c.Xp), 1, 1, 1, false);
  for (int i = 0; i < c.n; ++i) EXPECT_NEAR(a.F[i], b.F[i], 1e-10);
  EXPECT_NEAR(a.dm, b.dm, 1e-10);
  EXPECT_NEAR(a.dp, b.dp, 1e-10);
}

TEST(PathPointEquations, RigidDyadJacobian) {
  test_runtime_init();
  if (!msg_master) return;
  const Case c = make_case();
  const int n = c.n;
  std::vector<double> v(c.G), A(n * n, 0.0);
  path_rigid_dyads_jacobian(A.data(), c.X.data(), c.m.data(), v.data(), n);
  auto Dv = [&](const std::vector<double>& X) {
    std::vector<double> D(n * (n + 1) / 2, 0.0), y(n, 0.0);
    path_add_rigid_dyads(D.data(), X.data(), c.m.data(), n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) y[i] += D[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * v[j];
    return y;
  };
  double worst = 0.0;
  for (int k = 0; k < n; ++k) {
    std::vector<double> Xp = c.X, Xm = c.X;
    Xp[k] += 1e-4, Xm[k] -= 1e-4;
    const auto yp = Dv(Xp), ym = Dv(Xm);
    for (int i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs((yp[i] - ym[i]) / 2e-4 - A[i + n * k]));
  }
  EXPECT_LT(worst, 1e-6);
}

// Quasi-Newton update of the Cartesian Hessian in internal coordinates:
// the secant condition in the internal space (BFGS and the Powell symmetric
// update), the number of updates, an exact Hessian left alone, and torsion
// steps through pi.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../ic_test_util.hpp"
#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/optimize/optimize.hpp"
#include "support/test_support.hpp"

namespace {

using ict::kPi;
using ict::Molecule;

// H-O-O-H (6 coordinates, non-redundant) and an energy quadratic in them
// about a torsion of 180 degrees: f = (q - qref)^T K (q - qref)/2.
struct QuadraticHooh {
  std::vector<InternalCoordinate> list;
  int m = 0, n = 0;
  std::vector<double> w, K, qref;

  explicit QuadraticHooh(const Molecule& mol) {
    test_runtime_init();
    n = mol.n();
    list.resize(101);
    m = ic_generate(list.data(), mol.xyz.data(), mol.Z.data(), mol.natoms(), 100);
    list.resize(m + 1);
    w.assign(m, 0.0);
    ic_set_weights(list.data(), w.data(), 1.0, 0.125, 0.03125);
    K.assign(m * m, 0.0);
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) K[a * m + b] = (a == b ? 0.6 : 0.0) + 0.05 / (1 + a + b);
    qref.resize(m);
    ic_evaluate(list.data(), ict::hooh(kPi).xyz.data(), qref.data(), nullptr, nullptr);
  }
  // Values, B, D, internal gradient grad f and Cartesian gradient B^T grad f.
  void point(const std::vector<double>& x, std::vector<double>* q, std::vector<double>* B, std::vector<double>* D,
             std::vector<double>* gx) const {
    q->resize(m), B->resize(IC_BROW * m), D->resize(IC_D2 * m);
    ic_evaluate(list.data(), x.data(), q->data(), B->data(), D->data());
    std::vector<double> d(m), g(m, 0.0);
    for (int c = 0; c < m; ++c) d[c] = (*q)[c] - qref[c];
    ic_wrap_torsions(list.data(), d.data());
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) g[a] += K[a * m + b] * d[b];
    gx->assign(n, 0.0);
    ic_bmatrix_product(list.data(), B->data(), gx->data(), g.data(), 1);
  }
};

// Packed model Hessian as a starting guess (it does not know f).
std::vector<double> start_hessian(const Molecule& mol) {
  std::vector<double> H(size_t(mol.n()) * (mol.n() + 1) / 2);
  hess_model_cartesian(H.data(), mol.xyz.data(), mol.Z.data(), mol.natoms());
  return H;
}

std::string run_update(std::vector<double>* H, const std::vector<double>& X, const std::vector<double>& G,
                       const QuadraticHooh& s, int P, int saddle) {
  testing::internal::CaptureStdout();
  opt_hessian_update_internal(H->data(), X.data(), G.data(), s.w.data(), s.list.data(), s.n, s.m, P, saddle);
  return testing::internal::GetCapturedStdout();
}

int count_lines(const std::string& out) {
  int k = 0;
  for (size_t p = out.find(" Hessian update:"); p != std::string::npos; p = out.find(" Hessian update:", p + 1)) ++k;
  return k;
}

TEST(OptHessianUpdate, SecantConditionOfBothFormulas) {
  const Molecule m0 = ict::hooh(1.9), m1 = ict::hooh(2.1);
  QuadraticHooh s(m0);
  std::vector<double> X(m0.xyz);
  X.insert(X.end(), m1.xyz.begin(), m1.xyz.end());
  for (size_t e = 12; e < X.size(); ++e) X[e] += 0.01 * std::sin(3.0 * e);  // a general second point
  // Gradients with a part the quadratic model does not explain.
  std::vector<double> G, q, B, D, gx;
  for (int p = 0; p < 2; ++p) {
    s.point(std::vector<double>(X.begin() + 12 * p, X.begin() + 12 * (p + 1)), &q, &B, &D, &gx);
    for (int a = 0; a < 12; ++a) gx[a] += 0.02 * std::cos(1.0 + a * (p + 1));
    G.insert(G.end(), gx.begin(), gx.end());
  }
  const std::vector<double> x1(X.begin() + 12, X.end()), g1(G.begin() + 12, G.end());
  std::vector<double> q0(s.m), q1(s.m), B1(IC_BROW * s.m), D1(IC_D2 * s.m);
  ic_evaluate(s.list.data(), X.data(), q0.data(), nullptr, nullptr);
  ic_evaluate(s.list.data(), x1.data(), q1.data(), B1.data(), D1.data());
  std::vector<double> dq(s.m), gi0(s.m), gi1(s.m), dg(s.m);
  for (int c = 0; c < s.m; ++c) dq[c] = q1[c] - q0[c];
  ic_wrap_torsions(s.list.data(), dq.data());
  std::vector<double> B0(IC_BROW * s.m);
  ic_evaluate(s.list.data(), X.data(), q0.data(), B0.data(), nullptr);
  ic_gradient_internal(gi0.data(), G.data(), X.data(), B0.data(), s.w.data(), s.list.data(), s.n, s.m);
  ic_gradient_internal(gi1.data(), g1.data(), x1.data(), B1.data(), s.w.data(), s.list.data(), s.n, s.m);
  for (int c = 0; c < s.m; ++c) dg[c] = gi1[c] - gi0[c];

  for (int saddle = 0; saddle < 2; ++saddle) {
    std::vector<double> H = start_hessian(m0), Hdq(s.m);
    ic_hessian_times_step(Hdq.data(), dq.data(), H.data(), g1.data(), nullptr, x1.data(), B1.data(), D1.data(),
                          s.w.data(), s.list.data(), s.n, s.m);
    double before = 0;
    for (int c = 0; c < s.m; ++c) before = std::fmax(before, std::fabs(Hdq[c] - dg[c]));
    EXPECT_GT(before, 1e-3);
    const std::string out = run_update(&H, X, G, s, 2, saddle);
    EXPECT_EQ(count_lines(out), 1);
    ic_hessian_times_step(Hdq.data(), dq.data(), H.data(), g1.data(), nullptr, x1.data(), B1.data(), D1.data(),
                          s.w.data(), s.list.data(), s.n, s.m);
    for (int c = 0; c < s.m; ++c) EXPECT_NEAR(Hdq[c], dg[c], 1e-10) << (saddle ? "PSB" : "BFGS") << " coordinate " << c;
  }
}

TEST(OptHessianUpdate, OnePointNothingThreePointsTwoUpdates) {
  const Molecule m0 = ict::hooh(1.9);
  QuadraticHooh s(m0);
  std::vector<double> X, G, q, B, D, gx;
  for (int p = 0; p < 3; ++p) {
    const Molecule mp = ict::hooh(1.9 + 0.1 * p);
    s.point(mp.xyz, &q, &B, &D, &gx);
    X.insert(X.end(), mp.xyz.begin(), mp.xyz.end());
    G.insert(G.end(), gx.begin(), gx.end());
  }
  std::vector<double> H = start_hessian(m0), H0(H);
  EXPECT_EQ(run_update(&H, X, G, s, 1, 0), "");
  EXPECT_EQ(H, H0);
  EXPECT_EQ(count_lines(run_update(&H, X, G, s, 3, 0)), 2);
  EXPECT_NE(H, H0);
}

TEST(OptHessianUpdate, ExactHessianIsKeptAlsoThroughPi) {
  // Points at dihedrals of 175 and -172 degrees: the torsion step is the
  // wrapped 13 degrees. With the exact Hessian of f at the last point the
  // predicted gradient change is exact, the printed residual is 0 and H
  // does not change.
  const Molecule m0 = ict::hooh(175 * kPi / 180), m1 = ict::hooh(-172 * kPi / 180);
  QuadraticHooh s(m0);
  std::vector<double> X(m0.xyz), G, q, B, D, gx;
  X.insert(X.end(), m1.xyz.begin(), m1.xyz.end());
  s.point(m0.xyz, &q, &B, &D, &gx);
  G = gx;
  s.point(m1.xyz, &q, &B, &D, &gx);
  G.insert(G.end(), gx.begin(), gx.end());
  // Exact Hessian at the last point: B^T K B + sum_k (grad f)_k D_k.
  std::vector<double> d(s.m), g(s.m, 0.0);
  for (int c = 0; c < s.m; ++c) d[c] = q[c] - s.qref[c];
  ic_wrap_torsions(s.list.data(), d.data());
  for (int a = 0; a < s.m; ++a)
    for (int b = 0; b < s.m; ++b) g[a] += s.K[a * s.m + b] * d[b];
  std::vector<double> H(size_t(s.n) * (s.n + 1) / 2, 0.0);
  std::vector<double> Bd(size_t(s.m) * s.n, 0.0);
  for (int c = 0; c < s.m; ++c) {
    std::vector<double> e(s.m, 0.0), col(s.n, 0.0);
    e[c] = 1.0;
    ic_bmatrix_product(s.list.data(), B.data(), col.data(), e.data(), 1);
    for (int a = 0; a < s.n; ++a) Bd[size_t(c) * s.n + a] = col[a];
  }
  for (int r = 0; r < s.n; ++r)
    for (int c = 0; c <= r; ++c) {
      double v = 0;
      for (int a = 0; a < s.m; ++a)
        for (int b = 0; b < s.m; ++b) v += Bd[size_t(a) * s.n + r] * s.K[a * s.m + b] * Bd[size_t(b) * s.n + c];
      H[size_t(r) * (r + 1) / 2 + c] = v;
    }
  ic_gradient_curvature_term(H.data(), D.data(), g.data(), s.list.data(), s.n, s.m, 0);
  for (int saddle = 0; saddle < 2; ++saddle) {
    std::vector<double> Hu(H);
    const std::string out = run_update(&Hu, X, G, s, 2, saddle);
    double dG = -1, res = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), " Hessian update: |dG| = %lf, |dG - HdX| = %lf", &dG, &res), 2) << out;
    EXPECT_GT(dG, 0.05);
    EXPECT_EQ(res, 0.0) << out;
    double change = 0;
    for (size_t e = 0; e < H.size(); ++e) change = std::fmax(change, std::fabs(Hu[e] - H[e]));
    EXPECT_LT(change, 1e-10);
  }
}

TEST(OptHessianUpdate, NoStepLeavesTheHessian) {
  // Two identical points: every denominator is zero; the pair is skipped.
  const Molecule m0 = ict::hooh(2.0);
  QuadraticHooh s(m0);
  std::vector<double> q, B, D, gx;
  s.point(m0.xyz, &q, &B, &D, &gx);
  std::vector<double> X(m0.xyz), G(gx);
  X.insert(X.end(), m0.xyz.begin(), m0.xyz.end());
  G.insert(G.end(), gx.begin(), gx.end());
  for (int saddle = 0; saddle < 2; ++saddle) {
    std::vector<double> H = start_hessian(m0), H0(H);
    EXPECT_EQ(count_lines(run_update(&H, X, G, s, 2, saddle)), 1);
    EXPECT_EQ(H, H0);
  }
}

}  // namespace

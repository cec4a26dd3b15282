// Cartesian matrices from per-coordinate quantities, the curvature term,
// the predicted gradient change along a step, the Hessian transfer, and the
// model force constants.
//
// The transfer and the prediction are checked on an energy that is a
// quadratic function f of the coordinates of a non-redundant set
// (H-O-O-H: 3 stretches, 2 bends, 1 torsion): its Cartesian gradient is
// B^T grad f and its Hessian B^T K B + sum_k (grad f)_k D_k, exactly.
#include "geometry/intcoord/ic_hessian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ic_test_util.hpp"
#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/intcoord/ic_model.hpp"
#include "support/test_support.hpp"

namespace {

using ict::kPi;
using ict::Molecule;

struct Point {
  std::vector<double> xyz, q, B, D;
};

struct Model {
  std::vector<InternalCoordinate> list;
  int m = 0, n = 0;
  // f(q) = g0.(q - qref) + (q - qref)^T K (q - qref)/2 + sum_k c3_k (q - qref)_k^3/6
  std::vector<double> w, K, g0, qref, c3;

  Point at(const std::vector<double>& xyz) const {
    Point p{xyz, std::vector<double>(m), std::vector<double>(IC_BROW * m), std::vector<double>(IC_D2 * m)};
    ic_evaluate(list.data(), xyz.data(), p.q.data(), p.B.data(), p.D.data());
    return p;
  }
  // grad f at q (torsion differences wrapped).
  std::vector<double> fgrad(const std::vector<double>& q) const {
    std::vector<double> d(m), g(g0);
    for (int c = 0; c < m; ++c) d[c] = q[c] - qref[c];
    ic_wrap_torsions(list.data(), d.data());
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b < m; ++b) g[a] += K[a * m + b] * d[b];
      if (!c3.empty()) g[a] += 0.5 * c3[a] * d[a] * d[a];
    }
    return g;
  }
  // d2f/dq2 at q: K plus the cubic diagonal.
  std::vector<double> fhess(const std::vector<double>& q) const {
    std::vector<double> H(K), d(m);
    for (int c = 0; c < m; ++c) d[c] = q[c] - qref[c];
    ic_wrap_torsions(list.data(), d.data());
    if (!c3.empty())
      for (int a = 0; a < m; ++a) H[a * m + a] += c3[a] * d[a];
    return H;
  }
  std::vector<double> gradient(const Point& p) const {
    std::vector<double> gx(n, 0.0), g = fgrad(p.q);
    ic_bmatrix_product(list.data(), p.B.data(), gx.data(), g.data(), 1);
    return gx;
  }
  // Packed exact Hessian B^T K B + sum_k g_k D_k, B^T K B from the dense B.
  std::vector<double> hessian(const Point& p) const {
    std::vector<double> H(size_t(n) * (n + 1) / 2, 0.0), g = fgrad(p.q), Kq = fhess(p.q), Bd(size_t(m) * n, 0.0);
    for (int c = 0; c < m; ++c) {
      std::vector<double> e(m, 0.0), col(n, 0.0);
      e[c] = 1.0;
      ic_bmatrix_product(list.data(), p.B.data(), col.data(), e.data(), 1);
      for (int a = 0; a < n; ++a) Bd[size_t(c) * n + a] = col[a];
    }
    for (int r = 0; r < n; ++r)
      for (int s = 0; s <= r; ++s) {
        double v = 0;
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) v += Bd[size_t(a) * n + r] * Kq[a * m + b] * Bd[size_t(b) * n + s];
        H[size_t(r) * (r + 1) / 2 + s] = v;
      }
    ic_gradient_curvature_term(H.data(), p.D.data(), g.data(), list.data(), n, m, 0);
    return H;
  }
  // Packed pseudo-inverse of B^T W B.
  std::vector<double> inverse_metric(const Point& p) const {
    std::vector<double> G(size_t(n) * n, 0.0);
    ic_hessian_to_cartesian(G.data(), p.B.data(), p.B.data(), w.data(), list.data(), n, m, 1);
    const std::vector<double> Pf = ict::pseudo_inverse(G, n, 1e-8);
    std::vector<double> P(size_t(n) * (n + 1) / 2);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c) P[size_t(r) * (r + 1) / 2 + c] = Pf[size_t(r) * n + c];
    return P;
  }
};

Model hooh_model(const Molecule& mol) {
  test_runtime_init();
  Model M;
  M.n = mol.n();
  M.list.resize(101);
  M.m = ic_generate(M.list.data(), mol.xyz.data(), mol.Z.data(), mol.natoms(), 100);
  M.list.resize(M.m + 1);
  EXPECT_EQ(M.m, 6);
  M.w.assign(M.m, 0.0);
  ic_set_weights(M.list.data(), M.w.data(), 1.0, 0.3, 0.2);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> L(M.m * M.m);
  for (double& v : L) v = 0.3 * u(gen);
  M.K.assign(M.m * M.m, 0.0);
  for (int a = 0; a < M.m; ++a)
    for (int b = 0; b < M.m; ++b) {
      double s = (a == b) ? 0.5 : 0.0;
      for (int c = 0; c < M.m; ++c) s += L[a * M.m + c] * L[b * M.m + c];
      M.K[a * M.m + b] = s;
    }
  M.g0.resize(M.m);
  for (double& v : M.g0) v = 0.05 * u(gen);
  Point p = M.at(mol.xyz);
  M.qref = p.q;
  for (double& v : M.qref) v += 0.1 * u(gen);
  return M;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (size_t e = 0; e < a.size(); ++e) d = std::fmax(d, std::fabs(a[e] - b[e]));
  return d;
}

TEST(IcHessian, ToCartesianAndCurvatureTerm) {
  const Molecule mol = ict::ammonia();
  test_runtime_init();
  std::vector<InternalCoordinate> list(101);
  const int m = ic_generate(list.data(), mol.xyz.data(), mol.Z.data(), mol.natoms(), 100);
  const int n = mol.n();
  std::vector<double> q(m), B(IC_BROW * m), D(IC_D2 * m);
  ic_evaluate(list.data(), mol.xyz.data(), q.data(), B.data(), D.data());
  const std::vector<double> ones(m, 1.0);
  // Full: B^T B; packed: only the lower triangle, and a second call doubles.
  std::vector<double> F(n * n, 0.0), P(n * (n + 1) / 2, 0.0);
  ic_hessian_to_cartesian(F.data(), B.data(), B.data(), ones.data(), list.data(), n, m, 1);
  ic_hessian_to_cartesian(P.data(), B.data(), B.data(), ones.data(), list.data(), n, m, 0);
  ic_hessian_to_cartesian(P.data(), B.data(), B.data(), ones.data(), list.data(), n, m, 0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double s = 0;
      for (int c = 0; c < m; ++c) {
        const InternalCoordinate& r = list[c];
        const int at[4] = {r.i, r.j, r.k, r.l};
        const int np = r.type > 2 ? 4 : (r.type > 1 ? 3 : 2);
        double ba = 0, bb = 0;
        for (int s2 = 0; s2 < np; ++s2) {
          if (3 * at[s2] <= a && a < 3 * at[s2] + 3) ba += B[IC_BROW * c + 3 * s2 + a - 3 * at[s2]];
          if (3 * at[s2] <= b && b < 3 * at[s2] + 3) bb += B[IC_BROW * c + 3 * s2 + b - 3 * at[s2]];
        }
        s += ba * bb;
      }
      EXPECT_NEAR(F[a * n + b], s, 1e-13);
      if (b <= a) {
        EXPECT_NEAR(ict::packed(P.data(), a, b), 2 * s, 1e-13);
      }
    }
  // Curvature term: c = 0 leaves H; otherwise sum_k c_k (second derivatives of k).
  std::vector<double> H(P);
  const std::vector<double> zero(m, 0.0);
  ic_gradient_curvature_term(H.data(), D.data(), zero.data(), list.data(), n, m, 0);
  EXPECT_EQ(max_diff(H, P), 0.0);
  std::vector<double> c(m), Hc(n * n, 0.0);
  for (int k = 0; k < m; ++k) c[k] = 0.1 * (k + 1) * (k % 2 ? -1 : 1);
  ic_gradient_curvature_term(Hc.data(), D.data(), c.data(), list.data(), n, m, 1);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double s = 0;
      for (int k = 0; k < m; ++k) {
        const InternalCoordinate& r = list[k];
        const int at[4] = {r.i, r.j, r.k, r.l};
        const int np = r.type > 2 ? 4 : (r.type > 1 ? 3 : 2);
        for (int s1 = 0; s1 < np; ++s1)
          for (int s2 = 0; s2 < np; ++s2)
            if (3 * at[s1] <= a && a < 3 * at[s1] + 3 && 3 * at[s2] <= b && b < 3 * at[s2] + 3)
              s += c[k] * ict::block_element(D.data() + IC_D2 * k, s1, a - 3 * at[s1], s2, b - 3 * at[s2]);
      }
      EXPECT_NEAR(Hc[a * n + b], s, 1e-12);
    }
}

TEST(IcHessian, PredictedGradientChangeOfAQuadraticModel) {
  const Molecule mol = ict::hooh(2.0);
  Model M = hooh_model(mol);
  const Point p = M.at(mol.xyz);
  const std::vector<double> gx = M.gradient(p), H = M.hessian(p), P = M.inverse_metric(p);
  std::vector<double> dq(M.m), out(M.m), out2(M.m);
  // dq = 0 gives 0.
  std::vector<double> zero(M.m, 0.0);
  ic_hessian_times_step(out.data(), zero.data(), H.data(), gx.data(), P.data(), mol.xyz.data(), p.B.data(), p.D.data(),
                        M.w.data(), M.list.data(), M.n, M.m);
  for (double v : out) EXPECT_EQ(v, 0.0);
  // With the exact Hessian of f the prediction is K dq, with the inverse
  // metric given or solved.
  for (int c = 0; c < M.m; ++c) dq[c] = 0.01 * (c + 1) * (c % 2 ? -1 : 1);
  ic_hessian_times_step(out.data(), dq.data(), H.data(), gx.data(), P.data(), mol.xyz.data(), p.B.data(), p.D.data(),
                        M.w.data(), M.list.data(), M.n, M.m);
  ic_hessian_times_step(out2.data(), dq.data(), H.data(), gx.data(), nullptr, mol.xyz.data(), p.B.data(), p.D.data(),
                        M.w.data(), M.list.data(), M.n, M.m);
  for (int a = 0; a < M.m; ++a) {
    double want = 0;
    for (int b = 0; b < M.m; ++b) want += M.K[a * M.m + b] * dq[b];
    EXPECT_NEAR(out[a], want, 1e-10);
    EXPECT_NEAR(out2[a], want, 1e-10);
  }
}

TEST(IcHessian, TransferKeepsTheModelAndConvergesWithTheStep) {
  const Molecule mol = ict::hooh(2.0);
  Model M = hooh_model(mol);
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> d(M.n);
  for (double& v : d) v = u(gen);
  // Quadratic f: exact at the same geometry and at displaced ones (the
  // internal gradient is linear in q). With a cubic term: exact at the same
  // geometry, and the error at x0 + h d falls with h.
  for (int cubic = 0; cubic < 2; ++cubic) {
    if (cubic) {
      M.c3.resize(M.m);
      for (double& v : M.c3) v = u(gen);
    }
    const Point p0 = M.at(mol.xyz);
    const std::vector<double> gx = M.gradient(p0), H0 = M.hessian(p0), P = M.inverse_metric(p0);
    std::vector<double> H1(H0.size());
    ic_hessian_transfer(H1.data(), H0.data(), gx.data(), P.data(), p0.q.data(), p0.B.data(), p0.D.data(), p0.q.data(),
                        p0.B.data(), p0.D.data(), M.w.data(), M.list.data(), M.n, M.m);
    EXPECT_LT(max_diff(H1, H0), 1e-10);
    double previous = 0;
    for (int level = 0; level < 4; ++level) {
      const double h = 0.04 / (1 << level);
      std::vector<double> x1(mol.xyz);
      for (int a = 0; a < M.n; ++a) x1[a] += h * d[a];
      const Point p1 = M.at(x1);
      ic_hessian_transfer(H1.data(), H0.data(), gx.data(), P.data(), p0.q.data(), p0.B.data(), p0.D.data(), p1.q.data(),
                          p1.B.data(), p1.D.data(), M.w.data(), M.list.data(), M.n, M.m);
      const double err = max_diff(H1, M.hessian(p1));
      if (!cubic) {
        EXPECT_LT(err, 1e-10) << "h = " << h;
      } else {
        EXPECT_GT(err, 1e-8) << "h = " << h;
        if (level > 0) {
          EXPECT_LT(err, 0.6 * previous) << "h = " << h;
        }
      }
      previous = err;
    }
  }
}

// ---- model force constants -------------------------------------------------

TEST(IcModel, ForceConstantExamples) {
  // C-H at 2.0 bohr: R = 0.5 ((2.8922 + 1.4178) - 0.25 (1.4745)^2/4.3100) =
  // 2.0920 bohr, f = (2.0920/2.0)^5.64 = 1.2886, sqrt(0.278 x 0.355) = 0.31415.
  EXPECT_NEAR(ic_model_force_constant(6, 1, 0, 0, 1, 2.0, 0, 0), 0.4048, 1e-4);
  // Two hydrogens 10 bohr apart: 6e-6, raised to 0.001.
  EXPECT_EQ(ic_model_force_constant(1, 1, 0, 0, 1, 10.0, 0, 0), 0.001);
  EXPECT_EQ(ic_model_force_constant(6, 6, 6, 6, 7, 2.0, 2.0, 2.0), 0.001);
  // The bend and torsion products, from the pair factors.
  const double rC = 1.53 / 0.529, rH = 0.75 / 0.529, rO = 1.47 / 0.529;  // Z = 6, 1, 8
  auto f = [](double ra, double rb, double r) {
    const double R = 0.5 * ((ra + rb) - 0.25 * (ra - rb) * (ra - rb) / (ra + rb));
    return std::pow(R / r, 5.64);
  };
  EXPECT_NEAR(ic_model_force_constant(1, 6, 8, 0, 2, 2.05, 2.6, 0), 0.1 * f(rH, rC, 2.05) * f(rC, rO, 2.6), 1e-15);
  EXPECT_NEAR(ic_model_force_constant(1, 6, 8, 1, 3, 2.05, 2.6, 1.8),
              0.025 * f(rH, rC, 2.05) * f(rC, rO, 2.6) * f(rO, rH, 1.8), 1e-15);
  EXPECT_NEAR(ic_model_force_constant(1, 6, 8, 1, -3, 2.05, 2.6, 2.1),
              0.025 * f(rH, rC, 2.05) * f(rC, rO, 2.6) * f(rC, rH, 2.1), 1e-15);
}

TEST(IcModel, CompressedPairsLimitBendsAndTorsions) {
  // Argon atoms 3.3674 bohr apart (a Lennard-Jones pair with sigma 3 bohr):
  // the pair factor (5.1607/3.3674)^5.64 = 11.1 (rho 2.73 / 0.529 bohr) is
  // above the limit 4 of real bonds, so a bend or torsion takes it folded
  // back to 16/f = 1.44: the bend 0.1 (16/f)^2, the torsion 0.025 (16/f)^3;
  // the stretch keeps the full factor. At the limit both forms agree.
  const double r = std::pow(2.0, 1.0 / 6.0) * 3.0, R = 2.73 / 0.529;
  const double full = std::pow(R / r, 5.64), g = 16.0 / full;
  ASSERT_GT(full, 4.0);
  EXPECT_NEAR(ic_model_force_constant(18, 18, 0, 0, 1, r, 0, 0), 0.021 * full, 1e-12);
  EXPECT_NEAR(ic_model_force_constant(18, 18, 18, 0, 2, r, r, 0), 0.1 * g * g, 1e-12);
  EXPECT_NEAR(ic_model_force_constant(18, 18, 18, 18, 3, r, r, r), 0.025 * g * g * g, 1e-12);
  EXPECT_NEAR(ic_model_force_constant(18, 18, 18, 18, -3, r, r, r), 0.025 * g * g * g, 1e-12);
  const double r4 = R / std::pow(4.0, 1.0 / 5.64);  // factor exactly 4
  EXPECT_NEAR(ic_model_force_constant(18, 18, 18, 0, 2, r4, r4, 0), 1.6, 1e-9);
  EXPECT_NEAR(ic_model_force_constant(18, 18, 18, 0, 2, r4 * (1 - 1e-9), r4 * (1 - 1e-9), 0), 1.6, 1e-6);
  // A C=O double bond (2.28 bohr, factor 3.4) is below the limit: the bend
  // H-C=O keeps the product of the full factors.
  const double rC = 1.53 / 0.529, rH = 0.75 / 0.529, rO = 1.47 / 0.529;
  auto f = [](double ra, double rb, double d) {
    const double Rab = 0.5 * ((ra + rb) - 0.25 * (ra - rb) * (ra - rb) / (ra + rb));
    return std::pow(Rab / d, 5.64);
  };
  ASSERT_GT(f(rC, rO, 2.28), 3.0);
  EXPECT_NEAR(ic_model_force_constant(1, 6, 8, 0, 2, 2.08, 2.28, 0), 0.1 * f(rH, rC, 2.08) * f(rC, rO, 2.28), 1e-15);
}

TEST(IcModel, ForceConstantsOfAList) {
  test_runtime_init();
  // Out-of-plane torsions of ammonia take kind -3 with the distances from the
  // centre; the linear bends of CO2 one tenth of the C-O stretch.
  const Molecule nh3 = ict::ammonia();
  std::vector<InternalCoordinate> L(101);
  const int m = ic_generate(L.data(), nh3.xyz.data(), nh3.Z.data(), 4, 100);
  std::vector<double> k(m);
  ic_model_force_constants(L.data(), nh3.xyz.data(), nh3.Z.data(), k.data());
  const double* x = nh3.xyz.data();
  auto d = [x](int a, int b) { return ic_stretch_value(x + 3 * a, x + 3 * b); };
  int oop = 0;
  for (int c = 0; c < m; ++c) {
    const InternalCoordinate& r = L[c];
    if (r.type == IC_STRETCH) {
      EXPECT_EQ(k[c], ic_model_force_constant(7, 1, 0, 0, 1, d(r.i, r.j), 0, 0));
    }
    if (r.type == IC_BEND) {
      EXPECT_EQ(k[c], ic_model_force_constant(1, 7, 1, 0, 2, d(r.i, r.j), d(r.j, r.k), 0));
    }
    if (r.type == IC_TORSION) {
      ++oop;
      EXPECT_EQ(k[c], ic_model_force_constant(1, 7, 1, 1, -3, d(r.i, r.j), d(r.j, r.k), d(r.j, r.l)));
    }
  }
  EXPECT_GT(oop, 0);
  const Molecule co2 = ict::co2();
  const int mc = ic_generate(L.data(), co2.xyz.data(), co2.Z.data(), 3, 100);
  ASSERT_EQ(mc, 4);
  std::vector<double> kc(mc);
  ic_model_force_constants(L.data(), co2.xyz.data(), co2.Z.data(), kc.data());
  const double kco = ic_model_force_constant(6, 8, 0, 0, 1, ic_stretch_value(co2.xyz.data(), co2.xyz.data() + 6), 0, 0);
  EXPECT_EQ(kc[2], 0.1 * kco);  // {4, 1, 1, 0, 2}: bond 0-2
  EXPECT_EQ(kc[3], 0.1 * kco);
  // A chain torsion of H-O-O-H takes kind 3 along the chain.
  const Molecule h2o2 = ict::hooh(2.0);
  const int mh = ic_generate(L.data(), h2o2.xyz.data(), h2o2.Z.data(), 4, 100);
  std::vector<double> kh(mh);
  ic_model_force_constants(L.data(), h2o2.xyz.data(), h2o2.Z.data(), kh.data());
  const double* y = h2o2.xyz.data();
  auto dy = [y](int a, int b) { return ic_stretch_value(y + 3 * a, y + 3 * b); };
  for (int c = 0; c < mh; ++c) {
    const InternalCoordinate& r = L[c];
    if (r.type != IC_TORSION) continue;
    EXPECT_EQ(kh[c], ic_model_force_constant(h2o2.Z[r.i], h2o2.Z[r.j], h2o2.Z[r.k], h2o2.Z[r.l], 3, dy(r.i, r.j),
                                             dy(r.j, r.k), dy(r.k, r.l)));
  }
}

}  // namespace

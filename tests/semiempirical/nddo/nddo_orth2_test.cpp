// Pairwise-orthogonalised integrals of model variant 2: a far-apart pair
// keeps the untransformed integrals, a diatomic molecule equals the dense
// S^-1/2 transformation of the untransformed integrals, one atom keeps its
// own, and the gradient routine equals central differences of the integrals
// contracted with fixed densities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_calc_support.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

int64_t pr(int64_t a, int64_t b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

struct Mol {
  std::vector<const NddoElementRecord*> recs;
  Vec xyz;
  int n = 0;
  int64_t P = 0, R = 0;
  Mol(const NddoParameterTable& t, const std::vector<int>& Z, Vec coords) : xyz(std::move(coords)) {
    for (int z : Z) {
      recs.push_back(&t.rec[z]);
      n += t.rec[z].nfunc;
    }
    P = static_cast<int64_t>(n) * (n + 1) / 2;
    R = P * (P + 1) / 2;
  }
  int N() const { return static_cast<int>(recs.size()); }
};

// The integrals of variant 4 (no orthogonalisation): kinetic energy, core
// projections and core attractions; the full Coulomb array.
void untransformed(const Mol& m, Vec& H, Vec& G) {
  H.assign(m.P, 0.0);
  G.assign(m.R, 0.0);
  nddo_kinetic_matrix(H.data(), m.xyz.data(), m.recs.data(), m.N(), 1);
  nddo_core_projection_matrix(H.data(), m.xyz.data(), m.recs.data(), m.N(), 1);
  nddo_attraction_matrix(H.data(), m.xyz.data(), m.recs.data(), m.N(), 1);
  nddo_full_coulomb_build(G.data(), m.xyz.data(), m.recs.data(), m.N());
}

void model2(const Mol& m, Vec& H, Vec& G) {
  H.assign(m.P, 0.0);
  G.assign(m.R, 0.0);
  nddo_full_integrals_model2(H.data(), G.data(), m.xyz.data(), m.recs.data(), m.N());
}

// Element by element, absolute and relative: the arrays hold values of order
// one, built through different sums.
void expect_equal(const Vec& a, const Vec& b, double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k)
    ASSERT_NEAR(a[k], b[k], tol * (1.0 + std::fabs(b[k]))) << what << " element " << k;
}

TEST(NddoOrth2, FarApartAtomsKeepTheUntransformedIntegrals) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  // Carbon and oxygen 60 bohr apart: every two-centre overlap is screened to
  // zero, so the pair orthogonaliser is the unit matrix.
  const Mol m(t, {6, 8}, {0.3, -0.2, 0.1, 35.0, 40.0, -25.0});
  Vec H2, G2, H4, G4;
  model2(m, H2, G2);
  untransformed(m, H4, G4);
  expect_equal(H2, H4, 1e-13, "H");
  expect_equal(G2, G4, 1e-13, "G");
  // The two-centre Coulomb integral (s_C s_C|s_O s_O) is the only thing a
  // far pair adds to G beyond the one-centre blocks: about 1/R.
  const double R = std::sqrt(34.7 * 34.7 + 40.2 * 40.2 + 25.1 * 25.1);
  EXPECT_NEAR(G2[pr(pr(0, 0), pr(4, 4))], 1.0 / R, 1e-6);
}

TEST(NddoOrth2, DiatomicEqualsDenseInverseSquareRootTransformation) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  // Carbon monoxide along a skew axis, 2.2 bohr.
  const double d[3] = {0.6, -0.8, 1.2};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  Vec xyz = {0.1, 0.2, -0.3, 0, 0, 0};
  for (int k = 0; k < 3; ++k) xyz[3 + k] = xyz[k] + 2.2 * d[k] / len;
  const Mol m(t, {6, 8}, xyz);
  const int n = m.n;
  Vec H2, G2, H4, G4;
  model2(m, H2, G2);
  untransformed(m, H4, G4);
  // Reference: S with unit one-centre blocks, X = S^-1/2 by eig_sym, H2 = X
  // H4 X and G2 = (X x X x X x X) G4 by four dense quarter transformations.
  Vec S(m.P);
  nddo_overlap_matrix(S.data(), m.xyz.data(), m.recs.data(), m.N());
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      if ((a < 4) == (b < 4)) S[pr(a, b)] = a == b ? 1.0 : 0.0;
  Vec U(n * n), s(n), X(n * n, 0.0);
  eig_sym(S.data(), U.data(), s.data(), n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int k = 0; k < n; ++k) X[a * n + b] += U[k * n + a] * U[k * n + b] / std::sqrt(s[k]);
  Vec Href(m.P, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < n; ++c)
        for (int e = 0; e < n; ++e) Href[pr(a, b)] += X[a * n + c] * H4[pr(c, e)] * X[e * n + b];
  expect_equal(H2, Href, 1e-11, "H");
  const int n2 = n * n, n3 = n2 * n;
  Vec A(n3 * n), B(n3 * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int u = 0; u < n; ++u) A[((p * n + q) * n + r) * n + u] = G4[pr(pr(p, q), pr(r, u))];
  for (int pass = 0; pass < 4; ++pass) {  // transform the first index, move it last
    for (int p = 0; p < n; ++p)
      for (int rest = 0; rest < n3; ++rest) {
        double v = 0.0;
        for (int c = 0; c < n; ++c) v += X[p * n + c] * A[c * n3 + rest];
        B[rest * n + p] = v;
      }
    std::swap(A, B);
  }
  Vec Gref(m.R);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int u = 0; u <= r; ++u)
          if (pr(p, q) >= pr(r, u)) Gref[pr(pr(p, q), pr(r, u))] = A[((p * n + q) * n + r) * n + u];
  expect_equal(G2, Gref, 1e-11, "G");
  // The transformation matters here: the pair is not far apart.
  double diff = 0.0;
  for (int64_t k = 0; k < m.R; ++k) diff = std::max(diff, std::fabs(G2[k] - G4[k]));
  EXPECT_GT(diff, 1e-2);
}

TEST(NddoOrth2, OneAtomKeepsItsHDiagonalAndOneCentreIntegrals) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  const Mol m(t, {8}, {0.4, -1.0, 2.0});
  Vec H2, G2, H4, G4;
  model2(m, H2, G2);
  untransformed(m, H4, G4);
  expect_equal(H2, H4, 1e-15, "H");
  expect_equal(G2, G4, 1e-15, "G");
  EXPECT_EQ(H2[pr(0, 0)], t.rec[8].h[0]);
  EXPECT_EQ(H2[pr(3, 3)], t.rec[8].h[1]);
}

// Sum over all ordered index pairs of D H and quadruples of Gam G.
double contraction(const Mol& m, const Vec& D, const Vec& Gam, const Vec& H, const Vec& G) {
  double e = 0.0;
  for (int a = 0; a < m.n; ++a)
    for (int b = 0; b <= a; ++b) e += (a == b ? 1.0 : 2.0) * D[pr(a, b)] * H[pr(a, b)];
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < m.n; ++k)
        for (int l = 0; l <= k; ++l) {
          if (pr(k, l) > pr(i, j)) continue;
          const double w = (i == j ? 1.0 : 2.0) * (k == l ? 1.0 : 2.0) * (pr(i, j) == pr(k, l) ? 1.0 : 2.0);
          const int64_t x = pr(pr(i, j), pr(k, l));
          e += w * Gam[x] * G[x];
        }
  return e;
}

TEST(NddoOrth2, GradientEqualsCentralDifferences) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  // Oxygen, carbon and hydrogen, no symmetry (bohr).
  const Vec xyz0 = {0.1, 0.05, -0.2, 2.35, 0.3, 0.15, 3.1, 2.1, -0.4};
  Mol m(t, {8, 6, 1}, xyz0);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec D(m.P), Gam(m.R);
  for (double& v : D) v = u(rng);
  for (double& v : Gam) v = 0.1 * u(rng);
  Vec grad(9, 0.0);
  nddo_full_gradient_model2(D.data(), Gam.data(), grad.data(), m.xyz.data(), m.recs.data(), m.N());
  const double h = 1e-4;
  Vec H, G;
  double fx = 0.0, fy = 0.0, fz = 0.0;
  for (int c = 0; c < 9; ++c) {
    m.xyz[c] = xyz0[c] + h;
    model2(m, H, G);
    const double ep = contraction(m, D, Gam, H, G);
    m.xyz[c] = xyz0[c] - h;
    model2(m, H, G);
    const double em = contraction(m, D, Gam, H, G);
    m.xyz[c] = xyz0[c];
    // Central differences of step 1e-4 carry an error of about 1e-8 here.
    EXPECT_NEAR(grad[c], (ep - em) / (2 * h), 1e-6 * (1.0 + std::fabs(grad[c]))) << "coordinate " << c;
  }
  for (int a = 0; a < 3; ++a) {
    fx += grad[3 * a];
    fy += grad[3 * a + 1];
    fz += grad[3 * a + 2];
  }
  EXPECT_NEAR(fx, 0.0, 1e-10);
  EXPECT_NEAR(fy, 0.0, 1e-10);
  EXPECT_NEAR(fz, 0.0, 1e-10);
}

TEST(NddoOrth2DeathTest, CoincidentAtomsAreRefusedNamingThem) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  // Two hydrogen atoms at one point: the pair overlap is singular.
  const Mol m(t, {8, 1, 1}, {0, 0, 0, 0, 1.4, 1.0, 0, 1.4, 1.0});
  Vec H(m.P), G(m.R);
  EXPECT_FATAL(nddo_full_integrals_model2(H.data(), G.data(), m.xyz.data(), m.recs.data(), m.N()),
               "atoms 2 and 3 are too close");
}

}  // namespace

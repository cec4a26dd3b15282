// Small dense solvers: splines, LDL^T, quasi-Newton updates, the
// trust-region step, Gram-Schmidt with projection, row permutation, and the
// fatal paths (one process).
#include "runtime/linalg/solve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/linalg/linalg_ref.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

using namespace linalg_ref;

class SolveTest : public ::testing::Test {
 protected:
  void SetUp() override { test_runtime_init(); }
};

// Natural cubic spline by the textbook route, as a slow reference: the
// second derivatives M from the full (n+1) x (n+1) system by Gaussian
// elimination, then S(t) = A y_i + B y_{i+1} + ((A^3 - A) M_i + (B^3 - B)
// M_{i+1}) h^2 / 6.
double natural_spline_ref(const std::vector<double>& x, const std::vector<double>& y, double t) {
  const int n = static_cast<int>(x.size()) - 1;
  std::vector<std::vector<double>> S(n + 1, std::vector<double>(n + 2, 0.0));
  S[0][0] = S[n][n] = 1.0;
  for (int i = 1; i < n; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    S[i][i - 1] = h0 / 6;
    S[i][i] = (h0 + h1) / 3;
    S[i][i + 1] = h1 / 6;
    S[i][n + 1] = (y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0;
  }
  for (int c = 0; c <= n; ++c)
    for (int r = c + 1; r <= n; ++r) {
      const double f = S[r][c] / S[c][c];
      for (int k = c; k <= n + 1; ++k) S[r][k] -= f * S[c][k];
    }
  std::vector<double> M(n + 1);
  for (int r = n; r >= 0; --r) {
    double s = S[r][n + 1];
    for (int k = r + 1; k <= n; ++k) s -= S[r][k] * M[k];
    M[r] = s / S[r][r];
  }
  int i = 0;
  while (i < n - 1 && t >= x[i + 1]) ++i;
  const double h = x[i + 1] - x[i], A = (x[i + 1] - t) / h, B = (t - x[i]) / h;
  return A * y[i] + B * y[i + 1] + ((A * A * A - A) * M[i] + (B * B * B - B) * M[i + 1]) * h * h / 6;
}

TEST_F(SolveTest, SplineReproducesAStraightLineEverywhere) {
  // A natural spline is exact for polynomials of degree 1 (second
  // derivative zero, as the natural ends demand), also on the tangent lines
  // beyond the table.
  const std::vector<double> x = {-1.0, -0.2, 0.5, 0.6, 2.0, 3.5};
  const int n = 5;
  std::vector<double> y(n + 1), y2(n + 1, 9.0);
  for (int i = 0; i <= n; ++i) y[i] = 3.0 - 2.0 * x[i];
  la_spline_coeffs(x.data(), y.data(), y2.data(), n);
  for (int i = 0; i <= n; ++i) EXPECT_NEAR(y2[i], 0.0, 1e-15);
  for (double t : {-3.0, -1.0, -0.7, 0.0, 0.55, 1.9, 3.5, 5.0})
    EXPECT_NEAR(la_spline_eval(x.data(), y.data(), y2.data(), n, t), 3.0 - 2.0 * t, 1e-14) << t;
}

TEST_F(SolveTest, SplineOfParabolaFollowsTheNaturalCubicAndItsEndTangents) {
  const std::vector<double> x = {0.0, 0.5, 1.25, 2.0, 3.0};
  const int n = 4;
  std::vector<double> y(n + 1), y2(n + 1);
  for (int i = 0; i <= n; ++i) y[i] = x[i] * x[i];
  la_spline_coeffs(x.data(), y.data(), y2.data(), n);
  EXPECT_EQ(y2[0], 0.0);
  EXPECT_EQ(y2[n], 0.0);
  for (double t = 0.0; t <= 3.0; t += 0.125)
    EXPECT_NEAR(la_spline_eval(x.data(), y.data(), y2.data(), n, t), natural_spline_ref(x, y, t), 1e-14) << t;
  for (int i = 0; i <= n; ++i) EXPECT_DOUBLE_EQ(la_spline_eval(x.data(), y.data(), y2.data(), n, x[i]), y[i]);
  // Beyond the ends: straight lines whose slope is the spline's one-sided
  // derivative at the end point (central difference of the cubic inside).
  auto S = [&](double t) { return la_spline_eval(x.data(), y.data(), y2.data(), n, t); };
  const double h = 1e-5;
  const double right = (3 * S(3.0) - 4 * S(3.0 - h) + S(3.0 - 2 * h)) / (2 * h);  // second-order one-sided
  const double left = (-3 * S(0.0) + 4 * S(h) - S(2 * h)) / (2 * h);
  for (double dt : {0.5, 2.0}) {
    EXPECT_NEAR(S(3.0 + dt), S(3.0) + dt * right, 1e-8 * (1 + dt)) << dt;
    EXPECT_NEAR(S(0.0 - dt), S(0.0) - dt * left, 1e-8 * (1 + dt)) << dt;
  }
}

TEST_F(SolveTest, SplineWithOneIntervalIsTheChord) {
  const double x[2] = {1.0, 3.0}, y[2] = {2.0, -2.0};
  double y2[2] = {5.0, 5.0};
  la_spline_coeffs(x, y, y2, 1);
  EXPECT_EQ(y2[0], 0.0);
  EXPECT_EQ(y2[1], 0.0);
  EXPECT_NEAR(la_spline_eval(x, y, y2, 1, 2.5), -1.0, 1e-15);
}

// Row-by-row LDL^T straight from the formulas, as a slow reference:
// W(i, j) = A(i, j) - sum_k<j W(i, k) L(j, k), L(i, k) = W(i, k) / D(k),
// D(i) = A(i, i) - sum_k<i L(i, k) W(i, k).
std::vector<double> ldlt_ref(std::vector<double> A, int n) {
  for (int i = 1; i < n; ++i) {
    double* Ai = A.data() + tri(i);
    for (int j = 0; j < i; ++j)
      for (int k = 0; k < j; ++k) Ai[j] -= Ai[k] * A[tri(j) + k];
    double d = Ai[i];
    for (int k = 0; k < i; ++k) {
      const double l = Ai[k] / A[tri(k) + k];
      d -= l * Ai[k];
      Ai[k] = l;
    }
    Ai[i] = d;
  }
  return A;
}

// The substitution loops written out per right-hand side with vec_dot and
// vec_axpy: the solver must give these bits whatever the number of
// right-hand sides.
void substitution_ref(const std::vector<double>& L, double* x, const double* b, int n) {
  const int N = std::abs(n);
  for (int i = 0; i < N; ++i) x[i] = b[i] - vec_dot(L.data() + tri(i), x, i);
  for (int i = 0; i < N; ++i) x[i] = n < 0 ? x[i] / std::sqrt(L[tri(i) + i]) : x[i] / L[tri(i) + i];
  if (n < 0) return;
  for (int i = N - 1; i >= 1; --i) vec_axpy(x, L.data() + tri(i), i, -x[i]);
}

TEST_F(SolveTest, CholeskyFactorsAndSolves) {
  // 10, 19: one block row; 250: block rows of 96 and a shorter last one,
  // whose slices of 24 columns end in a short one.
  for (int n : {10, 19, 250}) {
    const auto A = spd(n, n);
    const auto D = unpack(A, n);
    auto L = A;
    la_cholesky(L.data(), n);
    // L D L^T reproduces A; the factor is that of the row-by-row formulas
    // (rounding differs with the order of the sums; entries of A are O(n)).
    const auto R = ldlt_ref(A, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k <= j; ++k) {
          const double lik = k == i ? 1.0 : L[tri(i) + k], ljk = k == j ? 1.0 : L[tri(j) + k];
          s += lik * L[tri(k) + k] * ljk;
        }
        ASSERT_NEAR(s, D[i + j * n], 1e-12 * n) << n << ": " << i << "," << j;
        ASSERT_NEAR(L[tri(i) + j], R[tri(i) + j], 1e-13 * std::max(1.0, std::fabs(R[tri(i) + j])))
            << n << ": " << i << "," << j;
      }
    // An arena without room for the block rows: the factor in place, the
    // same up to rounding.
    auto Lfull = A;
    void* fill = mem_alloc(mem_left() - 64);
    la_cholesky(Lfull.data(), n);
    mem_free(fill);
    for (int64_t k = 0; k < tri(n); ++k)
      ASSERT_NEAR(Lfull[k], L[k], 1e-13 * std::max(1.0, std::fabs(L[k]))) << n << ": element " << k;
    // Two right-hand sides solved in place: A x = b.
    auto B = random_vector(2 * n, 7);
    const auto B0 = B;
    la_cholesky_solve(L.data(), B.data(), B.data(), n, 2);
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += D[i + k * n] * B[r * n + k];
        EXPECT_NEAR(s, B0[r * n + i], 1e-12) << n << " rhs " << r;
      }
    // Half solve: |D^-1/2 L^-1 b|^2 = b^T A^-1 b.
    std::vector<double> h(n);
    la_cholesky_solve(L.data(), h.data(), B0.data(), -n, 1);
    EXPECT_NEAR(vec_dot(h.data(), h.data(), n), vec_dot(B0.data(), B.data(), n), 1e-13);
  }
}

TEST_F(SolveTest, CholeskySolveGivesTheRowByRowBits) {
  // Every size up to 13 (the first rows, whole blocks of four rows and each
  // remainder) and a larger one; 1 to 6 right-hand sides (a group of four
  // and the rest), in place and apart, full and half solves.
  std::vector<int> sizes;
  for (int n = 1; n <= 13; ++n) sizes.push_back(n);
  sizes.push_back(203);
  for (int n : sizes) {
    auto L = spd(n, 3);
    la_cholesky(L.data(), n);
    for (int nrhs = 1; nrhs <= 6; ++nrhs) {
      const auto B = random_vector(static_cast<int64_t>(n) * nrhs, 11 + nrhs);
      for (int sign : {1, -1}) {
        std::vector<double> want(B.size());
        for (int r = 0; r < nrhs; ++r) substitution_ref(L, want.data() + r * n, B.data() + r * n, sign * n);
        std::vector<double> apart(B.size(), -7.0), inplace = B;
        la_cholesky_solve(L.data(), apart.data(), B.data(), sign * n, nrhs);
        la_cholesky_solve(L.data(), inplace.data(), inplace.data(), sign * n, nrhs);
        for (size_t k = 0; k < B.size(); ++k) {
          ASSERT_EQ(apart[k], want[k]) << "n " << sign * n << " nrhs " << nrhs << " element " << k;
          ASSERT_EQ(inplace[k], want[k]) << "n " << sign * n << " nrhs " << nrhs << " element " << k;
        }
      }
    }
  }
}

// Dense reference of the two updates, written from their formulas.
std::vector<double> update_ref(const std::vector<double>& H, const std::vector<double>& s, const std::vector<double>& y,
                               int n, int mode) {
  auto D = unpack(H, n);
  std::vector<double> p(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) p[i] += D[i + k * n] * s[k];
  double sy = 0, sp = 0, ss = 0, sr = 0;
  for (int i = 0; i < n; ++i) {
    sy += s[i] * y[i];
    sp += s[i] * p[i];
    ss += s[i] * s[i];
    sr += s[i] * (y[i] - p[i]);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double ri = y[i] - p[i], rj = y[j] - p[j];
      D[i + j * n] +=
          mode == 0 ? y[i] * y[j] / sy - p[i] * p[j] / sp : (s[i] * rj + ri * s[j]) / ss - sr * s[i] * s[j] / (ss * ss);
    }
  return D;
}

TEST_F(SolveTest, QuasiNewtonUpdatesMeetTheSecantCondition) {
  const int n = 6;
  for (int mode : {0, 1}) {
    auto H = spd(n, 3);
    const auto H0 = H;
    const auto s = random_vector(n, 4);
    auto y = random_vector(n, 5);
    vec_axpy(y.data(), s.data(), n, 2.0);  // s.y > 0 as on a convex surface
    la_bfgs_update(H.data(), s.data(), y.data(), n, mode);
    // H' s = y.
    std::vector<double> Hs(n, 0.0);
    const auto D = unpack(H, n);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) Hs[i] += D[i + k * n] * s[k];
    for (int i = 0; i < n; ++i) EXPECT_NEAR(Hs[i], y[i], 1e-12) << "mode " << mode;
    const auto R = update_ref(H0, s, y, n, mode);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_NEAR(D[i + j * n], R[i + j * n], 1e-12) << "mode " << mode;
  }
}

TEST_F(SolveTest, TrustRegionStepOnAQuadratic) {
  // E(x) = g.x + x^T diag(h) x / 2, minimiser x* = -g / h.
  const std::vector<double> g = {1.0, -2.0, 0.5}, h = {2.0, 4.0, 1.0};
  const int n = 3;
  std::vector<double> x(n);
  double mu = -1, dE = 0;
  const double newton = std::sqrt(0.25 + 0.25 + 0.25);  // |x*|
  la_trust_region_step(x.data(), g.data(), h.data(), &mu, &dE, n, 1.0);
  EXPECT_EQ(mu, 0.0);
  for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(x[i], -g[i] / h[i]);
  EXPECT_NEAR(dE, -0.5 * (0.25 * 2 + 1.0 + 0.25), 1e-15);  // -sum g^2 / (2 h)

  // Radius below |x*|: the step lies on the sphere and is the model's
  // minimiser there, x = -g / (h + mu) with mu > 0.
  const double R = 0.5 * newton;
  la_trust_region_step(x.data(), g.data(), h.data(), &mu, &dE, n, R);
  EXPECT_GT(mu, 0.0);
  EXPECT_NEAR(std::sqrt(vec_dot(x.data(), x.data(), n)), R, 1e-11 * R);
  double model = 0.0;
  for (int i = 0; i < n; ++i) {
    EXPECT_DOUBLE_EQ(x[i], -g[i] / (h[i] + mu));
    model += g[i] * x[i] + 0.5 * h[i] * x[i] * x[i];
  }
  EXPECT_NEAR(dE, model, 1e-14);  // (g.x - mu x.x)/2 is the model's value

  // A negative curvature: mu above -hmin, step on the sphere.
  const std::vector<double> hn = {2.0, -1.0, 0.5};
  la_trust_region_step(x.data(), g.data(), hn.data(), &mu, nullptr, n, 0.3);
  EXPECT_GT(mu, 1.0);
  EXPECT_NEAR(std::sqrt(vec_dot(x.data(), x.data(), n)), 0.3, 1e-11);

  // No gradient along a direction of zero curvature (a parameter that
  // nothing depends on): no step there, the others as above; and no
  // gradient at all: the zero step, not 0/0.
  const std::vector<double> g0 = {1.0, 0.0, 0.5}, h0 = {2.0, 0.0, 1.0};
  la_trust_region_step(x.data(), g0.data(), h0.data(), &mu, &dE, n, 1.0);
  EXPECT_EQ(mu, 0.0);
  EXPECT_EQ(x[0], -0.5);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(x[2], -0.5);
  const std::vector<double> zero(n, 0.0);
  la_trust_region_step(x.data(), zero.data(), zero.data(), &mu, &dE, n, 0.25);
  for (int i = 0; i < n; ++i) EXPECT_EQ(x[i], 0.0);
  EXPECT_EQ(dE, 0.0);
}

TEST_F(SolveTest, GramSchmidtProjectsTranslationsOutOfAHessian) {
  // Four atoms: the translations t_x, t_y, t_z over 12 coordinates (norm 2,
  // so the projections below are exact in binary). After
  // the projection with shift 0 they are zero modes; with shift s they are
  // eigenvectors of eigenvalue s; in both cases A = Q A0 Q + s X X^T.
  const int n = 12, m = 4;
  for (double shift : {0.0, 2.5}) {
    auto A = random_storage(0, n, n, 17);
    const auto A0 = unpack(A, n);
    std::vector<double> X(n * m, 0.0);
    for (int a = 0; a < 4; ++a)
      for (int c = 0; c < 3; ++c) X[c * n + 3 * a + c] = 1.0;
    // A fourth vector equal to t_x: dependent, it becomes zero and changes
    // nothing.
    for (int i = 0; i < n; ++i) X[3 * n + i] = X[i];
    vec_gram_schmidt_metric(A.data(), X.data(), n, m, shift);
    for (int i = 0; i < n; ++i) EXPECT_EQ(X[3 * n + i], 0.0);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < n; ++i) EXPECT_NEAR(X[c * n + i], i % 3 == c ? 0.5 : 0.0, 1e-15);
    const auto D = unpack(A, n);
    std::vector<double> Q(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) Q[i + j * n] = (i == j) - (i % 3 == j % 3 ? 0.25 : 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double want = shift * (i % 3 == j % 3 ? 0.25 : 0.0);
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l) want += Q[i + k * n] * A0[k + l * n] * Q[l + j * n];
        EXPECT_NEAR(D[i + j * n], want, 1e-14) << shift << ": " << i << "," << j;
      }
  }
}

TEST_F(SolveTest, PermuteRowsMovesOldRowsByLabel) {
  const int ncols = 2;
  std::vector<double> M = {0, 0.5, 1, 1.5, 2, 2.5};  // row r = (r, r + 0.5)
  const int labels[3] = {2, 0, 1};
  mat_permute_rows(M.data(), labels, ncols, 3);
  EXPECT_EQ(M, (std::vector<double>{2, 2.5, 0, 0.5, 1, 1.5}));
  // A longer permutation with cycles of several lengths.
  const int n = 7, lab[n] = {3, 6, 0, 5, 1, 4, 2};
  std::vector<double> R(n * 3);
  for (int i = 0; i < n * 3; ++i) R[i] = i / 3 + 0.1 * (i % 3);
  const auto R0 = R;
  mat_permute_rows(R.data(), lab, 3, n);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(R[i * 3 + c], R0[lab[i] * 3 + c]);
}

TEST_F(SolveTest, PermuteRowsRefusesARepeatedLabel) {
  std::vector<double> M(6, 1.0);
  const int labels[3] = {0, 0, 1};
  EXPECT_FATAL(mat_permute_rows(M.data(), labels, 2, 3), "mat_permute_rows: label 0 of row 1");
  const int outside[3] = {0, 3, 1};
  EXPECT_FATAL(mat_permute_rows(M.data(), outside, 2, 3), "mat_permute_rows: label 3 of row 1");
}

TEST_F(SolveTest, OrthogonalizeRefusesDependentVectors) {
  // Two equal vectors: the second has metric norm 0 after the projection.
  const int n = 3, m = 2;
  std::vector<double> S = {2, 0, 1, 0, 0, 3};  // packed positive definite
  std::vector<double> X = {1, 2, 3, 1, 2, 3};
  EXPECT_FATAL(mat_orthogonalize(S.data(), X.data(), n, m), " orthogonalize\\? s\\(1\\)=");
}

}  // namespace

#include "runtime/linalg/jacobi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>
#include <vector>

#include "runtime/linalg/linalg_ref.hpp"
#include "runtime/linalg/vec.hpp"
#include "support/test_support.hpp"

namespace {

using namespace linalg_ref;
constexpr double kPi = std::numbers::pi;

// Dense Hermitian matrix from packed storage, row-major n x n.
std::vector<cplx> zunpack(const std::vector<cplx>& P, int n) {
  std::vector<cplx> D(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[i * n + j] = zget(P, 0, n, n, i, j);
  return D;
}

// Checks A v_j = e_j v_j and V^T V = I for the eigenpairs of a dense A.
void expect_eigenpairs(const std::vector<double>& D, const std::vector<double>& V, const std::vector<double>& e, int n,
                       double tol) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += D[i * n + k] * V[j * n + k];
      EXPECT_NEAR(s, e[j] * V[j * n + i], tol) << "residual of pair " << j;
    }
    for (int k = 0; k < n; ++k) EXPECT_NEAR(vec_dot(&V[j * n], &V[k * n], n), j == k ? 1.0 : 0.0, tol);
  }
  for (int j = 0; j + 1 < n; ++j) EXPECT_LE(e[j], e[j + 1]) << "ascending order";
}

void expect_sign_rule(const double* v, int len) {
  EXPECT_GE(v[vec_idx_max_abs(v, len)], 0.0) << "largest element (first on ties) must be positive";
}

TEST(EigJacobi, TwoByTwoClosedForm) {
  std::vector<double> A = {2, 1, 2}, V(4), e(2);
  eig_jacobi(A.data(), V.data(), e.data(), 2, 0);
  EXPECT_NEAR(e[0], 1.0, 1e-15);
  EXPECT_NEAR(e[1], 3.0, 1e-15);
  const double h = std::sqrt(0.5);
  // Vector of 1: equal moduli, the first decides the sign.
  EXPECT_NEAR(V[0], h, 1e-15);
  EXPECT_NEAR(V[1], -h, 1e-15);
  EXPECT_NEAR(V[2], h, 1e-15);
  EXPECT_NEAR(V[3], h, 1e-15);
}

TEST(EigJacobi, DiagonalNeedsNoRotation) {
  std::vector<double> A = {3, 0, -1, 0, 0, 2}, V(9), e(3);
  eig_jacobi(A.data(), V.data(), e.data(), 3, 0);
  EXPECT_EQ(e, (std::vector<double>{-1, 2, 3}));
  EXPECT_EQ(V, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));  // unit vectors with +1
}

TEST(EigJacobi, TridiagonalToeplitzClosedForm) {
  // d on the diagonal, f beside it: eigenvalues d + 2 f cos(k pi / (n + 1)),
  // eigenvectors sin(j k pi / (n + 1)) (j, k = 1 .. n).
  const int n = 12;
  const double d = 0.7, f = -0.45;
  std::vector<double> A(tri(n), 0.0), V(n * n), e(n);
  for (int i = 0; i < n; ++i) {
    A[tri(i) + i] = d;
    if (i > 0) A[tri(i) + i - 1] = f;
  }
  const auto D = unpack(A, n);
  eig_jacobi(A.data(), V.data(), e.data(), n, 0);
  std::vector<double> want(n);
  for (int k = 1; k <= n; ++k) want[k - 1] = d + 2 * f * std::cos(k * kPi / (n + 1));
  std::sort(want.begin(), want.end());
  for (int j = 0; j < n; ++j) EXPECT_NEAR(e[j], want[j], 1e-13);
  expect_eigenpairs(D, V, e, n, 1e-12);
  for (int j = 0; j < n; ++j) {
    expect_sign_rule(&V[j * n], n);
    // f < 0: the lowest eigenvalue belongs to k = 1, vector sin(j pi / 13) / norm.
    if (j == 0) {
      const double norm = std::sqrt((n + 1) / 2.0);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(V[i], std::sin((i + 1) * kPi / (n + 1)) / norm, 1e-12);
    }
  }
}

TEST(EigJacobi, RandomAgainstLapack) {
  void* h = lapack();
  if (h == nullptr) GTEST_SKIP() << "liblapack not installed (test oracle only)";
  ASSERT_NE(dlsym(h, "dsyev_"), nullptr);
  for (int n : {1, 5, 23}) {
    std::vector<double> A = random_storage(0, n, n, 500 + n), V(n * n), e(n);
    const auto D = unpack(A, n);
    eig_jacobi(A.data(), V.data(), e.data(), n, 0);
    auto L = D;  // symmetric: row- and column-major alike
    std::vector<double> w(n);
    ASSERT_EQ(lapack_dsyev(L.data(), n, w.data()), 0);
    // LAPACK's vectors under our sign rule must equal ours (random spectrum,
    // no degeneracy).
    eig_sort(L.data(), w.data(), n, n, 1);
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(e[j], w[j], 1e-13) << n;
      for (int i = 0; i < n; ++i) EXPECT_NEAR(V[j * n + i], L[j * n + i], 1e-10) << n << " vector " << j;
    }
    expect_eigenpairs(D, V, e, n, 1e-12);
  }
}

TEST(EigJacobi, RotatesGivenLongerVectors) {
  // m = 5 > n = 3: the rotations act on the given vectors Q_j, so the result
  // is Q times the eigenvectors of A (each column up to the sign rule).
  const int n = 3, m = 5;
  const auto A0 = random_storage(0, n, n, 8);
  auto A = A0;
  std::vector<double> U(n * n), e0(n);
  eig_jacobi(A.data(), U.data(), e0.data(), n, 0);
  const auto Q = random_vector(n * m, 9);
  auto V = Q;
  std::vector<double> e(n);
  A = A0;
  eig_jacobi(A.data(), V.data(), e.data(), n, m);
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(e[j], e0[j], 1e-14);
    std::vector<double> qu(m, 0.0);
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < n; ++k) qu[i] += Q[k * m + i] * U[j * n + k];
    const double sign = qu[vec_idx_max_abs(qu.data(), m)] < 0 ? -1.0 : 1.0;
    for (int i = 0; i < m; ++i) EXPECT_NEAR(V[j * m + i], sign * qu[i], 1e-13);
  }
}

TEST(EigJacobi, AngleAndRotationZeroTheCoupling) {
  const int n = 5;
  for (auto [p, q] : {std::pair{0, 4}, std::pair{1, 3}, std::pair{2, 3}}) {
    auto A = random_storage(0, n, n, 60 + p * 7 + q);
    const auto D = unpack(A, n);
    double app = A[tri(p) + p], aqq = A[tri(q) + q], s, c;
    eig_jacobi_angle(&app, &aqq, &A[tri(q) + p], &s, &c);
    EXPECT_NEAR(s * s + c * c, 1.0, 1e-15);
    mat_sym_rotate(A.data(), p, q, n, s, c);
    // Dense R A R^T with row p' = c row p + s row q, row q' = c row q - s row p.
    std::vector<double> R(n * n, 0.0), RA(n * n, 0.0);
    for (int i = 0; i < n; ++i) R[i * n + i] = 1.0;
    R[p * n + p] = c;
    R[p * n + q] = s;
    R[q * n + p] = -s;
    R[q * n + q] = c;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) RA[i * n + j] += R[i * n + k] * D[k * n + j];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double want = 0.0;
        for (int k = 0; k < n; ++k) want += RA[i * n + k] * R[j * n + k];
        EXPECT_NEAR(A[tri(i) + j], want, 1e-14) << i << "," << j;
      }
    EXPECT_NEAR(A[tri(q) + p], 0.0, 1e-15);
    EXPECT_NEAR(A[tri(p) + p], app, 1e-14);
    EXPECT_NEAR(A[tri(q) + q], aqq, 1e-14);
  }
  double a = 1.0, b = 1.0, z = 0.0, s, c;
  eig_jacobi_angle(&a, &b, &z, &s, &c);  // nothing to annihilate
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(c, 1.0);
}

TEST(EigJacobi, RotationFormulas) {
  double x[2] = {1, 2}, y[2] = {3, -1};
  vec_rotate(x, y, 2, 0.6, 0.8);
  EXPECT_DOUBLE_EQ(x[0], 0.8 * 1 + 0.6 * 3);
  EXPECT_DOUBLE_EQ(y[1], 0.8 * -1 - 0.6 * 2);
  cplx zx[1] = {{1, 1}}, zy[1] = {{2, -1}};
  const cplx s{0.3, 0.4}, c{0.5, -0.2};
  vec_zrotate(zx, zy, 1, s.real(), s.imag(), c.real(), c.imag());
  EXPECT_NEAR(std::abs(zx[0] - (c * cplx(1, 1) + s * cplx(2, -1))), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(zy[0] - (c * cplx(2, -1) - std::conj(s) * cplx(1, 1))), 0.0, 1e-15);
}

// The unitary U of vec_zrotate_jacobi on rows (p, q) and its effect on a
// packed Hermitian matrix: A' = conj(U) A U^T.
TEST(EigZjacobi, HermRotateMatchesDenseTransform) {
  const int n = 6;
  // General parameters on the unit sphere (alpha delta != beta gamma).
  double par[4] = {0.3, 0.5, -0.6, 0.2};
  const double norm = std::sqrt(par[0] * par[0] + par[1] * par[1] + par[2] * par[2] + par[3] * par[3]);
  for (double& v : par) v /= norm;
  const auto [al, be, ga, de] = std::tuple(par[0], par[1], par[2], par[3]);
  for (auto [p, q] : {std::pair{0, 5}, std::pair{2, 3}, std::pair{1, 4}}) {
    auto A = random_zstorage(0, n, n, 77 + p + q);
    const auto D = zunpack(A, n);
    mat_herm_rotate(A.data(), p, q, n, al, be, ga, de);
    std::vector<cplx> W(n * n, 0.0);
    for (int i = 0; i < n; ++i) W[i * n + i] = 1.0;
    W[p * n + p] = {be, de};
    W[p * n + q] = {al, -ga};
    W[q * n + p] = {-al, -ga};
    W[q * n + q] = {be, -de};
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j) {
        cplx want = 0.0;
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l) want += W[i * n + k] * D[k * n + l] * std::conj(W[j * n + l]);
        EXPECT_NEAR(A[tri(j) + i].real(), want.real(), 1e-14) << p << q << " at " << i << "," << j;
        EXPECT_NEAR(A[tri(j) + i].imag(), want.imag(), 1e-14) << p << q << " at " << i << "," << j;
      }
    // The same U on vectors: x' = (beta - i delta) x + (alpha + i gamma) y.
    cplx x[1] = {{1, 2}}, y[1] = {{-1, 0.5}};
    vec_zrotate_jacobi(x, y, 1, al, be, ga, de);
    EXPECT_NEAR(std::abs(x[0] - (cplx(be, -de) * cplx(1, 2) + cplx(al, ga) * cplx(-1, 0.5))), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(y[0] - (cplx(be, de) * cplx(-1, 0.5) - cplx(al, -ga) * cplx(1, 2))), 0.0, 1e-15);
  }
}

void expect_zeigenpairs(const std::vector<cplx>& D, const std::vector<cplx>& V, const std::vector<double>& e, int n,
                        double tol) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      cplx s = 0.0;
      for (int k = 0; k < n; ++k) s += D[i * n + k] * V[j * n + k];
      EXPECT_NEAR(std::abs(s - e[j] * V[j * n + i]), 0.0, tol) << "residual of pair " << j;
    }
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(std::abs(vec_zdotc(&V[j * n], &V[k * n], n) - cplx(j == k ? 1.0 : 0.0)), 0.0, tol);
  }
  for (int j = 0; j + 1 < n; ++j) EXPECT_LE(e[j], e[j + 1]);
}

TEST(EigZjacobi, TwoByTwoAndToeplitzClosedForms) {
  // [[a, b], [conj b, d]]: (a + d)/2 -+ sqrt(((a - d)/2)^2 + |b|^2).
  const double a = 1.5, d = -0.5;
  const cplx b{0.3, -0.8};
  std::vector<cplx> A = {a, b, d}, V(4);
  std::vector<double> e(2);
  const auto D = zunpack(A, 2);
  eig_zjacobi(A.data(), V.data(), e.data(), 2, 0);
  const double r = std::sqrt((a - d) * (a - d) / 4 + std::norm(b));
  EXPECT_NEAR(e[0], (a + d) / 2 - r, 1e-14);
  EXPECT_NEAR(e[1], (a + d) / 2 + r, 1e-14);
  expect_zeigenpairs(D, V, e, 2, 1e-14);

  // Hermitian tridiagonal Toeplitz with complex f: a diagonal phase turns it
  // into the real one with |f|, so d + 2|f| cos(k pi/(n + 1)).
  const int n = 9;
  const double dd = -0.2;
  const cplx f{0.3, 0.4};
  std::vector<cplx> T(tri(n), 0.0), W(n * n);
  for (int i = 0; i < n; ++i) {
    T[tri(i) + i] = dd;
    if (i > 0) T[tri(i) + i - 1] = f;  // stored X(i-1, i)
  }
  const auto DT = zunpack(T, n);
  std::vector<double> et(n);
  eig_zjacobi(T.data(), W.data(), et.data(), n, 0);
  std::vector<double> want(n);
  for (int k = 1; k <= n; ++k) want[k - 1] = dd + 2 * std::abs(f) * std::cos(k * kPi / (n + 1));
  std::sort(want.begin(), want.end());
  for (int j = 0; j < n; ++j) EXPECT_NEAR(et[j], want[j], 1e-13);
  expect_zeigenpairs(DT, W, et, n, 1e-12);
}

TEST(EigZjacobi, RandomAgainstLapack) {
  void* h = lapack();
  if (h == nullptr) GTEST_SKIP() << "liblapack not installed (test oracle only)";
  ASSERT_NE(dlsym(h, "zheev_"), nullptr);
  int n = 14;
  auto A = random_zstorage(0, n, n, 4242);
  const auto D = zunpack(A, n);
  std::vector<cplx> V(n * n);
  std::vector<double> e(n);
  eig_zjacobi(A.data(), V.data(), e.data(), n, 0);
  // LAPACK takes the matrix by columns.
  std::vector<cplx> L(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) L[i + j * n] = D[i * n + j];
  std::vector<double> w(n);
  ASSERT_EQ(lapack_zheev("V", L.data(), n, w.data()), 0);
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(e[j], w[j], 1e-13);
    // Vectors agree up to a phase: |<lapack_j, ours_j>| = 1.
    EXPECT_NEAR(std::abs(vec_zdotc(&L[j * n], &V[j * n], n)), 1.0, 1e-10);
  }
  expect_zeigenpairs(D, V, e, n, 1e-12);
}

TEST(EigSort, SignAndOrderRules) {
  // Vectors of length 3 with eigenvalues (2, -3, 2, 1).
  std::vector<double> V = {0.1,  -0.5, 0.5,  // tie |-0.5| = |0.5|: the first (negative) decides
                           -0.0, 0.0,  0.0,  // largest element -0.0 equals 0: no flip
                           0.2,  -0.9, 0.1,  //
                           1.0,  0.0,  0.0};
  std::vector<double> e = {2, -3, 2, 1};
  auto V1 = V;
  auto e1 = e;
  eig_sort(V1.data(), e1.data(), 3, 4, 1);
  EXPECT_EQ(e1, (std::vector<double>{-3, 1, 2, 2}));
  EXPECT_TRUE(std::signbit(V1[0]));  // the -0.0 vector kept its sign, now first
  EXPECT_EQ(std::vector<double>(V1.begin() + 3, V1.begin() + 6), (std::vector<double>{1, 0, 0}));
  // The exchanges are swaps, not a stable sort: step 0 moves vector 0 to slot
  // 1, step 1 moves it on to slot 3, behind vector 2 of the same eigenvalue.
  EXPECT_EQ(std::vector<double>(V1.begin() + 6, V1.begin() + 9), (std::vector<double>{-0.2, 0.9, -0.1}));
  EXPECT_EQ(std::vector<double>(V1.begin() + 9, V1.end()), (std::vector<double>{-0.1, 0.5, -0.5}));

  auto e2 = e;
  auto V2 = V;
  eig_sort(V2.data(), e2.data(), 3, 4, -1);
  EXPECT_EQ(e2, (std::vector<double>{2, 2, 1, -3}));
  EXPECT_EQ(V2[0], -0.1);  // first of the tie
  EXPECT_EQ(V2[3], -0.2);
  auto e3 = e;
  auto V3 = V;
  eig_sort(V3.data(), e3.data(), 3, 4, -2);
  EXPECT_EQ(e3, (std::vector<double>{-3, 2, 2, 1}));
  // Step 0 swaps vectors 0 and 1; the tie of 2s then keeps vector 0 in slot 1.
  EXPECT_EQ(V3[3], -0.1);
  EXPECT_EQ(V3[6], -0.2);
}

TEST(EigSort, ModeZeroRestoresIdentityOrder) {
  const int n = 4;
  const int perm[n] = {2, 0, 3, 1};
  std::vector<double> V(n * n, 0.0), e = {10, 20, 30, 40};
  for (int j = 0; j < n; ++j) V[j * n + perm[j]] = -1.0;  // also negated: the sign rule flips them
  eig_sort(V.data(), e.data(), n, n, 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) EXPECT_EQ(V[j * n + i], i == j ? 1.0 : 0.0);
  EXPECT_EQ(e, (std::vector<double>{20, 40, 10, 30}));
}

TEST(EigSort, ZphaseFix) {
  std::vector<cplx> V = {{0, 0}, {0, 1}, {3, 4}, {1, 0}};
  std::vector<double> e = {5, -1};
  eig_zphase_fix(V.data(), e.data(), 2, 2, 1);
  // Ascending: the vector (3 + 4i, 1) comes first, times conj(3 + 4i)/5.
  EXPECT_EQ(e, (std::vector<double>{-1, 5}));
  EXPECT_NEAR(V[0].real(), 5.0, 1e-15);
  EXPECT_EQ(V[0].imag(), 0.0);
  EXPECT_NEAR(std::abs(V[1] - cplx(0.6, -0.8)), 0.0, 1e-15);
  EXPECT_EQ(V[2], cplx(0, 0));
  EXPECT_EQ(V[3], cplx(1, 0));  // (0, i) -> (0, 1)
}

TEST(MatRotateBlock, FixedRotationOrder) {
  // Reference: the same rotations listed explicitly, sorted by (block of six
  // of j, i, j), applied one by one.
  const int len = 5, nx = 14;
  const auto X0 = random_vector(len * nx, 1), S = random_vector(tri(nx), 2), Cs = random_vector(tri(nx), 3);
  auto X = X0;
  mat_rotate_block(X.data(), X.data(), S.data(), Cs.data(), len, nx, nx);
  std::vector<std::tuple<int, int, int>> order;
  for (int j = 1; j < nx; ++j)
    for (int i = 0; i < j; ++i) order.emplace_back(j / 6, i, j);
  std::sort(order.begin(), order.end());
  auto R = X0;
  for (auto [blk, i, j] : order) vec_rotate(&R[i * len], &R[j * len], len, S[tri(j) + i], Cs[tri(j) + i]);
  EXPECT_EQ(X, R);

  const int ny = 8;
  const auto Y0 = random_vector(len * ny, 4), S2 = random_vector(nx * ny, 5), C2 = random_vector(nx * ny, 6);
  auto Xa = X0, Ya = Y0;
  mat_rotate_block(Xa.data(), Ya.data(), S2.data(), C2.data(), len, nx, ny);
  order.clear();
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) order.emplace_back(j / 6, i, j);
  std::sort(order.begin(), order.end());
  auto Xb = X0, Yb = Y0;
  for (auto [blk, i, j] : order) vec_rotate(&Xb[i * len], &Yb[j * len], len, S2[j * nx + i], C2[j * nx + i]);
  EXPECT_EQ(Xa, Xb);
  EXPECT_EQ(Ya, Yb);
}

TEST(Orthonormalize, MetricGramSchmidt) {
  test_runtime_init();
  const int n = 6;
  // S = B B^T + I: symmetric positive definite.
  const auto B = random_vector(n * n, 7);
  std::vector<double> S(tri(n));
  std::vector<cplx> H(tri(n));
  const auto Bi = random_vector(n * n, 8);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? 1.0 : 0.0;
      cplx h = s;
      for (int k = 0; k < n; ++k) {
        s += B[i * n + k] * B[j * n + k];
        // H = G G^H + I with G = B + i Bi; stored lower position holds conj H(i, j) = H(j, i).
        h += cplx(B[j * n + k], Bi[j * n + k]) * std::conj(cplx(B[i * n + k], Bi[i * n + k]));
      }
      S[tri(i) + j] = s;
      H[tri(i) + j] = h;
    }
  const auto V0 = random_vector(n * n, 9);
  auto V = V0;
  vec_orthonormalize_metric(S.data(), V.data(), n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += V[a * n + i] * get(S, 0, n, n, i, j) * V[b * n + j];
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12);
    }
  // Gram-Schmidt keeps the direction of the first vector.
  const double ratio = V[0] / V0[0];
  for (int i = 0; i < n; ++i) EXPECT_NEAR(V[i], ratio * V0[i], 1e-13);

  auto Z = random_zvector(n * n, 10);
  vec_zorthonormalize_metric(H.data(), Z.data(), n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      cplx s = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += std::conj(Z[a * n + i]) * zget(H, 0, n, n, i, j) * Z[b * n + j];
      EXPECT_NEAR(std::abs(s - cplx(a == b ? 1.0 : 0.0)), 0.0, 1e-12);
    }
}

TEST(Orthonormalize, DependentVectorsAbort) {
  test_runtime_init();
  std::vector<double> S = {1, 0, 1}, V = {1, 2, 2, 4};  // V_1 = 2 V_0
  // The message goes to standard output, which the death test does not see.
  EXPECT_EXIT(vec_orthonormalize_metric(S.data(), V.data(), 2), ::testing::ExitedWithCode(1), "");
}

}  // namespace

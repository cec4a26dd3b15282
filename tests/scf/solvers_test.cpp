// The shared numerical tools of the SCF engine: orbital-energy denominators,
// DIIS weights and the subspace solvers (against dense solutions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/store.hpp"
#include "scf/denominators.hpp"
#include "scf/diis.hpp"
#include "scf/subspace.hpp"
#include "support/test_support.hpp"

namespace {

void fresh_store() {
  test_runtime_init(64, 64);
  store_close();
  store_open("", -64);
}

inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

// ---- denominators ---------------------------------------------------------

TEST(Denominators, OccupiedVirtualKernels) {
  const double eo[2] = {-1.0, -0.5}, ev[3] = {0.1, 0.4, 1.0};
  double D[6], Z[6], X[6] = {1, 2, 3, 4, 5, 6};
  scf_denominator_fill(D, nullptr, eo, ev, 2, 3);
  for (int i = 0; i < 2; ++i)
    for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(D[i * 3 + a], ev[a] - eo[i]);
  // With weights: (ev - eo) x added; output may be the input.
  double W[6];
  for (int k = 0; k < 6; ++k) W[k] = 1.0;
  scf_denominator_fill(W, X, eo, ev, 2, 3);
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(W[k], 1.0 + D[k] * X[k]);
  scf_denominator_divide(Z, X, eo, ev, 2, 3, 0.25);
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(Z[k], X[k] / (D[k] + 0.25));
  // X = D, shift 0: all ones.
  scf_denominator_divide(Z, D, eo, ev, 2, 3, 0.0);
  for (double z : Z) EXPECT_DOUBLE_EQ(z, 1.0);
  for (int k = 0; k < 6; ++k) Z[k] = 1.0;
  scf_denominator_add_product(Z, X, eo, ev, 2, 3, 0.5);
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(Z[k], 1.0 + (D[k] + 0.5) * X[k]);
  // Empty blocks write nothing.
  Z[0] = 7.0;
  scf_denominator_fill(Z, nullptr, eo, ev, 0, 3);
  scf_denominator_divide(Z, X, eo, ev, 2, 0, 0.0);
  EXPECT_EQ(Z[0], 7.0);
}

TEST(Denominators, PackedPairKernels) {
  const double e[3] = {-2.0, 0.5, 3.0};
  double D[6], A[6], X[6] = {1, 2, 3, 4, 5, 6};
  scf_pair_difference(D, nullptr, e, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_DOUBLE_EQ(D[tri(i) + j], e[i] - e[j]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(D[tri(i) + i], 0.0);
  for (double& a : A) a = 0.0;
  corr_packed_add_pair_energy(A, X, e, 1, 2, 2.0);  // rows and columns 1..2 only
  EXPECT_EQ(A[0], 0.0);
  EXPECT_EQ(A[1], 0.0);
  EXPECT_DOUBLE_EQ(A[2], (e[1] + e[1]) * 2.0 * X[2]);
  EXPECT_DOUBLE_EQ(A[4], (e[2] + e[1]) * 2.0 * X[4]);
  EXPECT_DOUBLE_EQ(A[5], (e[2] + e[2]) * 2.0 * X[5]);
  EXPECT_EQ(A[3], 0.0);
  for (double& a : A) a = 0.0;
  corr_packed_add_energy_weighted(A, X, e, 0, 2, 2, 1, 0.5);  // row 2, columns 0 and 1
  EXPECT_DOUBLE_EQ(A[3], e[0] * 0.5 * X[3]);
  EXPECT_DOUBLE_EQ(A[4], e[1] * 0.5 * X[4]);
  EXPECT_EQ(A[5], 0.0);
}

// ---- DIIS weights ---------------------------------------------------------

TEST(DiisWeights, EdgeCases) {
  test_runtime_init(64, 64);
  double w[2];
  const double b1[1] = {3.0};
  scf_diis_weights(b1, w, 1);
  EXPECT_DOUBLE_EQ(w[0], 1.0);
  const double b0[1] = {0.0};
  scf_diis_weights(b0, w, 1);
  EXPECT_DOUBLE_EQ(w[0], 1.0);
  const double same[3] = {2.0, 2.0, 2.0};  // two identical error vectors
  scf_diis_weights(same, w, 2);
  EXPECT_NEAR(w[0], 0.5, 1e-14);
  EXPECT_NEAR(w[1], 0.5, 1e-14);
  // Very different sizes: the small eigenvalue (1e-12 after scaling) is cut.
  const double skew[3] = {1.0, 0.0, 1e-12};
  scf_diis_weights(skew, w, 2);
  EXPECT_NEAR(w[0], 1.0, 1e-14);
  EXPECT_NEAR(w[1], 0.0, 1e-14);
  // Every element negative: scale 1, no positive eigenvalue from the 1x1.
  const double neg[1] = {-1.0};
  scf_diis_weights(neg, w, 1);
  EXPECT_DOUBLE_EQ(w[0], 1.0);
}

// Against the bordered (Lagrange) DIIS equations for well-conditioned errors.
TEST(DiisWeights, EqualsBorderedSolution) {
  test_runtime_init(64, 64);
  const int n = 4, len = 7;
  std::vector<double> E(n * len);
  for (int k = 0; k < n * len; ++k) E[k] = std::sin(1.3 * k + 0.2) + (k % len == k / len ? 1.0 : 0.0);
  std::vector<double> B(tri(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < len; ++k) s += E[i * len + k] * E[j * len + k];
      B[tri(i) + j] = s;
    }
  std::vector<double> w(n);
  scf_diis_weights(B.data(), w.data(), n);
  // Bordered system [B 1; 1^T 0] [w; l] = [0; 1] by Gaussian elimination.
  const int m = n + 1;
  std::vector<double> M(m * (m + 1), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) M[i * (m + 1) + j] = B[tri(std::max(i, j)) + std::min(i, j)];
    M[i * (m + 1) + n] = 1.0;
    M[n * (m + 1) + i] = 1.0;
  }
  M[n * (m + 1) + m] = 1.0;
  for (int c = 0; c < m; ++c) {
    int p = c;
    for (int r = c + 1; r < m; ++r)
      if (std::fabs(M[r * (m + 1) + c]) > std::fabs(M[p * (m + 1) + c])) p = r;
    for (int k = 0; k <= m; ++k) std::swap(M[c * (m + 1) + k], M[p * (m + 1) + k]);
    for (int r = 0; r < m; ++r) {
      if (r == c) continue;
      const double f = M[r * (m + 1) + c] / M[c * (m + 1) + c];
      for (int k = 0; k <= m; ++k) M[r * (m + 1) + k] -= f * M[c * (m + 1) + k];
    }
  }
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(w[i], M[i * (m + 1) + m] / M[i * (m + 1) + i], 1e-10) << i;
    sum += w[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
}

// ---- subspace solvers -------------------------------------------------------

// A symmetric, diagonally dominant test matrix of order N, full.
std::vector<double> test_matrix(int N) {
  std::vector<double> A(N * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      A[i * N + j] = i == j ? 1.0 + 0.5 * i : 0.1 * std::cos(0.7 * (i + j)) / (1.0 + std::abs(i - j));
  return A;
}

void apply(const std::vector<double>& A, const double* x, double* y, int N) {
  for (int i = 0; i < N; ++i) {
    y[i] = 0;
    for (int j = 0; j < N; ++j) y[i] += A[i * N + j] * x[j];
  }
}

// Products of the new trial vectors slots nold .. nold+nnew-1.
void products(const std::vector<double>& A, int nold, int nnew, int N) {
  std::vector<double> b(N), y(N);
  for (int k = nold; k < nold + nnew; ++k) {
    store_read("B", 8 * int64_t{k} * N, b.data(), 8 * N);
    apply(A, b.data(), y.data(), N);
    store_write("AB", 8 * int64_t{k} * N, y.data(), 8 * N);
  }
}

void create_items(int N, int maxv, int nrhs) {
  store_alloc("B", 8 * int64_t{maxv} * N);
  store_alloc("AB", 8 * int64_t{maxv} * N);
  store_alloc("D", 8 * int64_t{N});
  store_alloc("Amat", 8 * tri(maxv));
  store_alloc("Rmat", 8 * int64_t{maxv} * nrhs);
  store_alloc("R", 8 * int64_t{nrhs} * N);
  store_alloc("X", 8 * int64_t{nrhs} * N);
}

// Solves A x = -r for two right-hand sides; the converged X satisfies the
// equations to the threshold's order.
TEST(SubspaceSolver, LinearSystemsConvergeToDenseSolution) {
  fresh_store();
  const int N = 20, nrhs = 2, maxv = 40;
  const std::vector<double> A = test_matrix(N);
  create_items(N, maxv, nrhs);
  std::vector<double> d(N), R(nrhs * N);
  for (int i = 0; i < N; ++i) d[i] = 1.0 / A[i * N + i];
  for (int k = 0; k < nrhs * N; ++k) R[k] = std::cos(0.3 * k + 1.0);
  store_write("D", 0, d.data(), 8 * N);
  store_write("R", 0, R.data(), 8 * nrhs * N);
  int nold = 0, nnew = 0, calls = 0;
  double xn[nrhs], rn[nrhs];
  const double thr = 1e-9;
  resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, nullptr, &nold, &nnew, nrhs, N);
  EXPECT_EQ(nold, 0);
  EXPECT_EQ(nnew, 2);
  while (nnew > 0 && calls < 30) {
    products(A, nold, nnew, N);
    resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, nullptr, &nold, &nnew, nrhs,
                               N);
    ++calls;
  }
  EXPECT_EQ(nnew, 0);
  std::vector<double> X(nrhs * N), y(N);
  store_read("X", 0, X.data(), 8 * nrhs * N);
  for (int r = 0; r < nrhs; ++r) {
    apply(A, X.data() + r * N, y.data(), N);
    for (int i = 0; i < N; ++i) EXPECT_NEAR(y[i], -R[r * N + i], 1e-8) << r << " " << i;
    EXPECT_LE(rn[r], 10 * thr);  // last residual; the loop ends when no direction survives
  }
}

// Room for only 6 trial vectors, a system that needs more: the subspace
// collapses onto the current solutions whenever the next step would not
// fit, and the solve still reaches the dense solution (no fixed cap).
TEST(SubspaceSolver, CollapsedSubspaceReachesDenseSolution) {
  fresh_store();
  const int N = 60, nrhs = 2, maxv = 6;
  std::vector<double> A = test_matrix(N);
  // Eigenvalues spread over two decades and a preconditioner that knows
  // nothing of them: dozens of products.
  for (int i = 0; i < N; ++i) A[i * N + i] = 0.05 + 0.1 * i;
  create_items(N, maxv, nrhs);
  std::vector<double> d(N, 1.0), R(nrhs * N);
  for (int k = 0; k < nrhs * N; ++k) R[k] = std::cos(0.3 * k + 1.0);
  store_write("D", 0, d.data(), 8 * N);
  store_write("R", 0, R.data(), 8 * nrhs * N);
  int nold = 0, nnew = 0, products_done = 0, collapses = 0;
  double xn[nrhs], rn[nrhs];
  const double thr = 1e-9;
  resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, nullptr, &nold, &nnew, nrhs, N);
  while (nnew > 0 && products_done < 1000) {
    if (nold + nnew + nrhs > maxv) {
      resp_subspace_collapse_linear("X", "B", "AB", "Amat", "Rmat", &nold, &nnew, nrhs, N);
      ++collapses;
      ASSERT_LE(nold, nrhs);
    }
    products(A, nold, nnew, N);
    products_done += nnew;
    resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, nullptr, &nold, &nnew, nrhs,
                               N);
  }
  EXPECT_EQ(nnew, 0);
  EXPECT_GT(products_done, maxv);
  EXPECT_GT(collapses, 1);
  std::vector<double> X(nrhs * N), y(N);
  store_read("X", 0, X.data(), 8 * nrhs * N);
  for (int r = 0; r < nrhs; ++r) {
    apply(A, X.data() + r * N, y.data(), N);
    for (int i = 0; i < N; ++i) EXPECT_NEAR(y[i], -R[r * N + i], 1e-8) << r << " " << i;
  }
}

// With a radius the first step is held to it (trust-region shift).
TEST(SubspaceSolver, RadiusLimitsTheStep) {
  fresh_store();
  const int N = 10, maxv = 10;
  const std::vector<double> A = test_matrix(N);
  create_items(N, maxv, 1);
  std::vector<double> d(N, 1.0), R(N);
  for (int i = 0; i < N; ++i) R[i] = 5.0 * std::sin(0.5 * i + 0.1);
  store_write("D", 0, d.data(), 8 * N);
  store_write("R", 0, R.data(), 8 * N);
  int nold = 0, nnew = 0;
  double xn[1], rn[1];
  const double thr = 1e-10, radius = 0.3;
  resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, &radius, &nold, &nnew, 1, N);
  products(A, nold, nnew, N);
  resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, &radius, &nold, &nnew, 1, N);
  EXPECT_NEAR(xn[0], radius, 1e-9);
  EXPECT_EQ(nnew, 1);
}

// A zero right-hand side gives no start vector; two dependent ones one.
TEST(SubspaceSolver, FirstCallAcceptsIndependentStartVectors) {
  fresh_store();
  const int N = 6;
  create_items(N, 6, 3);
  std::vector<double> d(N, 2.0), R(3 * N, 0.0);
  for (int i = 0; i < N; ++i) R[i] = R[N + i] = 1.0 + i;  // 0 and 1 equal, 2 zero
  store_write("D", 0, d.data(), 8 * N);
  store_write("R", 0, R.data(), 8 * 3 * N);
  int nold = 0, nnew = 0;
  double xn[3], rn[3];
  const double thr = 1e-8;
  resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, nullptr, &nold, &nnew, 3, N);
  EXPECT_EQ(nnew, 1);
  std::vector<double> b(N);
  store_read("B", 0, b.data(), 8 * N);
  double nrm = 0;
  for (double v : b) nrm += v * v;
  EXPECT_NEAR(nrm, 1.0, 1e-14);
  EXPECT_NEAR(b[1] / b[0], 2.0, 1e-14);
}

// Right-hand sides that differ by 1e-7 of their size: each is independent
// (its remainder is far above thr) and the start vectors made from them are
// orthonormal to the rounding, not to the 1e-9 that one Gram-Schmidt pass
// leaves after the remainder is normalised.
TEST(SubspaceSolver, NearlyDependentStartVectorsStayOrthonormal) {
  fresh_store();
  const int N = 12, nrhs = 3;
  create_items(N, N, nrhs);
  std::vector<double> d(N), R(nrhs * N);
  for (int i = 0; i < N; ++i) {
    d[i] = 1.0 + 0.1 * i;
    R[i] = std::cos(0.9 * i + 0.2);
    R[N + i] = R[i] + 1e-7 * std::sin(1.7 * i);
    R[2 * N + i] = R[i] - 1e-7 * std::cos(2.3 * i + 1.0);
  }
  store_write("D", 0, d.data(), 8 * N);
  store_write("R", 0, R.data(), 8 * nrhs * N);
  int nold = 0, nnew = 0;
  double xn[nrhs], rn[nrhs];
  const double thr = 1e-10;
  resp_subspace_solve_linear("X", "R", "B", "AB", "D", "Amat", "Rmat", xn, rn, &thr, nullptr, &nold, &nnew, nrhs, N);
  ASSERT_EQ(nnew, nrhs);
  std::vector<double> B(nrhs * N);
  store_read("B", 0, B.data(), 8 * B.size());
  for (int i = 0; i < nrhs; ++i)
    for (int j = 0; j <= i; ++j) {
      double dot = 0.0;
      for (int q = 0; q < N; ++q) dot += B[i * N + q] * B[j * N + q];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-13) << i << " " << j;
    }
}

// The two lowest eigenpairs of the test matrix, from unit start vectors.
TEST(SubspaceSolver, LowestEigenvaluesMatchDenseSolver) {
  fresh_store();
  const int N = 24, maxv = 40, nroots = 2;
  const std::vector<double> A = test_matrix(N);
  create_items(N, maxv, nroots);
  std::vector<double> d(N);
  for (int i = 0; i < N; ++i) d[i] = A[i * N + i];
  store_write("D", 0, d.data(), 8 * N);
  std::vector<double> b(N, 0.0);
  for (int k = 0; k < nroots; ++k) {
    b.assign(N, 0.0);
    b[k] = 1.0;
    store_write("B", 8 * int64_t{k} * N, b.data(), 8 * N);
  }
  int nold = 0, nnew = nroots, calls = 0;
  double e[nroots], rn[nroots];
  const double thr = 1e-8;
  while (nnew > 0 && calls < 30) {
    products(A, nold, nnew, N);
    resp_subspace_solve_eigen("X", "B", "AB", "D", "Amat", e, rn, &thr, &nold, &nnew, N, nroots, 1, 1);
    ++calls;
  }
  EXPECT_EQ(nnew, 0);
  std::vector<double> P(tri(N)), V(N * N), lam(N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) P[tri(i) + j] = A[i * N + j];
  eig_sym(P.data(), V.data(), lam.data(), N);
  for (int r = 0; r < nroots; ++r) EXPECT_NEAR(e[r], lam[r], 1e-12) << r;
}

// The TDDFT form Omega = Delta^2 + Delta^(1/2) K Delta^(1/2) in mode 2 (the
// residuals divided by Delta^2, which is nearly Omega itself), with a small
// Delta, two nearly equal ones and a tight threshold. The coupling K keeps
// the functions 0..3 and 12 nearly apart from the others (mix, like a
// slightly broken symmetry): the lowest roots live in that small set, whose
// function 12 the start vectors miss, so the preconditioned residuals of
// several roots point along one direction and all but the first lie almost
// inside the space. The stored trial vectors must stay orthonormal and the
// roots be the lowest eigenvalues of the dense matrix (eig_sym).
TEST(SubspaceSolver, EigenTrialVectorsStayOrthonormalInMode2) {
  struct Case {
    int N, nroots, batch;
    double mix;
  } cases[] = {{22, 4, 4, 1e-7}, {22, 4, 1, 1e-7}, {22, 4, 4, 1e-9}, {30, 5, 5, 1e-8}, {22, 4, 4, 1e-5}, {22, 4, 4, 1.0}};
  for (const Case& c : cases) {
    fresh_store();
    const int N = c.N, nroots = c.nroots, ninit = 2 * nroots, maxv = N + nroots;
    std::vector<double> delta(N);
    for (int i = 0; i < N; ++i) delta[i] = 0.36 + 0.07 * i + 0.002 * std::sin(3.1 * i);
    delta[0] = 0.08;
    delta[N / 3] = delta[N / 3 + 1] - 3e-3;  // a near-degenerate pair
    const auto small_set = [](int i) { return i < 4 || i == 12; };
    std::vector<double> A(N * N);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        const double k = 0.03 * std::cos(1.3 * i + 0.4 * j) * std::cos(1.3 * j + 0.4 * i) *
                         (small_set(i) == small_set(j) ? 1.0 : c.mix);
        A[i * N + j] = std::sqrt(delta[i] * delta[j]) * k + (i == j ? delta[i] * delta[i] : 0.0);
      }
    create_items(N, maxv, nroots);
    store_write("D", 0, delta.data(), 8 * N);
    // Unit start vectors on the ninit smallest Delta.
    std::vector<int> order(N);
    for (int i = 0; i < N; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return delta[a] < delta[b]; });
    std::vector<double> b(N);
    for (int k = 0; k < ninit; ++k) {
      b.assign(N, 0.0);
      b[order[k]] = 1.0;
      store_write("B", 8 * int64_t{k} * N, b.data(), 8 * N);
    }
    int nold = 0, nnew = ninit;
    std::vector<double> e(nroots), rn(nroots);
    const double thr = 1e-10;
    while (nnew > 0 && nold + nnew + nroots <= maxv) {
      products(A, nold, nnew, N);
      resp_subspace_solve_eigen("X", "B", "AB", "D", "Amat", e.data(), rn.data(), &thr, &nold, &nnew, N, nroots,
                                c.batch, 2);
    }
    const int m = nold + nnew;
    std::vector<double> B(int64_t{m} * N);
    store_read("B", 0, B.data(), 8 * B.size());
    double worst = 0.0;  // max |b_i.b_j - delta_ij|
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) {
        double dot = 0.0;
        for (int q = 0; q < N; ++q) dot += B[int64_t{i} * N + q] * B[int64_t{j} * N + q];
        worst = std::max(worst, std::fabs(dot - (i == j ? 1.0 : 0.0)));
      }
    EXPECT_LT(worst, 1e-12) << "N " << N << " batch " << c.batch << " mix " << c.mix;
    std::vector<double> P(tri(N)), V(N * N), lam(N);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) P[tri(i) + j] = 0.5 * (A[i * N + j] + A[j * N + i]);
    eig_sym(P.data(), V.data(), lam.data(), N);
    // The subspace eigenvalues err by about |residual|^2 / gap.
    for (int r = 0; r < nroots; ++r) EXPECT_NEAR(e[r], lam[r], 1e-12) << "N " << N << " mix " << c.mix << " root " << r;
  }
}

TEST(SubspaceSolver, InitialVectorsAtSmallestDifferences) {
  fresh_store();
  // Two occupied and two virtual orbitals per spin, first = 0.
  const double ea[4] = {-1.0, -0.5, 0.2, 0.6}, eb[4] = {-1.0, -0.6, 0.2, 0.6};
  store_write("ea", 0, ea, 32);
  store_write("eb", 0, eb, 32);
  store_alloc("T", 8 * 3 * 8);
  store_alloc("Dif", 8 * 8);
  testing::internal::CaptureStdout();
  td_initial_vectors("T", "Dif", "ea", "eb", 0, 2, 2, 2, 2, 0, 3, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<double> dif(8), T(3 * 8);
  store_read("Dif", 0, dif.data(), 64);
  store_read("T", 0, T.data(), 8 * 24);
  // Alpha (i, a): 1.2 1.6 0.7 1.1; beta 1.2 1.6 0.8 1.2.
  const double want[8] = {1.2, 1.6, 0.7, 1.1, 1.2, 1.6, 0.8, 1.2};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(dif[k], want[k], 1e-15);
  // Picks: 0.7 (alpha 2), 0.8 (beta 6), then 1.1 (alpha 3).
  const int pick[3] = {2, 6, 3};
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(T[v * 8 + k], k == pick[v] ? 1.0 : 0.0) << v << " " << k;
  EXPECT_NE(out.find("   2a ->    3a  e =  0.7000000"), std::string::npos) << out;
  EXPECT_NE(out.find("   2b ->    3b  e =  0.8000000"), std::string::npos) << out;
}

}  // namespace

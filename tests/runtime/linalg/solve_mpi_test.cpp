// Collective small solvers, run alone and under mpiexec with 2 and 4
// processes: orthonormalisation in a metric and diagonalisation within a
// basis, data on the master only.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/linalg_ref.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

using namespace linalg_ref;

double metric_dot(const std::vector<double>& S, const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += x[i] * get(S, 0, n, n, i, j) * y[j];
  return s;
}

TEST(MatOrthogonalize, OrthonormalInTheMetricAndTriangularInTheInput) {
  test_runtime_init();
  // n = 3 leaves some of four processes without rows; 200 rows give 2
  // processes 100 each and 4 processes 50 each. Each set twice: shared out
  // (limit 0) and by the master alone (the default limit).
  EXPECT_EQ(mat_orthogonalize_set_alone(kOrthogonalizeAlone), kOrthogonalizeAlone);
  for (int64_t limit : {int64_t{0}, kOrthogonalizeAlone}) {
    for (auto [n, m] : {std::pair{3, 2}, std::pair{50, 6}, std::pair{200, 9}}) {
      mat_orthogonalize_set_alone(limit);
      std::vector<double> S, X, X0;
      if (msg_master) {
        S = spd(n, 5 + n);
        X = random_vector(n * m, 6 + n);
        X0 = X;
      }
      mat_orthogonalize(S.data(), X.data(), n, m);
      if (!msg_master) continue;
      for (int j = 0; j < m; ++j)
        for (int k = 0; k <= j; ++k)
          EXPECT_NEAR(metric_dot(S, &X[j * n], &X[k * n], n), j == k ? 1.0 : 0.0, 1e-12) << n << ": " << j << "," << k;
      // Gram-Schmidt keeps x_j in the span of x0_0 .. x0_j with a positive
      // coefficient of x0_j: the first vector is x0_0 / |x0_0|_S, and x_j is
      // S-orthogonal to x0_0 .. x0_(j-1) with x_j^T S x0_j > 0.
      const double nrm = std::sqrt(metric_dot(S, &X0[0], &X0[0], n));
      for (int i = 0; i < n; ++i) EXPECT_NEAR(X[i], X0[i] / nrm, 1e-13);
      for (int j = 1; j < m; ++j) {
        for (int k = 0; k < j; ++k) EXPECT_NEAR(metric_dot(S, &X[j * n], &X0[k * n], n), 0.0, 1e-10) << j << "," << k;
        EXPECT_GT(metric_dot(S, &X[j * n], &X0[j * n], n), 0.0);
      }
    }
  }
}

TEST(EigInBasis, EigenpairsOfTheProjectedMatrix) {
  test_runtime_init();
  const int n = 40, m = 5;
  for (int keep : {1, 0}) {
    std::vector<double> A, A0, C, C0, e(m);
    if (msg_master) {
      A0 = random_storage(0, n, n, 21);
      // keep = 0 uses A as scratch: it must hold max(n m, m(m+1)/2).
      A = A0;
      if (keep == 0) A.resize(std::max<int64_t>(tri(n), int64_t{n} * m));
      C = random_vector(n * m, 22);
      C0 = C;
    }
    eig_in_basis(A.data(), C.data(), e.data(), n, m, keep);
    if (!msg_master) continue;
    // Reference: B = C0^T A C0 formed naively and diagonalised serially;
    // the new vectors are C0 y_j.
    std::vector<double> B(tri(m)), Y(m * m), eref(m);
    for (int a = 0; a < m; ++a)
      for (int b = 0; b <= a; ++b) B[tri(a) + b] = metric_dot(A0, &C0[a * n], &C0[b * n], n);
    eig_sym(B.data(), Y.data(), eref.data(), m);
    for (int j = 0; j < m; ++j) {
      EXPECT_NEAR(e[j], eref[j], 1e-12) << keep;
      for (int i = 0; i < n; ++i) {
        double want = 0.0;
        for (int a = 0; a < m; ++a) want += C0[a * n + i] * Y[j * m + a];
        EXPECT_NEAR(C[j * n + i], want, 1e-11) << keep << " vector " << j;
      }
    }
    if (keep) {
      for (size_t i = 0; i < A0.size(); ++i) EXPECT_EQ(A[i], A0[i]);
    }
  }
}

}  // namespace

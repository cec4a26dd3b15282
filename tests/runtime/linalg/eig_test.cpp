// Householder eigen-solvers: against LAPACK (loaded at run time as an
// independent oracle), closed forms, degenerate spectra and the pieces of
// the tridiagonal solver.
#include "runtime/linalg/eig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/linalg_ref.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "support/test_support.hpp"

namespace {

using namespace linalg_ref;
constexpr double kPi = std::numbers::pi;

// Dense column-major n x n Hermitian matrix from packed storage.
std::vector<cplx> zunpack(const std::vector<cplx>& P, int n) {
  std::vector<cplx> D(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[i + j * n] = zget(P, 0, n, n, i, j);
  return D;
}
std::vector<double> pack(const std::vector<double>& D, int n) {
  std::vector<double> P(tri(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) P[tri(j) + i] = D[i + j * n];
  return P;
}
std::vector<cplx> zpack(const std::vector<cplx>& D, int n) {
  std::vector<cplx> P(tri(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) P[tri(j) + i] = D[i + j * n];
  return P;
}

// Tolerances of the inverse iteration: it stops once the residual of every
// vector of a group is below 2e-14 m max(|d|, |f|), so a residual may reach
// that bound (res_tol below). Every pair of vectors is orthogonal to 1e-13:
// vectors of eigenvalues closer than 1e-3 of the matrix's size are
// orthogonalised together, and the others keep an overlap of the rounding
// over their gap.
double res_tol(int n, const std::vector<double>& e) {
  return 4e-14 * n * std::max(1.0, std::max(std::fabs(e.front()), std::fabs(e.back())));
}
constexpr double kOrthoTol = 1e-13;

// A v_j = e_j v_j and V^H V = I.
void expect_eigenpairs(const std::vector<double>& D, const std::vector<double>& V, const std::vector<double>& e, int n,
                       double tol, double otol = kOrthoTol) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += D[i + k * n] * V[j * n + k];
      ASSERT_NEAR(s, e[j] * V[j * n + i], tol) << "residual of pair " << j << " row " << i;
    }
    for (int k = 0; k < n; ++k)
      ASSERT_NEAR(vec_dot(&V[j * n], &V[k * n], n), j == k ? 1.0 : 0.0, otol) << j << "," << k;
  }
}
void expect_zeigenpairs(const std::vector<cplx>& D, const std::vector<cplx>& V, const std::vector<double>& e, int n,
                        double tol, double otol = kOrthoTol) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      cplx s = 0.0;
      for (int k = 0; k < n; ++k) s += D[i + k * n] * V[j * n + k];
      ASSERT_NEAR(std::abs(s - e[j] * V[j * n + i]), 0.0, tol) << "residual of pair " << j << " row " << i;
    }
    for (int k = 0; k < n; ++k)
      ASSERT_NEAR(std::abs(vec_zdotc(&V[j * n], &V[k * n], n) - (j == k ? 1.0 : 0.0)), 0.0, otol) << j << "," << k;
  }
}

// Largest-modulus element of every vector positive (first on ties).
void expect_sign_rule(const std::vector<double>& V, int n) {
  for (int j = 0; j < n; ++j) EXPECT_GT(V[j * n + vec_idx_max_abs(&V[j * n], n)], 0.0) << "vector " << j;
}

// Orthogonal Q = H_1 H_2 H_3 of three Householder reflections of random
// vectors (column-major n x n): exact closed form of an orthogonal matrix.
std::vector<double> random_orthogonal(int n, unsigned seed) {
  std::vector<double> Q(n * n, 0.0);
  for (int i = 0; i < n; ++i) Q[i + i * n] = 1.0;
  for (int r = 0; r < 3; ++r) {
    const auto v = random_vector(n, seed + r);
    const double vv = vec_dot(v.data(), v.data(), n);
    for (int j = 0; j < n; ++j) {  // column j of Q := (I - 2 v v^T / vv) column j
      const double t = 2.0 * vec_dot(v.data(), &Q[j * n], n) / vv;
      for (int i = 0; i < n; ++i) Q[i + j * n] -= t * v[i];
    }
  }
  return Q;
}
// Unitary U from three complex reflections I - 2 v v^H / v^H v.
std::vector<cplx> random_unitary(int n, unsigned seed) {
  std::vector<cplx> U(n * n, 0.0);
  for (int i = 0; i < n; ++i) U[i + i * n] = 1.0;
  for (int r = 0; r < 3; ++r) {
    const auto v = random_zvector(n, seed + r);
    const double vv = vec_zdot_re(v.data(), v.data(), n);
    for (int j = 0; j < n; ++j) {
      const cplx t = 2.0 * vec_zdotc(v.data(), &U[j * n], n) / vv;
      for (int i = 0; i < n; ++i) U[i + j * n] -= t * v[i];
    }
  }
  return U;
}

// LAPACK's eigenvalues of a dense column-major matrix (and its vectors).
std::vector<double> lapack_dsyev(std::vector<double> D, int n, std::vector<double>* vecs) {
  std::vector<double> w(n);
  EXPECT_EQ(linalg_ref::lapack_dsyev(D.data(), n, w.data()), 0);
  *vecs = D;
  return w;
}

std::vector<double> lapack_zheev(std::vector<cplx> D, int n) {
  std::vector<double> w(n);
  EXPECT_EQ(linalg_ref::lapack_zheev("N", D.data(), n, w.data()), 0);
  return w;
}

class EigTest : public ::testing::Test {
 protected:
  void SetUp() override { test_runtime_init(); }
};

TEST_F(EigTest, OneByOne) {
  std::vector<double> A = {-2.5}, V(1, 0.0), e(1, 0.0);
  eig_sym(A.data(), V.data(), e.data(), 1);
  EXPECT_EQ(e[0], -2.5);
  EXPECT_EQ(V[0], 1.0);
  std::vector<cplx> Z = {cplx(4.0, 0.0)}, W(1);
  eig_herm(Z.data(), W.data(), e.data(), 1);
  EXPECT_EQ(e[0], 4.0);
  EXPECT_EQ(W[0], cplx(1.0, 0.0));
}

TEST_F(EigTest, DiagonalGivesSortedUnitVectors) {
  const std::vector<double> diag = {3.0, -1.0, 7.0, 0.5, -1.5};
  const int n = 5;
  std::vector<double> A(tri(n), 0.0), V(n * n), e(n);
  for (int i = 0; i < n; ++i) A[tri(i) + i] = diag[i];
  eig_sym(A.data(), V.data(), e.data(), n);
  const std::vector<int> order = {4, 1, 3, 0, 2};  // positions of the ascending values
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(e[j], diag[order[j]]);
    for (int i = 0; i < n; ++i) EXPECT_EQ(V[j * n + i], i == order[j] ? 1.0 : 0.0) << j << "," << i;
  }
}

TEST_F(EigTest, TridiagonalToeplitzClosedForm) {
  // d on the diagonal, f beside it: eigenvalues d + 2 f cos(k pi / (n + 1)),
  // vector k has components sin(i k pi / (n + 1)) (i = 1 .. n).
  const int n = 17;
  const double d = 1.5, f = 0.75;
  std::vector<double> A(tri(n), 0.0), V(n * n), e(n);
  for (int i = 0; i < n; ++i) {
    A[tri(i) + i] = d;
    if (i > 0) A[tri(i) + i - 1] = f;
  }
  const auto D = unpack(A, n);
  eig_sym(A.data(), V.data(), e.data(), n);
  for (int j = 0; j < n; ++j) {
    const int k = n - j;  // f > 0: the largest k gives the smallest value
    EXPECT_NEAR(e[j], d + 2 * f * std::cos(k * kPi / (n + 1)), 1e-14);
    const double norm = std::sqrt((n + 1) / 2.0);
    std::vector<double> want(n);
    for (int i = 0; i < n; ++i) want[i] = std::sin((i + 1) * k * kPi / (n + 1)) / norm;
    // These vectors are symmetric or antisymmetric about the middle, so
    // their largest modulus is tied and rounding picks the element that
    // decides the sign: compare up to sign.
    if (vec_dot(want.data(), &V[j * n], n) < 0) vec_scale(want.data(), n, -1.0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(V[j * n + i], want[i], 1e-12) << j << "," << i;
  }
  expect_eigenpairs(D, V, e, n, res_tol(n, e));
}

TEST_F(EigTest, RandomAgainstLapack) {
  if (lapack() == nullptr) GTEST_SKIP() << "liblapack not installed (test oracle only)";
  for (int n : {2, 3, 9, 40, 131}) {
    auto A = random_storage(0, n, n, 700 + n);
    const auto D = unpack(A, n);
    std::vector<double> V(n * n), e(n), L;
    eig_sym(A.data(), V.data(), e.data(), n);
    auto w = lapack_dsyev(D, n, &L);
    // LAPACK's vectors under the sign rule must be ours (random spectrum,
    // no degeneracy); 1e-9 allows for their conditioning at n = 131.
    eig_sort(L.data(), w.data(), n, n, 1);
    for (int j = 0; j < n; ++j) {
      ASSERT_NEAR(e[j], w[j], 1e-13 * n) << n;
      for (int i = 0; i < n; ++i) ASSERT_NEAR(V[j * n + i], L[j * n + i], 1e-9) << n << " vector " << j;
    }
    expect_eigenpairs(D, V, e, n, res_tol(n, e));
    expect_sign_rule(V, n);
  }
}

TEST_F(EigTest, DegenerateSpectrumGivesOrthonormalVectors) {
  // Q diag(values) Q^T with an exactly orthogonal Q: the spectrum is known,
  // with eigenvalue 1 three times and -2 twice.
  const int n = 12;
  const std::vector<double> values = {1, 1, 1, -2, -2, 0.5, 3, 4, 5, 6, 7, 8};
  const auto Q = random_orthogonal(n, 31);
  std::vector<double> D(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) D[i + j * n] += Q[i + k * n] * values[k] * Q[j + k * n];
  auto A = pack(D, n);
  std::vector<double> V(n * n), e(n);
  eig_sym(A.data(), V.data(), e.data(), n);
  auto want = values;
  std::sort(want.begin(), want.end());
  for (int j = 0; j < n; ++j) EXPECT_NEAR(e[j], want[j], 1e-13);
  expect_eigenpairs(D, V, e, n, res_tol(n, e));
  // Vectors of one degenerate group are orthogonalised in every sweep.
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < j; ++k)
      if (std::fabs(e[j] - e[k]) < 1e-8) {
        EXPECT_NEAR(vec_dot(&V[j * n], &V[k * n], n), 0.0, 1e-14) << j << "," << k;
      }
  if (lapack() != nullptr) {
    std::vector<double> L;
    const auto w = lapack_dsyev(D, n, &L);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(e[j], w[j], 1e-13);
  }
}

TEST_F(EigTest, SquareOfSingularAntisymmetricMatrixHasOrthonormalVectors) {
  // K^2 of an antisymmetric K with a 30 x 4 rotation block: every non-zero
  // eigenvalue comes in a pair and the null space has dimension 26. The
  // rounded zero eigenvalues scatter around 0 at 1e-16, so they must be
  // treated as one cluster, not as separated eigenvalues.
  const int n = 34, no = 4;
  std::vector<double> K(n * n, 0.0);
  unsigned seed = 7;
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 65536.0 - 0.5;
  };
  for (int a = no; a < n; ++a)
    for (int i = 0; i < no; ++i) {
      const double x = rnd();
      K[a + i * n] = x;
      K[i + a * n] = -x;
    }
  std::vector<double> D(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) D[i + j * n] += K[i + k * n] * K[k + j * n];
  auto A = pack(D, n);
  std::vector<double> V(n * n), e(n);
  eig_sym(A.data(), V.data(), e.data(), n);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k <= j; ++k)
      EXPECT_NEAR(vec_dot(&V[j * n], &V[k * n], n), j == k ? 1.0 : 0.0, 1e-12) << j << "," << k;
  expect_eigenpairs(D, V, e, n, res_tol(n, e));
  // K^2 is negative semi-definite: 2 no negative eigenvalues in pairs, then
  // the null space of n - 2 no.
  for (int j = 0; j < 2 * no; j += 2) EXPECT_NEAR(e[j], e[j + 1], 1e-12) << j;
  for (int j = 2 * no; j < n; ++j) EXPECT_NEAR(e[j], 0.0, 1e-13) << j;
}

TEST_F(EigTest, AllOnesMatrixClosedForm) {
  // a I + b J (J all ones): a with multiplicity n - 1, a + n b once with
  // the vector (1, .., 1)/sqrt(n).
  const int n = 7;
  const double a = 0.25, b = 2.0;
  std::vector<double> A(tri(n), b), V(n * n), e(n);
  for (int i = 0; i < n; ++i) A[tri(i) + i] = a + b;
  const auto D = unpack(A, n);
  eig_sym(A.data(), V.data(), e.data(), n);
  for (int j = 0; j < n - 1; ++j) EXPECT_NEAR(e[j], a, 1e-14);
  EXPECT_NEAR(e[n - 1], a + n * b, 1e-13);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(V[(n - 1) * n + i], 1.0 / std::sqrt(n), 1e-14);
  expect_eigenpairs(D, V, e, n, res_tol(n, e));
  // Vectors of one degenerate group are orthogonalised in every sweep.
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < j; ++k)
      if (std::fabs(e[j] - e[k]) < 1e-8) {
        EXPECT_NEAR(vec_dot(&V[j * n], &V[k * n], n), 0.0, 1e-14) << j << "," << k;
      }
  expect_sign_rule(V, n);
}

TEST_F(EigTest, ZeroMatrix) {
  const int n = 4;
  std::vector<double> A(tri(n), 0.0), V(n * n), e(n);
  eig_sym(A.data(), V.data(), e.data(), n);
  for (int j = 0; j < n; ++j) EXPECT_EQ(e[j], 0.0);
  expect_eigenpairs(std::vector<double>(n * n, 0.0), V, e, n, 1e-14);
}

TEST_F(EigTest, ReductionLeavesReflectorsOfNormSqrtTwo) {
  const int n = 8;
  auto A = random_storage(0, n, n, 5);
  const auto D = unpack(A, n);
  std::vector<double> d(n), f(n);
  eig_tridiagonalize(A.data(), d.data(), f.data(), n);
  // Row 1 is never a reflection; rows k >= 2 of a random matrix are, with
  // u.u = 2.
  EXPECT_EQ(A[tri(1)], 0.0);
  for (int k = 2; k < n; ++k) EXPECT_NEAR(vec_dot(&A[tri(k)], &A[tri(k)], k), 2.0, 1e-14) << k;
  // Invariants of the similarity: trace and Frobenius norm.
  double tr = 0.0, fro = 0.0, tr0 = 0.0, fro0 = 0.0;
  for (int i = 0; i < n; ++i) {
    tr += d[i];
    fro += d[i] * d[i] + (i > 0 ? 2 * f[i] * f[i] : 0.0);
    tr0 += D[i + i * n];
    for (int j = 0; j < n; ++j) fro0 += D[i + j * n] * D[i + j * n];
  }
  EXPECT_NEAR(tr, tr0, 1e-14);
  EXPECT_NEAR(fro, fro0, 1e-13);
}

// The reduction one step at a time, each step's product and rank-2 update
// as whole calls (the obvious form of the reduction).
void tridiagonalize_step_by_step(double* A, double* d, double* f, int n) {
  for (int k = n - 1; k >= 1; --k) {
    double* r = A + tri(k);
    if (!eig_reflect_row(r, &d[k], &f[k], k)) continue;
    std::vector<double> p(k);
    mat_sym_vec(A, r, p.data(), k, 0, 0, 1.0, 0.0);
    const double K = 0.5 * vec_dot(r, p.data(), k);
    vec_scale(p.data(), k, -1.0);
    vec_axpy(p.data(), r, k, K);
    mat_sym_rank2_update(A, r, p.data(), k, 0, 0, 2.0, 1.0);
  }
  d[0] = A[0];
}

TEST_F(EigTest, ReductionGivesTheBitsOfTheStepByStepReduction) {
  // The reduction updates a step's rows and multiplies them for the next
  // step in one pass, 8 elements at a time where the processor allows: the
  // reflections, d and f must be the bits of the step-by-step form at every
  // vector level. Sizes cross the vector width and the dot product's groups
  // of 4 and 32; the second matrix is block diagonal (blocks 0..4, 5..n-1)
  // with a zero row segment, so some steps are skipped and the next step
  // starts without a product from the pass.
  const int top = eig_set_isa(-1);
  for (int level = 0; level <= top; ++level) {
    eig_set_isa(level);
    for (int n : {1, 2, 3, 4, 5, 9, 16, 17, 33, 40, 75}) {
      for (int shape = 0; shape < 2; ++shape) {
        auto A = random_storage(0, n, n, 900 + n);
        if (shape == 1) {
          for (int j = 5; j < n; ++j)
            for (int i = 0; i < std::min(j, 5); ++i) A[tri(j) + i] = 0.0;
          if (n > 12)
            for (int i = 0; i < 12; ++i) A[tri(12) + i] = 0.0;
        }
        auto B = A;
        std::vector<double> d(n), f(n, 0.0), dw(n), fw(n, 0.0);
        eig_tridiagonalize(A.data(), d.data(), f.data(), n);
        tridiagonalize_step_by_step(B.data(), dw.data(), fw.data(), n);
        EXPECT_EQ(std::memcmp(A.data(), B.data(), A.size() * sizeof(double)), 0) << level << " n " << n << " " << shape;
        EXPECT_EQ(std::memcmp(d.data(), dw.data(), n * sizeof(double)), 0) << level << " n " << n << " " << shape;
        EXPECT_EQ(std::memcmp(f.data() + 1, fw.data() + 1, (n - 1) * sizeof(double)), 0)
            << level << " n " << n << " " << shape;
      }
    }
  }
  eig_set_isa(-1);
}

// Orthonormal Q (column-major n x n) from two Gram-Schmidt passes over
// random vectors.
std::vector<double> gram_schmidt_orthogonal(int n, unsigned seed) {
  std::vector<double> Q = random_vector(n * n, seed);
  for (int j = 0; j < n; ++j)
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < j; ++k) vec_axpy(&Q[j * n], &Q[k * n], n, -vec_dot(&Q[k * n], &Q[j * n], n));
      vec_scale(&Q[j * n], n, 1.0 / std::sqrt(vec_dot(&Q[j * n], &Q[j * n], n)));
    }
  return Q;
}

// Q diag(values) Q^T, made exactly symmetric.
std::vector<double> spectral_matrix(const std::vector<double>& values, const std::vector<double>& Q) {
  const int n = static_cast<int>(values.size());
  std::vector<double> D(n * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) D[i + j * n] += Q[i + k * n] * values[k] * Q[j + k * n];
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) D[j + i * n] = D[i + j * n];
  return D;
}

struct EigQuality {
  double ortho = 0.0;  // max |V^T V - I|
  double res = 0.0;    // max |A V - V diag(e)| / max |A|
};

EigQuality eig_quality(const std::vector<double>& D, const std::vector<double>& V, const std::vector<double>& e, int n) {
  EigQuality q;
  double amax = 0.0;
  for (double x : D) amax = std::max(amax, std::fabs(x));
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k <= j; ++k) q.ortho = std::max(q.ortho, std::fabs(vec_dot(&V[j * n], &V[k * n], n) - (j == k)));
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += D[i + k * n] * V[j * n + k];
      q.res = std::max(q.res, std::fabs(s - e[j] * V[j * n + i]) / amax);
    }
  }
  return q;
}

TEST_F(EigTest, RepeatedAndClusteredSpectraGiveOrthonormalVectorsAndSmallResiduals) {
  // Spectra built as Q diag(values) Q^T (exactly known up to the rounding of
  // forming the matrix) and a Gram matrix B^T B of rank 40 whose 20-fold null
  // space is exact: multiplicities, pairs, clusters of spacing 1e-10 and a
  // cluster around zero of spacing 1e-12. Every vector must be orthonormal
  // to the others and an eigenvector to 1e-13 of the matrix's size, at every
  // vector level, and the Hermitian solver must do the same on the matrix
  // turned complex by a diagonal unitary.
  struct Case {
    const char* name;
    std::vector<double> D;
  };
  std::vector<Case> cases;
  {
    const int n = 240;
    std::vector<double> values(n);
    for (int j = 0; j < n; ++j)
      values[j] = j < 20 ? 1.0 : j < 40 ? 2.0 + 1e-10 * j : -3.0 + 6.0 * (j - 40) / (n - 40);
    cases.push_back({"20-fold 1, cluster at 2", spectral_matrix(values, gram_schmidt_orthogonal(n, 77))});
  }
  {
    const int n = 60;
    std::vector<double> values(n);
    for (int j = 0; j < n; ++j) values[j] = j < 20 ? 0.0 : j < 30 ? 1e-12 * (j - 20) : 0.5 * (j / 2 - 14);
    cases.push_back({"zeros, cluster near 0, pairs", spectral_matrix(values, gram_schmidt_orthogonal(n, 78))});
  }
  {
    const int n = 60, r = 40;
    const auto B = random_vector(r * n, 79);
    std::vector<double> D(n * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < r; ++k) D[i + j * n] += B[k + i * r] * B[k + j * r];
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < j; ++i) D[j + i * n] = D[i + j * n];
    cases.push_back({"Gram matrix, 20-fold null space", D});
  }
  const int top = eig_set_isa(-1);
  for (const Case& c : cases) {
    const int n = static_cast<int>(std::sqrt(static_cast<double>(c.D.size())));
    for (int level = 0; level <= top; ++level) {
      eig_set_isa(level);
      auto A = pack(c.D, n);
      std::vector<double> V(n * n), e(n);
      eig_sym(A.data(), V.data(), e.data(), n);
      const EigQuality q = eig_quality(c.D, V, e, n);
      std::printf("%s, level %d: max |V^T V - I| %.3g, max |A V - V e| / |A| %.3g\n", c.name, level, q.ortho, q.res);
      EXPECT_LT(q.ortho, 1e-13) << c.name << " level " << level;
      EXPECT_LT(q.res, 1e-13) << c.name << " level " << level;
      expect_sign_rule(V, n);
    }
    // Hermitian: U D U^H with U = diag(exp(i phi_k)) has the same spectrum.
    std::vector<cplx> H(n * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) H[i + j * n] = std::polar(1.0, 0.1 * (i - j) * (i + j + 1)) * c.D[i + j * n];
    for (int level = 0; level <= top; ++level) {
      eig_set_isa(level);
      auto A = zpack(H, n);
      std::vector<cplx> V(n * n);
      std::vector<double> e(n);
      eig_herm(A.data(), V.data(), e.data(), n);
      double ortho = 0.0, res = 0.0, amax = 0.0;
      for (const cplx& x : H) amax = std::max(amax, std::abs(x));
      for (int j = 0; j < n; ++j) {
        for (int k = 0; k <= j; ++k)
          ortho = std::max(ortho, std::abs(vec_zdotc(&V[k * n], &V[j * n], n) - (j == k ? 1.0 : 0.0)));
        for (int i = 0; i < n; ++i) {
          cplx s = 0.0;
          for (int k = 0; k < n; ++k) s += H[i + k * n] * V[j * n + k];
          res = std::max(res, std::abs(s - e[j] * V[j * n + i]) / amax);
        }
      }
      std::printf("%s, Hermitian, level %d: max |V^H V - I| %.3g, max |A V - V e| / |A| %.3g\n", c.name, level, ortho,
                  res);
      EXPECT_LT(ortho, 1e-13) << c.name << " Hermitian level " << level;
      EXPECT_LT(res, 1e-13) << c.name << " Hermitian level " << level;
    }
  }
  eig_set_isa(-1);
}

TEST_F(EigTest, BisectionOfTwoByTwo) {
  // [[a, b], [b, c]]: (a + c)/2 -+ sqrt(((a - c)/2)^2 + b^2).
  const double d[2] = {1.0, -3.0}, f[2] = {0.0, 2.0};
  const double r = std::sqrt(4.0 + 4.0);
  EXPECT_NEAR(eig_tridiag_bisect(d, f, 2, 0), -1.0 - r, 1e-14);
  EXPECT_NEAR(eig_tridiag_bisect(d, f, 2, 1), -1.0 + r, 1e-14);
  EXPECT_EQ(eig_tridiag_bisect(d, f, 1, 0), 1.0);
}

// eig_tridiag_solve written out from its pieces: blocks, one bisection per
// eigenvalue, one eig_tridiag_vectors call per group.
void tridiag_solve_reference(const double* d, const double* f, double* e, double* V, int n) {
  std::fill(V, V + n * n, 0.0);
  for (int s = 0, end = 0; s < n; s = end) {
    end = s + 1;
    while (end < n && !eig_tridiag_splits(d, f, end)) ++end;
    const int m = end - s;
    double scale = 0.0;
    for (int i = s; i < end; ++i) scale = std::max(scale, std::fabs(d[i]) + (i > s ? std::fabs(f[i]) : 0.0));
    for (int j = 0; j < m; ++j) e[s + j] = eig_tridiag_bisect(d + s, f + s, m, j);
    for (int i = s, l = s; i < end; i = l) {
      for (l = i + 1; l < end && e[l] - e[l - 1] <= 1e-3 * scale;) ++l;
      eig_tridiag_vectors(d + s, f + s, e + i, V + i * n + s, m, l - i, n);
    }
  }
}

TEST_F(EigTest, TridiagonalSolveGivesTheBitsOfItsPiecesAtEveryVectorLevel) {
  // eig_tridiag_solve bisects many eigenvalues at once, runs groups of one
  // eigenvalue 8 at a time in vector lanes and forms the start vectors once
  // per block; vectors and eigenvalues must be the bits of the pieces
  // called one by one. Cases: random (m = 2, 3, 13, 77: partial and full
  // sets of lanes, every m mod 4), a split at f(5) = 0 and one at f(29) =
  // 0 (a block of one), Wilkinson's W21+ (d = |10 - i|, f = 1), whose close
  // pairs form groups of two between the groups of one, d = 0, f = 1,
  // where the first midpoint is an exact zero pivot, and long groups
  // (below).
  struct Case {
    std::vector<double> d, f;
  };
  std::vector<Case> cases;
  for (int m : {2, 3, 13, 77}) cases.push_back({random_vector(m, 40 + m), random_vector(m, 60 + m)});
  cases.push_back({random_vector(30, 5), random_vector(30, 6)});
  cases.back().f[5] = 0.0;
  cases.back().f[29] = 0.0;
  cases.push_back({std::vector<double>(21), std::vector<double>(21, 1.0)});
  for (int i = 0; i < 21; ++i) cases.back().d[i] = std::fabs(10.0 - i);
  cases.push_back({std::vector<double>(7, 0.0), std::vector<double>(7, 1.0)});
  // One long group: 50 eigenvalues near 0.01 i, 1e-4 apart or more, chained
  // within 1e-3 of the size (about 60 + m) while each vector is
  // orthogonalised only against the few within that gap below it; the rest
  // apart. m = 61 and 94: every vector length mod 4 and mod 32 the
  // orthogonalisation meets.
  for (int m : {61, 94}) {
    Case c{std::vector<double>(m), random_vector(m, 90 + m)};
    for (int i = 0; i < m; ++i) {
      c.d[i] = i < 50 ? 0.01 * i : 10.0 + i;
      c.f[i] *= 1e-3;
    }
    cases.push_back(c);
  }
  std::vector<double> e0, V0;
  const int top = eig_set_isa(-1);
  for (const Case& c : cases) {
    const int m = static_cast<int>(c.d.size());
    std::vector<double> f = c.f;
    f[0] = 0.0;
    e0.assign(m, 0.0);
    V0.assign(m * m, 0.0);
    tridiag_solve_reference(c.d.data(), f.data(), e0.data(), V0.data(), m);
    for (int level = 0; level <= top; ++level) {
      eig_set_isa(level);
      std::vector<double> e(m), V(m * m, 7.0);
      eig_tridiag_solve(c.d.data(), f.data(), e.data(), V.data(), m);
      EXPECT_EQ(std::memcmp(e.data(), e0.data(), m * sizeof(double)), 0) << "m " << m << " level " << level;
      EXPECT_EQ(std::memcmp(V.data(), V0.data(), V.size() * sizeof(double)), 0) << "m " << m << " level " << level;
    }
  }
  eig_set_isa(-1);
}

// An unreduced tridiagonal matrix (d, f with f[0] = 0) of m >= 51 rows: a
// cluster of 30 close eigenvalues, 21 rows of unit coupling that hold a
// long group, and well separated values after them.
std::pair<std::vector<double>, std::vector<double>> long_group_tridiagonal(int m) {
  std::vector<double> d(m), f = random_vector(m, 151);
  for (int i = 0; i < m; ++i) {
    d[i] = i < 30 ? 0.01 * i : i < 51 ? std::fabs(40.0 - i) : 10.0 + i;
    f[i] = i < 30 ? 1e-3 * f[i] : i < 51 ? 1.0 : 1e-3 * f[i];
  }
  f[0] = 0.0;
  return {d, f};
}

TEST_F(EigTest, EigenvaluesAndVectorsInRunsGiveTheBitsOfTheWholeSolve) {
  // The parallel solver bisects runs of eigenvalues and finds the vectors of
  // runs of whole groups: every run must give the bits of the whole solve.
  // One unreduced block with W21+'s pairs and a long group (m = 61, as in
  // the test above), cut into runs at every second group boundary; the
  // eigenvalues cut at every 5th index.
  const int m = 61;
  const auto [d, f] = long_group_tridiagonal(m);
  const int top = eig_set_isa(-1);
  for (int level = 0; level <= top; ++level) {
    eig_set_isa(level);
    std::vector<double> e0(m), V0(m * m), e(m), V(m * m, 0.0);
    eig_tridiag_solve(d.data(), f.data(), e0.data(), V0.data(), m);
    for (int i = 1; i < m; ++i) ASSERT_FALSE(eig_tridiag_splits(d.data(), f.data(), i)) << i;
    for (int j = 0; j < m; j += 5) eig_tridiag_bisect_range(d.data(), f.data(), m, j, std::min(m, j + 5), &e[j]);
    EXPECT_EQ(std::memcmp(e.data(), e0.data(), m * sizeof(double)), 0) << "level " << level;
    const double gap = eig_tridiag_group_gap(d.data(), f.data(), m);
    std::vector<int> cuts{0};
    int groups = 0, longest = 0;
    for (int i = 0; i < m;) {
      int l = i + 1;
      while (l < m && e[l] - e[l - 1] <= gap) ++l;
      longest = std::max(longest, l - i);
      if (++groups % 2 == 0 || l == m) cuts.push_back(l);
      i = l;
    }
    EXPECT_GE(longest, 30) << "the long group";
    for (size_t r = 0; r + 1 < cuts.size(); ++r)
      eig_tridiag_block_vectors(d.data(), f.data(), e.data(), m, cuts[r], cuts[r + 1], &V[cuts[r] * m], m);
    EXPECT_EQ(std::memcmp(V.data(), V0.data(), V.size() * sizeof(double)), 0) << "level " << level;
  }
  eig_set_isa(-1);
}

// Snapshots of the first sweep's vectors as done() hands them over, and
// the order of the calls.
struct SweepHandOver {
  std::vector<double> snap;
  std::vector<int> order;
  int m = 0;
};

void keep_first_sweep(int c, const double* x, void* ctx) {
  auto* h = static_cast<SweepHandOver*>(ctx);
  std::copy(x, x + h->m, h->snap.begin() + c * h->m);
  h->order.push_back(c);
}

void give_first_sweep(int c, double* x, void* ctx) {
  auto* h = static_cast<SweepHandOver*>(ctx);
  std::copy(h->snap.begin() + c * h->m, h->snap.begin() + (c + 1) * h->m, x);
  h->order.push_back(c);
}

TEST_F(EigTest, GroupVectorsInTwoStagesGiveTheBitsOfTheWholeGroup) {
  // The parallel solver may find a long group's first sweep on one process
  // and the later sweeps on another: the vectors handed over as each is
  // done (and left unchanged after) must give the bits of
  // eig_tridiag_vectors, at every vector level. The long group of the test
  // above (m = 61, vectors with stride m + 3) and a group of two.
  const int m = 61;
  const auto [d, f] = long_group_tridiagonal(m);
  std::vector<double> e(m);
  eig_tridiag_bisect_range(d.data(), f.data(), m, 0, m, e.data());
  const double gap = eig_tridiag_group_gap(d.data(), f.data(), m);
  std::vector<std::pair<int, int>> groups;  // first, size
  for (int i = 0; i < m;) {
    int l = i + 1;
    while (l < m && e[l] - e[l - 1] <= gap) ++l;
    if (l - i >= 30 || (l - i == 2 && groups.size() < 2)) groups.push_back({i, l - i});
    i = l;
  }
  ASSERT_EQ(groups.size(), 2u);
  const int top = eig_set_isa(-1), stride = m + 3;
  for (int level = 0; level <= top; ++level) {
    eig_set_isa(level);
    for (auto [i, k] : groups) {
      std::vector<double> V0(k * stride, 5.0), V1(k * stride, 7.0), V2(k * stride, 9.0);
      eig_tridiag_vectors(d.data(), f.data(), &e[i], V0.data(), m, k, stride);
      SweepHandOver first{std::vector<double>(k * m), {}, m}, later{{}, {}, m};
      eig_tridiag_group_first_sweep(d.data(), f.data(), &e[i], m, k, V1.data(), stride, keep_first_sweep, &first);
      for (int c = 0; c < k; ++c) {
        ASSERT_EQ(first.order[c], c);
        EXPECT_EQ(std::memcmp(&V1[c * stride], &first.snap[c * m], m * sizeof(double)), 0) << c;
      }
      later.snap = first.snap;
      eig_tridiag_group_later_sweeps(d.data(), f.data(), &e[i], m, k, V2.data(), stride, give_first_sweep, &later);
      ASSERT_EQ(static_cast<int>(later.order.size()), k);
      for (int c = 0; c < k; ++c) {
        EXPECT_EQ(later.order[c], c);
        EXPECT_EQ(std::memcmp(&V2[c * stride], &V0[c * stride], m * sizeof(double)), 0)
            << "level " << level << " group " << i << " vector " << c;
        EXPECT_EQ(V2[c * stride + m], 9.0) << "past the components";
      }
    }
  }
  eig_set_isa(-1);
}

TEST_F(EigTest, ShiftedSolveAndResidual) {
  const int m = 6;
  const auto d = random_vector(m, 1), f = random_vector(m, 2), x = random_vector(m, 3);
  const double s = 0.3;
  std::vector<double> y = x;
  eig_tridiag_shifted_solve(d.data(), f.data(), y.data(), y.data(), m, s);
  for (int i = 0; i < m; ++i) {
    double t = (d[i] - s) * y[i];
    if (i > 0) t += f[i] * y[i - 1];
    if (i < m - 1) t += f[i + 1] * y[i + 1];
    EXPECT_NEAR(t, x[i], 1e-12) << i;
  }
  // The residual of y for lam = s is |x|_max / (m max(|d|, |f|)).
  double scale = 0.0;
  for (int i = 0; i < m; ++i) scale = std::max({scale, std::fabs(d[i]), i > 0 ? std::fabs(f[i]) : 0.0});
  EXPECT_NEAR(eig_tridiag_residual(s, d.data(), f.data(), y.data(), m), vec_max_abs(x.data(), m) / (m * scale), 1e-13);
}

TEST_F(EigTest, SplitTridiagonalSolvedBlockByBlock) {
  // f(3) = 0 splits rows 0..2 from rows 3..5: vectors vanish outside their
  // block, and eigenvalues come per block before the final sort.
  const int n = 6;
  const std::vector<double> d = {2, 1, 2, -1, 0, 5}, f = {0, 0.5, 0.5, 0.0, 1.0, 0.25};
  std::vector<double> e(n), V(n * n, 7.0);
  eig_tridiag_solve(d.data(), f.data(), e.data(), V.data(), n);
  for (int j = 0; j < n; ++j) {
    const int blk = j < 3 ? 0 : 3;
    for (int i = 0; i < n; ++i)
      if (i < blk || i >= blk + 3) {
        EXPECT_EQ(V[j * n + i], 0.0) << j << "," << i;
      }
    // Residual against the full tridiagonal matrix.
    for (int i = 0; i < n; ++i) {
      double t = (d[i] - e[j]) * V[j * n + i];
      if (i > 0) t += f[i] * V[j * n + i - 1];
      if (i < n - 1) t += f[i + 1] * V[j * n + i + 1];
      EXPECT_NEAR(t, 0.0, res_tol(3, {5.0}));
    }
  }
  for (int j = 1; j < 3; ++j) EXPECT_LT(e[j - 1], e[j]);
  for (int j = 4; j < 6; ++j) EXPECT_LT(e[j - 1], e[j]);
}

TEST_F(EigTest, HermitianAgainstLapack) {
  for (int n : {2, 5, 33, 90}) {
    auto A = random_zstorage(0, n, n, 900 + n);
    const auto D = zunpack(A, n);
    std::vector<cplx> V(n * n);
    std::vector<double> e(n);
    eig_herm(A.data(), V.data(), e.data(), n);
    for (int j = 1; j < n; ++j) EXPECT_LE(e[j - 1], e[j]);
    expect_zeigenpairs(D, V, e, n, res_tol(n, e));
    if (lapack() != nullptr) {
      const auto w = lapack_zheev(D, n);
      for (int j = 0; j < n; ++j) EXPECT_NEAR(e[j], w[j], 1e-13 * n) << n;
    }
  }
}

// The Hermitian reduction one step at a time (the obvious form), p and q in
// ph as scratch.
void herm_tridiagonalize_step_by_step(cplx* A, double* d, double* f, cplx* ph, int n) {
  ph[n - 1] = 1.0;
  for (int k = n - 1; k >= 1; --k) {
    cplx* r = A + tri(k);
    const double s = vec_zdot_re(r, r, k - 1);
    d[k] = r[k].real();
    const cplx a = r[k - 1];
    const double rho = std::abs(a);
    const cplx phi = rho == 0.0 ? cplx(1.0) : a / rho;
    if (s <= d[k] * d[k] * 1e-15) {
      f[k] = rho;
      ph[k - 1] = phi;
      vec_zset(r, k, 0.0, 0.0);
      continue;
    }
    const double sigma = std::sqrt(rho * rho + s);
    const cplx v = (rho + sigma) * phi;
    r[k - 1] = v;
    vec_zscale(r, k, std::sqrt(2.0 / ((rho + sigma) * (rho + sigma) + s)), 0.0);
    mat_herm_vec(A, r, ph, k, 0, 0, 1.0, 0.0, 0.0);
    const double K = vec_zdot_re(r, ph, k);
    vec_zaxpy_real(ph, r, k, -0.5 * K);
    mat_herm_rank2_update(A, r, ph, k, 0, 0, -2.0, 0.0, 1.0);
    const cplx beta = a - v;
    const double bm = std::abs(beta);
    f[k] = bm;
    ph[k - 1] = bm == 0.0 ? cplx(1.0) : beta / bm;
  }
  d[0] = A[0].real();
}

TEST_F(EigTest, HermitianReductionGivesTheBitsOfTheStepByStepReduction) {
  // As for the real reduction: sizes across the vector widths; the second
  // matrix is block diagonal (blocks 0..4, 5..n-1), so steps are skipped.
  const int top = eig_set_isa(-1);
  for (int level = 0; level <= top; ++level) {
    eig_set_isa(level);
    for (int n : {1, 2, 3, 5, 9, 16, 17, 40}) {
      for (int shape = 0; shape < 2; ++shape) {
        auto A = random_zstorage(0, n, n, 500 + n);
        if (shape == 1)
          for (int j = 5; j < n; ++j)
            for (int i = 0; i < std::min(j, 5); ++i) A[tri(j) + i] = 0.0;
        auto B = A;
        std::vector<double> d(n), f(n, 0.0), dw(n), fw(n, 0.0);
        std::vector<cplx> ph(n), phw(n);
        eig_herm_tridiagonalize(A.data(), d.data(), f.data(), ph.data(), n);
        herm_tridiagonalize_step_by_step(B.data(), dw.data(), fw.data(), phw.data(), n);
        const std::string at = "level " + std::to_string(level) + " n " + std::to_string(n) + " " + std::to_string(shape);
        EXPECT_EQ(std::memcmp(A.data(), B.data(), A.size() * sizeof(cplx)), 0) << at;
        EXPECT_EQ(std::memcmp(d.data(), dw.data(), n * sizeof(double)), 0) << at;
        EXPECT_EQ(std::memcmp(f.data() + 1, fw.data() + 1, (n - 1) * sizeof(double)), 0) << at;
        EXPECT_EQ(std::memcmp(ph.data(), phw.data(), n * sizeof(cplx)), 0) << at;
      }
    }
  }
  eig_set_isa(-1);
}

TEST_F(EigTest, HermitianBackTransformGivesTheSameBitsAtEveryVectorLevel) {
  // The vector path runs 8 vectors at once, one per lane; each must be the
  // bits of the one-vector path. n = 21: two full blocks and one of 5.
  // Phase 3 is set to exactly 1 (the scaling then leaves the vectors alone,
  // signed zeros included) and vector 4 starts as an exact unit vector.
  const int n = 21;
  auto A = random_zstorage(0, n, n, 77);
  std::vector<double> d(n), f(n);
  std::vector<cplx> ph(n);
  eig_herm_tridiagonalize(A.data(), d.data(), f.data(), ph.data(), n);
  ph[3] = 1.0;
  auto V0 = random_zvector(n * n, 78);
  for (int i = 0; i < n; ++i) V0[4 * n + i] = i == 2 ? 1.0 : 0.0;
  const int top = eig_set_isa(-1);
  eig_set_isa(0);
  auto want = V0;
  eig_herm_back_transform(want.data(), A.data(), ph.data(), n);
  for (int level = 1; level <= top; ++level) {
    eig_set_isa(level);
    auto V = V0;
    eig_herm_back_transform(V.data(), A.data(), ph.data(), n);
    EXPECT_EQ(std::memcmp(V.data(), want.data(), V.size() * sizeof(cplx)), 0) << "level " << level;
  }
  eig_set_isa(-1);
}

TEST_F(EigTest, HermitianDegenerate) {
  const int n = 9;
  const std::vector<double> values = {2, 2, 2, -1, 0, 0, 3, 3.5, 4};
  const auto U = random_unitary(n, 77);
  std::vector<cplx> D(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) D[i + j * n] += U[i + k * n] * values[k] * std::conj(U[j + k * n]);
  auto A = zpack(D, n);
  std::vector<cplx> V(n * n);
  std::vector<double> e(n);
  eig_herm(A.data(), V.data(), e.data(), n);
  auto want = values;
  std::sort(want.begin(), want.end());
  for (int j = 0; j < n; ++j) EXPECT_NEAR(e[j], want[j], 1e-13);
  expect_zeigenpairs(D, V, e, n, res_tol(n, e));
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < j; ++k)
      if (std::fabs(e[j] - e[k]) < 1e-8) {
        EXPECT_NEAR(std::abs(vec_zdotc(&V[j * n], &V[k * n], n)), 0.0, 1e-14) << j << "," << k;
      }
}

TEST_F(EigTest, HermitianOfRealSymmetricMatchesSymmetric) {
  const int n = 15;
  const auto S = random_storage(0, n, n, 4);
  std::vector<cplx> Z(S.begin(), S.end()), W(n * n);
  auto A = S;
  std::vector<double> V(n * n), e(n), ez(n);
  eig_sym(A.data(), V.data(), e.data(), n);
  eig_herm(Z.data(), W.data(), ez.data(), n);
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(ez[j], e[j], 1e-13);
    // Same vector up to a unit factor.
    std::vector<cplx> v(V.begin() + j * n, V.begin() + (j + 1) * n);
    EXPECT_NEAR(std::abs(vec_zdotc(v.data(), &W[j * n], n)), 1.0, 1e-12) << j;
  }
}

}  // namespace

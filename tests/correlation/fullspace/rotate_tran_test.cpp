// Plane rotations of orbital columns, the semicanonical form of a complex
// block, and the two- and four-index transformations, against plain loops
// and closed forms.
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "correlation/fullspace/fullspace.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;
using CVec = std::vector<cplx>;

// The generator comes in by reference, so successive calls continue one sequence and give
// different vectors, while the fixed seed in each test keeps the data the same from run to run.
Vec random_vec(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

TEST(Givens, RotatesPairsInOrder) {
  test_runtime_init();
  std::mt19937 rng(3);
  const int n = 5, np = 2, nq = 3;
  // Column p of A is the n consecutive values from p * n, and B is laid out the same way. X holds
  // one angle per pair with q running fastest.
  Vec A = random_vec(n * np, rng), B = random_vec(n * nq, rng), X = random_vec(np * nq, rng);
  // Reference: the same rotations written out, p outer, q inner.
  Vec Ar = A, Br = B;
  // Rotations that share a column do not commute: pair (0, 1) works on the column of A already
  // changed by pair (0, 0). The reference therefore has to visit the pairs in the same order as
  // the kernel.
  for (int p = 0; p < np; ++p)
    for (int q = 0; q < nq; ++q) {
      const double c = std::cos(X[p * nq + q]), s = std::sin(X[p * nq + q]);
      for (int i = 0; i < n; ++i) {
        // Both old values are read before either is overwritten, because the second update still
        // needs the unrotated a.
        const double a = Ar[p * n + i], b = Br[q * n + i];
        Ar[p * n + i] = c * a + s * b;
        Br[q * n + i] = c * b - s * a;
      }
    }
  Vec A1 = A, B1 = B;
  oo_givens(A1.data(), B1.data(), X.data(), n, np, nq);
  for (int k = 0; k < n * np; ++k) EXPECT_NEAR(A1[k], Ar[k], 1e-14);
  for (int k = 0; k < n * nq; ++k) EXPECT_NEAR(B1[k], Br[k], 1e-14);

  // Zero angles change nothing; pi/2 on one pair swaps, negating the new q.
  Vec Z(np * nq, 0.0);
  A1 = A, B1 = B;
  oo_givens(A1.data(), B1.data(), Z.data(), n, np, nq);
  EXPECT_EQ(A1, A);
  EXPECT_EQ(B1, B);
  // Index 1 * 3 + 2 = 5 is the pair p = 1, q = 2. With c = 0 and s = 1, column 1 of A becomes
  // column 2 of B, and column 2 of B becomes minus column 1 of A. A1 and B1 still equal A and B
  // here, since the zero-angle call left them alone.
  Z[1 * nq + 2] = std::acos(-1.0) / 2;
  oo_givens(A1.data(), B1.data(), Z.data(), n, np, nq);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(A1[1 * n + i], B[2 * n + i], 1e-15);
    EXPECT_NEAR(B1[2 * n + i], -A[1 * n + i], 1e-15);
  }

  // The complex rotation with real parameters is the real one.
  CVec Ac(A.begin(), A.end()), Bc(B.begin(), B.end()), Xc(X.begin(), X.end());
  // For a real angle x, cos|x| = cos x and sin|x| x/|x| = sin x, negative x included, so the real
  // reference Ar, Br can be reused.
  oo_zgivens(Ac.data(), Bc.data(), Xc.data(), n, np, nq);
  for (int k = 0; k < n * np; ++k) EXPECT_NEAR(std::abs(Ac[k] - Ar[k]), 0.0, 1e-14);
  for (int k = 0; k < n * nq; ++k) EXPECT_NEAR(std::abs(Bc[k] - Br[k]), 0.0, 1e-14);
}

TEST(Givens, ComplexRotationIsUnitaryAndSkipsZero) {
  test_runtime_init();
  const int n = 3;
  const cplx a0[n] = {{1, 0}, {0, 0.5}, {0.2, -0.1}}, b0[n] = {{0.3, 0.1}, {-1, 0}, {0, 2}};
  CVec A(a0, a0 + n), B(b0, b0 + n);
  const cplx k(0.4, -0.3);
  oo_zgivens(A.data(), B.data(), &k, n, 1, 1);
  // exp of the anti-Hermitian generator [[0, kappa], [-conj kappa, 0]]
  // acting on the pair: c = cos|k|, s = sin|k| k/|k|.
  const double r = std::abs(k);
  // Here r = |0.4 - 0.3i| = 0.5, so s = 0.9589 k, about 0.3835 - 0.2877i. The conjugate of s in
  // the update of B keeps the pair of columns orthonormal, as c * c + |s|^2 = 1.
  const cplx s = std::sin(r) / r * k;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(std::abs(A[i] - (std::cos(r) * a0[i] + s * b0[i])), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(B[i] - (std::cos(r) * b0[i] - std::conj(s) * a0[i])), 0.0, 1e-15);
  }
  const cplx zero(0, 0);
  CVec A2(a0, a0 + n), B2(b0, b0 + n);
  // The phase k/|k| is 0/0 for a zero parameter. The exact comparisons below would fail on a NaN,
  // or on any rounding of the columns.
  oo_zgivens(A2.data(), B2.data(), &zero, n, 1, 1);
  EXPECT_EQ(A2, CVec(a0, a0 + n));
  EXPECT_EQ(B2, CVec(b0, b0 + n));
}

TEST(Semicanonical, DiagonalisesTheBlockWithThePhaseRule) {
  test_runtime_init();
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 6, m = 3;
  CVec F(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // The diagonal gets no imaginary part, as a Hermitian matrix needs, and the added i spreads
      // the diagonal values. For i == j the two assignments below write the same element.
      const cplx x(u(rng) + (i == j ? i : 0), i == j ? 0 : u(rng));
      F[i + j * n] = x;
      F[j + i * n] = std::conj(x);
    }
  // Orthonormal complex columns by Gram-Schmidt.
  CVec C(n * m);
  for (auto& x : C) x = cplx(u(rng), u(rng));
  for (int k = 0; k < m; ++k) {
    // Column k is updated after each projection, so the next overlap is taken with the partly
    // cleaned column. Earlier columns are already normalised, which is why d needs no division.
    for (int l = 0; l < k; ++l) {
      cplx d = 0;
      for (int i = 0; i < n; ++i) d += std::conj(C[l * n + i]) * C[k * n + i];
      for (int i = 0; i < n; ++i) C[k * n + i] -= d * C[l * n + i];
    }
    double nn = 0;
    for (int i = 0; i < n; ++i) nn += std::norm(C[k * n + i]);
    for (int i = 0; i < n; ++i) C[k * n + i] /= std::sqrt(nn);
  }
  // Element (i, j) of the projector onto the columns of X. A unitary mixing of the columns leaves
  // it unchanged, so it compares the spanned spaces and not the single columns.
  auto proj = [&](const CVec& X, int i, int j) {
    cplx s = 0;
    for (int k = 0; k < m; ++k) s += X[k * n + i] * std::conj(X[k * n + j]);
    return s;
  };
  CVec C1 = C;
  double e[m];
  oo_zsemicanonical(F.data(), C1.data(), e, n, m);
  for (int k = 0; k < m; ++k)
    for (int l = 0; l < m; ++l) {
      // s is element (k, l) of the block C1^H F C1, which must be e[k] on the diagonal and zero
      // elsewhere.
      cplx s = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += std::conj(C1[k * n + i]) * F[i + j * n] * C1[l * n + j];
      EXPECT_NEAR(std::abs(s - (k == l ? cplx(e[k]) : cplx(0))), 0.0, 1e-12);
    }
  for (int k = 1; k < m; ++k) EXPECT_LE(e[k - 1], e[k]);
  for (int i = 0; i < n; ++i)  // same space
    for (int j = 0; j < n; ++j) EXPECT_NEAR(std::abs(proj(C1, i, j) - proj(C, i, j)), 0.0, 1e-12);
  // Eigenvectors are defined only up to a phase. The rule checked here makes the component of
  // largest modulus real and positive.
  for (int k = 0; k < m; ++k) {
    int big = 0;
    for (int i = 1; i < n; ++i)
      if (std::norm(C1[k * n + i]) > std::norm(C1[k * n + big])) big = i;
    EXPECT_GT(C1[k * n + big].real(), 0.0);
    EXPECT_NEAR(C1[k * n + big].imag(), 0.0, 1e-15);
  }
  // One column: its phase is fixed and e is its expectation value.
  CVec c1(C.begin(), C.begin() + n);
  // F is Hermitian and the column has unit norm, so this sum is the expectation value without a
  // division, and its imaginary part is only rounding.
  cplx ex = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ex += std::conj(c1[i]) * F[i + j * n] * c1[j];
  double e1;
  oo_zsemicanonical(F.data(), c1.data(), &e1, n, 1);
  EXPECT_NEAR(e1, ex.real(), 1e-12);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(c1[i]), std::abs(C[i]), 1e-14);
}

TEST(Transform, TwoAndFourIndexAgainstPlainLoops) {
  test_runtime_init();
  std::mt19937 rng(9);
  const int N = 4, nA = 2, nB = 3, nC = 1, nD = 2;
  Vec H = random_vec(N * N, rng), V = random_vec(N * N * N * N, rng);
  Vec A = random_vec(nA * N, rng), B = random_vec(nB * N, rng), C = random_vec(nC * N, rng),
      D = random_vec(nD * N, rng);
  // The 3.0 fill shows that the transformation assigns its output: adding to it would leave an
  // offset of 3.
  Vec out(nB * nA, 3.0);
  ook_tran2(out.data(), H.data(), A.data(), B.data(), N, nA, nB);
  for (int p = 0; p < nA; ++p)
    for (int q = 0; q < nB; ++q) {
      double s = 0;
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu < N; ++nu) s += A[p * N + mu] * B[q * N + nu] * H[nu * N + mu];
      EXPECT_NEAR(out[q * nA + p], s, 1e-13);
    }
  auto v = [&](int a, int b, int c, int d) { return V[((a * N + b) * N + c) * N + d]; };
  // The values 0 to 3 cover both flag bits, each alone and both together.
  for (int flags = 0; flags < 4; ++flags) {
    Vec o4(nD * nC * nB * nA, 3.0);
    ook_tran4(o4.data(), V.data(), A.data(), B.data(), C.data(), D.data(), N, nA, nB, nC, nD, flags);
    for (int s = 0; s < nD; ++s)
      for (int r = 0; r < nC; ++r)
        for (int q = 0; q < nB; ++q)
          for (int p = 0; p < nA; ++p) {
            double ref = 0;
            for (int si = 0; si < N; ++si)
              for (int x = 0; x < N; ++x)
                for (int y = 0; y < N; ++y)
                  for (int z = 0; z < N; ++z) {
                    // Bit 1 subtracts the integral with the second and fourth index exchanged,
                    // giving an antisymmetrised transformation.
                    const double w = v(si, x, y, z) - ((flags & 1) ? v(si, z, y, x) : 0.0);
                    // Bit 2 swaps which index B and C contract: without it B takes the second and
                    // C the third, with it C takes the second. The output order s, r, q, p stays
                    // the same.
                    const double m2 = (flags & 2) ? C[r * N + x] * B[q * N + y] : B[q * N + x] * C[r * N + y];
                    ref += D[s * N + si] * m2 * A[p * N + z] * w;
                  }
            EXPECT_NEAR(o4[((s * nC + r) * nB + q) * nA + p], ref, 1e-12) << "flags " << flags;
          }
  }
}

TEST(Transform, EriBlockMovesThroughThePackedList) {
  test_runtime_init();
  const int N = 4;
  auto pair = [](int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  const int npair = N * (N + 1) / 2;
  Vec list(npair * (npair + 1) / 2, 0.0);
  // (pq|rs) = 1000 pair(pair(p,q), pair(r,s)) + 1 has the eight-fold symmetry.
  const int p0 = 1, q0 = 0, r0 = 2, s0 = 1, np = 3, nq = 2, nr = 2, ns = 3;
  Vec blk(np * nq * nr * ns);
  for (int s = 0; s < ns; ++s)
    for (int r = 0; r < nr; ++r)
      for (int q = 0; q < nq; ++q)
        for (int p = 0; p < np; ++p)
          blk[((s * nr + r) * nq + q) * np + p] = 1000.0 * pair(pair(p0 + p, q0 + q), pair(r0 + r, s0 + s)) + 1;
  // The last argument 0 copies the block into the list. For p = 1, q = 0, r = 2, s = 1 the pairs
  // are 1 and 4, the element is 4 * 5 / 2 + 1 = 11 and its value 11001.
  ook_eri_block(list.data(), blk.data(), p0, q0, r0, s0, np, nq, nr, ns, 0);
  for (int s = 0; s < ns; ++s)
    for (int r = 0; r < nr; ++r)
      for (int q = 0; q < nq; ++q)
        for (int p = 0; p < np; ++p) {
          const int at = pair(pair(p0 + p, q0 + q), pair(r0 + r, s0 + s));
          EXPECT_EQ(list[at], 1000.0 * at + 1);
        }
  // Read back a block with the roles of the pairs exchanged.
  Vec back(ns * nr * nq * np, 0.0);
  // With the last argument 1 the block is filled from the list. As (pq|rs) = (rs|pq), the same
  // elements come back, now with r running fastest and q slowest.
  ook_eri_block(list.data(), back.data(), r0, s0, p0, q0, nr, ns, np, nq, 1);
  for (int q = 0; q < nq; ++q)
    for (int p = 0; p < np; ++p)
      for (int s = 0; s < ns; ++s)
        for (int r = 0; r < nr; ++r)
          EXPECT_EQ(back[((q * np + p) * ns + s) * nr + r], blk[((s * nr + r) * nq + q) * np + p]);
}

}  // namespace

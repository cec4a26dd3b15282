// Back-transformations as exact adjoints of the class-block transformations
// (real for every flags value, complex), identity orbitals, the Coulomb and
// exchange contractions against plain sums, the complex four-index block
// against its defining sum, and the semicanonical virtual space of a second
// basis.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "correlation/fullspace/fullspace.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;
using CVec = std::vector<cplx>;

Vec rnd(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}
CVec crnd(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  CVec v(n);
  for (cplx& x : v) x = cplx(u(rng), u(rng));
  return v;
}
double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// <X, T(Y)> over the block equals <B(X), Y> over the basis: the back
// transformations are the adjoints, for every flags value, and they add.
TEST(ClassBlock, BackTransformationsAreAdjoints) {
  test_runtime_init();
  std::mt19937 rng(11);
  const int N = 5, P = 2, Q = 3, R = 4, S = 2;
  const Vec A = rnd(P * N, rng), B = rnd(Q * N, rng), C = rnd(R * N, rng), D = rnd(S * N, rng);
  const Vec H = rnd(N * N, rng), X2 = rnd(Q * P, rng);
  Vec out2(Q * P), back2(N * N, 0.0);
  ook_tran2(out2.data(), H.data(), A.data(), B.data(), N, P, Q);
  ook_back_tran2(X2.data(), back2.data(), A.data(), B.data(), N, P, Q);
  EXPECT_NEAR(dot(X2, out2), dot(back2, H), 1e-12);
  Vec twice = back2;
  ook_back_tran2(X2.data(), twice.data(), A.data(), B.data(), N, P, Q);
  for (int k = 0; k < N * N; ++k) EXPECT_NEAR(twice[k], 2 * back2[k], 1e-13);

  const Vec V = rnd(N * N * N * N, rng);
  for (int flags : {0, 1, 2}) {
    // bit 1 exchanges the roles of B and C: the block is S x Q x R x P then
    // only in the shapes it reads; the layout stays [s][r][q][p].
    Vec X4 = rnd(S * R * Q * P, rng), out4(S * R * Q * P), back4(N * N * N * N, 0.0);
    ook_tran4(out4.data(), V.data(), A.data(), B.data(), C.data(), D.data(), N, P, Q, R, S, flags);
    ook_back_tran4(X4.data(), back4.data(), A.data(), B.data(), C.data(), D.data(), N, P, Q, R, S, flags);
    EXPECT_NEAR(dot(X4, out4), dot(back4, V), 1e-11) << "flags " << flags;
    // Plain sum of the forward transformation.
    const int n3 = N * N * N;
    for (int s = 0; s < S; ++s)
      for (int r = 0; r < R; ++r)
        for (int q = 0; q < Q; ++q)
          for (int p = 0; p < P; ++p) {
            double t = 0;
            for (int w = 0; w < N; ++w)
              for (int x = 0; x < N; ++x)
                for (int y = 0; y < N; ++y)
                  for (int z = 0; z < N; ++z) {
                    double v = V[w * n3 + (x * N + y) * N + z];
                    if (flags & 1) v -= V[w * n3 + (z * N + y) * N + x];
                    const double m = (flags & 2) ? C[r * N + x] * B[q * N + y] : B[q * N + x] * C[r * N + y];
                    t += D[s * N + w] * m * A[p * N + z] * v;
                  }
            EXPECT_NEAR(out4[((s * R + r) * Q + q) * P + p], t, 1e-12);
          }
  }
  // Antisymmetrised blocks with A = B change sign under q <-> p.
  Vec out(S * R * P * P);
  ook_tran4(out.data(), V.data(), A.data(), A.data(), C.data(), D.data(), N, P, P, R, S, 1);
  for (int s = 0; s < S; ++s)
    for (int r = 0; r < R; ++r)
      for (int q = 0; q < P; ++q)
        for (int p = 0; p < P; ++p)
          EXPECT_NEAR(out[((s * R + r) * P + q) * P + p], -out[((s * R + r) * P + p) * P + q], 1e-12);
}

TEST(ClassBlock, IdentityOrbitals) {
  test_runtime_init();
  std::mt19937 rng(5);
  const int N = 4, n3 = N * N * N;
  Vec I(N * N, 0.0);
  for (int k = 0; k < N; ++k) I[k * N + k] = 1.0;
  const Vec V = rnd(N * n3, rng);
  Vec o0(N * n3), o2(N * n3);
  ook_tran4(o0.data(), V.data(), I.data(), I.data(), I.data(), I.data(), N, N, N, N, N, 0);
  ook_tran4(o2.data(), V.data(), I.data(), I.data(), I.data(), I.data(), N, N, N, N, N, 2);
  for (int s = 0; s < N; ++s)
    for (int r = 0; r < N; ++r)
      for (int q = 0; q < N; ++q)
        for (int p = 0; p < N; ++p) {
          EXPECT_EQ(o0[s * n3 + (r * N + q) * N + p], V[s * n3 + (q * N + r) * N + p]);
          EXPECT_EQ(o2[s * n3 + (r * N + q) * N + p], V[s * n3 + (r * N + q) * N + p]);
        }
}

TEST(ClassBlock, CoulombAndExchange) {
  test_runtime_init();
  std::mt19937 rng(7);
  const int N = 4, n2 = N * N, n3 = n2 * N;
  const Vec V = rnd(n2 * n2, rng), M = rnd(n2, rng);
  Vec J(n2, 1.0), K(n2, 1.0);
  ook_contract_j(J.data(), M.data(), V.data(), N, 0.5);
  ook_contract_k(K.data(), M.data(), V.data(), N, 0.5);
  const CVec Vc = crnd(n2 * n2, rng), Mc = crnd(n2, rng);
  CVec Jc(n2, cplx(1, 0)), Kc(n2, cplx(1, 0));
  ook_contract_j_c(Jc.data(), Mc.data(), Vc.data(), N);
  ook_contract_k_c(Kc.data(), Mc.data(), Vc.data(), N);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      double j = 0, k = 0;
      cplx jc = 0, kc = 0;
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) {
          j += M[r * N + s] * V[r * n3 + s * n2 + p * N + q];
          k += M[r * N + s] * V[p * n3 + s * n2 + r * N + q];
          jc += std::conj(Mc[r * N + s]) * Vc[r * n3 + s * n2 + p * N + q];
          kc += std::conj(Mc[r * N + s]) * Vc[p * n3 + s * n2 + r * N + q];
        }
      EXPECT_NEAR(J[p * N + q], 1 + 0.5 * j, 1e-13);
      EXPECT_NEAR(K[p * N + q], 1 - 0.5 * k, 1e-13);
      EXPECT_NEAR(std::abs(Jc[p * N + q] - (1.0 + jc)), 0, 1e-13);
      EXPECT_NEAR(std::abs(Kc[p * N + q] - (1.0 - kc)), 0, 1e-13);
    }
}

TEST(ClassBlock, ComplexForms) {
  test_runtime_init();
  std::mt19937 rng(9);
  const int N = 3, P = 2, Q = 3, R = 2, S = 3, n3 = N * N * N;
  const CVec A = crnd(P * N, rng), B = crnd(Q * N, rng), C = crnd(R * N, rng), D = crnd(S * N, rng);
  // tran2_c against its sum; back_tran2_c is its bilinear adjoint.
  const CVec H = crnd(N * N, rng), X = crnd(Q * P, rng);
  CVec out(Q * P, cplx(7, 7)), back(N * N, 0.0);
  ook_tran2_c(out.data(), H.data(), A.data(), B.data(), N, P, Q);
  ook_back_tran2_c(X.data(), back.data(), A.data(), B.data(), N, P, Q);
  cplx lhs = 0, rhs = 0;
  for (int q = 0; q < Q; ++q)
    for (int p = 0; p < P; ++p) {
      cplx t = 0;
      for (int k = 0; k < N; ++k)
        for (int m = 0; m < N; ++m) t += B[q * N + k] * H[k * N + m] * std::conj(A[p * N + m]);
      EXPECT_NEAR(std::abs(out[q * P + p] - t), 0, 1e-13);
      lhs += X[q * P + p] * out[q * P + p];
    }
  for (int k = 0; k < N * N; ++k) rhs += back[k] * H[k];
  EXPECT_NEAR(std::abs(lhs - rhs), 0, 1e-12);
  // Hermitian H and A = B give a Hermitian block.
  CVec Hh(N * N);
  for (int k = 0; k < N; ++k)
    for (int m = 0; m < N; ++m) Hh[k * N + m] = H[k * N + m] + std::conj(H[m * N + k]);
  CVec hb(Q * Q);
  ook_tran2_c(hb.data(), Hh.data(), B.data(), B.data(), N, Q, Q);
  for (int q = 0; q < Q; ++q)
    for (int p = 0; p < Q; ++p) EXPECT_NEAR(std::abs(hb[q * Q + p] - std::conj(hb[p * Q + q])), 0, 1e-13);

  const CVec V = crnd(N * n3, rng);
  CVec o4(S * R * Q * P);
  ook_tran4_c(o4.data(), V.data(), A.data(), B.data(), C.data(), D.data(), N, P, Q, R, S);
  for (int s = 0; s < S; ++s)
    for (int r = 0; r < R; ++r)
      for (int q = 0; q < Q; ++q)
        for (int p = 0; p < P; ++p) {
          cplx t = 0;
          for (int w = 0; w < N; ++w)
            for (int x = 0; x < N; ++x)
              for (int y = 0; y < N; ++y)
                for (int z = 0; z < N; ++z)
                  t += D[s * N + w] * std::conj(B[q * N + x]) * C[r * N + y] * std::conj(A[p * N + z]) *
                       (V[w * n3 + (x * N + y) * N + z] - V[w * n3 + (z * N + y) * N + x]);
          EXPECT_NEAR(std::abs(o4[((s * R + r) * Q + q) * P + p] - t), 0, 1e-12);
        }
}

// A random positive-definite overlap S over N functions, orthonormal orbitals
// C (rows) by Gram-Schmidt in S, a symmetric F; the second basis is the
// first M functions of the first (Snm = rows 0..M-1 of S).
TEST(ClassBlock, SemicanonicalSecondBasis) {
  test_runtime_init();
  std::mt19937 rng(13);
  const int N = 6, nocc = 2;
  Vec Sq = rnd(N * N, rng), S(N * N, 0.0);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      for (int k = 0; k < N; ++k) S[i * N + j] += 0.2 * Sq[i * N + k] * Sq[j * N + k];
      if (i == j) S[i * N + j] += 1.0;
    }
  const auto sdot = [&](const double* x, const double* y) {
    double t = 0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) t += x[i] * S[i * N + j] * y[j];
    return t;
  };
  Vec C = rnd(N * N, rng);
  for (int k = 0; k < N; ++k) {
    for (int l = 0; l < k; ++l) {
      const double o = sdot(&C[k * N], &C[l * N]);
      for (int i = 0; i < N; ++i) C[k * N + i] -= o * C[l * N + i];
    }
    const double nrm = std::sqrt(sdot(&C[k * N], &C[k * N]));
    for (int i = 0; i < N; ++i) C[k * N + i] /= nrm;
  }
  Vec F = rnd(N * N, rng);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < i; ++j) F[j * N + i] = F[i * N + j];
  for (int M : {N, 4, nocc}) {
    Vec Snm(M * N), Smm(M * M);
    for (int a = 0; a < M; ++a)
      for (int mu = 0; mu < N; ++mu) Snm[a * N + mu] = S[a * N + mu];
    for (int a = 0; a < M; ++a)
      for (int b = 0; b < M; ++b) Smm[a * M + b] = S[a * N + b];
    const int nv = N - nocc;
    Vec Cv(nv * N), e(nv);
    ook_semicanon(Cv.data(), e.data(), C.data(), F.data(), Snm.data(), Smm.data(), N, M, nocc);
    // Orthonormal, orthogonal to the occupied rows.
    for (int k = 0; k < nv; ++k) {
      for (int l = 0; l < nv; ++l) EXPECT_NEAR(sdot(&Cv[k * N], &Cv[l * N]), k == l ? 1.0 : 0.0, 1e-10);
      for (int i = 0; i < nocc; ++i) EXPECT_NEAR(sdot(&Cv[k * N], &C[i * N]), 0.0, 1e-10);
    }
    // Each part semicanonical with ascending energies; the first M - nocc
    // rows lie in the span of the first M functions (their coefficients on
    // the others vanish), the part boundaries as stated.
    const int parts[2][2] = {{0, M - nocc}, {M - nocc, nv}};
    for (const auto& part : parts)
      for (int k = part[0]; k < part[1]; ++k)
        for (int l = part[0]; l < part[1]; ++l) {
          double f = 0;
          for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) f += Cv[k * N + i] * F[i * N + j] * Cv[l * N + j];
          EXPECT_NEAR(f, k == l ? e[k] : 0.0, 1e-10);
          if (k == l && k > part[0]) {
            EXPECT_LE(e[k - 1], e[k] + 1e-12);
          }
        }
    for (int k = 0; k < M - nocc; ++k)
      for (int mu = M; mu < N; ++mu) EXPECT_NEAR(Cv[k * N + mu], 0.0, 1e-10) << "M " << M;
  }
}

}  // namespace

// CIS, CISD, CISDT and CID on a model Hamiltonian against the eigenvalues of
// the second-quantised Hamiltonian in the same determinant space; CCD at
// convergence against its full-tensor amplitude equations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/support/so_model.hpp"
#include "runtime/linalg/eig.hpp"
#include "support/test_support.hpp"

namespace {

// Eigenvalues of H (row-major NT x NT) restricted to the listed indices.
std::vector<double> eigenvalues(const std::vector<double>& H, int NT, const std::vector<int>& idx) {
  // Picks the rows and columns named in idx and packs their lower triangle, which amounts to
  // diagonalising H in a smaller determinant space. The order of idx does not affect the
  // eigenvalues.
  const int n = static_cast<int>(idx.size());
  std::vector<double> A(n * (n + 1) / 2), V(n * n), e(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i * (i + 1) / 2 + j] = H[idx[i] * NT + idx[j]];
  eig_sym(A.data(), V.data(), e.data(), n);
  return e;
}

// Half-open, so consecutive ranges share a bound without repeating an index.
std::vector<int> range(int a, int b) {
  std::vector<int> r;
  for (int i = a; i < b; ++i) r.push_back(i);
  return r;
}

TEST(RefCiSolvers, EnergiesEqualDiagonalisationInTheSameSpace) {
  test_runtime_init();
  const int No = 4, Nv = 4;
  // Weaker couplings than the default model, so that the plain diagonal
  // updates of CISDT converge within their iteration limit.
  SoModel m = so_model(No, Nv, kAll, 9);
  // All two-electron values are scaled, but of h only the off-diagonal ones. The orbital gaps in h
  // keep their size while the couplings shrink, which is what helps the diagonal updates.
  for (double& v : m.g) v *= 0.4;
  for (int p = 0; p < m.nso(); ++p)
    for (int q = 0; q < m.nso(); ++q)
      if (p != q) m.h[p * m.nso() + q] *= 0.4;
  // The solvers read the blocks such as Foo and Vvvoo, while the checks use H. Both have to follow
  // the scaled g and h, so the blocks are rebuilt here and H is formed afterwards.
  so_model_blocks(m);
  const auto H = so_reference_matrix(m, 3);
  const auto sz = so_level_sizes(No, Nv, 3);
  // Four occupied and four virtual spin orbitals give 16 singles, 6 * 6 = 36 doubles and 4 * 4 =
  // 16 triples, so NT = 69.
  const int n1 = static_cast<int>(sz[1]), n2 = static_cast<int>(sz[2]), n3 = static_cast<int>(sz[3]);
  const int NT = 1 + n1 + n2 + n3;
  const double Eref = -7.5;
  testing::internal::CaptureStdout();
  std::vector<double> cis(n1), cisd(16);
  double cisdt = 0, cid = 0;
  ref_cis_solver(&Eref, m.Foo.data(), m.Fvv.data(), m.Vovov.data(), No, Nv, cis.data());
  ref_cisd_solver(&Eref, m.Foo.data(), m.Fvv.data(), m.Fov.data(), m.Voooo.data(), m.Vvvoo.data(), m.Vovov.data(),
                  m.Vvvvv.data(), m.Vooov.data(), m.Vvvov.data(), No, Nv, cisd.data());
  ref_cisdt_solver(&Eref, m.Foo.data(), m.Fvv.data(), m.Fov.data(), m.Voooo.data(), m.Vvvoo.data(), m.Vovov.data(),
                   m.Vvvvv.data(), m.Vooov.data(), m.Vvvov.data(), No, Nv, &cisdt);
  ref_cid_solver(&Eref, m.Foo.data(), m.Fvv.data(), m.Voooo.data(), m.Vvvoo.data(), m.Vovov.data(), m.Vvvvv.data(),
                 No, Nv, &cid);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("not converged"), std::string::npos);
  // Rows of H are ordered reference, singles, doubles, triples. CIS uses the singles block alone
  // and is compared without Eref, because the solver returns excitation energies there.
  const auto e1 = eigenvalues(H, NT, range(1, 1 + n1));
  for (int r = 0; r < n1; ++r) EXPECT_NEAR(cis[r], e1[r], 1e-12);
  const auto e2 = eigenvalues(H, NT, range(0, 1 + n1 + n2));
  for (int r = 0; r < 16; ++r) EXPECT_NEAR(cisd[r], e2[r] + Eref, 1e-8) << r;
  EXPECT_NEAR(cisdt, eigenvalues(H, NT, range(0, NT))[0] + Eref, 1e-8);
  // CID leaves out the singles, so the index set is not contiguous: the doubles range with the
  // reference, index 0, put in front.
  std::vector<int> d = range(1 + n1, 1 + n1 + n2);
  d.insert(d.begin(), 0);
  EXPECT_NEAR(cid, eigenvalues(H, NT, d)[0] + Eref, 1e-8);
}

int pr(int p, int q) { return p * (p - 1) / 2 + q; }

TEST(RefCiSolvers, CcdSolvesTheFullTensorAmplitudeEquations) {
  test_runtime_init();
  const int No = 4, Nv = 5;
  const SoModel m = so_model(No, Nv, kAll, 12);
  const double Eref = 0.0;
  double eccd = 0.0;
  testing::internal::CaptureStdout();
  ref_ccd_solver(&Eref, m.Foo.data(), m.Fvv.data(), m.Voooo.data(), m.Vvvoo.data(), m.Vovov.data(), m.Vvvvv.data(),
                 No, Nv, &eccd);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("not converged"), std::string::npos);
  // Independent full-tensor CCD (standard spin-orbital equations) by Jacobi
  // iterations on all four indices.
  const int n = No + Nv;
  // The last index runs fastest. The Fock matrix below adds G(p, i, q, i) with no separate
  // exchange term, so g already holds antisymmetrised integrals.
  auto G = [&](int p, int q, int r, int s) { return m.g[((static_cast<size_t>(p) * n + q) * n + r) * n + s]; };
  std::vector<double> f(static_cast<size_t>(n) * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      f[p * n + q] = m.h[p * n + q];
      for (int i = 0; i < No; ++i) f[p * n + q] += G(p, i, q, i);
    }
  const size_t N4 = static_cast<size_t>(No) * No * Nv * Nv;
  std::vector<double> t(N4, 0.0), r(N4);
  // Returns a reference, so the same accessor reads amplitudes in the residual and updates them
  // afterwards. All i, j, a, b are stored, without using antisymmetry to save space.
  auto T = [&](int i, int j, int a, int b) -> double& { return t[((i * No + j) * Nv + a) * Nv + b]; };
  // A fixed number of sweeps without a convergence test; agreement with the solver to 1e-8 at the
  // end shows that it was enough.
  for (int iter = 0; iter < 200; ++iter) {
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            const int A = No + a, B = No + b;
            double v = G(A, B, i, j);
            // The diagonal of f is kept in these sums, so v is the complete residual, which
            // vanishes at the solution, and not a new amplitude.
            for (int c = 0; c < Nv; ++c) v += f[A * n + No + c] * T(i, j, c, b) + f[B * n + No + c] * T(i, j, a, c);
            for (int k = 0; k < No; ++k) v -= f[k * n + i] * T(k, j, a, b) + f[k * n + j] * T(i, k, a, b);
            for (int k = 0; k < No; ++k)
              for (int l = 0; l < No; ++l) v += 0.5 * G(k, l, i, j) * T(k, l, a, b);
            for (int c = 0; c < Nv; ++c)
              for (int d = 0; d < Nv; ++d) v += 0.5 * G(A, B, No + c, No + d) * T(i, j, c, d);
            // One contraction in its four permutations: exchanging i with j or a with b changes
            // the sign, and exchanging both restores it. This keeps the residual antisymmetric.
            for (int k = 0; k < No; ++k)
              for (int c = 0; c < Nv; ++c)
                v += G(k, B, No + c, j) * T(i, k, a, c) - G(k, B, No + c, i) * T(j, k, a, c) -
                     G(k, A, No + c, j) * T(i, k, b, c) + G(k, A, No + c, i) * T(j, k, b, c);
            for (int k = 0; k < No; ++k)
              for (int l = 0; l < No; ++l)
                for (int c = 0; c < Nv; ++c)
                  for (int d = 0; d < Nv; ++d) {
                    const double w = G(k, l, No + c, No + d);
                    if (w == 0.0) continue;
                    // The terms quadratic in T, each contracted with the same integral w; a zero w
                    // contributes nothing and is skipped above.
                    v += 0.25 * w * T(i, j, c, d) * T(k, l, a, b);
                    v += w * (T(i, k, a, c) * T(j, l, b, d) - T(j, k, a, c) * T(i, l, b, d));
                    v -= 0.5 * w * (T(i, k, d, c) * T(l, j, a, b) - T(j, k, d, c) * T(l, i, a, b));
                    v -= 0.5 * w * (T(l, k, a, c) * T(i, j, d, b) - T(l, k, b, c) * T(i, j, d, a));
                  }
            r[((i * No + j) * Nv + a) * Nv + b] = v;
          }
    // The amplitudes change only after r is complete, so each sweep uses one consistent set.
    // Entries with i == j or a == b are skipped and keep their initial zero, as antisymmetry
    // demands.
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b)
            if (i != j && a != b)
              T(i, j, a, b) += r[((i * No + j) * Nv + a) * Nv + b] /
                               (f[i * n + i] + f[j * n + j] - f[(No + a) * n + No + a] - f[(No + b) * n + No + b]);
  }
  // The sum over all i, j, a, b meets each distinct double four times with equal sign, hence the
  // factor 0.25.
  double e = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) e += 0.25 * G(i, j, No + a, No + b) * T(i, j, a, b);
  EXPECT_NEAR(eccd, e, 1e-8);
  (void)pr;
}

}  // namespace

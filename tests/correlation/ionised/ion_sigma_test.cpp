// Ionised-state sigma kernels among the 1h and 2h1p levels against the
// determinant space (H - E_ref over N-1 electron determinants): the
// spin-orbital blocks equal the projections of H applied to the state, the
// unrestricted blocks equal the spin-orbital ones block by block, the
// closed-shell ones the alpha sector of the spin-orbital result, the matrix
// over unit vectors has the determinant Hamiltonian's eigenvalues, and the
// writers and Jacobi steps keep their copies antisymmetric.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "correlation/ionised/ionised.hpp"
#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/support/det_space.hpp"
#include "runtime/linalg/eig.hpp"
#include "support/test_support.hpp"

namespace {

using namespace ionfix;

// Spin-orbital sigma of the 1h and 2h1p levels.
void sigma_s(const Blocks& B, const Vec& X1, const Vec& X2, int No, int Nv, Vec* S1, Vec* S2) {
  // The outputs are zeroed first because the kernels below add to them. S2 takes its size from X2,
  // and neither output may be the same vector as an input, or that input would be erased before it
  // is read.
  S1->assign(No, 0.0);
  S2->assign(X2.size(), 0.0);
  // Each output collects two blocks: S1 the 1h block applied to X1 and the coupling from X2, S2
  // the coupling from X1 and the 2h1p block applied to X2.
  ion_h11_s(S1->data(), X1.data(), B["Foo"], No);
  ion_h12_s(S1->data(), X2.data(), B["Fvo"], B["Rvooo"], No, Nv);
  ion_h21_s(S2->data(), X1.data(), B["Fvo"], B["Rvooo"], No, Nv);
  ion_h22_s(S2->data(), X2.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], No, Nv);
}

// Unrestricted counterpart of sigma_s. Copying X gives the six blocks of S their sizes, and the
// loop then clears the values so that the kernels add to zeros. S must not be X itself.
void sigma_u(const Blocks& B, const UIon& X, const UDims& d, UIon* S) {
  *S = X;
  for (Vec* v : {&S->x1a, &S->x1b, &S->aaa, &S->bbb, &S->baa, &S->abb}) v->assign(v->size(), 0.0);
  ion_h11_u(S->x1a.data(), S->x1b.data(), X.x1a.data(), X.x1b.data(), B["Fooa"], B["Foob"], d.Noa, d.Nob);
  ion_h12_u(S->x1a.data(), S->x1b.data(), X.aaa.data(), X.bbb.data(), X.baa.data(), X.abb.data(), B["Fvoa"],
            B["Fvob"], B["Rvoooaa"], B["Rvooobb"], B["Rvoooab"], B["Rvoooba"], d.Noa, d.Nob, d.Nva, d.Nvb);
  ion_h21_u(S->aaa.data(), S->bbb.data(), S->baa.data(), S->abb.data(), X.x1a.data(), X.x1b.data(), B["Fvoa"],
            B["Fvob"], B["Rvoooaa"], B["Rvooobb"], B["Rvoooab"], B["Rvoooba"], d.Noa, d.Nob, d.Nva, d.Nvb);
  ion_h22_u(S->aaa.data(), S->bbb.data(), S->baa.data(), S->abb.data(), X.aaa.data(), X.bbb.data(), X.baa.data(),
            X.abb.data(), B["Fooa"], B["Foob"], B["Fvva"], B["Fvvb"], B["Rooooaa"], B["Roooobb"], B["Rooooab"],
            B["Rvovoaa"], B["Rvovobb"], B["Rvovoab"], B["Rvovoba"], B["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb);
}

// Closed-shell counterpart of sigma_s. The X2 passed here need not be antisymmetric in its holes,
// and ion_h22_r also takes Rvvoo, which ion_h22_s does without.
void sigma_r(const Blocks& B, const Vec& X1, const Vec& X2, int No, int Nv, Vec* S1, Vec* S2) {
  S1->assign(No, 0.0);
  S2->assign(X2.size(), 0.0);
  ion_h11_r(S1->data(), X1.data(), B["Foo"], No);
  ion_h12_r(S1->data(), X2.data(), B["Fvo"], B["Rvooo"], No, Nv);
  ion_h21_r(S2->data(), X1.data(), B["Fvo"], B["Rvooo"], No, Nv);
  ion_h22_r(S2->data(), X2.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvoo"], No, Nv);
}

// The metric follows from the vector that u_from_r builds: half the sum of (x_ij - x_ji)(y_ij -
// y_ji) over the same-spin block plus the sum of x_ij y_ij over the mixed block gives (2 x_ij -
// x_ji) y_ij. With x_01 = 1 alone, y_01 = 1 contributes 2 and y_10 = 1 contributes -1; a pair with
// i = j has weight 1.
double r_dot(const Vec& x1, const Vec& x2, const Vec& y1, const Vec& y2, int No, int Nv) {
  double s = 0.0;
  for (int i = 0; i < No; ++i) s += x1[i] * y1[i];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) s += (2 * x2[i3(i, j, a, No, Nv)] - x2[i3(j, i, a, No, Nv)]) * y2[i3(i, j, a, No, Nv)];
  return s;
}

TEST(IonSigma, SpinOrbitalBlocksEqualDeterminantProjections) {
  std::mt19937 rng(11);
  // A model without spin structure and one from a spatial system.
  const SpatialSystem sp = spatial_random(4, 2, 2, false, 0.3, 1.0, rng);
  for (const SoModel& so : {so_random(3, 3, 0.3, 1.0, rng), so_from_spatial(sp)}) {
    const int No = so.No, Nv = so.Nv;
    const Blocks B = s_blocks(so);
    const Vec X1 = random_vec(No, 1.0, rng), X2 = random_x2(No, Nv, rng);
    Vec S1, S2;
    sigma_s(B, X1, X2, No, Nv, &S1, &S2);
    // Both levels go into one determinant state, so the level-1 projection of hx holds the
    // contributions of X1 and X2 together, as S1 does; level 2 matches S2 in the same way.
    DetState x(so.n());
    ion_det_add_level(x, X1.data(), 1, No, Nv);
    ion_det_add_level(x, X2.data(), 2, No, Nv);
    const DetState hx = det_apply_h(so, x);
    EXPECT_LT(max_diff(S1, ion_det_projection(hx, 1, No, Nv)), 1e-12);
    EXPECT_LT(max_diff(S2, ion_det_projection(hx, 2, No, Nv)), 1e-12);
  }
}

TEST(IonSigma, UnitVectorMatrixHasDeterminantEigenvalues) {
  test_runtime_init();
  std::mt19937 rng(5);
  const SoModel so = so_random(3, 2, 0.3, 1.0, rng);
  const int No = so.No, Nv = so.Nv;
  const Blocks B = s_blocks(so);
  // Orthonormal basis: 1h units and canonical 2h1p pairs (+1, -1).
  std::vector<std::pair<Vec, Vec>> basis;
  // No = 3 and Nv = 2 give 3 unit vectors here and 3 hole pairs times 2 virtuals below, so n = 9
  // and the packed A has 45 elements.
  for (int i = 0; i < No; ++i) {
    Vec x1(No, 0.0), x2(static_cast<size_t>(No) * No * Nv, 0.0);
    x1[i] = 1.0;
    basis.emplace_back(x1, x2);
  }
  // Taking j < i counts each hole pair once; i = j is left out because an antisymmetric array
  // vanishes there.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 0; a < Nv; ++a) {
        Vec x1(No, 0.0), x2(static_cast<size_t>(No) * No * Nv, 0.0);
        x2[i3(i, j, a, No, Nv)] = 1.0;
        x2[i3(j, i, a, No, Nv)] = -1.0;
        basis.emplace_back(x1, x2);
      }
  const int n = static_cast<int>(basis.size());
  std::vector<double> A(static_cast<size_t>(n) * (n + 1) / 2), V(static_cast<size_t>(n) * n), e(n);
  for (int q = 0; q < n; ++q) {
    Vec S1, S2;
    sigma_s(B, basis[q].first, basis[q].second, No, Nv, &S1, &S2);
    // S1 and S2 are column q of the matrix. Rows p >= q are stored as the packed lower triangle,
    // for example p = 2, q = 1 at index 4.
    for (int p = q; p < n; ++p) {
      double m = 0.0;
      for (int i = 0; i < No; ++i) m += basis[p].first[i] * S1[i];
      // A hole pair sits in the array twice with opposite signs, so 0.5 restores a single count: a
      // 2h1p basis vector has norm 0.5 (1 + 1) = 1.
      for (size_t k = 0; k < S2.size(); ++k) m += 0.5 * basis[p].second[k] * S2[k];
      A[static_cast<size_t>(p) * (p + 1) / 2 + q] = m;
    }
  }
  eig_sym(A.data(), V.data(), e.data(), n);
  const std::vector<double> ref = ion_det_eigenvalues(so, 2);
  // The sizes are asserted first because the comparison below goes element by element and relies
  // on both lists having the same length and order.
  ASSERT_EQ(ref.size(), e.size());
  EXPECT_LT(max_diff(e, ref), 1e-11);
}

TEST(IonSigma, UnrestrictedEqualsSpinOrbitalBlockByBlock) {
  std::mt19937 rng(7);
  struct Case {
    int n, Noa, Nob;
  };
  // Unequal alpha and beta counts bring out exchanged dimensions. A single occupied orbital makes
  // its same-spin block vanish by antisymmetry (bbb in the first case, aaa in the second), so the
  // third case is needed to have both nonzero.
  for (const Case c : {Case{4, 2, 1}, Case{4, 1, 2}, Case{5, 2, 2}}) {
    const SpatialSystem sp = spatial_random(c.n, c.Noa, c.Nob, false, 0.3, 1.0, rng);
    const SoModel so = so_from_spatial(sp);
    const UDims d{so.Noa, so.Nob, so.Nva, so.Nvb};
    const Blocks Bs = s_blocks(so), Bu = u_blocks(so);
    const UIon X = random_u(d, rng);
    UIon Su;
    sigma_u(Bu, X, d, &Su);
    Vec X1, X2, S1, S2;
    s_from_u(X, d, &X1, &X2);
    sigma_s(Bs, X1, X2, d.No(), d.Nv(), &S1, &S2);
    // For the mixed blocks u_from_s reads just one of the two signed copies: beta hole first for
    // baa, alpha hole first for abb.
    const UIon R = u_from_s(S1, S2, d);
    EXPECT_LT(max_diff(Su.x1a, R.x1a), 1e-12) << c.Noa << c.Nob;
    EXPECT_LT(max_diff(Su.x1b, R.x1b), 1e-12);
    EXPECT_LT(max_diff(Su.aaa, R.aaa), 1e-12);
    EXPECT_LT(max_diff(Su.bbb, R.bbb), 1e-12);
    EXPECT_LT(max_diff(Su.baa, R.baa), 1e-12);
    EXPECT_LT(max_diff(Su.abb, R.abb), 1e-12);
  }
}

TEST(IonSigma, ClosedShellEqualsAlphaSectorAndIsSymmetric) {
  std::mt19937 rng(9);
  const SpatialSystem sp = spatial_random(5, 2, 2, true, 0.3, 1.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{so.Noa, so.Nob, so.Nva, so.Nvb};
  const int No = sp.Noa, Nv = sp.Nva();
  const Blocks Br = r_blocks(sp), Bu = u_blocks(so);
  const Vec X1 = random_vec(No, 1.0, rng), X2 = random_vec(static_cast<int64_t>(No) * No * Nv, 1.0, rng);
  Vec S1, S2;
  sigma_r(Br, X1, X2, No, Nv, &S1, &S2);
  UIon Su;
  // u_from_r leaves x1b, bbb and baa at zero, so the comparisons below concern x1a, abb and aaa.
  sigma_u(Bu, u_from_r(X1, X2, No, Nv), d, &Su);
  EXPECT_LT(max_diff(S1, Su.x1a), 1e-12);
  EXPECT_LT(max_diff(S2, Su.abb), 1e-12);
  Vec same(S2.size());
  // The same-spin block is not independent in the closed-shell form: S2[0][1][a] = 0.5 and
  // S2[1][0][a] = 0.2 give 0.3 for holes (0, 1) and -0.3 for (1, 0).
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) same[i3(i, j, a, No, Nv)] = S2[i3(i, j, a, No, Nv)] - S2[i3(j, i, a, No, Nv)];
  EXPECT_LT(max_diff(same, Su.aaa), 1e-12);
  // <Y|H X> = <X|H Y> in the closed-shell metric.
  const Vec Y1 = random_vec(No, 1.0, rng), Y2 = random_vec(static_cast<int64_t>(No) * No * Nv, 1.0, rng);
  Vec T1, T2;
  sigma_r(Br, Y1, Y2, No, Nv, &T1, &T2);
  EXPECT_NEAR(r_dot(Y1, Y2, S1, S2, No, Nv), r_dot(X1, X2, T1, T2, No, Nv), 1e-12);
  // The unrestricted matrix is symmetric in its metric as well.
  const UIon Xu = random_u(d, rng), Yu = random_u(d, rng);
  UIon Hx, Hy;
  // Xu and Yu also fill the beta-sector blocks that u_from_r left at zero, so the symmetry check
  // reaches the kernels acting on them.
  sigma_u(Bu, Xu, d, &Hx);
  sigma_u(Bu, Yu, d, &Hy);
  auto udot = [](const UIon& x, const UIon& y) {
    auto dot = [](const Vec& a, const Vec& b) {
      double s = 0.0;
      for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
      return s;
    };
    // aaa and bbb store both orders of a hole pair and are halved; baa and abb store a mixed-spin
    // pair in one order and count in full.
    return dot(x.x1a, y.x1a) + dot(x.x1b, y.x1b) + 0.5 * dot(x.aaa, y.aaa) + 0.5 * dot(x.bbb, y.bbb) +
           dot(x.baa, y.baa) + dot(x.abb, y.abb);
  };
  EXPECT_NEAR(udot(Yu, Hx), udot(Xu, Hy), 1e-12);
}

TEST(IonSigma, WritersAndJacobiStepsRewriteMirroredCopies) {
  std::mt19937 rng(3);
  const int No = 3, Nv = 2;
  const SoModel so = so_random(No, Nv, 0.3, 1.0, rng);
  const Blocks B = s_blocks(so);
  const Vec X1 = random_vec(No, 1.0, rng);
  // Garbage in the mirrored half and on the diagonal is discarded.
  Vec S2 = random_vec(static_cast<int64_t>(No) * No * Nv, 1.0, rng);
  // The elements with i > j are canonical: they are kept, copied with a minus sign to (j, i), and
  // the diagonal is set to zero.
  Vec clean = S2;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < Nv; ++a) {
        const double v = i == j ? 0.0 : clean[i3(i, j, a, No, Nv)];
        clean[i3(i, j, a, No, Nv)] = v;
        clean[i3(j, i, a, No, Nv)] = -v;
      }
  ion_h21_s(S2.data(), X1.data(), B["Fvo"], B["Rvooo"], No, Nv);
  ion_h21_s(clean.data(), X1.data(), B["Fvo"], B["Rvooo"], No, Nv);
  // The difference must be exactly zero: if the result depended on a mirrored or diagonal input
  // value, S2 and clean would differ.
  EXPECT_EQ(max_diff(S2, clean), 0.0);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) EXPECT_EQ(S2[i3(i, i, a, No, Nv)], 0.0);
  // Jacobi step: X2[i][j][a] += S2[i][j][a] / (f_i + f_j - e_a), mirrored.
  Vec X2 = random_vec(static_cast<int64_t>(No) * No * Nv, 1.0, rng);
  const Vec X0 = X2, R = random_vec(static_cast<int64_t>(No) * No * Nv, 1.0, rng);
  ion_x2_update_s(X2.data(), R.data(), B["Foo"], B["Fvv"], No, Nv, 0.0);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) {
        // The expected value uses just the canonical element of X0 and R. For i = 0, j = 2 it is
        // minus the updated element (2, 0), since R and X0 are random and not antisymmetric
        // themselves.
        const int I = std::max(i, j), J = std::min(i, j);
        const double d = B["Foo"][I * No + I] + B["Foo"][J * No + J] - B["Fvv"][a * Nv + a];
        const double want = i == j ? 0.0 : (i > j ? 1 : -1) * (X0[i3(I, J, a, No, Nv)] + R[i3(I, J, a, No, Nv)] / d);
        EXPECT_DOUBLE_EQ(X2[i3(i, j, a, No, Nv)], want);
      }
  // Unrestricted guess matrix: -Foo blocks, zero mixed block; with Nob = 0
  // it is the spin-orbital one.
  const SpatialSystem sp = spatial_random(4, 2, 1, false, 0.3, 1.0, rng);
  // Fooa is the leading 2x2 of Fa (row stride 4): copy it.
  const Vec Fa = {sp.Fa[0], sp.Fa[1], sp.Fa[4], sp.Fa[5]};
  const Vec Fb = {sp.Fb[0]};
  // Packed lower triangles: 2 + 1 occupied orbitals need 6 elements, 2 need 3. In Gu, indices 0 to
  // 2 are the alpha block, 3 and 4 the mixed elements (2, 0) and (2, 1), and 5 the beta diagonal.
  Vec Gu(6), Gs(3);
  ion_guess_matrix_u(Gu.data(), Fa.data(), Fb.data(), 2, 1);
  ion_guess_matrix_s(Gs.data(), Fa.data(), 2);
  EXPECT_EQ(Gu[0], Gs[0]);
  EXPECT_EQ(Gu[1], Gs[1]);
  EXPECT_EQ(Gu[2], Gs[2]);
  EXPECT_EQ(Gu[3], 0.0);
  EXPECT_EQ(Gu[4], 0.0);
  EXPECT_EQ(Gu[5], -Fb[0]);
}

}  // namespace

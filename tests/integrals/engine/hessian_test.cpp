// Packed Hessian accumulation: the worked examples, block placement for any
// index order, and translational invariance of the full contribution.
#include "integrals/engine/hessian.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "pair_fixture.hpp"

namespace {

double packed(const std::vector<double>& H, int r, int s) {
  return r >= s ? H[r * (r + 1) / 2 + s] : H[s * (s + 1) / 2 + r];
}

TEST(HessianAdd, TwoCentreWorkedExample) {
  // h = (1, 0, 0, 0, 0, 0), a = 0, b = 3: H(0,0) = 1, H(3,3) = 1, H(3,0) = -1, all else 0.
  std::vector<double> H(21, 0.0);
  const double h[6] = {1, 0, 0, 0, 0, 0};
  herm_hessian_add_2c(H.data(), h, 0, 3);
  for (int r = 0; r < 6; ++r)
    for (int s = 0; s <= r; ++s) {
      const double want = (r == s && (r == 0 || r == 3)) ? 1.0 : (r == 3 && s == 0 ? -1.0 : 0.0);
      EXPECT_EQ(packed(H, r, s), want) << r << "," << s;
    }
}

TEST(HessianAdd, ThreeCentresOnOneAtomCancel) {
  // a = b = c: AA + BB + (M + M^T) + the AC, BC and CC terms sum to zero.
  std::vector<double> H(45, 0.0);
  const auto g = test_random(21, 3);
  herm_hessian_add_3c(H.data(), g.data(), 3, 3, 3);
  for (double v : H) EXPECT_NEAR(v, 0.0, 1e-15);
}

TEST(HessianAdd, ThreeCentreBlocksLandBelowTheDiagonal) {
  // c < a < b: the A-C block at rows a.., columns c.., the B-C block at rows b.., columns c...
  const int a = 3, b = 6, c = 0;
  std::vector<double> H(45, 0.0);
  const auto g = test_random(21, 4);
  herm_hessian_add_3c(H.data(), g.data(), a, b, c);
  auto AA = [&](int i, int j) { return g[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i]; };
  auto BB = [&](int i, int j) { return g[6 + (i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i)]; };
  auto M = [&](int q, int p) { return g[12 + 3 * q + p]; };  // d2E/dB_q dA_p
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(packed(H, a + i, c + j), -(AA(i, j) + M(j, i)));
      EXPECT_DOUBLE_EQ(packed(H, b + i, c + j), -(BB(i, j) + M(i, j)));
      EXPECT_DOUBLE_EQ(packed(H, b + i, a + j), M(i, j));
    }
}

// Full symmetric contribution: for every column s and direction i the rows
// 3k + i summed over the atoms vanish (a term depending on differences of
// its centres is unchanged when all move together).
void expect_translation_invariant(const std::vector<double>& H, int natoms) {
  const int n = 3 * natoms;
  for (int s = 0; s < n; ++s)
    for (int i = 0; i < 3; ++i) {
      double sum = 0.0;
      for (int k = 0; k < natoms; ++k) sum += packed(H, 3 * k + i, s);
      EXPECT_NEAR(sum, 0.0, 1e-14) << "column " << s << " direction " << i;
    }
}

TEST(HessianAdd, ContributionsAreTranslationInvariant) {
  const auto g = test_random(21, 5);
  const int orders[][3] = {{0, 3, 6}, {6, 0, 3}, {3, 6, 0}, {0, 0, 6}, {6, 3, 6}, {3, 0, 0}, {9, 9, 9}};
  for (const auto& o : orders) {
    std::vector<double> H(78, 0.0);  // four atoms
    herm_hessian_add_3c(H.data(), g.data(), o[0], o[1], o[2]);
    expect_translation_invariant(H, 4);
  }
  std::vector<double> H(78, 0.0);
  herm_hessian_add_2c(H.data(), g.data(), 3, 9);
  expect_translation_invariant(H, 4);
}

TEST(HessianAdd, EqualIndicesDoubleTheSymmetrisedBlock) {
  // a = c, b distinct: the A-C block falls on A's diagonal as G + G^T.
  std::vector<double> H(21, 0.0), ref(21, 0.0);
  const auto g = test_random(21, 6);
  herm_hessian_add_3c(H.data(), g.data(), 0, 3, 0);
  // Reference: the same term with C on its own atom 2 (indices 6..8), then
  // atom 2 folded onto atom 0 by hand: H'(r, s) summed over the images.
  std::vector<double> big(45, 0.0);
  herm_hessian_add_3c(big.data(), g.data(), 0, 3, 6);
  auto fold = [](int r) { return r >= 6 ? r - 6 : r; };
  for (int r = 0; r < 9; ++r)
    for (int s = 0; s < 9; ++s) {
      const int fr = fold(r), fs = fold(s);
      if (fs > fr) continue;  // each unordered pair once through the lower triangle of the fold
      ref[fr * (fr + 1) / 2 + fs] += packed(big, r, s);
    }
  for (int k = 0; k < 21; ++k) EXPECT_NEAR(H[k], ref[k], 1e-14) << k;
}

}  // namespace

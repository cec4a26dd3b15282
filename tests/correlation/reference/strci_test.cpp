// Binomial tables, determinant ordering and determinant differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "correlation/reference/strci.hpp"
#include "support/test_support.hpp"

namespace {

// Pascal's triangle in 64 bits: the obviously correct reference.
int64_t pascal(int n, int k) {
  if (k < 0 || k > n) return 0;
  std::vector<int64_t> row(k + 1, 0);
  row[0] = 1;
  for (int m = 1; m <= n; ++m)
    for (int j = std::min(m, k); j >= 1; --j) row[j] += row[j - 1];
  return row[k];
}

TEST(StrciBinomial, TableAndCoefficientsMatchPascal) {
  EXPECT_EQ(strci_binomial(5, 2), 10);
  EXPECT_EQ(strci_binomial(5, 0), 1);
  EXPECT_EQ(strci_binomial(3, 5), 0);
  EXPECT_EQ(strci_binomial(4, -1), 0);
  // C(34, 17) = 2333606220 exceeds int32; C(33, 16) = 1166803110 fits, and
  // the plain 32-bit running product would have overflowed on the way.
  EXPECT_EQ(strci_binomial(33, 16), 1166803110);
  EXPECT_EQ(strci_binomial64(34, 17), 2333606220LL);
  EXPECT_EQ(strci_binomial64(66, 33), 7219428434016265740LL);
  const int W = 30, R = 12;
  std::vector<int32_t> T(W * R, -7);
  strci_binomial_table(T.data(), W, R);
  for (int k = 0; k < R; ++k)
    for (int n = 0; n < W; ++n) {
      EXPECT_EQ(T[k * W + n], pascal(n, k + 1)) << k << " " << n;
      EXPECT_EQ(strci_binomial(n, k), pascal(n, k));
    }
  // R = 1 writes row 0 only.
  std::vector<int32_t> one(2 * 5, -7);
  strci_binomial_table(one.data(), 5, 1);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(one[n], n);
  for (int n = 5; n < 10; ++n) EXPECT_EQ(one[n], -7);
}

TEST(StrciBinomial, BeyondThirtyTwoBitsIsRefused) {
  test_runtime_init();
  EXPECT_FATAL(strci_binomial(34, 17), "C\\(34, 17\\) does not fit in 32 bits");
  std::vector<int32_t> T(40 * 20);
  EXPECT_FATAL(strci_binomial_table(T.data(), 40, 20), "does not fit in 32 bits");
  EXPECT_FATAL(strci_binomial64(70, 35), "does not fit in 64 bits");
}

TEST(StrciSort, SortsBothListsAndCountsSwaps) {
  int32_t a[3] = {3, 1, 2}, b[2] = {2, 1}, s = 0;
  strci_sort_with_sign(a, b, &s, 3, 0);  // two swaps
  EXPECT_EQ(s, 1);
  EXPECT_EQ(std::vector<int32_t>(a, a + 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<int32_t>(b, b + 2), (std::vector<int32_t>{2, 1}));  // nb = 0: untouched
  strci_sort_with_sign(a, b, &s, 3, 2);
  EXPECT_EQ(s, -1);
  int32_t c[2] = {2, 1}, d[2] = {5, 4};
  strci_sort_with_sign(c, d, &s, 2, 2);
  EXPECT_EQ(s, 1);
  // Against the parity of the permutation for random lists (with a filler
  // index larger than every orbital, which stays last).
  std::mt19937 rng(5);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<int32_t> al(7), be(5);
    for (int i = 0; i < 7; ++i) al[i] = i * 3 - 4;
    for (int i = 0; i < 5; ++i) be[i] = i;
    be[4] = 1000;
    std::shuffle(al.begin(), al.end(), rng);
    std::shuffle(be.begin(), be.end(), rng);
    int inversions = 0;
    for (auto* v : {&al, &be})
      for (size_t i = 0; i < v->size(); ++i)
        for (size_t j = i + 1; j < v->size(); ++j) inversions += (*v)[i] > (*v)[j];
    strci_sort_with_sign(al.data(), be.data(), &s, 7, 5);
    EXPECT_TRUE(std::is_sorted(al.begin(), al.end()) && std::is_sorted(be.begin(), be.end()));
    EXPECT_EQ(be[4], 1000);
    EXPECT_EQ(s, inversions % 2 ? -1 : 1);
  }
}

// Phase of the determinant B relative to A by second quantisation: apply the
// excitation a+(onlyA_t) a(onlyB_t), t = 0.., to B (ascending creation
// string) and read the sign of the ascending A that results.
int reference_phase(std::vector<int> B, const std::vector<int>& onlyA, const std::vector<int>& onlyB) {
  int sign = 1;
  for (size_t t = 0; t < onlyA.size(); ++t) {
    auto it = std::find(B.begin(), B.end(), onlyB[t]);
    int pos = static_cast<int>(it - B.begin());
    if (pos % 2) sign = -sign;
    B.erase(it);
    auto ins = std::lower_bound(B.begin(), B.end(), onlyA[t]);
    if ((ins - B.begin()) % 2) sign = -sign;
    B.insert(ins, onlyA[t]);
  }
  return sign;
}

TEST(StrciOccupationDifference, ListsAndPhases) {
  struct Case {
    std::vector<int32_t> A, B, onlyA, onlyB;
    int sign;
  };
  const Case cases[] = {
      {{0, 2, 3}, {0, 2, 3}, {}, {}, 1},
      {{0, 2, 3}, {0, 1, 3}, {2}, {1}, 1},
      {{0, 1, 3}, {1, 2, 3}, {0}, {2}, -1},
      {{0, 1}, {2, 3}, {0, 1}, {2, 3}, 1},
      {{0, 5, 1000}, {0, 2, 5}, {1000}, {2}, -1},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.A.size());
    std::vector<int32_t> oa(n, -1), ob(n, -1);
    int32_t k = -1, s = 0;
    strci_occupation_difference(c.A.data(), c.B.data(), oa.data(), ob.data(), &k, &s, n);
    ASSERT_EQ(k, static_cast<int>(c.onlyA.size()));
    EXPECT_EQ(std::vector<int32_t>(oa.begin(), oa.begin() + k), c.onlyA);
    EXPECT_EQ(std::vector<int32_t>(ob.begin(), ob.begin() + k), c.onlyB);
    EXPECT_EQ(s, c.sign);
  }
  int32_t k = 7, s = 0;
  strci_occupation_difference(nullptr, nullptr, nullptr, nullptr, &k, &s, 0);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(s, 1);
  // Random pairs of 5 of 10 orbitals against the second-quantised phase.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int> all(10);
    for (int i = 0; i < 10; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<int32_t> A(all.begin(), all.begin() + 5);
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<int32_t> B(all.begin(), all.begin() + 5);
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    std::vector<int32_t> oa(5), ob(5);
    strci_occupation_difference(A.data(), B.data(), oa.data(), ob.data(), &k, &s, 5);
    std::vector<int> ea(oa.begin(), oa.begin() + k), eb(ob.begin(), ob.begin() + k);
    EXPECT_EQ(s, reference_phase(std::vector<int>(B.begin(), B.end()), ea, eb));
  }
}

}  // namespace

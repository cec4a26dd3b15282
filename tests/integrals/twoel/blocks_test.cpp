// Shell-blocked storage: offsets, gather and scatter in every mode, slots,
// and block norms.
#include "integrals/twoel/blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Shells of 1, 3, 0 (empty) and 5 functions: N = 9.
const std::vector<int32_t> kFirst = {0, 1, 4, 4, 9};
constexpr int kNs = 4, kN = 9;

struct Layout {
  std::vector<int64_t> offs = std::vector<int64_t>(kNs * kNs + 1);
  std::vector<int32_t> sizes = std::vector<int32_t>(kNs);
  Layout() { int2e_block_pair_offsets(offs.data(), sizes.data(), kFirst.data(), kNs); }
};

std::vector<double> packed_matrix(double shift) {
  std::vector<double> A(kN * (kN + 1) / 2);
  for (size_t k = 0; k < A.size(); ++k) A[k] = shift + 0.37 * k - 0.011 * k * k;
  return A;
}

double packed_at(const std::vector<double>& A, int i, int j) { return i >= j ? A[i * (i + 1) / 2 + j] : A[j * (j + 1) / 2 + i]; }

// Element (i, j) of slot t of a shell-blocked array of s slots.
double blocked_at(const std::vector<double>& B, const Layout& L, int i, int j, int t, int s) {
  int I = 0, J = 0;
  while (kFirst[I + 1] <= i) ++I;
  while (kFirst[J + 1] <= j) ++J;
  const int64_t k = static_cast<int64_t>(i - kFirst[I]) * L.sizes[J] + (j - kFirst[J]);
  return B[(L.offs[I * kNs + J] + k) * s + t];
}

TEST(ShellBlocks, OffsetsRunRowByRowToNSquared) {
  const Layout L;
  EXPECT_EQ(L.sizes, (std::vector<int32_t>{1, 3, 0, 5}));
  EXPECT_EQ(L.offs[0], 0);
  EXPECT_EQ(L.offs[1], 1);           // (0,0) 1 x 1
  EXPECT_EQ(L.offs[2], 4);           // (0,1) 1 x 3
  EXPECT_EQ(L.offs[3], 4);           // (0,2) empty
  EXPECT_EQ(L.offs[kNs * kNs], kN * kN);
  // No shells: the single entry 0.
  int64_t offs0 = -1;
  int2e_block_pair_offsets(&offs0, nullptr, kFirst.data(), 0);
  EXPECT_EQ(offs0, 0);
}

TEST(ShellBlocks, PackedGatherAndScatterFoldInBothModes) {
  const Layout L;
  const int s = 3, t = 1;
  const std::vector<double> A = packed_matrix(0.5);
  for (int mode : {0, 2}) {
    std::vector<double> B(s * kN * kN, 7.0);
    std::vector<double> a = A;
    int2e_block_gather_scatter(a.data(), B.data(), kFirst.data(), L.offs.data(), t, kNs, s, mode, 1);
    const double sign = mode == 2 ? -1.0 : 1.0;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) {
        // Mode 0: the full symmetric matrix; mode 2: lower triangle A, upper
        // -A, diagonal -A(i,i).
        const double want = (i > j || mode == 0) ? packed_at(A, i, j) : sign * packed_at(A, i, j);
        EXPECT_EQ(blocked_at(B, L, i, j, t, s), want) << mode << " " << i << " " << j;
        EXPECT_EQ(blocked_at(B, L, i, j, 0, s), 7.0);  // other slots untouched
        EXPECT_EQ(blocked_at(B, L, i, j, 2, s), 7.0);
      }
    // Scatter folds B + B^T (mode 0: twice A, diagonal doubled too) or
    // B - B^T (mode 2: twice A off the diagonal, exact zeros on it).
    std::vector<double> back(A.size(), -99.0);
    int2e_block_gather_scatter(back.data(), B.data(), kFirst.data(), L.offs.data(), t, kNs, s, mode, 0);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j <= i; ++j) {
        const double want = (mode == 2 && i == j) ? 0.0 : 2 * packed_at(A, i, j);
        EXPECT_DOUBLE_EQ(packed_at(back, i, j), want) << mode << " " << i << " " << j;
      }
  }
}

TEST(ShellBlocks, SquareModeCopiesBothWaysAndOtherModesDoNothing) {
  const Layout L;
  std::vector<double> A(kN * kN);
  for (int k = 0; k < kN * kN; ++k) A[k] = std::sin(1.0 + k);
  std::vector<double> B(2 * kN * kN, 0.0);
  int2e_block_gather_scatter(A.data(), B.data(), kFirst.data(), L.offs.data(), 1, kNs, 2, 1, 1);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) EXPECT_EQ(blocked_at(B, L, i, j, 1, 2), A[i * kN + j]);
  std::vector<double> back(kN * kN, 0.0);
  int2e_block_gather_scatter(back.data(), B.data(), kFirst.data(), L.offs.data(), 1, kNs, 2, 1, 0);
  EXPECT_EQ(back, A);
  const std::vector<double> B0 = B, A0 = A;
  for (int mode : {-1, 3})
    for (int dir : {0, 1}) int2e_block_gather_scatter(A.data(), B.data(), kFirst.data(), L.offs.data(), 0, kNs, 2, mode, dir);
  EXPECT_EQ(A, A0);
  EXPECT_EQ(B, B0);
}

TEST(ShellBlocks, NormsSumAbsoluteValuesPerShellPair) {
  const std::vector<double> P = packed_matrix(-3.0);
  std::vector<double> sq(kN * kN);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) sq[i * kN + j] = packed_at(P, i, j);
  std::vector<double> np(kNs * (kNs + 1) / 2, 1.0), ns(np.size(), 1.0);
  int2e_block_norms(P.data(), np.data(), kFirst.data(), kNs, 0);
  int2e_block_norms(sq.data(), ns.data(), kFirst.data(), kNs, 1);
  int o = 0;
  for (int I = 0; I < kNs; ++I)
    for (int J = 0; J <= I; ++J, ++o) {
      double lower = 0, both = 0;
      for (int i = kFirst[I]; i < kFirst[I + 1]; ++i)
        for (int j = kFirst[J]; j < kFirst[J + 1]; ++j) {
          if (j <= i) lower += std::fabs(packed_at(P, i, j));
          both += 2 * std::fabs(packed_at(P, i, j));
        }
      // Added to what was there (1); a diagonal block of the square form
      // counts every element twice, the packed form its lower triangle once.
      EXPECT_DOUBLE_EQ(np[o], 1.0 + lower) << I << " " << J;
      EXPECT_DOUBLE_EQ(ns[o], 1.0 + both) << I << " " << J;
    }
}

}  // namespace

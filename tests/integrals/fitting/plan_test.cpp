// The balanced three-centre work plan on a four-atom case worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/fitting/fit3c.hpp"
#include "support/test_support.hpp"

namespace {

// Atoms 0 .. 3; atom 1 has an s and a p shell, the others one s shell:
// shells 0 (atom 0), 1 (atom 1 s), 2 (atom 1 p), 3 (atom 2), 4 (atom 3).
const int32_t kShellFirst[6] = {0, 1, 2, 5, 6, 7};
const int32_t kAtomFirstShell[5] = {0, 1, 3, 4, 5};

// Significant pairs (estimate 1, else 0): every shell with itself and its
// own atom, the chain 0-1, 1-2, 2-3, except atom 1's p shell with atom 2.
std::vector<double> chain_estimates() {
  const int S = 5;
  std::vector<double> est(S * (S + 1) / 2, 0.0);
  auto set = [&](int a, int b) { est[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a] = 1.0; };
  for (int a = 0; a < S; ++a) set(a, a);
  set(1, 2);          // atom 1 with itself
  set(0, 1), set(0, 2);  // atoms 0-1
  set(1, 3);          // atoms 1-2 through the s shell only
  set(3, 4);          // atoms 2-3
  return est;
}

TEST(FitPlan, FourAtomsByHand) {
  test_runtime_init();
  const std::vector<double> est = chain_estimates();
  std::vector<int32_t> partners(16, 99), owner = {0, 1, 0, 1};  // start: i mod 2
  int64_t blocks[3] = {-1, -1, -1}, values[3] = {-1, -1, -1};
  ::testing::internal::CaptureStdout();
  ri_assign_block_owners(est.data(), kShellFirst, kAtomFirstShell, partners.data(), owner.data(), blocks, values, 4,
                         2, 1e-10);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Partner rows: atoms with function pairs, then -1.
  EXPECT_EQ(partners, (std::vector<int32_t>{0, 1, -1, 99, 0, 1, 2, -1, 1, 2, 3, -1, 2, 3, -1, 99}));
  // Function pairs w (symmetric): w(0,0)=1, w(0,1)=4, w(1,1)=16, w(1,2)=1,
  // w(2,2)=w(2,3)=w(3,3)=1; atom weights 5, 21, 3, 2, target 15, tol 1.
  // Pass 1: every swap is refused (both processes off target by 15 > tol and
  // the imbalance would grow; the first, atoms 1 and 0, had 8G - D = 6 > 0);
  // the moves of atoms 0, 1, 2 are refused the same way; atom 3 moves to
  // process 0 (gain 1, imbalance change -4). Pass 2 changes nothing.
  EXPECT_EQ(owner, (std::vector<int32_t>{0, 1, 0, 0}));
  // Loads 5+3+2 and 21; links p0-p0 5, p0-p1 5, p1-p1 16.
  EXPECT_EQ(out, "p:\n  10  21\nf:\n      5      5\n      5     16\n");
  // Significant shell pairs per process: atoms 0, 2, 3 have 3 + 3 + 2, atom 1 has 2 + 4 + 1.
  EXPECT_EQ(blocks[0], 8);
  EXPECT_EQ(blocks[1], 7);
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(values[1], 21);
  EXPECT_EQ(blocks[2], -1);  // the total slot is the writers'
}

TEST(FitPlan, OneProcessKeepsEveryAtomAndPrintsOneLoad) {
  test_runtime_init();
  const std::vector<double> est = chain_estimates();
  std::vector<int32_t> partners(16), owner(4, 0);
  int64_t blocks[2], values[2];
  ::testing::internal::CaptureStdout();
  ri_assign_block_owners(est.data(), kShellFirst, kAtomFirstShell, partners.data(), owner.data(), blocks, values, 4,
                         1, 1e-10);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "p:\n  31\nf:\n     31\n");
  EXPECT_EQ(owner, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(blocks[0], 15);
  EXPECT_EQ(values[0], 31);
}

TEST(FitPlan, RowsOfAtomsLinkedToAllAndToNone) {
  test_runtime_init();
  const int S = 5;
  // Every pair significant: full rows without -1.
  std::vector<double> est(S * (S + 1) / 2, 1.0);
  std::vector<int32_t> partners(16, 99), owner = {0, 1, 0, 1};
  int64_t blocks[3], values[3];
  ::testing::internal::CaptureStdout();
  ri_assign_block_owners(est.data(), kShellFirst, kAtomFirstShell, partners.data(), owner.data(), blocks, values, 4,
                         2, 1e-10);
  ::testing::internal::GetCapturedStdout();
  for (int A = 0; A < 4; ++A)
    EXPECT_EQ(std::vector<int32_t>(partners.begin() + 4 * A, partners.begin() + 4 * A + 4),
              (std::vector<int32_t>{0, 1, 2, 3}));
  // Shell 4 (atom 3) significant with nothing: its row starts with -1, it
  // weighs nothing and keeps an owner.
  for (int a = 0; a < S; ++a) est[4 * 5 / 2 + a] = 0.0;
  owner = {0, 1, 0, 1};
  ::testing::internal::CaptureStdout();
  ri_assign_block_owners(est.data(), kShellFirst, kAtomFirstShell, partners.data(), owner.data(), blocks, values, 4,
                         2, 1e-10);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(partners[12], -1);
  EXPECT_EQ(std::vector<int32_t>(partners.begin() + 4, partners.begin() + 8), (std::vector<int32_t>{0, 1, 2, -1}));
  EXPECT_TRUE(owner[3] == 0 || owner[3] == 1);
  EXPECT_EQ(values[0] + values[1], 36);  // (1 + 4 + 1)^2 function pairs of atoms 0 .. 2
}

TEST(FitPlan, NotANumberEstimateEndsTheRun) {
  test_runtime_init();
  std::vector<double> est = chain_estimates();
  est[4] = std::nan("");  // pair (2, 1)
  std::vector<int32_t> partners(16), owner(4, 0);
  int64_t blocks[2], values[2];
  EXPECT_FATAL(ri_assign_block_owners(est.data(), kShellFirst, kAtomFirstShell, partners.data(), owner.data(), blocks,
                                      values, 4, 1, 1e-10),
               "ri_assign_block_owners: the estimate of orbital shell pair \\((1, 2|2, 1)\\) is not a number");
}

}  // namespace

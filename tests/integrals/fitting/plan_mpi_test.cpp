// The greedy work plans on any number of processes (three and more alike): least planned values first,
// ties to the lowest process, atoms without significant pairs unowned.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "integrals/fitting/fit3c.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

// Atoms 0 .. 3; atom 1 has an s and a p shell (shells 1, 2), the others one
// s shell. Significant: every pair within an atom, nothing between atoms,
// and nothing at all for atom 3 (shell 4): function-pair weights 1, 16, 1, 0.
const int32_t kShellFirst[6] = {0, 1, 2, 5, 6, 7};
const int32_t kAtomFirstShell[5] = {0, 1, 3, 4, 5};

std::vector<double> estimates() {
  std::vector<double> est(15, 0.0);
  for (int a = 0; a < 4; ++a) est[a * (a + 1) / 2 + a] = 1.0;
  est[2 * 3 / 2 + 1] = 1.0;  // shells 1 and 2 of atom 1
  return est;
}

TEST(FitPlanGreedy, LeastLoadedFirstTiesToTheLowestProcess) {
  test_runtime_init();
  const int P = msg_nproc;
  const std::vector<double> est = estimates();
  std::vector<int32_t> owner(4, 9), owner2(4, 9), partners(16, 9);
  std::vector<int64_t> blocks(P + 1), values(P + 1), blocks2(P + 1), values2(P + 1);
  fit_3c_plan_small(msg_master ? est.data() : nullptr, kShellFirst, kAtomFirstShell, partners.data(), owner.data(),
                    blocks.data(), values.data(), 5, 4, 1e-10);
  ri_gather_block_counts(est.data(), kShellFirst, kAtomFirstShell, owner2.data(), blocks2.data(), values2.data(), 5,
                         4, 1e-10);
  // By hand: P = 1 all on 0; P = 2: atom 0 -> 0 (tie), 1 -> 1, 2 -> 0 (1 < 16);
  // P >= 3: atom 2 -> 2 (0 left on process 2). Atom 3 weighs 0: unowned.
  const std::vector<int32_t> expect[3] = {{0, 0, 0, -1}, {0, 1, 0, -1}, {0, 1, 2, -1}};
  EXPECT_EQ(owner, expect[std::min(P, 3) - 1]);
  EXPECT_EQ(owner2, expect[std::min(P, 3) - 1]);
  // Every process holds the same partner rows: each atom with itself, atom 3 none.
  EXPECT_EQ(partners, (std::vector<int32_t>{0, -1, 0, 0, 1, -1, 0, 0, 2, -1, 0, 0, -1, 0, 0, 0}));
  int64_t total_values = 0, total_blocks = 0;
  for (int p = 0; p < P; ++p) total_values += values[p], total_blocks += blocks[p];
  EXPECT_EQ(total_values, 18);
  EXPECT_EQ(total_blocks, 6);  // 1 + 4 + 1 significant shell pairs
  EXPECT_EQ(values, values2);
  EXPECT_EQ(blocks, blocks2);
  if (P == 2) {
    EXPECT_EQ(values[0], 2);
    EXPECT_EQ(values[1], 16);
  }
}

TEST(FitPlanGreedy, EqualAtomsGoToProcessesInTurn) {
  test_runtime_init();
  const int P = msg_nproc;
  // Four atoms of one s shell each, every pair significant: equal weights.
  const int32_t shell_first[5] = {0, 1, 2, 3, 4}, atom_first_shell[5] = {0, 1, 2, 3, 4};
  const std::vector<double> est(10, 1.0);
  std::vector<int32_t> owner(4);
  std::vector<int64_t> blocks(P + 1), values(P + 1);
  ri_gather_block_counts(est.data(), shell_first, atom_first_shell, owner.data(), blocks.data(), values.data(), 4, 4,
                         1e-10);
  for (int A = 0; A < 4; ++A) EXPECT_EQ(owner[A], A % P) << A;
}

}  // namespace

/*
 * Checks the helpers that size a list of blocks and copy or add those blocks between a full vector
 * and a packed one, where block b covers kOff[b] up to kOff[b + 1] and packed blocks follow list
 * order.
 */
#include "runtime/linalg/blk.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Offsets of four blocks of sizes 3, 0, 4, 2.
const int kOff[5] = {0, 3, 3, 7, 9};

TEST(LaBlk, Sizes) {
  const int list[4] = {2, 0, -1, 1};
  EXPECT_EQ(la_blk_total_size(kOff, list, 4), 4 + 3);  // stops at the -1
  EXPECT_EQ(la_blk_total_size(kOff, list, 0), 0);
  const int off2[4] = {0, 3, 3, 7};
  EXPECT_EQ(la_blk_max_size(off2, nullptr, 3), 4);
  const int l2[3] = {3, 1, 0};
  EXPECT_EQ(la_blk_max_size(kOff, l2, 3), 3);
  // The -1 ends the scan: block 2, of size 4, is not reached, so block 3's size 2 wins.
  const int l3[3] = {3, -1, 2};
  EXPECT_EQ(la_blk_max_size(kOff, l3, 3), 2);
  EXPECT_EQ(la_blk_max_size(kOff, nullptr, 0), 0);
  // A block with negative size counts as empty.
  const int off_neg[3] = {0, 5, 2};
  // Block 1 spans 5 to 2, size -3; added as it is, the sum would be 2.
  const int l4[2] = {1, 0};
  EXPECT_EQ(la_blk_total_size(off_neg, l4, 2), 5);
}

TEST(LaBlk, ScatterGatherRoundTrip) {
  const int list[3] = {3, 1, 0};  // sizes 2, 0, 3: packed holds block 3 then block 0
  const std::vector<double> packed = {10, 11, 20, 21, 22};
  std::vector<double> full(9, -1.0);
  la_blk_scatter(full.data(), packed.data(), kOff, list, 3);
  EXPECT_EQ(full, (std::vector<double>{20, 21, 22, -1, -1, -1, -1, 10, 11}));  // block 2 untouched
  std::vector<double> back(5, 0.0);
  la_blk_gather(back.data(), full.data(), kOff, list, 3);
  EXPECT_EQ(back, packed);

  // full[0] is 20 + 2 * 20, and full[8] is 11 + 2 * 11.
  la_blk_scatter_add(full.data(), packed.data(), kOff, list, 3, 2.0);
  EXPECT_EQ(full[0], 60.0);
  EXPECT_EQ(full[8], 33.0);
  EXPECT_EQ(full[4], -1.0);
  la_blk_gather_add(back.data(), full.data(), kOff, list, 3, -1.0);
  EXPECT_EQ(back, (std::vector<double>{10 - 30, 11 - 33, 20 - 60, 21 - 63, 22 - 66}));

  const std::vector<cplx> zp = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
  std::vector<cplx> zf(9, {0, 0});
  la_zblk_scatter(zf.data(), zp.data(), kOff, list, 3);
  // Block 3 starts at 7 and takes zp[0]; block 0 ends at 2 with zp[4].
  EXPECT_EQ(zf[7], cplx(1, 2));
  EXPECT_EQ(zf[2], cplx(9, 10));
  EXPECT_EQ(zf[3], cplx(0, 0));
}

}  // namespace

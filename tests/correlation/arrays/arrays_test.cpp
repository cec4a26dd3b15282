// Size rules of distributed arrays for any number of processes (no store
// needed), 64-bit offsets of a large array, and the refusals: negative
// dimensions, a size clash, a shape clash, a missing array, a vanishing
// orbital-energy gap.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Entry doubles of every process for the edge cases of the ownership rules.
TEST(ArrayRules, EntrySizesPerProcess) {
  struct Case {
    TcShape s;
    int P;
    std::vector<int64_t> doubles;  // per rank
  };
  const Case cases[] = {
      {{3, 3, 2, 2, 1}, 4, {18, 18, 0, 0}},             // fewer blocks than processes
      {{3, 3, 2, 0, 1}, 3, {9, 1, 1}},                  // no blocks: master S, others 8 bytes
      {{3, 3, 2, 0, 4}, 2, {36, 1}},                    // slices ignored, nvec vectors
      {{4, -1, 1, 1, 1}, 1, {10}},                      // packed slice of 4 rows: 10 doubles
      {{4, -1, 3, 0, 2}, 2, {20, 1}},                   // packed master-only
      {{2, 3, 4, 7, 5}, 3, {3 * 24 * 5, 2 * 24 * 5, 2 * 24 * 5}},  // 7 blocks over 3 processes
      {{2, 3, 4, 0, 1}, 1, {6}},
      {{5, 5, 5, 0, 0}, 1, {0}},
  };
  for (const Case& c : cases)
    for (int r = 0; r < c.P; ++r)
      EXPECT_EQ(tc_entry_doubles(c.s, c.P, r), c.doubles[r]) << c.s.rows << " " << c.s.nblocks << " rank " << r;
  // nvec 5, nblocks 7, P 3: process 1 owns blocks 1 and 4; block 4 of
  // vector 3 starts at (3 2 + 1) B.
  const int64_t B = 24;
  EXPECT_EQ(tc_own_blocks(7, 3, 1), 2);
  EXPECT_EQ(tc_block_offset(3, 4, 2, B, 3), 7 * B);
  EXPECT_EQ(tc_own_blocks(0, 3, 0), 0);
}

// The vvvv array over nv = 300 virtual orbitals on one process holds
// 300^4 = 8.1e9 doubles: sizes and offsets beyond 2^31, computed only.
TEST(ArrayRules, SixtyFourBitOffsets) {
  const int nv = 300;
  const TcShape s{nv, nv, nv, nv, 1};
  EXPECT_EQ(tc_entry_doubles(s, 1, 0), 8100000000LL);
  EXPECT_EQ(tc_block_offset(0, 299, 300, 27000000LL, 1), 8073000000LL);
  EXPECT_EQ(tc_slice_size(65536, -1), 2147516416LL);
  // "ci.Rnnnv" at N = 300: one block of N N(N+1)/2 doubles, offsets of the
  // last of 300 blocks on 2 processes.
  const int64_t Bn = int64_t{300} * 300 * 301 / 2;
  EXPECT_EQ(tc_entry_doubles({300, -1, 300, 300, 1}, 2, 1), 150 * Bn);
  EXPECT_EQ(tc_block_offset(0, 299, 150, Bn, 2), 149 * Bn);
}

class ArrayRefusals : public testing::Test {
 protected:
  void SetUp() override {
    if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
    test_runtime_init(16, 16);
    store_close();
    store_open("", -16);
  }
};

TEST_F(ArrayRefusals, NegativeDimensions) {
  EXPECT_FATAL(tc_create_array("ci.Tvvoo", 3, 3, -2, 2, 1), "tc_create_array: array 'ci.Tvvoo' with a negative");
  EXPECT_FATAL(tc_create_array("ci.Tvvoo", 3, -2, 1, 2, 1), "negative dimension");
  tc_create_array("cis.H", 3, -1, 1, 2, 1);  // -1 alone marks packed slices
  EXPECT_EQ(store_size("cis.H"), 8 * 12);
  EXPECT_FATAL(tc_update_doubles("ci.T", "ci.G", "ci.eo", "ci.ev", -1, 3, -1, 0.0, -1.0),
               "tc_update_doubles: array 'ci.T' with a negative dimension");
}

TEST_F(ArrayRefusals, SizeAndShapeClashes) {
  tc_create_array("ci.Tvvoo", 3, 4, 2, 2, 1);
  EXPECT_FATAL(tc_create_array("ci.Tvvoo", 3, 4, 2, 3, 1), "size\\('ci.Tvvoo'\\)=");
  // Same number of doubles, other shape.
  EXPECT_FATAL(tc_create_array("ci.Tvvoo", 4, 3, 2, 2, 1), "exists as \\(3, 4, 2, 2, 1\\), not \\(4, 3, 2, 2, 1\\)");
  EXPECT_FATAL(tc_lincomb_general("ci.Tvvoo", "ci.Tvvoo", nullptr, 0, 0, 0, 2, 2, 4, 3, 0.0),
               "tc_lincomb_general: array 'ci.Tvvoo' was made as \\(3, 4, 2, 2, 1\\)");
  // Vector 1 of a one-vector array.
  const double c[1] = {1.0};
  EXPECT_FATAL(tc_lincomb_general("ci.Tvvoo", "ci.Tvvoo", c, 1, 0, 1, 2, 2, 3, 4, 0.0), "used as");
  EXPECT_FATAL(tc_dots_general("ci.Tvvoo", "ci.Gvvoo", nullptr, 0, 0, 1, 2, 2, 3, 4), "no array 'ci.Gvvoo'");
}

TEST_F(ArrayRefusals, OrbitalEnergyGap) {
  const int no = 2, nv = 2;
  tc_create_array("ci.eo", 1, no, 0, 0, 1);
  tc_create_array("ci.ev", 1, nv, 0, 0, 1);
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Gvvoo", nv, nv, no, no, 1);
  const double eo[2] = {-0.5, 0.2}, ev[2] = {0.4, 0.2};
  store_write("ci.eo", 0, eo, 16);
  store_write("ci.ev", 0, ev, 16);
  EXPECT_FATAL(tc_update_doubles("ci.Tvvoo", "ci.Gvvoo", "ci.eo", "ci.ev", no, nv, -1, 0.0, -1.0),
               "tc_update_doubles: occupied orbital 2 \\(energy 0.2000000000\\) is not below virtual orbital 4");
}

}  // namespace

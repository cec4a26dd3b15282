// Standard Cartesian order and its tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "integrals/engine/cart.hpp"

namespace {

struct Tables {
  const int* const* lx = nullptr;
  const int* const* ly = nullptr;
  const int* const* lz = nullptr;
  const int* index = nullptr;
  const int* key = nullptr;
};

Tables get_all() {
  Tables t;
  cart_exponent_tables(&t.lx, &t.ly, &t.lz, &t.index, &t.key);
  return t;
}

std::string degree_string(const Tables& t, int l) {
  std::string s;
  for (int k = 0; k < cart_count(l); ++k) {
    if (k) s += ' ';
    s += std::to_string(t.lx[l][k]) + std::to_string(t.ly[l][k]) + std::to_string(t.lz[l][k]);
  }
  return s;
}

// The worked lists of degrees 1 to 6, written out by hand from the ordering
// rule (largest part first, then the six permutations in fixed order).
TEST(CartOrder, WorkedDegreesOneToSix) {
  const Tables t = get_all();
  EXPECT_EQ(degree_string(t, 0), "000");
  EXPECT_EQ(degree_string(t, 1), "100 010 001");
  EXPECT_EQ(degree_string(t, 2), "200 020 002 110 101 011");
  EXPECT_EQ(degree_string(t, 3), "300 030 003 210 201 120 021 102 012 111");
  EXPECT_EQ(degree_string(t, 4), "400 040 004 310 301 130 031 103 013 220 202 022 211 121 112");
  EXPECT_EQ(degree_string(t, 5),
            "500 050 005 410 401 140 041 104 014 320 302 230 032 203 023 311 131 113 221 212 122");
  EXPECT_EQ(degree_string(t, 6),
            "600 060 006 510 501 150 051 105 015 420 402 240 042 204 024 411 141 114 330 303 033 321 312 "
            "231 132 213 123 222");
}

// Worked positions: (triple, running index r, cube offset t + 41u + 1681v).
TEST(CartOrder, WorkedIndicesAndOffsets) {
  const Tables t = get_all();
  struct Case { int x, y, z, r, key; };
  const Case cases[] = {
      {0, 0, 0, 0, 0},        {1, 0, 0, 1, 1},         {0, 1, 0, 2, 41},      {0, 0, 1, 3, 1681},
      {2, 0, 0, 4, 2},        {0, 0, 2, 6, 3362},      {0, 1, 1, 9, 1722},    {0, 2, 1, 16, 1763},
      {1, 1, 1, 19, 1723},    {2, 2, 2, 83, 2 + 82 + 3362},    {4, 4, 4, 454, 4 + 164 + 6724},
      {22, 0, 0, 2024, 22},   {0, 22, 0, 2025, 902},   {0, 0, 22, 2026, 36982}, {21, 1, 0, 2027, 62},
      {8, 7, 7, 2297, 8 + 287 + 11767}, {7, 8, 7, 2298, 7 + 328 + 11767}, {7, 7, 8, 2299, 13742},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z));
    const int slot = c.x + 23 * c.y + 529 * c.z;
    EXPECT_EQ(t.index[slot], c.r);
    EXPECT_EQ(t.key[c.r], c.key);
    const int l = c.x + c.y + c.z;
    const int k = c.r - cart_start(l);
    EXPECT_EQ(t.lx[l][k], c.x);
    EXPECT_EQ(t.ly[l][k], c.y);
    EXPECT_EQ(t.lz[l][k], c.z);
  }
  EXPECT_EQ(t.index[553], 19);   // (1,1,1)
  EXPECT_EQ(t.index[22], 2024);  // (22,0,0)
  EXPECT_EQ(t.index[45], 0);     // (22,1,0) lies above the tables: reads as (0,0,0)
}

// Counts and starts listed for every degree.
TEST(CartOrder, CountsAndStarts) {
  const int counts[23] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66, 78, 91, 105, 120, 136, 153, 171, 190, 210, 231, 253, 276};
  const int starts[23] = {0, 1, 4, 10, 20, 35, 56, 84, 120, 165, 220, 286, 364, 455, 560, 680, 816, 969, 1140, 1330, 1540, 1771, 2024};
  for (int l = 0; l <= 22; ++l) {
    EXPECT_EQ(cart_count(l), counts[l]);
    EXPECT_EQ(cart_start(l), starts[l]);
    EXPECT_EQ(herm_count(l), starts[l] + counts[l]);
  }
  EXPECT_EQ(herm_count(22), kCartTripleCount);
}

// Each degree is a permutation of all its triples, the lists lie end to end in
// one block, and the reverse index, offsets and lists agree; every slot of
// degree above 22 reads 0.
TEST(CartOrder, EachDegreeIsAPermutationAndTablesAgree) {
  const Tables t = get_all();
  int r = 0;
  for (int l = 0; l <= 22; ++l) {
    std::set<std::tuple<int, int, int>> seen;
    EXPECT_EQ(t.lx[l], t.lx[0] + cart_start(l));
    EXPECT_EQ(t.ly[l], t.ly[0] + cart_start(l));
    EXPECT_EQ(t.lz[l], t.lz[0] + cart_start(l));
    for (int k = 0; k < cart_count(l); ++k, ++r) {
      const int x = t.lx[l][k], y = t.ly[l][k], z = t.lz[l][k];
      ASSERT_TRUE(x >= 0 && y >= 0 && z >= 0 && x + y + z == l) << l << " " << k;
      EXPECT_TRUE(seen.insert({x, y, z}).second) << "repeat at degree " << l;
      EXPECT_EQ(t.index[x + 23 * y + 529 * z], r);
      EXPECT_EQ(t.key[r], x + 41 * y + 1681 * z);
      EXPECT_EQ(kCartRunningOrder[r].lx, x);
      EXPECT_EQ(kCartRunningOrder[r].ly, y);
      EXPECT_EQ(kCartRunningOrder[r].lz, z);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), cart_count(l));
  }
  for (int z = 0; z < 23; ++z)
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 23; ++x)
        if (x + y + z > 22) {
          EXPECT_EQ(t.index[x + 23 * y + 529 * z], 0);
        }
}

// The compile-time order is usable in constant expressions (the kernel tables
// take their keys from it).
static_assert(cart_cube_key(kCartRunningOrder[19]) == 1723);
static_assert(cart_cube_key(kCartRunningOrder[2299]) == 13742);
static_assert(kCartRunningOrder[2024].lx == 22);

// Partial requests and repeated calls hand out the same tables.
TEST(CartOrder, PartialRequestsAndSameAddresses) {
  const int* index = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, nullptr, nullptr);
  cart_exponent_tables(nullptr, nullptr, nullptr, &index, nullptr);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index[553], 19);
  const Tables a = get_all();
  const Tables b = get_all();
  EXPECT_EQ(a.lx, b.lx);
  EXPECT_EQ(a.ly, b.ly);
  EXPECT_EQ(a.lz, b.lz);
  EXPECT_EQ(a.index, index);
  EXPECT_EQ(a.key, b.key);
}

}  // namespace

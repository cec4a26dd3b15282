#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/mem.hpp"
#include "runtime/size.hpp"
#include "support/test_support.hpp"

namespace {

TEST(Size, ProductsAndSumsThatFitAreExact) {
  EXPECT_EQ(size_mul(3037000499, 3037000499), 9223372030926249001);  // the largest square below 2^63
  EXPECT_EQ(size_add(INT64_MAX - 1, 0), INT64_MAX - 1);
  EXPECT_EQ(size_product({8, 1000, 1000, 1000}), 8000000000);
  EXPECT_EQ(size_product({}), 1);
  EXPECT_EQ(size_mul(0, kSizeTooLarge - 1), 0);
}

TEST(Size, OverflowNegativeAndTooLargeStayTooLarge) {
  EXPECT_EQ(size_mul(3037000500, 3037000500), kSizeTooLarge);  // 2^63 + 2^32 ...: one past
  EXPECT_EQ(size_add(INT64_MAX - 1, 1), kSizeTooLarge);
  EXPECT_EQ(size_add(INT64_MAX, 0), kSizeTooLarge);
  EXPECT_EQ(size_mul(-1, 2), kSizeTooLarge);
  EXPECT_EQ(size_add(5, -1), kSizeTooLarge);
  // Once too large, always too large: even times zero.
  EXPECT_EQ(size_mul(kSizeTooLarge, 0), kSizeTooLarge);
  // 8 NT^2 of the CAS CI matrix with NT = C(24,12)^2 = 7312459672336:
  // NT^2 wraps in plain int64 arithmetic.
  const int64_t nt = size_mul(size_binomial(24, 12), size_binomial(24, 12));
  EXPECT_EQ(nt, 7312459672336);
  EXPECT_EQ(size_product({8, nt, nt}), kSizeTooLarge);
}

TEST(Size, BinomialsAgainstPascalsTriangle) {
  // Pascal's rule C(n, k) = C(n-1, k-1) + C(n-1, k) up to n = 66, where
  // C(66, 33) = 7219428434016265740 is the largest central one below 2^63.
  for (int64_t n = 1; n <= 66; ++n)
    for (int64_t k = 1; k < n; ++k)
      ASSERT_EQ(size_binomial(n, k), size_binomial(n - 1, k - 1) + size_binomial(n - 1, k)) << n << " " << k;
  EXPECT_EQ(size_binomial(66, 33), 7219428434016265740);
  EXPECT_EQ(size_binomial(68, 34), kSizeTooLarge);
  EXPECT_EQ(size_binomial(1000, 2), 499500);
  EXPECT_EQ(size_binomial(5, 0), 1);
  EXPECT_EQ(size_binomial(5, 6), 0);
  EXPECT_EQ(size_binomial(5, -1), 0);
  EXPECT_EQ(size_binomial(2147483647, 3), kSizeTooLarge);
}

TEST(Size, BeyondNamesTheSizeAndTheMemoryInMegabytes) {
  char line[200];
  EXPECT_EQ(size_beyond(line, sizeof line, "x", 1048576, 1048576), 0);
  EXPECT_EQ(size_beyond(line, sizeof line, "the CI matrix", 1048577, 1048576), 1);
  EXPECT_EQ(std::string(line), "\n the CI matrix needs 2 MB; the memory given is 1 MB\n");
  EXPECT_EQ(size_beyond(line, sizeof line, "the CI matrix", kSizeTooLarge, 128 * 1048576), 1);
  EXPECT_EQ(std::string(line), "\n the CI matrix needs more than 8796093022207 MB; the memory given is 128 MB\n");
}

TEST(Size, CheckMemoryEndsTheRunBeyondTheArena) {
  test_runtime_init(64);
  EXPECT_EQ(mem_capacity(), 64 * 1048576);
  size_check_memory("an array", 64 * 1048576);  // fits: returns
  EXPECT_FATAL(size_check_memory("an array", 64 * 1048576 + 1), "an array needs 65 MB; the memory given is 64 MB");
}

}  // namespace

// Dot kernels: bit-for-bit against a plain loop, the order of the additions,
// no fused multiply-adds, signed zeros, special values and the table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "integrals/kernels_scatter/kernel_test_bits.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The slow reference: one running sum from the first product, left to right.
double dot_reference(const double* a, const double* b, int L) {
  double s = a[0] * b[0];
  for (int n = 1; n < herm_count(L); ++n) s = s + a[n] * b[n];
  return s;
}

using kbits::same_bits;
using kbits::spread;

// Every degree; a starts at an odd and b at another odd double offset (as
// vectors of odd length laid end to end do); entries past N(L) are NaN and
// must not be read. Swapping the arguments gives the same bits.
TEST(HermDot, EqualsLoopReferenceBitForBitEveryDegree) {
  std::mt19937_64 rng(99);
  std::vector<double> abuf(kCartTripleCount + 8), bbuf(kCartTripleCount + 8);
  for (int L = 0; L <= kCartMaxDegree; ++L) {
    for (int rep = 0; rep < 4; ++rep) {
      double* a = abuf.data() + 1;
      double* b = bbuf.data() + 3;
      for (int n = 0; n < kCartTripleCount + 4; ++n) {
        a[n] = n < herm_count(L) ? spread(rng) : kNaN;
        b[n] = n < herm_count(L) ? spread(rng) : kNaN;
      }
      const double got = herm_dot_table[L](a, b);
      ASSERT_TRUE(std::isfinite(got)) << "L=" << L;
      EXPECT_TRUE(same_bits(got, dot_reference(a, b, L))) << "L=" << L << " rep=" << rep;
      EXPECT_TRUE(same_bits(herm_dot_table[L](b, a), got)) << "L=" << L << " rep=" << rep;
    }
  }
}

// a = (1,1,1,1), b = (1, 2^53, 1, -2^53): left to right gives 0 (1 + 2^53
// rounds to 2^53, then 2^53 + 1 again to 2^53); pairwise gives 1, reverse or
// two interleaved partial sums give the exact 2.
TEST(HermDot, AddsLeftToRight) {
  const double two53 = std::ldexp(1.0, 53);
  const double a[4] = {1.0, 1.0, 1.0, 1.0};
  const double b[4] = {1.0, two53, 1.0, -two53};
  EXPECT_TRUE(same_bits(herm_dot_table[1](a, b), 0.0));
}

// For every degree and every term n >= 1, only terms n-1 and n are nonzero,
// with products -(1 + 2^-26) (exact) and (1 + 2^-27)^2 (rounded to 1 + 2^-26):
// separately rounded they cancel to +0, a fused multiply-add leaves 2^-54.
// The pair at n = 0, 1 is also tried the other way round (fusing the first
// product into the first addition).
TEST(HermDot, NoProductIsFusedIntoAnAddition) {
  const double sq = 1.0 + std::ldexp(1.0, -27);
  const double neg = -(1.0 + std::ldexp(1.0, -26));
  std::vector<double> a(kCartTripleCount, 0.0), b(kCartTripleCount, 0.0);
  // Degree 1, terms 0 and 1, before the sweep over every degree.
  a[0] = 1.0; a[1] = sq; b[0] = neg; b[1] = sq;
  EXPECT_TRUE(same_bits(herm_dot_table[1](a.data(), b.data()), 0.0));
  a[0] = a[1] = b[0] = b[1] = 0.0;
  for (int L = 1; L <= kCartMaxDegree; ++L) {
    for (int n = 1; n < herm_count(L); ++n) {
      for (int swap = 0; swap < (n == 1 ? 2 : 1); ++swap) {
        const int i_neg = swap ? n : n - 1;
        const int i_sq = swap ? n - 1 : n;
        a[i_neg] = 1.0;
        b[i_neg] = neg;
        a[i_sq] = sq;
        b[i_sq] = sq;
        const double got = herm_dot_table[L](a.data(), b.data());
        ASSERT_TRUE(same_bits(got, 0.0)) << "L=" << L << " n=" << n << " swap=" << swap << " got " << got;
        a[i_neg] = a[i_sq] = b[i_neg] = b[i_sq] = 0.0;
      }
    }
  }
}

// IEEE signed zeros: all products -0 give -0; one +0 product among them gives +0.
TEST(HermDot, SignedZeros) {
  for (int L : {0, 1, 7, 22}) {
    const int N = herm_count(L);
    std::vector<double> a(N, 0.0), b(N, -0.0);
    EXPECT_TRUE(same_bits(herm_dot_table[L](a.data(), b.data()), -0.0)) << L;
    if (N > 1) {
      b[N - 1] = 0.0;
      EXPECT_TRUE(same_bits(herm_dot_table[L](a.data(), b.data()), 0.0)) << L;
    }
  }
}

// Degree 0 is one rounded product; NaN anywhere in the N(L) entries, zero
// times infinity, or infinite products of both signs give NaN.
TEST(HermDot, SpecialValues) {
  const double a0 = 0.1, b0 = 0.3;
  EXPECT_TRUE(same_bits(herm_dot_table[0](&a0, &b0), 0.1 * 0.3));
  const int L = 5, N = herm_count(L);
  for (int where : {0, N / 2, N - 1}) {
    std::vector<double> a(N, 1.0), b(N, 2.0);
    a[where] = kNaN;
    EXPECT_TRUE(std::isnan(herm_dot_table[L](a.data(), b.data()))) << where;
    a[where] = 0.0;
    b[where] = kInf;
    EXPECT_TRUE(std::isnan(herm_dot_table[L](a.data(), b.data()))) << where;
  }
  std::vector<double> a(N, 1.0), b(N, 2.0);
  b[3] = kInf;
  EXPECT_EQ(herm_dot_table[L](a.data(), b.data()), kInf);
  b[N - 1] = -kInf;
  EXPECT_TRUE(std::isnan(herm_dot_table[L](a.data(), b.data())));
}

TEST(HermDot, TableHasDegreesZeroToTwentyTwoAndAnEmptySlot) {
  ASSERT_EQ(herm_dot_table.size(), 24u);
  for (int L = 0; L <= 22; ++L) {
    ASSERT_NE(herm_dot_table[L], nullptr) << L;
    for (int M = 0; M < L; ++M) EXPECT_NE(herm_dot_table[L], herm_dot_table[M]) << L << " " << M;
  }
  EXPECT_EQ(herm_dot_table[23], nullptr);
}

}  // namespace

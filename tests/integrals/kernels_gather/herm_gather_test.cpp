// Gather kernels: bit-for-bit against a plain loop over the Hermite indices,
// the order of the additions, no fused multiply-adds, the window and the table.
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

// The slow reference: loops over degrees l <= L and the monomials of each
// degree from the run-time exponent lists, key = t + 41u + 1681v; the sum
// starts from the first product and adds the rest left to right.
double gather_reference(const double* R, const double* c, int L) {
  const int* const* lx = nullptr;
  const int* const* ly = nullptr;
  const int* const* lz = nullptr;
  cart_exponent_tables(&lx, &ly, &lz, nullptr, nullptr);
  double s = 0.0;
  int n = 0;
  for (int l = 0; l <= L; ++l) {
    for (int k = 0; k < cart_count(l); ++k, ++n) {
      const double p = c[n] * R[lx[l][k] + 41 * ly[l][k] + 1681 * lz[l][k]];
      s = (n == 0) ? p : s + p;
    }
  }
  return s;
}

using kbits::same_bits;
using kbits::spread;

std::vector<double> cube_of(double value) { return std::vector<double>(kCubeSize, value); }

// Every degree, on shifted windows, with the vector at an odd double offset;
// the coefficients beyond N(L) are NaN and must not be read.
TEST(HermGather, EqualsLoopReferenceBitForBitEveryDegree) {
  std::mt19937_64 rng(20261213);
  std::vector<double> cube(kCubeSize);
  for (double& x : cube) x = spread(rng);
  std::vector<double> cbuf(1 + kCartTripleCount + 64, kNaN);
  for (int shift : {0, 1, 42, 3362}) {
    for (int L = 0; L <= kCartMaxDegree; ++L) {
      double* c = cbuf.data() + 1;
      for (int n = 0; n < herm_count(L); ++n) c[n] = spread(rng);
      for (int n = herm_count(L); n < kCartTripleCount + 64; ++n) c[n] = kNaN;
      const double* R = cube.data() + shift;
      const double got = herm_gather_table[L](R, c);
      const double want = gather_reference(R, c, L);
      ASSERT_TRUE(std::isfinite(got)) << "L=" << L << " shift=" << shift;
      EXPECT_TRUE(same_bits(got, want)) << "L=" << L << " shift=" << shift << " got " << got << " want " << want;
    }
  }
}

// Cube elements of degree above L (relative to the unshifted window) are NaN:
// the kernel of degree L must not read them.
TEST(HermGather, ReadsNoElementAboveItsDegree) {
  std::mt19937_64 rng(7);
  std::vector<double> cube(kCubeSize);
  std::vector<double> c(kCartTripleCount);
  for (double& x : c) x = spread(rng);
  for (int L = 0; L <= kCartMaxDegree; ++L) {
    for (int v = 0; v < kCubeDim; ++v)
      for (int u = 0; u < kCubeDim; ++u)
        for (int t = 0; t < kCubeDim; ++t) cube[t + 41 * u + 1681 * v] = (t + u + v <= L) ? spread(rng) : kNaN;
    const double got = herm_gather_table[L](cube.data(), c.data());
    EXPECT_TRUE(same_bits(got, gather_reference(cube.data(), c.data(), L))) << "L=" << L;
  }
}

// (1e16 + 1) rounds to 1e16 before -1e16 and 1 are added: exactly 1 in the
// left-to-right order; a pairwise grouping gives 0, the exact sum is 2.
TEST(HermGather, AddsLeftToRight) {
  std::vector<double> cube = cube_of(0.0);
  cube[0] = 1e16;
  cube[1] = 1.0;
  cube[41] = -1e16;
  cube[1681] = 1.0;
  const double c[4] = {1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(herm_gather_table[1](cube.data(), c), 1.0);
}

// For every degree and every term n >= 1: terms n-1 and n are the only nonzero
// ones, with products -(1 + 2^-26) (exact) and (1 + 2^-27)^2 = 1 + 2^-26 + 2^-54
// (rounded to 1 + 2^-26). Separately rounded products cancel to +0; fusing the
// second product into the addition leaves 2^-54. The pair at n = 0, 1 is also
// tried the other way round, which catches fusing the first product into the
// first addition.
TEST(HermGather, NoProductIsFusedIntoAnAddition) {
  const double sq = 1.0 + std::ldexp(1.0, -27);
  const double neg = -(1.0 + std::ldexp(1.0, -26));
  const int* key = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, nullptr, &key);
  std::vector<double> cube = cube_of(0.0);
  std::vector<double> c(kCartTripleCount, 0.0);
  for (int L = 1; L <= kCartMaxDegree; ++L) {
    for (int n = 1; n < herm_count(L); ++n) {
      for (int swap = 0; swap < (n == 1 ? 2 : 1); ++swap) {
        const int i_neg = swap ? n : n - 1;
        const int i_sq = swap ? n - 1 : n;
        c[i_neg] = 1.0;
        cube[key[i_neg]] = neg;
        c[i_sq] = sq;
        cube[key[i_sq]] = sq;
        const double got = herm_gather_table[L](cube.data(), c.data());
        ASSERT_TRUE(same_bits(got, 0.0)) << "L=" << L << " n=" << n << " swap=" << swap << " got " << got;
        c[i_neg] = c[i_sq] = 0.0;
        cube[key[i_neg]] = cube[key[i_sq]] = 0.0;
      }
    }
  }
}

// Degree 0 is the single rounded product: +0 times a negative element is -0.
TEST(HermGather, DegreeZeroIsOneProduct) {
  std::vector<double> cube = cube_of(kNaN);
  cube[0] = -3.0;
  const double c0 = 0.0;
  EXPECT_TRUE(same_bits(herm_gather_table[0](cube.data(), &c0), -0.0));
  const double w = 0.1;
  cube[0] = 0.3;
  EXPECT_TRUE(same_bits(herm_gather_table[0](cube.data(), &w), 0.1 * 0.3));
}

// A unit coefficient vector picks one cube element: degree 2 position 6 is
// (0,0,2) at offset 3362; degree 22 position 2026 is (0,0,22) at offset 36982;
// through a window moved to (1,0,0), degree 1 position 2 reads (1,1,0) at 42.
TEST(HermGather, UnitVectorPicksItsElement) {
  std::mt19937_64 rng(3);
  std::vector<double> cube(kCubeSize);
  for (double& x : cube) x = spread(rng);
  struct Case { int L, position, shift, offset; };
  const Case cases[] = {{2, 6, 0, 3362}, {22, 2026, 0, 36982}, {1, 2, 1, 42}, {3, 19, 0, 1723}};
  for (const Case& k : cases) {
    std::vector<double> c(herm_count(k.L), 0.0);
    c[k.position] = 1.0;
    EXPECT_EQ(herm_gather_table[k.L](cube.data() + k.shift, c.data()), cube[k.offset]) << "L=" << k.L;
  }
}

TEST(HermGather, TableHasDegreesZeroToTwentyTwoAndAnEmptySlot) {
  ASSERT_EQ(herm_gather_table.size(), 24u);
  for (int L = 0; L <= 22; ++L) {
    ASSERT_NE(herm_gather_table[L], nullptr) << L;
    for (int M = 0; M < L; ++M) EXPECT_NE(herm_gather_table[L], herm_gather_table[M]) << L << " " << M;
  }
  EXPECT_EQ(herm_gather_table[23], nullptr);
}

}  // namespace

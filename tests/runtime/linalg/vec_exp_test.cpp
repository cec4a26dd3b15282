// The branch-free exponentials (the rational form and the fused
// multiply-add form) against the long-double exponential of the C library
// (64-bit significand, so its rounding to double is the correctly rounded
// value in all but rare cases): error in units in the last place of the
// double result, the exact points, the underflow cut-off and the lanes of a
// vector against the scalar form.
#include "runtime/linalg/vec_exp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using V2 = double __attribute__((vector_size(16)));

// |a - exp(x)| in units of the spacing of doubles at exp(x).
double ulp_error(double a, double x) {
  const long double ref = std::exp(static_cast<long double>(x));
  const double r = static_cast<double>(ref);
  const double ulp = std::nextafter(r, std::numeric_limits<double>::infinity()) - r;
  return static_cast<double>(std::fabs(static_cast<long double>(a) - ref) / ulp);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

TEST(VecExp, WithinTwoUlpOverTheWholeRange) {
  // Uniform over [-708, 709], denser over [-50, 0] where the grid's Gaussians
  // live, and small arguments of every binary magnitude down to 2^-60.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> wide(-708.0, 709.0), near(-50.0, 0.0), unit(0.5, 1.0);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double x = i % 2 ? wide(gen) : near(gen);
    worst = std::max(worst, ulp_error(vec_exp_lanes(x), x));
  }
  for (int e = 0; e <= 60; ++e)
    for (int k = 0; k < 50; ++k) {
      const double x = std::ldexp(unit(gen), -e);
      worst = std::max(worst, ulp_error(vec_exp_lanes(x), x));
      worst = std::max(worst, ulp_error(vec_exp_lanes(-x), -x));
    }
  // Next to half-integer multiples of ln 2 the reduced argument is largest.
  for (int n = -1020; n <= 1020; n += 7) {
    const double x = (n + 0.5) * 0.6931471805599453;
    worst = std::max(worst, ulp_error(vec_exp_lanes(x), x));
  }
  EXPECT_LE(worst, 2.0);
}

TEST(VecExp, ExactPointsAndUnderflow) {
  EXPECT_TRUE(same_bits(vec_exp_lanes(0.0), 1.0));
  EXPECT_TRUE(same_bits(vec_exp_lanes(-0.0), 1.0));
  // Multiples of ln 2 with an exactly representable n ln2_hi: powers of two to rounding.
  EXPECT_LE(ulp_error(vec_exp_lanes(-708.0), -708.0), 2.0);
  // At the cut-off the result is still a normal double, accurate as above; below it 0.
  EXPECT_GE(vec_exp_lanes(kVecExpMin), std::numeric_limits<double>::min());
  EXPECT_LE(ulp_error(vec_exp_lanes(kVecExpMin), kVecExpMin), 2.0);
  for (double x : {std::nextafter(kVecExpMin, -1000.0), -708.4, -745.2, -1e5, -1e300,
                   -std::numeric_limits<double>::infinity()})
    EXPECT_TRUE(same_bits(vec_exp_lanes(x), 0.0)) << x;
  // Strictly decreasing towards the cut-off: no wrap of the exponent bits.
  double prev = vec_exp_lanes(-700.0);
  for (double x = -700.5; x > kVecExpMin; x -= 0.5) {
    const double v = vec_exp_lanes(x);
    EXPECT_LT(v, prev) << x;
    prev = v;
  }
}

TEST(VecExp, VectorLanesEqualTheScalarForm) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-720.0, 10.0);
  for (int i = 0; i < 1000; ++i) {
    const V2 x = {u(gen), i % 3 ? u(gen) : 0.0};
    const V2 y = vec_exp_lanes(x);
    for (int l = 0; l < 2; ++l) EXPECT_TRUE(same_bits(y[l], vec_exp_lanes(x[l]))) << x[l];
  }
}

// The fused multiply-add form: the same ranges as above plus arguments next
// to half-integer multiples of ln2/16, where its reduced argument is
// largest; exact 1 at 0; 0 below the cut-off; decreasing up to it.
TEST(VecExpFma, WithinTwoUlpAndTheSameEdges) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> wide(-708.0, 709.0), near(-50.0, 0.0), unit(0.5, 1.0);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double x = i % 2 ? wide(gen) : near(gen);
    worst = std::max(worst, ulp_error(vec_exp_fma_lanes(x), x));
  }
  for (int e = 0; e <= 60; ++e)
    for (int k = 0; k < 50; ++k) {
      const double x = std::ldexp(unit(gen), -e);
      worst = std::max(worst, ulp_error(vec_exp_fma_lanes(x), x));
      worst = std::max(worst, ulp_error(vec_exp_fma_lanes(-x), -x));
    }
  for (int n = -16340; n <= 16370; n += 3) {
    const double x = (n + 0.5) * 0.6931471805599453 / 16;
    worst = std::max(worst, ulp_error(vec_exp_fma_lanes(x), x));
  }
  EXPECT_LE(worst, 2.0);
  EXPECT_TRUE(same_bits(vec_exp_fma_lanes(0.0), 1.0));
  EXPECT_TRUE(same_bits(vec_exp_fma_lanes(-0.0), 1.0));
  EXPECT_GE(vec_exp_fma_lanes(kVecExpMin), std::numeric_limits<double>::min());
  for (double x : {std::nextafter(kVecExpMin, -1000.0), -745.2, -1e300, -std::numeric_limits<double>::infinity()})
    EXPECT_TRUE(same_bits(vec_exp_fma_lanes(x), 0.0)) << x;
  double prev = vec_exp_fma_lanes(-700.0);
  for (double x = -700.5; x > kVecExpMin; x -= 0.5) {
    const double v = vec_exp_fma_lanes(x);
    EXPECT_LT(v, prev) << x;
    prev = v;
  }
  // Powers of two where n ln2/16 is the argument: 2^(n/16) to rounding.
  for (int n = -16000; n <= 16000; n += 997) {
    const double x = n * 0.6931471805599453 / 16;
    EXPECT_LE(ulp_error(vec_exp_fma_lanes(x), x), 2.0) << x;
  }
}

TEST(VecExpFma, VectorLanesEqualTheScalarForm) {
  std::mt19937_64 gen(9);
  std::uniform_real_distribution<double> u(-720.0, 10.0);
  for (int i = 0; i < 1000; ++i) {
    const V2 x = {u(gen), i % 3 ? u(gen) : 0.0};
    const V2 y = vec_exp_fma_lanes(x);
    for (int l = 0; l < 2; ++l) EXPECT_TRUE(same_bits(y[l], vec_exp_fma_lanes(x[l]))) << x[l];
  }
}

// Arguments far below the cut-off, of every binary magnitude up to the
// largest double and around -1.5 2^52 ln 2 (where x log2(e) plus the shifter
// is a small or negative number, whose bits are the extreme integers), give
// 0 in both forms and in every lane; NaN stays NaN. The exponent bits of
// such arguments wrap (they are masked); under the sanitizer build a signed
// overflow there would end this test.
TEST(VecExp, ArgumentsFarBelowTheCutOffGiveZero) {
  std::vector<double> xs;
  for (int e = 10; e <= 1023; ++e)
    for (double f : {1.0, 1.37, 1.99}) xs.push_back(-std::ldexp(f, e));
  const double pivot = -0x1.8p52 / 1.4426950408889634074;
  for (int k = -40; k <= 40; ++k) xs.push_back(pivot + k * 0.25);
  xs.push_back(-std::numeric_limits<double>::max());
  for (double x : xs) {
    ASSERT_LT(x, kVecExpMin);
    EXPECT_TRUE(same_bits(vec_exp_lanes(x), 0.0)) << x;
    EXPECT_TRUE(same_bits(vec_exp_fma_lanes(x), 0.0)) << x;
    const V2 v = {x, 1.5 * x};
    const V2 y = vec_exp_lanes(v), z = vec_exp_fma_lanes(v);
    for (int l = 0; l < 2; ++l) EXPECT_TRUE(same_bits(y[l], 0.0) && same_bits(z[l], 0.0)) << x;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(vec_exp_lanes(nan)));
  EXPECT_TRUE(std::isnan(vec_exp_fma_lanes(nan)));
}

}  // namespace

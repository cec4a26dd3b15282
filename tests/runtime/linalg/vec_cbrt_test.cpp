// The branch-free cube root against the long-double cube root of the C
// library (64-bit significand, so its rounding to double is the correctly
// rounded value in all but rare cases): error in units in the last place of
// the double result over the whole normal range, exact cubes, the ends of
// the range, and the lanes of a vector against the scalar form.
#include "runtime/linalg/vec_cbrt.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using V8 = double __attribute__((vector_size(64)));

// The lanes cross no call of the program's own (the cube root is always
// inlined); the compiler's note on the vector ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// |a - cbrt(x)| in units of the spacing of doubles at cbrt(x).
double ulp_error(double a, double x) {
  const long double ref = std::cbrt(static_cast<long double>(x));
  const double r = static_cast<double>(ref);
  const double ulp = std::nextafter(r, std::numeric_limits<double>::infinity()) - r;
  return static_cast<double>(std::fabs(static_cast<long double>(a) - ref) / ulp);
}

TEST(VecCbrt, WithinOneUlpOverTheNormalRange) {
  // Every binary magnitude of the normal range, several significands each,
  // and uniform samples over [1e-30, 1e4], where the grid's densities lie.
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> unit(1.0, 2.0), dens(-30.0, 4.0);
  double worst = 0.0;
  for (int e = -1022; e <= 1023; ++e)
    for (int k = 0; k < 40; ++k) {
      const double x = std::ldexp(unit(gen), e);
      if (std::isinf(x)) continue;
      worst = std::max(worst, ulp_error(vec_cbrt_lanes(x), x));
    }
  for (int i = 0; i < 200000; ++i) {
    const double x = std::pow(10.0, dens(gen));
    worst = std::max(worst, ulp_error(vec_cbrt_lanes(x), x));
  }
  for (double x : {DBL_MIN, DBL_MAX, 1.0, 2.0, 0.5, 1e-16, 1e-7})
    worst = std::max(worst, ulp_error(vec_cbrt_lanes(x), x));
  // The last doubles below DBL_MAX, where the cube of the last estimate
  // would overflow if it came out above the root.
  for (double x = DBL_MAX, k = 0; k < 10000; ++k, x = std::nextafter(x, 0.0))
    worst = std::max(worst, ulp_error(vec_cbrt_lanes(x), x));
  EXPECT_LE(worst, 1.0);
}

TEST(VecCbrt, CubesOfIntegersAndPowersOfEight) {
  // The cube root of k^3 within one ulp of k (the last Newton step is not
  // correctly rounded); powers of 8 exactly.
  for (int k = 1; k <= 1000; ++k) {
    const double x = static_cast<double>(k) * k * k;
    EXPECT_LE(ulp_error(vec_cbrt_lanes(x), x), 1.0) << x;
  }
  for (int e = -340; e <= 340; ++e) EXPECT_EQ(vec_cbrt_lanes(std::ldexp(1.0, 3 * e)), std::ldexp(1.0, e)) << e;
}

TEST(VecCbrt, VectorLanesEqualTheScalarForm) {
  std::mt19937_64 gen(9);
  std::uniform_real_distribution<double> dens(-300.0, 300.0);
  for (int i = 0; i < 1000; ++i) {
    V8 x;
    for (int k = 0; k < 8; ++k) x[k] = std::pow(10.0, dens(gen));
    const V8 y = vec_cbrt_lanes(x);
    for (int k = 0; k < 8; ++k) {
      const double s = vec_cbrt_lanes(x[k]);
      EXPECT_EQ(std::memcmp(&s, &y[k], 8), 0) << x[k];
    }
  }
}

}  // namespace

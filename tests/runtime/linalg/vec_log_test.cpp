// The branch-free logarithm against the long-double logarithm of the C
// library (64-bit significand, so its rounding to double is the correctly
// rounded value in all but rare cases): error in units in the last place of
// the double result over the whole normal range and next to 1 (where the
// result is small and its ulp finest), log 1 = 0, powers of two, and the
// lanes of a vector against the scalar form.
#include "runtime/linalg/vec_log.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using V8 = double __attribute__((vector_size(64)));

// The lanes cross no call of the program's own (the logarithm is always
// inlined); the compiler's note on the vector ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// |a - log(x)| in units of the spacing of doubles at log(x).
double ulp_error(double a, double x) {
  const long double ref = std::log(static_cast<long double>(x));
  const double r = static_cast<double>(ref);
  const double ulp = std::nextafter(std::fabs(r), std::numeric_limits<double>::infinity()) - std::fabs(r);
  return static_cast<double>(std::fabs(static_cast<long double>(a) - ref) / ulp);
}

TEST(VecLog, WithinOneUlpOverTheNormalRange) {
  // Every binary magnitude of the normal range, several significands each;
  // uniform samples over [1, 5e15] (the arguments exp(x) - x of the density
  // floor) and over [1e-30, 1e4].
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> unit(1.0, 2.0), floor_arg(0.0, 15.7), dens(-30.0, 4.0);
  double worst = 0.0;
  for (int e = -1022; e <= 1023; ++e)
    for (int k = 0; k < 40; ++k) {
      const double x = std::ldexp(unit(gen), e);
      if (std::isinf(x)) continue;
      worst = std::max(worst, ulp_error(vec_log_lanes(x), x));
    }
  for (int i = 0; i < 200000; ++i) {
    const double x = std::pow(10.0, floor_arg(gen)), y = std::pow(10.0, dens(gen));
    worst = std::max(worst, ulp_error(vec_log_lanes(x), x));
    worst = std::max(worst, ulp_error(vec_log_lanes(y), y));
  }
  for (double x : {DBL_MIN, DBL_MAX, 2.0, 0.5, M_SQRT2, M_SQRT1_2, std::nextafter(M_SQRT1_2, 0.0), 1e-16, 1e-7})
    worst = std::max(worst, ulp_error(vec_log_lanes(x), x));
  EXPECT_LE(worst, 1.0) << worst;
}

TEST(VecLog, NextToOne) {
  // 1 + t for t down to the spacing of doubles at 1, on both sides: the
  // result is about t, so a wrong rounding of f = m - 1 would show at once.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> mag(-16.0, -1.0);
  double worst = 0.0;
  for (int i = 0; i < 50000; ++i) {
    const double t = std::pow(10.0, mag(gen));
    for (double x : {1.0 + t, 1.0 - t})
      if (x != 1.0) worst = std::max(worst, ulp_error(vec_log_lanes(x), x));
  }
  EXPECT_LE(worst, 1.0) << worst;
  EXPECT_EQ(vec_log_lanes(1.0), 0.0);
  for (int e = -1022; e <= 1023; ++e) EXPECT_LE(ulp_error(vec_log_lanes(std::ldexp(1.0, e)), std::ldexp(1.0, e)), 1.0) << e;
}

TEST(VecLog, VectorLanesEqualTheScalarForm) {
  std::mt19937_64 gen(9);
  std::uniform_real_distribution<double> dens(-300.0, 300.0);
  for (int i = 0; i < 1000; ++i) {
    V8 x;
    for (int k = 0; k < 8; ++k) x[k] = std::pow(10.0, dens(gen));
    const V8 y = vec_log_lanes(x);
    for (int k = 0; k < 8; ++k) {
      const double s = vec_log_lanes(x[k]);
      EXPECT_EQ(std::memcmp(&s, &y[k], 8), 0) << x[k];
    }
  }
}

}  // namespace

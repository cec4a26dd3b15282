// Boys function against closed forms, a long-double series and mpmath values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "integrals/engine/boys.hpp"

namespace {

#include "boys_reference_values.inc"

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// Slow, obviously correct reference:
//   F_m(T) = e^{-T} sum_k (2T)^k / ((2m+1)(2m+3)...(2m+2k+1)),
// all terms positive, summed in long double (64-bit mantissa) until they no
// longer matter; good to about 1e-17 relative for T <= 125.
long double boys_series_ld(int m, long double T) {
  long double term = 1.0L / (2 * m + 1);
  long double sum = term;
  for (int k = 1; k < 5000; ++k) {
    term *= 2.0L * T / (2 * m + 2 * k + 1);
    sum += term;
    if (term < sum * 1e-22L) break;
  }
  return std::exp(-T) * sum;
}

double rel_err(double got, long double ref) { return static_cast<double>(std::fabs((got - ref) / ref)); }

// Relative tolerance of the highest order n when it comes from the table: the
// fit's error bound at the next listed order at or above n (4e-15 up to n = 4,
// 3e-14 at 8, 1e-13 at 10, 6e-12 at 20, 1.1e-10 at 30, 8.5e-10 at 40; the error
// grows with n), times 1.25 because a T grid finer than the one behind the
// bound finds slightly larger maxima (7.0e-12 at n = 20, 9.1e-10 at n = 40).
// Lower orders of the same call inherit no more through the downward recursion.
double table_tolerance(int n) {
  static const int at_n[] = {4, 8, 10, 20, 30, 40};
  static const double bound[] = {4e-15, 3e-14, 1e-13, 6e-12, 1.1e-10, 8.5e-10};
  int q = 0;
  while (n > at_n[q]) ++q;
  return 1.25 * bound[q];
}

// The asymptotic form is within about 2e-14 for T >= 2n + 36 (neglected part
// ~e^{-T}, plus rounding of up to 40 upward steps).
constexpr double kAsymptoticTolerance = 2.5e-14;

double eval_tolerance(int n, double T) { return T < 2.0 * n + 36.0 ? table_tolerance(n) : kAsymptoticTolerance; }

// Worked values: n = 3, T = 1, c = -2, s = 0.5 must come out bit for bit (the
// build compiles without fused multiply-adds, so the arithmetic is fixed).
TEST(Boys, WorkedValuesBitForBit) {
  double out[4];
  boys_eval(out, 3, 1.0, -2.0, 0.5);
  EXPECT_EQ(out[0], 0.3734120664062135);
  EXPECT_EQ(out[1], -0.18947234582049235);
  EXPECT_EQ(out[2], 0.20053759629003473);
  EXPECT_EQ(out[3], -0.266929099107289);
  const BoysTable& tb = boys_table();
  EXPECT_EQ(tb.build_flag, 0);
  EXPECT_EQ(tb.mid[34], (34 * 34 * 0.1 + 35 * 35 * 0.1) * 0.5);
  EXPECT_DOUBLE_EQ(tb.mid[34], 119.05);
  // coef[0][0][0] is the fitted F_0 at the midpoint 0.05 of interval 0;
  // F_0(0.05) = 0.98358038584296... (mpmath, erf form).
  EXPECT_NEAR(tb.coef[0], 0.98358038584296, 1e-14);
  EXPECT_NEAR(tb.coef[0], static_cast<double>(boys_series_ld(0, 0.05L)), 1e-15);
  EXPECT_EQ(tb.isqrt[1224], 34);
  EXPECT_EQ(tb.isqrt[1159], 34);
  EXPECT_EQ(tb.isqrt[1155], 33);
  EXPECT_EQ(tb.isqrt[0], 0);
}

// F_0(T) = 1/2 sqrt(pi/T) erf(sqrt T), in long double, over both branches.
TEST(Boys, OrderZeroAgainstErf) {
  double out[1];
  for (double T = 1e-3; T < 300.0; T = T * 1.07 + 0.01) {
    const long double ref = 0.5L * std::sqrt(kPiL / T) * std::erf(std::sqrt(static_cast<long double>(T)));
    boys_eval(out, 0, T, 1.0, 1.0);
    EXPECT_LE(rel_err(out[0], ref), eval_tolerance(0, T)) << "T = " << T;
  }
}

// T = 0: F_m(0) = 1/(2m+1). The recursion gives orders below the highest
// exactly (0.5 / (m - 0.5) is one rounding); the highest comes from the fit.
TEST(Boys, AtZero) {
  double out[41];
  boys_eval(out, 0, 0.0, 1.0, 1.0);
  EXPECT_NEAR(out[0], 1.0, 3e-15);
  boys_eval(out, 2, 0.0, 1.0, 1.0);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 1.0 / 3.0);
  EXPECT_NEAR(out[2], 0.2, 0.2 * table_tolerance(2));
  boys_eval(out, 40, 0.0, 1.0, 1.0);
  for (int m = 0; m < 40; ++m) EXPECT_EQ(out[m], 1.0 / (2 * m + 1)) << m;
  EXPECT_NEAR(out[40], 1.0 / 81, table_tolerance(40) / 81);
  // The series stops after its first term: 1/(2m+1) rounded once, every order.
  boys_reference(out, 40, 0.0);
  for (int m = 0; m <= 40; ++m) EXPECT_EQ(out[m], 1.0 / (2 * m + 1)) << m;
}

// Every highest order n on a dense T grid (both branches, every interval)
// against the long-double series; all lower orders of the call as well.
TEST(Boys, AllOrdersAgainstLongDoubleSeries) {
  double out[41];
  long double ref[41];
  for (int k = 0; k <= 2500; ++k) {
    const double T = k * 0.05 + 0.0137;
    for (int m = 0; m <= 40; ++m) ref[m] = boys_series_ld(m, T);
    for (int n = 0; n <= 40; ++n) {
      boys_eval(out, n, T, 1.0, 1.0);
      const double tol = eval_tolerance(n, T);
      for (int m = 0; m <= n; ++m) ASSERT_LE(rel_err(out[m], ref[m]), tol) << "n = " << n << " m = " << m << " T = " << T;
    }
  }
}

// Against the mpmath incomplete-gamma values: boys_eval within the tolerances
// above, boys_reference to a few units in the last place everywhere.
TEST(Boys, AgainstMpmathIncompleteGamma) {
  double out[41];
  for (const BoysRefRow& row : kBoysRefRows) {
    SCOPED_TRACE("T = " + std::to_string(row.T));
    for (int n = 0; n <= 40; ++n) {
      boys_eval(out, n, row.T, 1.0, 1.0);
      const double tol = eval_tolerance(n, row.T);
      for (int m = 0; m <= n; ++m) EXPECT_LE(rel_err(out[m], row.F[m]), tol) << "n = " << n << " m = " << m;
    }
    // Up to order 21 the table's highest order is within 1e-11 as well.
    for (int n = 20; n <= 21; ++n) {
      boys_eval(out, n, row.T, 1.0, 1.0);
      EXPECT_LE(rel_err(out[n], row.F[n]), 1e-11) << "n = " << n;
    }
    boys_reference(out, 40, row.T);
    // Series and downward recursion: < 5e-15 below T = 200; asymptotic form
    // with 40 upward steps beyond.
    const double ref_tol = row.T < 200.0 ? 5e-15 : kAsymptoticTolerance;
    for (int m = 0; m <= 40; ++m) EXPECT_LE(rel_err(out[m], row.F[m]), ref_tol) << "m = " << m;
  }
}

// The asymptotic form (2m-1)!!/(2T)^m sqrt(pi/(4T)) written out as the branch
// computes it, to tell which branch ran.
void asymptotic(double* out, int n, double T) {
  const double r = 1.0 / T;
  out[0] = std::sqrt(r * 0.7853981633974483);
  for (int m = 0; m < n; ++m) out[m + 1] = ((m + 0.5) * out[m]) * r;
}

// Branch switch at T = 2n + 36: that T takes the asymptotic form, the largest
// double below it the table (whose highest order is one Horner polynomial in
// T - mid of the interval isqrt[trunc(10 T)]); both sides stay accurate.
TEST(Boys, BranchSwitch) {
  const BoysTable& tb = boys_table();
  for (int n : {0, 1, 7, 20, 40}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const double Ts = 2.0 * n + 36.0;
    double out[41], asym[41];
    boys_eval(out, n, Ts, 1.0, 1.0);
    asymptotic(asym, n, Ts);
    for (int m = 0; m <= n; ++m) EXPECT_EQ(out[m], asym[m]);
    for (int m = 0; m <= n; ++m) EXPECT_LE(rel_err(out[m], boys_series_ld(m, Ts)), kAsymptoticTolerance);

    const double Tb = std::nextafter(Ts, 0.0);
    boys_eval(out, n, Tb, 1.0, 1.0);
    const int i = tb.isqrt[static_cast<int>(Tb * 10.0)];
    EXPECT_EQ(i, static_cast<int>(std::sqrt(10.0 * Tb)));
    const double* cf = tb.coef + 533 * i + 13 * n;
    double p = cf[12];
    for (int k = 11; k >= 0; --k) p = p * (Tb - tb.mid[i]) + cf[k];
    EXPECT_EQ(out[n], p);
    for (int m = 0; m <= n; ++m) EXPECT_LE(rel_err(out[m], boys_series_ld(m, Tb)), table_tolerance(n));
  }
}

// out[m] = s c^m F_m(T): the factors enter as powers, signs alternate for
// c < 0 and start positive for s > 0; nothing beyond out[n] is written.
TEST(Boys, Scaling) {
  for (double T : {0.0, 0.3, 7.7, 55.0, 150.0}) {
    double plain[12], scaled[12];
    for (int q = 0; q < 12; ++q) scaled[q] = -123.0;
    const double mu = 0.37, s = 2.5;
    boys_eval(plain, 10, T, 1.0, 1.0);
    boys_eval(scaled, 10, T, -2.0 * mu, s);
    for (int m = 0; m <= 10; ++m) {
      const double expect = s * std::pow(-2.0 * mu, m) * plain[m];
      EXPECT_NEAR(scaled[m], expect, 1e-14 * std::fabs(expect)) << "T = " << T << " m = " << m;
      EXPECT_EQ(scaled[m] > 0, m % 2 == 0);
    }
    EXPECT_EQ(scaled[11], -123.0);
  }
}

// Many arguments at once (two batches and a partial one, both branches, the
// switch at 2n + 36, T = 0) against boys_eval one at a time: on every
// instruction-set path the highest order of the table branch and every
// order of the asymptotic branch are boys_eval's bits; the lower orders of
// the table branch too on the plain path (the C library's exp), and to a few
// units in the last place where exp(-T) comes from the vector polynomial.
TEST(Boys, BatchMatchesOneAtATime) {
  constexpr int kCount = 150, kLd = 157;
  std::vector<double> T(kCount), c(kCount), s(kCount);
  for (int j = 0; j < kCount; ++j) {
    T[j] = j == 0 ? 0.0 : 0.37 * j + 0.011 * (j % 7);  // 0 .. 55
    c[j] = -0.5 - 0.01 * j;
    s[j] = 1.0 + 0.003 * j;
  }
  T[77] = 2.0 * 8 + 36.0;  // the switch for n = 8
  T[78] = std::nextafter(T[77], 0.0);
  const int top = boys_set_isa(-1);
  for (int level = 0; level <= top; ++level) {
    ASSERT_EQ(boys_set_isa(level), level);
    for (int n : {0, 1, 3, 8, 21, 40}) {
      std::vector<double> out(static_cast<size_t>(kLd) * (n + 1), -7.0);
      boys_eval_batch(out.data(), kLd, n, kCount, T.data(), c.data(), s.data());
      double one[41];
      for (int j = 0; j < kCount; ++j) {
        boys_eval(one, n, T[j], c[j], s[j]);
        const bool table = 2.0 * n + 36.0 > T[j];
        for (int m = 0; m <= n; ++m) {
          const double got = out[static_cast<size_t>(m) * kLd + j];
          if (level == 0 || !table || m == n) {
            ASSERT_EQ(got, one[m]) << "level " << level << " n " << n << " m " << m << " T " << T[j];
          } else {
            ASSERT_NEAR(got, one[m], 4e-15 * std::fabs(one[m])) << "level " << level << " n " << n << " m " << m;
          }
        }
      }
      for (int m = 0; m <= n; ++m)
        for (int j = kCount; j < kLd; ++j) ASSERT_EQ(out[static_cast<size_t>(m) * kLd + j], -7.0);
    }
  }
  boys_set_isa(-1);
}

// The vector paths against boys_eval over the whole argument range: every
// order n, T from 0 past the switch to the asymptotic form (a fine grid
// through every table interval, then wider steps to 700), every order m of
// each call within 1e-14 relative (exp(-T) from the vector polynomial and
// the recursion's rounded reciprocals; measured below 4e-15).
TEST(Boys, VectorPathsOverTheWholeRange) {
  std::vector<double> T;
  for (double t = 0.0; t < 130.0; t += 0.0173) T.push_back(t);
  for (double t = 130.0; t < 700.0; t *= 1.01) T.push_back(t);
  const int count = static_cast<int>(T.size());
  std::vector<double> c(count), s(count);
  for (int j = 0; j < count; ++j) {
    c[j] = -0.3 - 0.001 * (j % 97);
    s[j] = 0.7 + 0.002 * (j % 89);
  }
  const int top = boys_set_isa(-1);
  for (int level = 1; level <= top; ++level) {
    ASSERT_EQ(boys_set_isa(level), level);
    for (int n = 0; n <= 40; ++n) {
      std::vector<double> out(static_cast<size_t>(count) * (n + 1));
      boys_eval_batch(out.data(), count, n, count, T.data(), c.data(), s.data());
      double one[41];
      for (int j = 0; j < count; ++j) {
        boys_eval(one, n, T[j], c[j], s[j]);
        for (int m = 0; m <= n; ++m)
          ASSERT_NEAR(out[static_cast<size_t>(m) * count + j], one[m], 1e-14 * std::fabs(one[m]))
              << "level " << level << " n " << n << " m " << m << " T " << T[j];
      }
    }
  }
  boys_set_isa(-1);
}

// The vector paths give every argument the same bits whatever batch it
// comes in: whole groups, a masked last group or the lone leftover
// arguments, on 256- and on 512-bit vectors alike (the arithmetic is lane
// by lane). Batches of 1 to 19 against one batch of all the arguments.
TEST(Boys, VectorPathsBitsIndependentOfBatch) {
  std::vector<double> T;
  for (double t = 0.0; t < 130.0; t += 0.0731) T.push_back(t);
  const int count = static_cast<int>(T.size());
  std::vector<double> c(count), s(count);
  for (int j = 0; j < count; ++j) {
    c[j] = -0.3 - 0.001 * (j % 97);
    s[j] = 0.7 + 0.002 * (j % 89);
  }
  const int top = boys_set_isa(-1);
  for (int n : {0, 1, 2, 4, 9, 16, 40}) {
    std::vector<double> ref(static_cast<size_t>(count) * (n + 1)), out(ref.size());
    for (int level = 1; level <= top; ++level) {
      ASSERT_EQ(boys_set_isa(level), level);
      boys_eval_batch(out.data(), count, n, count, T.data(), c.data(), s.data());
      if (level == 1) ref = out;
      for (size_t q = 0; q < ref.size(); ++q) ASSERT_EQ(out[q], ref[q]) << "level " << level << " n " << n;
      for (int b = 1; b < 20; ++b)
        for (int j0 = 0; j0 < count; j0 += b) {
          const int k = std::min(b, count - j0);
          boys_eval_batch(out.data() + j0, count, n, k, T.data() + j0, c.data() + j0, s.data() + j0);
        }
      for (size_t q = 0; q < ref.size(); ++q)
        ASSERT_EQ(out[q], ref[q]) << "level " << level << " n " << n << " m " << q / count << " T " << T[q % count];
    }
  }
  boys_set_isa(-1);
}

}  // namespace

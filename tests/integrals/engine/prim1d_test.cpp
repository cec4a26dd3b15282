// One-dimensional overlap, kinetic and moment integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "integrals/engine/prim1d.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

int at(int i, int j) { return i + 23 * j; }

long double ipow(long double x, int k) {
  long double r = 1.0L;
  for (int q = 0; q < k; ++q) r *= x;
  return r;
}

// G_i(x; a, A) and its x-derivative G_i' = i G_{i-1} - 2a G_{i+1}, long double.
long double gauss(int i, long double a, long double A, long double x) {
  return ipow(x - A, i) * std::exp(-a * (x - A) * (x - A));
}
long double gauss_dx(int i, long double a, long double A, long double x) {
  const long double d = x - A;
  return (i > 0 ? i * ipow(d, i - 1) : 0.0L) * std::exp(-a * d * d) - 2.0L * a * gauss(i + 1, a, A, x);
}

// Trapezoid rule on a wide interval: for these smooth integrands decaying like
// exp(-p x^2) it converges spectrally, far below double rounding at this step.
template <class F>
long double quadrature(F f, long double centre, long double p) {
  const long double half = 14.0L / std::sqrt(p);
  const int n = 6000;
  const long double h = 2.0L * half / n;
  long double sum = 0.0L;
  for (int k = 0; k <= n; ++k) sum += (k == 0 || k == n ? 0.5L : 1.0L) * f(centre - half + k * h);
  return sum * h;
}

struct Pair {
  double a, b, A, B;
};
// A low-symmetry pair (different exponents, centres apart, neither at 0).
constexpr Pair kPair{0.9, 1.7, 0.35, -0.6};

double s00(double a, double b, double xab) {
  const double p = a + b;
  return std::sqrt(kPi / p) * std::exp(-(a * b / p) * xab * xab);
}

std::vector<double> overlap(const Pair& q, double A, int la, int lb, int nd) {
  std::vector<double> S(3 * kOneDimBlock, kNaN);
  S[0] = s00(q.a, q.b, A - q.B);
  prim_overlap_1d(S.data(), la, lb, nd, q.a, q.b, A - q.B);
  return S;
}

double scale_tol(double ref) { return 1e-13 * (1.0 + std::fabs(ref)); }

// S_ij against quadrature of G_i G_j.
TEST(PrimOverlap1d, AgainstQuadrature) {
  const Pair q = kPair;
  const int la = 6, lb = 5;
  const std::vector<double> S = overlap(q, q.A, la, lb, 0);
  const double P = (q.a * q.A + q.b * q.B) / (q.a + q.b);
  for (int i = 0; i <= la; ++i)
    for (int j = 0; j <= lb; ++j) {
      const long double ref =
          quadrature([&](long double x) { return gauss(i, q.a, q.A, x) * gauss(j, q.b, q.B, x); }, P, q.a + q.b);
      EXPECT_NEAR(S[at(i, j)], static_cast<double>(ref), scale_tol(ref)) << i << " " << j;
    }
}

// Blocks 1 and 2 against central differences of the full integrals in A_x
// (S_00 moves with A too). Step 1e-4: truncation ~h^2 S''' ~ 1e-8, rounding
// ~1e-16/h ~ 1e-12 (first) and ~1e-16/h^2 ~ 1e-8 (second).
TEST(PrimOverlap1d, DerivativesByFiniteDifferences) {
  const Pair q = kPair;
  const int la = 4, lb = 3;
  const double h = 1e-4;
  const std::vector<double> S = overlap(q, q.A, la, lb, 2);
  const std::vector<double> Sp = overlap(q, q.A + h, la, lb, 2), Sm = overlap(q, q.A - h, la, lb, 2);
  for (int i = 0; i <= la; ++i)
    for (int j = 0; j <= lb; ++j) {
      const double d1 = (Sp[at(i, j)] - Sm[at(i, j)]) / (2 * h);
      const double d2 = (Sp[at(i, j)] - 2 * S[at(i, j)] + Sm[at(i, j)]) / (h * h);
      EXPECT_NEAR(S[kOneDimBlock + at(i, j)], d1, 1e-7) << i << " " << j;
      EXPECT_NEAR(S[2 * kOneDimBlock + at(i, j)], d2, 2e-6) << i << " " << j;
    }
}

// Exactly the documented elements are written (NaN-prefilled blocks).
TEST(PrimOverlap1d, WritesExactlyItsElements) {
  struct Case { int la, lb, nd; };
  for (Case c : {Case{0, 0, 0}, Case{1, 0, 2}, Case{1, 2, 2}, Case{3, 1, 1}, Case{2, 4, 0}, Case{20, 22, 2}}) {
    SCOPED_TRACE(std::to_string(c.la) + " " + std::to_string(c.lb) + " " + std::to_string(c.nd));
    const std::vector<double> S = overlap(kPair, kPair.A, c.la, c.lb, c.nd);
    const int n = c.la + c.nd;
    for (int j = 0; j < 23; ++j)
      for (int i = 0; i < 23; ++i) {
        const bool value = (i == 0 && j == 0) || (j == 0 && i >= 1 && i <= std::max(n, 1)) ||
                           (j >= 1 && j <= std::max(c.lb, 1) && i <= n);
        const bool d1 = c.nd >= 1 && i <= n - 1 && j <= c.lb;
        const bool d2 = c.nd >= 2 && i <= n - 2 && j <= c.lb;
        EXPECT_EQ(std::isfinite(S[at(i, j)]), value) << i << " " << j;
        EXPECT_EQ(std::isfinite(S[kOneDimBlock + at(i, j)]), d1) << i << " " << j;
        EXPECT_EQ(std::isfinite(S[2 * kOneDimBlock + at(i, j)]), d2) << i << " " << j;
      }
  }
}

// Coincident centres: S_ij = 0 for i + j odd, S_11 = S_20 = S_00/(2p); and
// la = lb = nd = 0 writes S_10 = X_PA S_00 and S_01 = X_PB S_00.
TEST(PrimOverlap1d, EdgeValues) {
  const double a = 0.7, b = 1.2, p = a + b;
  std::vector<double> S(kOneDimBlock, kNaN);
  S[0] = 1.3;
  prim_overlap_1d(S.data(), 4, 4, 0, a, b, 0.0);
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j)
      if ((i + j) % 2) {
        EXPECT_EQ(S[at(i, j)], 0.0) << i << " " << j;
      }
  EXPECT_DOUBLE_EQ(S[at(1, 1)], 1.3 / (2 * p));
  EXPECT_DOUBLE_EQ(S[at(2, 0)], 1.3 / (2 * p));

  const double xab = 0.8;
  std::vector<double> T(kOneDimBlock, kNaN);
  T[0] = 2.0;
  prim_overlap_1d(T.data(), 0, 0, 0, a, b, xab);
  EXPECT_EQ(T[at(1, 0)], (-b * xab) / p * 2.0);  // P - A = -b (A - B)/p
  EXPECT_EQ(T[at(0, 1)], (a * xab) / p * 2.0);   // P - B =  a (A - B)/p
  int written = 0;
  for (double v : T) written += std::isfinite(v);
  EXPECT_EQ(written, 3);
}

// Kinetic integrals 1/2 int (x - A)^off G_i' G_j' against quadrature, off = 0 and 1.
TEST(PrimKinetic1d, AgainstQuadrature) {
  const Pair q = kPair;
  const int la = 4, lb = 3;
  const double P = (q.a * q.A + q.b * q.B) / (q.a + q.b);
  for (int off = 0; off <= 1; ++off) {
    const std::vector<double> S = overlap(q, q.A, la + 1 + off, lb + 1, 0);
    std::vector<double> T(kOneDimBlock, kNaN);
    prim_kinetic_1d(T.data(), S.data(), off, la, lb, 0, q.a, q.b);
    for (int i = 0; i <= la; ++i)
      for (int j = 0; j <= lb; ++j) {
        const long double ref = quadrature(
            [&](long double x) {
              return 0.5L * ipow(x - q.A, off) * gauss_dx(i, q.a, q.A, x) * gauss_dx(j, q.b, q.B, x);
            },
            P, q.a + q.b);
        EXPECT_NEAR(T[at(i, j)], static_cast<double>(ref), scale_tol(ref)) << off << ": " << i << " " << j;
      }
  }
}

// Kinetic derivative blocks (off = 0) against central differences in A_x.
TEST(PrimKinetic1d, DerivativesByFiniteDifferences) {
  const Pair q = kPair;
  const int la = 3, lb = 2, nd = 2;
  auto kinetic = [&](double A) {
    const std::vector<double> S = overlap(q, A, la + 1, lb + 1, nd);
    std::vector<double> T(3 * kOneDimBlock, kNaN);
    prim_kinetic_1d(T.data(), S.data(), 0, la, lb, nd, q.a, q.b);
    return T;
  };
  const double h = 1e-4;
  const std::vector<double> T = kinetic(q.A), Tp = kinetic(q.A + h), Tm = kinetic(q.A - h);
  for (int i = 0; i <= la; ++i)
    for (int j = 0; j <= lb; ++j) {
      const double d1 = (Tp[at(i, j)] - Tm[at(i, j)]) / (2 * h);
      const double d2 = (Tp[at(i, j)] - 2 * T[at(i, j)] + Tm[at(i, j)]) / (h * h);
      EXPECT_NEAR(T[kOneDimBlock + at(i, j)], d1, 1e-7) << i << " " << j;
      EXPECT_NEAR(T[2 * kOneDimBlock + at(i, j)], d2, 5e-6) << i << " " << j;
    }
  // Value block reaches i = la + nd, block 1 la + nd - 1, block 2 la, for j <= lb only.
  EXPECT_TRUE(std::isfinite(T[at(la + nd, lb)]));
  EXPECT_TRUE(std::isnan(T[at(la + nd + 1, 0)]));
  EXPECT_TRUE(std::isnan(T[at(0, lb + 1)]));
  EXPECT_TRUE(std::isfinite(T[kOneDimBlock + at(la + nd - 1, lb)]));
  EXPECT_TRUE(std::isnan(T[kOneDimBlock + at(la + nd, 0)]));
  EXPECT_TRUE(std::isfinite(T[2 * kOneDimBlock + at(la, lb)]));
  EXPECT_TRUE(std::isnan(T[2 * kOneDimBlock + at(la + 1, 0)]));
}

// Coincident centres: T_00 = 2ab S_11 = (ab/p) S_00.
TEST(PrimKinetic1d, CoincidentCentres) {
  const double a = 0.6, b = 2.2, p = a + b;
  std::vector<double> S(kOneDimBlock, kNaN), T(kOneDimBlock, kNaN);
  S[0] = 1.1;
  prim_overlap_1d(S.data(), 1, 1, 0, a, b, 0.0);
  prim_kinetic_1d(T.data(), S.data(), 0, 0, 0, 0, a, b);
  EXPECT_DOUBLE_EQ(T[0], 2 * a * b * S[at(1, 1)]);
  EXPECT_DOUBLE_EQ(T[0], a * b / p * 1.1);
}

// Moments against the closed form M_k = (k-1)!! M_0 / (2p)^{k/2} (even k), 0
// (odd k); n = 0 writes nothing, n = 1 writes M_1 only.
TEST(PrimMoments1d, ClosedFormAndExtent) {
  const double p = 1.45;
  double M[24];
  for (double& m : M) m = kNaN;
  M[0] = std::sqrt(kPi / p);
  prim_moments_1d(M, 22, p);
  double dfact = 1.0;  // (k-1)!!
  for (int k = 0; k <= 22; ++k) {
    if (k % 2) {
      EXPECT_EQ(M[k], 0.0) << k;
    } else {
      if (k >= 2) dfact *= (k - 1);
      const double ref = dfact * M[0] / std::pow(2 * p, k / 2);
      EXPECT_NEAR(M[k], ref, 1e-14 * ref) << k;
    }
  }
  EXPECT_TRUE(std::isnan(M[23]));
  EXPECT_DOUBLE_EQ(M[2], M[0] / (2 * p));
  EXPECT_DOUBLE_EQ(M[4], 3 * M[0] / (4 * p * p));

  double one[2] = {0.7, kNaN};
  prim_moments_1d(one, 0, p);
  EXPECT_EQ(one[0], 0.7);
  EXPECT_TRUE(std::isnan(one[1]));
  double two[3] = {0.7, kNaN, kNaN};
  prim_moments_1d(two, 1, p);
  EXPECT_EQ(two[1], 0.0);
  EXPECT_TRUE(std::isnan(two[2]));
}

}  // namespace

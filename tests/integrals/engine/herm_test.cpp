// Hermite expansion coefficients of a one-dimensional Gaussian product.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "integrals/engine/herm.hpp"
#include "integrals/engine/prim1d.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double& el(std::vector<double>& E, int i, int j, int t) { return E[t + 46 * i + 1058 * j]; }

// G_i(x; a, A) G_j(x; b, B) evaluated directly, in long double.
long double product_direct(int i, int j, long double a, long double A, long double b, long double B, long double x) {
  return std::pow(x - A, i) * std::exp(-a * (x - A) * (x - A)) * std::pow(x - B, j) * std::exp(-b * (x - B) * (x - B));
}

// Lambda_t(x) = (d/dP)^t exp(-p (x-P)^2) = p^{t/2} H_t(sqrt(p) (x-P)) exp(-p (x-P)^2),
// H_t the physicists' Hermite polynomials (H_{n+1} = 2y H_n - 2n H_{n-1}).
long double hermite_gaussian(int t, long double p, long double P, long double x) {
  const long double y = std::sqrt(p) * (x - P);
  long double h0 = 1.0L, h1 = 2.0L * y;
  long double h = t == 0 ? h0 : h1;
  for (int n = 1; n < t; ++n) {
    h = 2.0L * y * h1 - 2.0L * n * h0;
    h0 = h1;
    h1 = h;
  }
  return std::pow(p, 0.5L * t) * h * std::exp(-p * (x - P) * (x - P));
}

// G_i G_j = exp(-mu X_AB^2) sum_t E^{ij}_t Lambda_t(x) at random exponents,
// centres and points, against direct evaluation. Tolerance relative to the
// size of the terms summed (the expansion cancels where the product is small).
TEST(HermEtab, ProductIdentityAtRandomPoints) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> expo(0.2, 3.0), centre(-1.5, 1.5), unit(-1.0, 1.0);
  std::vector<double> E(kEtabSize, kNaN);
  for (int trial = 0; trial < 40; ++trial) {
    const double a = expo(rng), b = expo(rng), A = centre(rng), B = centre(rng);
    const double p = a + b, P = (a * A + b * B) / p, mu = a * b / p;
    const int la = trial % 7, lb = (trial / 7) % 7;
    herm_etab(E.data(), la, lb, A - P, B - P, p);
    for (int i = 0; i <= la; ++i)
      for (int j = 0; j <= lb; ++j)
        for (int q = 0; q < 5; ++q) {
          const double x = P + 1.5 * unit(rng) / std::sqrt(p);
          long double sum = 0.0L, scale = 0.0L;
          for (int t = 0; t <= i + j; ++t) {
            const long double term = el(E, i, j, t) * hermite_gaussian(t, p, P, x);
            sum += term;
            scale += std::fabs(term);
          }
          const long double g = std::exp(-static_cast<long double>(mu) * (A - B) * (A - B));
          const long double direct = product_direct(i, j, a, A, b, B, x);
          EXPECT_NEAR(static_cast<double>(g * sum), static_cast<double>(direct), 1e-13 * static_cast<double>(g * scale))
              << "i = " << i << " j = " << j << " trial " << trial;
        }
  }
}

// E^{ij}_0 sqrt(pi/p) exp(-mu X^2) is the one-dimensional overlap S_ij.
TEST(HermEtab, ZerothCoefficientIsTheOverlap) {
  const double a = 0.8, b = 1.9, A = 0.3, B = -0.55;
  const double p = a + b, P = (a * A + b * B) / p, mu = a * b / p;
  const int la = 8, lb = 7;
  std::vector<double> E(kEtabSize, kNaN);
  herm_etab(E.data(), la, lb, A - P, B - P, p);
  double S[kOneDimBlock];
  const double s00 = std::sqrt(std::numbers::pi / p) * std::exp(-mu * (A - B) * (A - B));
  S[0] = s00;
  prim_overlap_1d(S, la, lb, 0, a, b, A - B);
  for (int i = 0; i <= la; ++i)
    for (int j = 0; j <= lb; ++j) {
      const double overlap = S[i + 23 * j];
      EXPECT_NEAR(el(E, i, j, 0) * s00, overlap, 1e-14 * (1.0 + std::fabs(overlap))) << i << " " << j;
    }
}

// The edge values: (0,0), (1,0), (0,1) and (1,1) about P; and with
// xa = xb = 0 every coefficient with i + j - t odd vanishes.
TEST(HermEtab, EdgeValues) {
  std::vector<double> E(kEtabSize, kNaN);
  const double p = 1.7, xa = 0.4, xb = -0.3;
  herm_etab(E.data(), 0, 0, xa, xb, p);
  EXPECT_EQ(el(E, 0, 0, 0), 1.0);
  for (int t = 1; t <= 4; ++t) EXPECT_EQ(el(E, 0, 0, t), 0.0);
  EXPECT_TRUE(std::isnan(el(E, 0, 0, 5)));
  EXPECT_TRUE(std::isnan(el(E, 1, 0, 0)));
  EXPECT_TRUE(std::isnan(el(E, 0, 1, 0)));

  herm_etab(E.data(), 1, 0, xa, xb, p);
  EXPECT_EQ(el(E, 1, 0, 0), -xa);
  EXPECT_EQ(el(E, 1, 0, 1), 0.5 / p);
  for (int t = 2; t <= 5; ++t) EXPECT_EQ(el(E, 1, 0, t), 0.0);
  herm_etab(E.data(), 0, 1, xa, xb, p);
  EXPECT_EQ(el(E, 0, 1, 0), -xb);
  EXPECT_EQ(el(E, 0, 1, 1), 0.5 / p);
  for (int t = 2; t <= 5; ++t) EXPECT_EQ(el(E, 0, 1, t), 0.0);

  herm_etab(E.data(), 6, 5, 0.0, 0.0, p);
  EXPECT_DOUBLE_EQ(el(E, 1, 1, 0), 1.0 / (2 * p));
  EXPECT_EQ(el(E, 1, 1, 1), 0.0);
  EXPECT_DOUBLE_EQ(el(E, 1, 1, 2), 1.0 / (4 * p * p));
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 5; ++j)
      for (int t = 0; t <= i + j; ++t)
        if ((i + j - t) % 2) {
          EXPECT_EQ(el(E, i, j, t), 0.0) << i << " " << j << " " << t;
        }
}

// Exactly the rows (i <= la, j <= lb) up to t = i + j + 4 are written, the
// coefficients finite and the four trailing entries exact zeros; everything
// else of a NaN-prefilled table stays NaN. Includes la + lb = 41.
TEST(HermEtab, WritesOnlyItsRows) {
  struct Case { int la, lb; };
  for (Case c : {Case{0, 0}, Case{3, 0}, Case{0, 4}, Case{5, 3}, Case{22, 19}, Case{19, 22}, Case{22, 0}}) {
    SCOPED_TRACE(std::to_string(c.la) + " " + std::to_string(c.lb));
    std::vector<double> E(kEtabSize, kNaN);
    herm_etab(E.data(), c.la, c.lb, 0.21, -0.34, 1.3);
    for (int j = 0; j < 23; ++j)
      for (int i = 0; i < 23; ++i)
        for (int t = 0; t < 46; ++t) {
          const double v = el(E, i, j, t);
          if (i <= c.la && j <= c.lb && t <= i + j) {
            ASSERT_TRUE(std::isfinite(v)) << i << " " << j << " " << t;
          } else if (i <= c.la && j <= c.lb && t <= i + j + 4) {
            ASSERT_EQ(v, 0.0) << i << " " << j << " " << t;
          } else {
            ASSERT_TRUE(std::isnan(v)) << i << " " << j << " " << t;
          }
        }
  }
}

// A table first filled for (3, 3) and then for (1, 1) keeps the old values
// outside the (1, 1) rows.
TEST(HermEtab, SmallerPairKeepsOldValues) {
  std::vector<double> E(kEtabSize, kNaN);
  herm_etab(E.data(), 3, 3, 0.5, -0.2, 2.0);
  const std::vector<double> first = E;
  herm_etab(E.data(), 1, 1, -0.1, 0.7, 0.9);
  for (int j = 0; j < 23; ++j)
    for (int i = 0; i < 23; ++i)
      for (int t = 0; t < 46; ++t) {
        const int q = t + 46 * i + 1058 * j;
        if (i <= 1 && j <= 1 && t <= i + j + 4) continue;
        if (std::isnan(first[q])) {
          EXPECT_TRUE(std::isnan(E[q]));
        } else {
          EXPECT_EQ(E[q], first[q]) << i << " " << j << " " << t;
        }
      }
  EXPECT_NE(el(E, 1, 1, 0), first[0 + 46 + 1058]);
}

}  // namespace

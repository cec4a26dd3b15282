// Derivative tables of the Hermite expansion: worked rows, top entries,
// zero tails, translational invariance and finite differences in the centres.
#include "integrals/engine/herm_deriv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "herm_eval.hpp"
#include "integrals/engine/herm.hpp"

namespace {

using herm_eval::Pair1;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using DerivFn = void (*)(double*, const double*, int, int, double, double);

struct Member {
  const char* name;
  int m, n;  // orders in A and B
  DerivFn fn;
};

const Member kMembers[] = {
    {"da", 1, 0, [](double* o, const double* i, int la, int lb, double a, double) { herm_etab_da(o, i, la, lb, a); }},
    {"db", 0, 1, [](double* o, const double* i, int la, int lb, double, double b) { herm_etab_db(o, i, la, lb, b); }},
    {"da2", 2, 0, [](double* o, const double* i, int la, int lb, double a, double) { herm_etab_da2(o, i, la, lb, a); }},
    {"db2", 0, 2, [](double* o, const double* i, int la, int lb, double, double b) { herm_etab_db2(o, i, la, lb, b); }},
    {"dadb", 1, 1, herm_etab_dadb},
    {"da2db", 2, 1, herm_etab_da2db},
    {"dadb2", 1, 2, herm_etab_dadb2},
    {"da3db", 3, 1, herm_etab_da3db},
    {"da2db2", 2, 2, herm_etab_da2db2},
    {"dadb3", 1, 3, herm_etab_dadb3},
};

bool has_member(int m, int n) {
  for (const Member& x : kMembers)
    if (x.m == m && x.n == n) return true;
  return m == 0 && n == 0;  // the plain table
}

const Member& member(int m, int n) {
  for (const Member& x : kMembers)
    if (x.m == m && x.n == n) return x;
  ADD_FAILURE() << "no table of orders " << m << ", " << n;
  return kMembers[0];
}

double at(const std::vector<double>& tab, int i, int j, int t) {
  return t < 0 ? 0.0 : tab[t + kEtabStrideI * i + kEtabStrideJ * j];
}

std::vector<double> derive(const Member& mb, const std::vector<double>& in, int la, int lb, double a, double b) {
  std::vector<double> out(kEtabSize, kNaN);
  mb.fn(out.data(), in.data(), la, lb, a, b);
  return out;
}

// A low-symmetry pair of one direction.
const Pair1 kPair{0.83, 1.37, 0.41, -0.56};

// la = lb = 0: D_0 = 2a E^{10}_0, D_1 = 2a E^{10}_1, D_2..4 = 0 (the rule with i = 0).
TEST(HermDeriv, FirstOrderOfAnSPair) {
  const std::vector<double> e = herm_eval::etab(1, 0, kPair);
  const std::vector<double> d = derive(member(1, 0), e, 0, 0, kPair.a, kPair.b);
  EXPECT_EQ(d[0], 2.0 * kPair.a * at(e, 1, 0, 0));
  EXPECT_EQ(d[1], 2.0 * kPair.a * at(e, 1, 0, 1));
  for (int t = 2; t <= 4; ++t) EXPECT_EQ(d[t], 0.0) << t;
}

// la = lb = 0, d4/dA3 dB: (8a^3 G_3 - 12a^2 G_1)(2b H_1), i.e.
// 16a^3 b E^{31}_t - 24a^2 b E^{11}_t for t <= 2 and 16a^3 b E^{31}_t for t = 3, 4.
TEST(HermDeriv, FourthOrderOfAnSPair) {
  const double a = kPair.a, b = kPair.b;
  const std::vector<double> e = herm_eval::etab(3, 1, kPair);
  const std::vector<double> d = derive(member(3, 1), e, 0, 0, a, b);
  for (int t = 0; t <= 4; ++t) {
    const double want = 16 * a * a * a * b * at(e, 3, 1, t) - (t <= 2 ? 24 * a * a * b * at(e, 1, 1, t) : 0.0);
    EXPECT_NEAR(d[t], want, 1e-14 * (std::fabs(want) + 1.0)) << t;
  }
}

// Rows with i = 0 have no k < 0 terms: dadb at (0, j) is 4ab E^{1,j+1} - 2aj E^{1,j-1}.
TEST(HermDeriv, RowsAtTheEdgeDropNegativePowers) {
  const double a = kPair.a, b = kPair.b;
  const std::vector<double> e = herm_eval::etab(1, 4, kPair);
  const std::vector<double> d = derive(member(1, 1), e, 0, 3, a, b);
  for (int j = 0; j <= 3; ++j)
    for (int t = 0; t <= j + 4; ++t) {
      const double want = 4 * a * b * at(e, 1, j + 1, t) - (j ? 2 * a * j * at(e, 1, j - 1, t) : 0.0);
      EXPECT_NEAR(at(d, 0, j, t), want, 1e-14 * (std::fabs(want) + 1.0)) << j << " " << t;
    }
}

// Every member: top entry (2a)^m (2b)^n E^{i+m,j+n}_{i+j+m+n} and exact zeros
// from there up to t = i + j + 4; rows outside i <= la, j <= lb untouched.
TEST(HermDeriv, TopEntriesAndZeroTails) {
  const int la = 3, lb = 2;
  const std::vector<double> e = herm_eval::etab(la + 3, lb + 3, kPair);
  for (const Member& mb : kMembers) {
    const std::vector<double> d = derive(mb, e, la, lb, kPair.a, kPair.b);
    const double f = std::pow(2 * kPair.a, mb.m) * std::pow(2 * kPair.b, mb.n);
    for (int j = 0; j <= lb; ++j)
      for (int i = 0; i <= la; ++i) {
        const int top = i + j + mb.m + mb.n;
        EXPECT_DOUBLE_EQ(at(d, i, j, top), f * at(e, i + mb.m, j + mb.n, top)) << mb.name << " " << i << j;
        for (int t = 0; t < top; ++t) EXPECT_TRUE(std::isfinite(at(d, i, j, t))) << mb.name;
        for (int t = top + 1; t <= i + j + 4; ++t) EXPECT_EQ(at(d, i, j, t), 0.0) << mb.name << " " << i << j << t;
        EXPECT_TRUE(std::isnan(at(d, i, j, i + j + 5))) << mb.name << " wrote past its row's range";
      }
    EXPECT_TRUE(std::isnan(at(d, la + 1, 0, 0)) && std::isnan(at(d, 0, lb + 1, 0))) << mb.name;
  }
}

// Moving both centres together moves only the product centre, and
// (d/dA + d/dB) Lambda_t = Lambda_{t+1}:
//   da + db = E_{t-1};  da2 + 2 dadb + db2 = E_{t-2};
//   da2db + dadb2 = dadb_{t-1};  da3db + 2 da2db2 + dadb3 = dadb_{t-2}.
TEST(HermDeriv, TranslationalInvariance) {
  const int la = 4, lb = 3;
  const Pair1 q{0.61, 2.2, -0.37, 0.52};
  const std::vector<double> e = herm_eval::etab(la + 3, lb + 3, q);
  auto d = [&](int m, int n) { return derive(member(m, n), e, la, lb, q.a, q.b); };
  const auto da = d(1, 0), db = d(0, 1), da2 = d(2, 0), db2 = d(0, 2), dadb = d(1, 1), da2db = d(2, 1),
             dadb2 = d(1, 2), da3db = d(3, 1), da2db2 = d(2, 2), dadb3 = d(1, 3);
  for (int j = 0; j <= lb; ++j)
    for (int i = 0; i <= la; ++i)
      for (int t = 0; t <= i + j + 4; ++t) {
        auto check = [&](double lhs, double scale, double rhs, const char* what) {
          // cancellation between terms of size `scale`, each a few roundings off
          EXPECT_NEAR(lhs, rhs, 1e-14 * (scale + 1.0)) << what << " " << i << j << t;
        };
        check(at(da, i, j, t) + at(db, i, j, t), std::fabs(at(da, i, j, t)), at(e, i, j, t - 1), "first");
        check(at(da2, i, j, t) + 2 * at(dadb, i, j, t) + at(db2, i, j, t),
              std::fabs(at(da2, i, j, t)) + std::fabs(at(db2, i, j, t)), at(e, i, j, t - 2), "second");
        check(at(da2db, i, j, t) + at(dadb2, i, j, t), std::fabs(at(da2db, i, j, t)), at(dadb, i, j, t - 1),
              "third");
        check(at(da3db, i, j, t) + 2 * at(da2db2, i, j, t) + at(dadb3, i, j, t),
              std::fabs(at(da3db, i, j, t)) + std::fabs(at(dadb3, i, j, t)), at(dadb, i, j, t - 2), "fourth");
      }
}

// Each table as a function of x equals the central difference of the next
// lower table, rebuilt with A (or B) moved by +-h:
//   f_mn(x) = prefactor sum_t D_t Lambda_t(x),  f_mn = (f_{m-1,n}(A+h) - f_{m-1,n}(A-h)) / 2h.
// The plain table itself reproduces G_i H_j.
double f_table(int m, int n, int i, int j, double x, const Pair1& q) {
  const std::vector<double> e = herm_eval::etab(i + m, j + n, q);
  if (m == 0 && n == 0) return herm_eval::eval_row(e.data() + kEtabStrideI * i + kEtabStrideJ * j, i + j, x, q);
  const std::vector<double> d = derive(member(m, n), e, i, j, q.a, q.b);
  return herm_eval::eval_row(d.data() + kEtabStrideI * i + kEtabStrideJ * j, i + j + m + n, x, q);
}

TEST(HermDeriv, FiniteDifferencesInTheCentres) {
  const double h = 1e-4;
  const double xs[] = {-0.9, -0.2, 0.15, 0.7};
  const int rows[][2] = {{0, 0}, {1, 0}, {0, 2}, {2, 1}, {3, 2}};
  for (const auto& r : rows) {
    const int i = r[0], j = r[1];
    for (double x : xs) {
      const double plain = std::pow(x - kPair.A, i) * std::pow(x - kPair.B, j) *
                           std::exp(-kPair.a * (x - kPair.A) * (x - kPair.A) - kPair.b * (x - kPair.B) * (x - kPair.B));
      EXPECT_NEAR(f_table(0, 0, i, j, x, kPair), plain, 1e-14);
      for (const Member& mb : kMembers) {
        // difference in A from (m-1, n) where that table exists, else in B from (m, n-1)
        const bool in_a = mb.m > 0 && has_member(mb.m - 1, mb.n);
        Pair1 up = kPair, dn = kPair;
        (in_a ? up.A : up.B) += h;
        (in_a ? dn.A : dn.B) -= h;
        const int m0 = mb.m - in_a, n0 = mb.n - !in_a;
        const double fd = (f_table(m0, n0, i, j, x, up) - f_table(m0, n0, i, j, x, dn)) / (2 * h);
        const double an = f_table(mb.m, mb.n, i, j, x, kPair);
        // central difference error ~ h^2 f''' / 6 and rounding ~ 1e-16 / h
        EXPECT_NEAR(an, fd, 2e-6 * (std::fabs(an) + 1.0)) << mb.name << " row " << i << j << " x " << x;
      }
    }
  }
}

// Input entries beyond a row's nonzero range (t > k + l) are never read, and
// the input table is left bit for bit as it was.
TEST(HermDeriv, ReadsOnlyTheNonzeroRangeOfTheInput) {
  const int la = 2, lb = 3;
  const std::vector<double> clean = herm_eval::etab(la + 3, lb + 3, kPair);
  std::vector<double> dirty = clean;
  for (int l = 0; l <= lb + 3; ++l)
    for (int k = 0; k <= la + 3; ++k)
      for (int t = k + l + 1; t < kEtabStrideI; ++t) dirty[t + kEtabStrideI * k + kEtabStrideJ * l] = kNaN;
  const std::vector<double> before = dirty;
  for (const Member& mb : kMembers) {
    const std::vector<double> a = derive(mb, clean, la, lb, kPair.a, kPair.b);
    const std::vector<double> b = derive(mb, dirty, la, lb, kPair.a, kPair.b);
    for (int j = 0; j <= lb; ++j)
      for (int i = 0; i <= la; ++i)
        for (int t = 0; t <= i + j + 4; ++t) EXPECT_EQ(at(a, i, j, t), at(b, i, j, t)) << mb.name << i << j << t;
    EXPECT_EQ(std::memcmp(dirty.data(), before.data(), sizeof(double) * kEtabSize), 0) << mb.name;
  }
}

// The older names are the same tables.
TEST(HermDeriv, OlderNamesOfTheThirdOrderTables) {
  const std::vector<double> e = herm_eval::etab(4, 4, kPair);
  std::vector<double> x(kEtabSize, 0.0), y(kEtabSize, 0.0);
  herm_etab_d3_b(x.data(), e.data(), 2, 2, kPair.a, kPair.b);
  herm_etab_da2db(y.data(), e.data(), 2, 2, kPair.a, kPair.b);
  EXPECT_EQ(x, y);
  herm_etab_d3_d(x.data(), e.data(), 2, 2, kPair.a, kPair.b);
  herm_etab_dadb2(y.data(), e.data(), 2, 2, kPair.a, kPair.b);
  EXPECT_EQ(x, y);
}

}  // namespace

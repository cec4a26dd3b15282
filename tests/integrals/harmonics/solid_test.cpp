// Real solid harmonics at a point, with derivatives up to third order.
//
// Slow reference: the harmonics built here in long double from the Legendre
// form R_lm = N_lm Q_lmu(z, r^2) P_m(x, y) of the Cartesian-to-harmonic
// transform's rule (a different formula from the one the evaluators' tables
// are generated from), expanded into monomials, and differentiated term by
// term.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/sph.hpp"
#include "integrals/engine/sph_coef.hpp"
#include "integrals/harmonics/solid.hpp"

namespace {

struct Mono {
  int i, j, k;      // exponents of x, y, z
  long double c;    // coefficient
};
using Poly = std::vector<Mono>;
using PolyMap = std::map<std::tuple<int, int, int>, long double>;

long double factorial(int n) {
  long double f = 1.0L;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

long double binom(int n, int k) { return (k < 0 || k > n) ? 0.0L : factorial(n) / (factorial(k) * factorial(n - k)); }

int order_of_row(int j) { return j == 0 ? 0 : (j % 2 == 1 ? (j + 1) / 2 : -(j / 2)); }

// R_lm from the rule with mu = |m|:
//   N_lm = sqrt((2 - d_m0)(2l+1)(l-mu)!/(l+mu)!),
//   Q = 2^-l sum_k (-1)^k binom(l,k) binom(2l-2k,l) (l-2k)!/(l-2k-mu)! r^2k z^(l-2k-mu),
//   P = Re (x+iy)^mu (m >= 0), Im (x+iy)^mu (m < 0).
// Everything but N_lm is rational with a power-of-two denominator, exact in
// long double, so cancelled monomials come out as exact zeros and are dropped.
Poly reference_harmonic(int l, int m) {
  const int mu = std::abs(m);
  PolyMap q;  // Q_lmu expanded, r^2k = sum k!/(a!b!c!) x^2a y^2b z^2c
  for (int k = 0; 2 * k <= l - mu; ++k) {
    const long double ck = ((k % 2) ? -1.0L : 1.0L) * binom(l, k) * binom(2 * l - 2 * k, l) *
                           factorial(l - 2 * k) / factorial(l - 2 * k - mu) / std::ldexp(1.0L, l);
    for (int a = 0; a <= k; ++a)
      for (int b = 0; a + b <= k; ++b) {
        const int c = k - a - b;
        q[{2 * a, 2 * b, 2 * c + l - 2 * k - mu}] += ck * factorial(k) / (factorial(a) * factorial(b) * factorial(c));
      }
  }
  PolyMap p;  // (x + iy)^mu = sum_s binom(mu,s) x^(mu-s) i^s y^s
  for (int s = 0; s <= mu; ++s) {
    if ((m >= 0) != (s % 2 == 0)) continue;
    const int quarter = m >= 0 ? s / 2 : (s - 1) / 2;
    p[{mu - s, s, 0}] += (quarter % 2 ? -1.0L : 1.0L) * binom(mu, s);
  }
  PolyMap prod;
  for (const auto& [eq, cq] : q)
    for (const auto& [ep, cp] : p)
      prod[{std::get<0>(eq) + std::get<0>(ep), std::get<1>(eq) + std::get<1>(ep), std::get<2>(eq) + std::get<2>(ep)}] +=
          cq * cp;
  const long double norm = std::sqrt((m == 0 ? 1.0L : 2.0L) * (2 * l + 1) * factorial(l - mu) / factorial(l + mu));
  Poly out;
  for (const auto& [e, c] : prod)
    if (c != 0.0L) out.push_back({std::get<0>(e), std::get<1>(e), std::get<2>(e), c * norm});
  return out;
}

long double falling(int i, int d) {
  long double f = 1.0L;
  for (int k = 0; k < d; ++k) f *= i - k;
  return f;
}

// Partial derivative d^(dx+dy+dz) / dx^dx dy^dy dz^dz, term by term.
Poly derivative(const Poly& p, CartTriple d) {
  Poly out;
  for (const Mono& t : p)
    if (t.i >= d.lx && t.j >= d.ly && t.k >= d.lz)
      out.push_back({t.i - d.lx, t.j - d.ly, t.k - d.lz,
                     t.c * falling(t.i, d.lx) * falling(t.j, d.ly) * falling(t.k, d.lz)});
  return out;
}

long double power(long double x, int n) {
  long double r = 1.0L;
  for (int i = 0; i < n; ++i) r *= x;
  return r;
}

long double eval(const Poly& p, const double* r) {
  long double s = 0.0L;
  for (const Mono& t : p) s += t.c * power(r[0], t.i) * power(r[1], t.j) * power(r[2], t.k);
  return s;
}

// Sum of |terms|: the scale against which rounding in a sum of products is measured.
long double magnitude(const Poly& p, const double* r) {
  long double s = 0.0L;
  for (const Mono& t : p) s += std::fabs(t.c * power(r[0], t.i) * power(r[1], t.j) * power(r[2], t.k));
  return s;
}

// All 100 reference harmonics, index l^2 + j.
const std::vector<Poly>& reference() {
  static const std::vector<Poly> ref = [] {
    std::vector<Poly> r;
    for (int l = 0; l <= kSolidMaxDegree; ++l)
      for (int j = 0; j <= 2 * l; ++j) r.push_back(reference_harmonic(l, order_of_row(j)));
    return r;
  }();
  return ref;
}

using Evaluator = void (*)(double*, double*, int);
const Evaluator kEvaluators[4] = {solid_harmonics, solid_harmonics_d1, solid_harmonics_d2, solid_harmonics_d3};

int last_degree(int n) { return (n >= 0 && n < kSolidMaxDegree) ? n : kSolidMaxDegree; }

// Points of no symmetry, coordinates in [-1.5, 1.5] (bohr around an atom).
std::vector<std::array<double, 3>> random_points(int count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<std::array<double, 3>> pts(count);
  for (auto& p : pts) p = {u(gen), u(gen), u(gen)};
  return pts;
}

// Evaluates order q at r with n = 9 into out (2000 doubles).
void evaluate(int q, const double* r, double* out) {
  PointRecord pt{};
  pt[1] = r[0];
  pt[2] = r[1];
  pt[3] = r[2];
  kEvaluators[q](out, pt, 9);
}

// ---- the compile-time tables against the reference -------------------------

// Every entry of degree L, order Q holds exactly the nonzero terms of the
// reference derivative, each on the right record slot, each coefficient the
// reference value to within one rounding (the tables round once from long
// double; 2.3e-16 = about one unit in the last place).
template <int L, int Q>
void check_table() {
  using T = SolidTable<L, Q>;
  const int g = solid_group_size(Q);
  for (int j = 0; j <= 2 * L; ++j)
    for (int p = 0; p < g; ++p) {
      const Poly want = derivative(reference()[L * L + j], kCartRunningOrder[p]);
      const int e = j * g + p;
      ASSERT_EQ(T::start[e + 1] - T::start[e], static_cast<int>(want.size())) << "l=" << L << " j=" << j << " p=" << p;
      for (int s = T::start[e]; s < T::start[e + 1]; ++s) {
        const SolidTerm term = T::terms[s];
        const CartTriple mono = kCartRunningOrder[term.slot < 0 ? 0 : term.slot];
        ASSERT_NE(term.slot, 0) << "slot 0 of the record is never read";
        bool found = false;
        for (const Mono& w : want)
          if (w.i == mono.lx && w.j == mono.ly && w.k == mono.lz) {
            found = true;
            EXPECT_NEAR(term.coef, static_cast<double>(w.c), 2.3e-16 * std::fabs(static_cast<double>(w.c)))
                << "l=" << L << " j=" << j << " p=" << p << " slot=" << term.slot;
          }
        EXPECT_TRUE(found) << "l=" << L << " j=" << j << " p=" << p << " slot=" << term.slot;
      }
    }
}

template <int... L>
void check_tables(std::integer_sequence<int, L...>) {
  (check_table<L, 0>(), ...);
  (check_table<L, 1>(), ...);
  (check_table<L, 2>(), ...);
  (check_table<L, 3>(), ...);
}

TEST(SolidTable, TermsMatchTheTransformRule) {
  check_tables(std::make_integer_sequence<int, kSolidMaxDegree + 1>{});
}

// Nonzero coefficients per degree as the transform lists them: 1, 3, 8, 16,
// 28, 46, 70, 102, 141, 187 for l = 0..9 (no cancelled monomial kept).
template <int... L>
std::vector<int> value_term_counts(std::integer_sequence<int, L...>) {
  return {SolidTable<L, 0>::kTerms...};
}

TEST(SolidTable, NonzeroCoefficientsPerDegree) {
  const std::vector<int> want = {1, 3, 8, 16, 28, 46, 70, 102, 141, 187};
  EXPECT_EQ(value_term_counts(std::make_integer_sequence<int, kSolidMaxDegree + 1>{}), want);
  std::vector<int> ref_counts(kSolidMaxDegree + 1, 0);
  for (int l = 0; l <= kSolidMaxDegree; ++l)
    for (int j = 0; j <= 2 * l; ++j) ref_counts[l] += static_cast<int>(reference()[l * l + j].size());
  EXPECT_EQ(ref_counts, want);
}

// The record recipe: one product of a coordinate and the last divisor of
// degree one lower (x^2 = x.x, xy^2 = y.xy, xyz = x.yz, x^2y^2 = x.xy^2,
// x^2yz = x.xyz).
TEST(SolidTable, RecordRecipeWorkedProducts) {
  // Degree 2 in standard order: xx yy zz xy xz yz; degree 1 slots 1, 2, 3.
  EXPECT_EQ(kSolidRecipe<2>[0].coord, 1);  // xx = x.x
  EXPECT_EQ(kSolidRecipe<2>[0].from, 1);
  EXPECT_EQ(kSolidRecipe<2>[5].coord, 2);  // yz = y.z (z stands last)
  EXPECT_EQ(kSolidRecipe<2>[5].from, 3);
  // Degree 3 (slots 10..19): xyy at position 5 = y.xy (xy at slot 7).
  EXPECT_EQ(kSolidRecipe<3>[5].coord, 2);
  EXPECT_EQ(kSolidRecipe<3>[5].from, 7);
  // xyz at position 9 = x.yz (yz at slot 9).
  EXPECT_EQ(kSolidRecipe<3>[9].coord, 1);
  EXPECT_EQ(kSolidRecipe<3>[9].from, 9);
  // Degree 4 (slots 20..34): x^2y^2 at position 9 = x.xy^2 (slot 15);
  // x^2yz at position 12 = x.xyz (slot 19).
  EXPECT_EQ(kSolidRecipe<4>[9].coord, 1);
  EXPECT_EQ(kSolidRecipe<4>[9].from, 15);
  EXPECT_EQ(kSolidRecipe<4>[12].coord, 1);
  EXPECT_EQ(kSolidRecipe<4>[12].from, 19);
}

// The value coefficients are those of the integral engine's
// Cartesian-to-harmonic transform, entry for entry and bit for bit: same
// rows, same monomials in the same order, same doubles (both are the exact
// values rounded once), so grid and integral basis functions agree.
template <int L>
void check_same_as_transform() {
  using T = SolidTable<L, 0>;
  const int first = kSphCoefStart[L];
  ASSERT_EQ(T::kTerms, kSphCoefStart[L + 1] - first) << "l=" << L;
  for (int j = 0; j <= 2 * L; ++j)
    for (int s = T::start[j]; s < T::start[j + 1]; ++s) {
      const SphCoef& e = kSphCoef[first + s];
      EXPECT_EQ(e.row, j) << "l=" << L << " term " << s;
      EXPECT_EQ(e.col, L == 0 ? 0 : T::terms[s].slot - cart_start(L)) << "l=" << L << " term " << s;
      EXPECT_EQ(e.value, T::terms[s].coef) << "l=" << L << " term " << s;
    }
}

template <int... L>
void check_same_as_transform_all(std::integer_sequence<int, L...>) {
  (check_same_as_transform<L>(), ...);
}

TEST(SolidTable, ValueCoefficientsAreTheTransforms) {
  check_same_as_transform_all(std::make_integer_sequence<int, kSolidMaxDegree + 1>{});
}

// ---- values and derivatives against the reference --------------------------

// For every degree, the values equal the engine's transform (direction 0)
// applied to the monomials of the point in standard Cartesian order: to 1e-15
// relative with monomials formed independently here (powers in long double,
// rounded once), where the relative measure is the sum of the absolute terms
// so that points near a node of S_lm do not defeat it; and bit for bit with
// the monomials the evaluator left in the record, since both sum the same
// products in the same order.
TEST(SolidValues, EqualTheTransformOfTheMonomials) {
  for (const auto& r : random_points(50, 3)) {
    PointRecord pt{};
    pt[1] = r[0];
    pt[2] = r[1];
    pt[3] = r[2];
    double out[kSolidCount];
    solid_harmonics(out, pt, 9);
    for (int l = 0; l <= kSolidMaxDegree; ++l) {
      double mono[kSphMaxCart], sph[kSphMaxHarm], sph_record[kSphMaxHarm];
      for (int c = 0; c < cart_count(l); ++c) {
        const CartTriple e = kCartRunningOrder[cart_start(l) + c];
        mono[c] = static_cast<double>(power(r[0], e.lx) * power(r[1], e.ly) * power(r[2], e.lz));
      }
      sph_cart_transform(mono, sph, l, 0);
      double record_mono[kSphMaxCart];
      for (int c = 0; c < cart_count(l); ++c) record_mono[c] = l == 0 ? 1.0 : pt[cart_start(l) + c];
      sph_cart_transform(record_mono, sph_record, l, 0);
      for (int j = 0; j <= 2 * l; ++j) {
        const double tol = 1e-15 * static_cast<double>(magnitude(reference()[l * l + j], r.data()));
        EXPECT_NEAR(out[l * l + j], sph[j], tol) << "l=" << l << " j=" << j;
        EXPECT_EQ(out[l * l + j], sph_record[j]) << "l=" << l << " j=" << j;
      }
    }
  }
}

// Every entry of every evaluator at random points equals the reference
// polynomial (value or derivative) evaluated in long double, to 1e-15 of the
// sum of the absolute terms (rounding of coefficients, monomials and sums is
// a few units of 1e-16 of that sum); entries that vanish identically are
// exactly +0.0.
TEST(SolidValues, EveryEntryMatchesTheReference) {
  for (int q = 0; q <= kSolidMaxOrder; ++q) {
    const int g = solid_group_size(q);
    for (const auto& r : random_points(8, 11 + q)) {
      std::vector<double> out(g * kSolidCount);
      evaluate(q, r.data(), out.data());
      for (int k = 0; k < kSolidCount; ++k)
        for (int p = 0; p < g; ++p) {
          const Poly want = derivative(reference()[k], kCartRunningOrder[p]);
          const double got = out[g * k + p];
          if (want.empty()) {
            EXPECT_TRUE(got == 0.0 && !std::signbit(got)) << "q=" << q << " k=" << k << " p=" << p << " got " << got;
            continue;
          }
          const double tol = 1e-15 * static_cast<double>(magnitude(want, r.data()));
          EXPECT_NEAR(got, static_cast<double>(eval(want, r.data())), tol) << "q=" << q << " k=" << k << " p=" << p;
        }
    }
  }
}

// The four evaluators share the tables and the order of the sums, so the
// entries they have in common agree bit for bit.
TEST(SolidValues, EvaluatorsAgreeOnCommonEntries) {
  for (const auto& r : random_points(4, 5)) {
    std::vector<double> out[4];
    for (int q = 0; q <= 3; ++q) {
      out[q].assign(solid_group_size(q) * kSolidCount, 0.0);
      evaluate(q, r.data(), out[q].data());
    }
    for (int q = 1; q <= 3; ++q)
      for (int k = 0; k < kSolidCount; ++k)
        for (int p = 0; p < solid_group_size(q - 1); ++p)
          EXPECT_EQ(out[q][solid_group_size(q) * k + p], out[q - 1][solid_group_size(q - 1) * k + p])
              << "q=" << q << " k=" << k << " p=" << p;
  }
}

// ---- the worked values ------------------------------------------------------

// Rows of the table of telling values at a point of no symmetry, each formula
// typed from the table with its decimal constants.
TEST(SolidWorked, TellingRows) {
  const double x = 0.37, y = -0.81, z = 1.13;
  double out[kSolidCount];
  PointRecord pt{};
  pt[1] = x;
  pt[2] = y;
  pt[3] = z;
  solid_harmonics(out, pt, 9);
  const double s3 = 1.732050807568877, s5h = 1.118033988749895, s15 = 3.872983346207417, s15h = 1.936491673103709,
               s7 = 2.64575131106459, s42q = 1.620185174601965, s105h = 5.1234753829798, s70q = std::sqrt(70.0) / 4,
               c99 = 2.65478475211798;
  const double x2 = x * x, y2 = y * y, z2 = z * z;
  struct Case { int k; double want; };
  const Case cases[] = {
      {0, 1.0},
      {1, s3 * z}, {2, s3 * x}, {3, s3 * y},
      {4, 2 * s5h * (z2 - x2 / 2 - y2 / 2)}, {5, s15 * x * z}, {6, s15 * y * z}, {7, s15h * (x2 - y2)},
      {8, s15 * x * y},
      {9, s7 * (z2 * z - 1.5 * x2 * z - 1.5 * y2 * z)}, {10, s42q * (4 * x * z2 - x2 * x - x * y2)},
      {11, s42q * (4 * y * z2 - x2 * y - y2 * y)}, {12, s105h * (x2 * z - y2 * z)}, {13, 2 * s105h * x * y * z},
      {14, s70q * (x2 * x - 3 * x * y2)}, {15, s70q * (3 * x2 * y - y2 * y)},
      {81, std::sqrt(19.0) * (std::pow(z, 9) - 18 * x2 * std::pow(z, 7) - 18 * y2 * std::pow(z, 7) +
                              189.0 / 4 * std::pow(x, 4) * std::pow(z, 5) + 189.0 / 2 * x2 * y2 * std::pow(z, 5) +
                              189.0 / 4 * std::pow(y, 4) * std::pow(z, 5) - 105.0 / 4 * std::pow(x, 6) * z2 * z -
                              315.0 / 4 * std::pow(x, 4) * y2 * z2 * z - 315.0 / 4 * x2 * std::pow(y, 4) * z2 * z -
                              105.0 / 4 * std::pow(y, 6) * z2 * z + 315.0 / 128 * std::pow(x, 8) * z +
                              315.0 / 32 * std::pow(x, 6) * y2 * z + 945.0 / 64 * std::pow(x, 4) * std::pow(y, 4) * z +
                              315.0 / 32 * x2 * std::pow(y, 6) * z + 315.0 / 128 * std::pow(y, 8) * z)},
      {98, c99 * (std::pow(x, 9) - 36 * std::pow(x, 7) * y2 + 126 * std::pow(x, 5) * std::pow(y, 4) -
                      84 * std::pow(x, 3) * std::pow(y, 6) + 9 * x * std::pow(y, 8))},
      {99, c99 * (9 * std::pow(x, 8) * y - 84 * std::pow(x, 6) * std::pow(y, 3) +
                      126 * std::pow(x, 4) * std::pow(y, 5) - 36 * x2 * std::pow(y, 7) + std::pow(y, 9))},
  };
  // The decimals are given to 13-16 digits: 1e-13 relative to |value| + 1.
  for (const Case& c : cases) EXPECT_NEAR(out[c.k], c.want, 1e-13 * (1 + std::fabs(c.want))) << "k=" << c.k;
}

// Special points: the origin, the z axis and the x axis.
TEST(SolidWorked, AxesAndOrigin) {
  for (int q = 0; q <= 3; ++q) {
    const int g = solid_group_size(q);
    std::vector<double> out(g * kSolidCount);
    // Origin: all values but S_00 vanish.
    const double origin[3] = {0, 0, 0};
    evaluate(q, origin, out.data());
    EXPECT_EQ(out[0], 1.0);
    for (int k = 1; k < kSolidCount; ++k) EXPECT_EQ(out[g * k], 0.0) << "q=" << q << " k=" << k;
    // (0, 0, 1): S_l0 = sqrt(2l+1), every other harmonic of degree >= 1 is 0.
    const double zaxis[3] = {0, 0, 1};
    evaluate(q, zaxis, out.data());
    for (int l = 0; l <= kSolidMaxDegree; ++l)
      for (int j = 0; j <= 2 * l; ++j)
        EXPECT_NEAR(out[g * (l * l + j)], j == 0 ? std::sqrt(2.0 * l + 1) : 0.0, 2e-15 * std::sqrt(2.0 * l + 1))
            << "q=" << q << " l=" << l << " j=" << j;
    // (1, 0, 0): the constants of the table, given to 16 digits (1e-15).
    const double xaxis[3] = {1, 0, 0};
    evaluate(q, xaxis, out.data());
    EXPECT_NEAR(out[g * 2], 1.732050807568877, 1e-15);
    EXPECT_NEAR(out[g * 4], -1.118033988749895, 1e-15);
    EXPECT_NEAR(out[g * 7], 1.936491673103709, 1e-15);
    EXPECT_NEAR(out[g * 14], std::sqrt(70.0) / 4, 1e-15);
    EXPECT_NEAR(out[g * 98], 2.65478475211798, 1e-14);
  }
}

// Telling groups of the derivative evaluators, typed from the table, at a
// point of no symmetry; and at the origin the constants of the top order.
TEST(SolidWorked, TellingGroups) {
  const double x = -0.42, y = 0.77, z = 0.29;
  const double s3 = 1.732050807568877, s5 = 2.23606797749979, s15 = 3.872983346207417, s7 = 2.64575131106459;
  double out[20 * kSolidCount];
  const double r[3] = {x, y, z};
  evaluate(3, r, out);
  // position: 0 S, 1-3 x y z, 4-9 xx yy zz xy xz yz, 10-19 xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz
  std::map<int, std::vector<double>> want;
  want[1] = {s3 * z, 0, 0, s3};
  want[2] = {s3 * x, s3, 0, 0};
  want[3] = {s3 * y, 0, s3, 0};
  want[4] = {s5 * (z * z - x * x / 2 - y * y / 2), -s5 * x, -s5 * y, 2 * s5 * z, -s5, -s5, 2 * s5, 0, 0, 0};
  want[8] = {s15 * x * y, s15 * y, s15 * x, 0, 0, 0, 0, s15, 0, 0};
  want[9] = {s7 * (z * z * z - 1.5 * x * x * z - 1.5 * y * y * z),
             -3 * s7 * x * z, -3 * s7 * y * z, s7 * (3 * z * z - 1.5 * x * x - 1.5 * y * y),
             -3 * s7 * z, -3 * s7 * z, 6 * s7 * z, 0, -3 * s7 * x, -3 * s7 * y,
             0, 0, 6 * s7, 0, -3 * s7, 0, -3 * s7, 0, 0, 0};
  for (const auto& [k, w] : want) {
    for (int p = 0; p < 20; ++p) {
      const double v = p < static_cast<int>(w.size()) ? w[p] : 0.0;
      EXPECT_NEAR(out[20 * k + p], v, 1e-14 * (1 + std::fabs(v))) << "k=" << k << " p=" << p;
    }
  }
  // Origin: only derivatives whose order equals the degree survive.
  const double origin[3] = {0, 0, 0};
  evaluate(3, origin, out);
  EXPECT_NEAR(out[20 * 1 + 3], s3, 1e-15);
  EXPECT_NEAR(out[20 * 4 + 6], 2 * s5, 1e-15);
  EXPECT_NEAR(out[20 * 9 + 12], 6 * s7, 1e-14);
  for (int k = 1; k < kSolidCount; ++k) {
    const int l = static_cast<int>(std::sqrt(k + 0.5));
    for (int p = 0; p < 20; ++p) {
      const CartTriple d = kCartRunningOrder[p];
      if (d.lx + d.ly + d.lz != l) {
        EXPECT_EQ(out[20 * k + p], 0.0) << "k=" << k << " p=" << p;
      }
    }
  }
}

// ---- identities --------------------------------------------------------------

// sum_m S_lm^2 = (2l+1) r^(2l); Laplacian of S_lm and of its derivatives is
// zero; Euler: (x.grad) D S = (l - order of D) D S for every derivative D.
// Tolerances are 1e-14 of the sum of absolute terms of the quantity (sums of
// up to about 30 rounded products per entry).
TEST(SolidIdentities, NormLaplacianEuler) {
  const int* rindex = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, &rindex, nullptr);
  for (const auto& r : random_points(6, 23)) {
    const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    std::vector<double> out(20 * kSolidCount);
    evaluate(3, r.data(), out.data());
    const double* v = out.data();
    for (int l = 0; l <= kSolidMaxDegree; ++l) {
      double sum = 0.0;
      for (int j = 0; j <= 2 * l; ++j) sum += v[20 * (l * l + j)] * v[20 * (l * l + j)];
      const double want = (2 * l + 1) * std::pow(r2, l);
      EXPECT_NEAR(sum, want, 1e-14 * want) << "l=" << l;
    }
    for (int k = 0; k < kSolidCount; ++k) {
      const int l = static_cast<int>(std::sqrt(k + 0.5));
      const double* s = v + 20 * k;
      auto scale = [&](int p) {
        return static_cast<double>(magnitude(derivative(reference()[k], kCartRunningOrder[p]), r.data()));
      };
      // Laplacian of S (xx + yy + zz) and of dS/dx, dS/dy, dS/dz.
      EXPECT_NEAR(s[4] + s[5] + s[6], 0.0, 1e-14 * (scale(4) + scale(5) + scale(6))) << "k=" << k;
      EXPECT_NEAR(s[10] + s[15] + s[17], 0.0, 1e-14 * (scale(10) + scale(15) + scale(17))) << "k=" << k;  // x
      EXPECT_NEAR(s[13] + s[11] + s[18], 0.0, 1e-14 * (scale(13) + scale(11) + scale(18))) << "k=" << k;  // y
      EXPECT_NEAR(s[14] + s[16] + s[12], 0.0, 1e-14 * (scale(14) + scale(16) + scale(12))) << "k=" << k;  // z
      // Euler for every entry of order <= 2: its gradient is in the group.
      for (int p = 0; p < 10; ++p) {
        const CartTriple d = kCartRunningOrder[p];
        const int order = d.lx + d.ly + d.lz;
        double euler = 0.0, euler_scale = 0.0;
        const int grad[3] = {cart_index_slot(d.lx + 1, d.ly, d.lz), cart_index_slot(d.lx, d.ly + 1, d.lz),
                             cart_index_slot(d.lx, d.ly, d.lz + 1)};
        for (int c = 0; c < 3; ++c) {
          euler += r[c] * s[rindex[grad[c]]];
          euler_scale += std::fabs(r[c]) * scale(rindex[grad[c]]);
        }
        EXPECT_NEAR(euler, (l - order) * s[p], 1e-14 * (euler_scale + l * scale(p))) << "k=" << k << " p=" << p;
      }
    }
  }
}

// Every derivative of order 1, 2, 3 equals the central difference (fourth
// order, steps h and 2h with h = 1e-3) along each of its coordinates of the
// entry one order lower, taken from the evaluator one order lower. Truncation
// (h^4/30 times a fifth derivative) and cancellation (1e-16/h) stay below
// 1e-8 of the size of the terms at these points.
TEST(SolidIdentities, DerivativesMatchFiniteDifferences) {
  const double h = 1e-3;
  const int* rindex = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, &rindex, nullptr);
  for (const auto& r : random_points(3, 31)) {
    for (int q = 1; q <= 3; ++q) {
      const int g = solid_group_size(q), gl = solid_group_size(q - 1);
      std::vector<double> out(g * kSolidCount);
      evaluate(q, r.data(), out.data());
      // Lower-order groups at the displaced points: [coordinate][step -2h, -h, +h, +2h].
      std::vector<double> shifted[3][4];
      for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 4; ++s) {
          double rs[3] = {r[0], r[1], r[2]};
          rs[c] += h * (s < 2 ? s - 2 : s - 1);
          shifted[c][s].assign(gl * kSolidCount, 0.0);
          evaluate(q - 1, rs, shifted[c][s].data());
        }
      for (int k = 0; k < kSolidCount; ++k)
        for (int p = solid_group_size(q - 1); p < g; ++p) {
          const CartTriple d = kCartRunningOrder[p];
          const int e[3] = {d.lx, d.ly, d.lz};
          for (int c = 0; c < 3; ++c) {
            if (e[c] == 0) continue;
            int lower[3] = {e[0], e[1], e[2]};
            lower[c] -= 1;
            const int pl = rindex[cart_index_slot(lower[0], lower[1], lower[2])];
            auto f = [&](int s) { return shifted[c][s][gl * k + pl]; };
            const double fd = (8 * (f(2) - f(1)) - (f(3) - f(0))) / (12 * h);
            const double scale = static_cast<double>(magnitude(derivative(reference()[k], d), r.data())) +
                                 static_cast<double>(magnitude(derivative(reference()[k], kCartRunningOrder[pl]),
                                                               r.data()));
            EXPECT_NEAR(out[g * k + p], fd, 1e-8 * scale + 1e-12) << "q=" << q << " k=" << k << " p=" << p << " c=" << c;
          }
        }
    }
  }
}

// ---- what a call writes ----------------------------------------------------

// With NaN-filled buffers: out is written exactly up to G (L+1)^2, the record
// exactly in slots 4 .. C(L+4,3) - 1 (from degree 2 on) with the monomials of
// the point (products of rounded products: 1e-15 relative for degree <= 9),
// slot 0 and higher degrees are untouched and slots 1-3 keep their bits.
TEST(SolidWrites, NothingPastTheRequestedDegree) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double r[3] = {0.61, -1.27, 0.44};
  const int extra = 64;
  for (int q = 0; q <= 3; ++q) {
    const int g = solid_group_size(q);
    for (int n : {-7, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 1000}) {
      const int L = last_degree(n);
      std::vector<double> out(g * kSolidCount + extra, nan);
      PointRecord pt;
      for (double& s : pt) s = nan;
      pt[1] = r[0];
      pt[2] = r[1];
      pt[3] = r[2];
      kEvaluators[q](out.data(), pt, n);
      const int written = g * (L + 1) * (L + 1);
      for (int i = 0; i < static_cast<int>(out.size()); ++i)
        EXPECT_EQ(std::isnan(out[i]), i >= written) << "q=" << q << " n=" << n << " i=" << i;
      EXPECT_TRUE(std::isnan(pt[0]));
      EXPECT_EQ(pt[1], r[0]);
      EXPECT_EQ(pt[2], r[1]);
      EXPECT_EQ(pt[3], r[2]);
      const int record_end = L >= 2 ? cart_start(L + 1) : 4;
      for (int s = 4; s < kPointRecordSize; ++s) {
        if (s >= record_end) {
          EXPECT_TRUE(std::isnan(pt[s])) << "q=" << q << " n=" << n << " slot=" << s;
          continue;
        }
        const CartTriple m = kCartRunningOrder[s];
        const double want = static_cast<double>(power(r[0], m.lx) * power(r[1], m.ly) * power(r[2], m.lz));
        EXPECT_NEAR(pt[s], want, 1e-15 * std::fabs(want)) << "q=" << q << " n=" << n << " slot=" << s;
      }
    }
  }
}

// Non-finite coordinates propagate into the values instead of being masked.
TEST(SolidWrites, NonFiniteCoordinatesPropagate) {
  PointRecord pt{};
  pt[1] = 0.5;
  pt[2] = std::numeric_limits<double>::infinity();
  pt[3] = 0.25;
  double out[kSolidCount];
  solid_harmonics(out, pt, 2);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_NEAR(out[1], 1.732050807568877 * 0.25, 1e-15);
  EXPECT_TRUE(std::isinf(out[3]));   // sqrt3 y
  EXPECT_FALSE(std::isfinite(out[4]));  // sqrt5 (z^2 - x^2/2 - y^2/2)
}

}  // namespace

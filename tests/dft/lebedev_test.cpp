/*
 * Checks Lebedev quadrature on the unit sphere at three levels: the stored tables, the points one
 * orbit expands to, and whole assembled rules. A rule entry gives a point count, a degree and the
 * range first to first + norbit - 1 in a shared orbit table; an orbit entry gives a code,
 * parameters a and b, and a weight v. lebedev_orbit turns one such entry into points of equal
 * weight, and lebedev_points fills caller buffers with a whole rule. Table values and point order
 * are compared exactly, so the last bit counts there, while the integration test allows errors
 * near double rounding.
 */
#include "dft/lebedev.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

struct Pt {
  double x, y, z;
};

// Sized for the largest rule, with x, y, z of a point adjacent. A smaller rule fills just the
// front, so entries past its count can be left over from an earlier call and must not be read.
std::vector<double> g_xyz(3 * LEBEDEV_MAX_POINTS);
std::vector<double> g_w(LEBEDEV_MAX_POINTS);

// ---------------------------------------------------------------------------
// The committed table against the published parameters in lebedev.dat.

TEST(LebedevTable, MatchesDataFileBitForBit) {
  const std::string path = test_source_path("../shared/data/lebedev.dat");
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "no " << path;
  std::string line;
  // o counts orbits across all rules and is not reset when a new rule starts.
  int o = 0;
  // Starting at 0 and -1 makes the first data line open rule 0.
  int last_n = 0, rule = -1;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int n = 0, code = 0;
    // The parameters are read as text so that strtod does the conversion, not the stream.
    std::string a, b, v;
    fields >> n >> code >> a >> b >> v;
    // Stops a surplus data line before it indexes past the end of the orbit table.
    ASSERT_LT(o, LEBEDEV_NORBIT) << line;
    // The data has no rule header: a change of point count marks the next rule, whose first orbit
    // must then sit at the running index o.
    if (n != last_n) {
      ++rule;
      last_n = n;
      ASSERT_LT(rule, LEBEDEV_NRULE);
      EXPECT_EQ(lebedev_rule_table[rule].npoints, n);
      EXPECT_EQ(lebedev_rule_table[rule].first, o);
    }
    const LebedevOrbit& t = lebedev_orbit_table[o];
    // strtod rounds correctly, as the compiler does for the generated literals.
    EXPECT_EQ(t.code, code) << line;
    EXPECT_EQ(t.a, std::strtod(a.c_str(), nullptr)) << line;
    EXPECT_EQ(t.b, std::strtod(b.c_str(), nullptr)) << line;
    EXPECT_EQ(t.v, std::strtod(v.c_str(), nullptr)) << line;
    ++o;
  }
  // A data file that ends early would pass the loop, so the totals are checked too; rule is a
  // zero-based index, hence the - 1.
  EXPECT_EQ(o, LEBEDEV_NORBIT);
  EXPECT_EQ(rule, LEBEDEV_NRULE - 1);
}

// ---------------------------------------------------------------------------
// Sizes, degrees and orbit structure of the 32 rules, as published: codes 1-3
// present (bit 1, 2, 4), number of code 4, 5, 6 orbits, codes with a negative
// weight (bit mask by code).

struct Shape {
  // The counts fix n, since codes 1 to 6 give 6, 12, 8, 24, 24 and 48 points. For n = 146: 6 + 12
  // + 8 for codes 1 to 3, 3 * 24 for code 4 and 48 for code 6 make 146.
  int n, degree, codes123, n4, n5, n6, negative;
};

// The bit number is the code itself, so bit 0 stays unused and the masks match 1 << orb.code in
// the test below.
constexpr int C1 = 1 << 1, C2 = 1 << 2, C3 = 1 << 3;
// Rows must stay in the order of lebedev_rule_table, because the test pairs the two by index.
const Shape kShapes[LEBEDEV_NRULE] = {
    {6, 3, C1, 0, 0, 0, 0},           {14, 5, C1 | C3, 0, 0, 0, 0},
    {26, 7, C1 | C2 | C3, 0, 0, 0, 0}, {38, 9, C1 | C3, 0, 1, 0, 0},
    {50, 11, C1 | C2 | C3, 1, 0, 0, 0}, {74, 13, C1 | C2 | C3, 1, 1, 0, C3},
    {86, 15, C1 | C3, 2, 1, 0, 0},    {110, 17, C1 | C3, 3, 1, 0, 0},
    {146, 19, C1 | C2 | C3, 3, 0, 1, 0}, {170, 21, C1 | C2 | C3, 3, 1, 1, 0},
    {194, 23, C1 | C2 | C3, 4, 1, 1, 0}, {230, 25, C1 | C3, 5, 2, 1, C1},
    {266, 27, C1 | C2 | C3, 5, 1, 2, C1 | C2}, {302, 29, C1 | C3, 6, 2, 2, 0},
    {350, 31, C1 | C3, 6, 2, 3, 0},   {434, 35, C1 | C2 | C3, 7, 2, 4, 0},
    {590, 41, C1 | C3, 9, 3, 6, 0},   {770, 47, C1 | C2 | C3, 10, 3, 9, 0},
    {974, 53, C1 | C3, 12, 4, 12, 0}, {1202, 59, C1 | C2 | C3, 13, 4, 16, 0},
    {1454, 65, C1 | C3, 15, 5, 20, 0}, {1730, 71, C1 | C2 | C3, 16, 5, 25, 0},
    {2030, 77, C1 | C3, 18, 6, 30, 0}, {2354, 83, C1 | C2 | C3, 19, 6, 36, 0},
    {2702, 89, C1 | C3, 21, 7, 42, 0}, {3074, 95, C1 | C2 | C3, 22, 7, 49, 0},
    {3470, 101, C1 | C3, 24, 8, 56, 0}, {3890, 107, C1 | C2 | C3, 25, 8, 64, 0},
    {4334, 113, C1 | C3, 27, 9, 72, 0}, {4802, 119, C1 | C2 | C3, 28, 9, 81, 0},
    {5294, 125, C1 | C3, 30, 10, 90, 0}, {5810, 131, C1 | C2 | C3, 31, 10, 100, 0},
};

TEST(LebedevTable, OrbitStructureOfEveryRule) {
  for (int r = 0; r < LEBEDEV_NRULE; ++r) {
    const Shape& s = kShapes[r];
    const LebedevRule& rule = lebedev_rule_table[r];
    SCOPED_TRACE(s.n);
    EXPECT_EQ(rule.npoints, s.n);
    EXPECT_EQ(rule.degree, s.degree);
    // The lookup must return the table entry itself, not a copy: addresses are compared.
    EXPECT_EQ(lebedev_rule(s.n), &rule);
    // count is indexed by code, so slot 0 is unused.
    int codes123 = 0, count[7] = {}, negative = 0, prev = 0;
    for (int o = rule.first; o < rule.first + rule.norbit; ++o) {
      const LebedevOrbit& orb = lebedev_orbit_table[o];
      EXPECT_GE(orb.code, prev);  // codes 1, 2, 3, then 4s, 5s, 6s
      prev = orb.code;
      if (orb.code <= 3) codes123 |= 1 << orb.code;
      ++count[orb.code];
      if (orb.v < 0) negative |= 1 << orb.code;
      // Unused parameters are zero; code 4, 5, 6 parameters lie in (0, 1).
      EXPECT_EQ(orb.a == 0, orb.code <= 3);
      // Comparing two conditions tests both directions: b is zero for codes 1 to 5 and nonzero for
      // code 6.
      EXPECT_EQ(orb.b == 0, orb.code <= 5);
    }
    EXPECT_EQ(codes123, s.codes123);
    // The codes123 mask cannot show a repeated orbit. Codes 1 to 3 have no free parameter, so a
    // second one would put points on the same places.
    for (int c = 1; c <= 3; ++c) EXPECT_LE(count[c], 1);
    EXPECT_EQ(count[4], s.n4);
    EXPECT_EQ(count[5], s.n5);
    EXPECT_EQ(count[6], s.n6);
    EXPECT_EQ(negative, s.negative);
  }
  // A count without a rule gives a null pointer, which callers have to test for.
  EXPECT_EQ(lebedev_rule(7), nullptr);
}

// Published values quoted for the 38- and 5810-point rules; compared exactly.
TEST(LebedevTable, QuotedPublishedValues) {
  const LebedevRule* r38 = lebedev_rule(38);
  ASSERT_NE(r38, nullptr);
  // Indices into o are relative to the rule. Here codes 1, 3 and 5 give 6 + 8 + 24 = 38 points,
  // and the weights below add up to 6 * 0.0095238 + 8 * 0.0321429 + 24 * 0.0285714 = 1.
  const LebedevOrbit* o = &lebedev_orbit_table[r38->first];
  EXPECT_EQ(o[0].code, 1);
  EXPECT_EQ(o[0].v, 0.009523809523809525);
  EXPECT_EQ(o[1].code, 3);
  EXPECT_EQ(o[1].v, 0.03214285714285714);
  EXPECT_EQ(o[2].code, 5);
  EXPECT_EQ(o[2].a, 0.4597008433809831);
  EXPECT_EQ(o[2].v, 0.02857142857142857);
  const LebedevRule* r5810 = lebedev_rule(5810);
  ASSERT_NE(r5810, nullptr);
  o = &lebedev_orbit_table[r5810->first];
  EXPECT_EQ(o[0].v, 9.735347946175486e-06);
  EXPECT_EQ(o[1].v, 0.0001907581241803167);
  EXPECT_EQ(o[2].v, 0.0001901059546737578);
  EXPECT_EQ(o[3].code, 4);
  EXPECT_EQ(o[3].a, 0.01182361662400277);
  EXPECT_EQ(o[3].v, 3.926424538919212e-05);
}

// ---------------------------------------------------------------------------
// Point order of each orbit code, written out from the published convention.

void expect_orbit(int code, double a, double b, const std::vector<Pt>& want) {
  SCOPED_TRACE(code);
  // One slot more than the 48 points of the largest orbit, so the check past the end stays in
  // bounds. The fill value -7 cannot be mistaken for a coordinate of a unit vector or for the
  // weight 0.25.
  std::vector<double> xyz(3 * 49, -7.0), w(49, -7.0);
  const double v = 0.25;
  // On a wrong count this leaves the helper alone; the calling test carries on.
  ASSERT_EQ(lebedev_orbit(code, xyz.data(), w.data(), a, b, v), static_cast<int>(want.size()));
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(xyz[3 * k], want[k].x);
    EXPECT_EQ(xyz[3 * k + 1], want[k].y);
    EXPECT_EQ(xyz[3 * k + 2], want[k].z);
    EXPECT_EQ(w[k], v);
  }
  EXPECT_EQ(w[want.size()], -7.0);  // nothing written past the orbit
}

TEST(LebedevOrbit, Codes1To3) {
  expect_orbit(1, 0, 0, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}});
  // Compared exactly, so the literal matters: std::sqrt(0.5) rounds to the neighbouring double
  // 0.7071067811865476 and would not match.
  const double s = 0.7071067811865475;
  expect_orbit(2, 0, 0,
               {{0, s, s}, {0, s, -s}, {0, -s, s}, {0, -s, -s},
                {s, 0, s}, {s, 0, -s}, {-s, 0, s}, {-s, 0, -s},
                {s, s, 0}, {s, -s, 0}, {-s, s, 0}, {-s, -s, 0}});
  const double t = 0.5773502691896258;
  expect_orbit(3, 0, 0,
               {{t, t, t}, {t, t, -t}, {t, -t, t}, {t, -t, -t},
                {-t, t, t}, {-t, t, -t}, {-t, -t, t}, {-t, -t, -t}});
}

TEST(LebedevOrbit, Code4) {
  const double a = 0.3015113445777636;
  // From 2a^2 + c^2 = 1; here a^2 is about 1/11 and c about 0.9045. The form of the expression
  // affects the last bit, which the exact comparison sees. In the list below c moves from z to y
  // to x, and its sign changes fastest in each group.
  const double c = std::sqrt(1 - (a + a) * a);
  expect_orbit(4, a, 0,
               {{a, a, c}, {a, a, -c}, {a, -a, c}, {a, -a, -c},
                {-a, a, c}, {-a, a, -c}, {-a, -a, c}, {-a, -a, -c},
                {a, c, a}, {a, -c, a}, {a, c, -a}, {a, -c, -a},
                {-a, c, a}, {-a, -c, a}, {-a, c, -a}, {-a, -c, -a},
                {c, a, a}, {-c, a, a}, {c, a, -a}, {-c, a, -a},
                {c, -a, a}, {-c, -a, a}, {c, -a, -a}, {-c, -a, -a}});
}

TEST(LebedevOrbit, Code5) {
  const double a = 0.4597008433809831;
  // From a^2 + c^2 = 1, c is about 0.8881. The points lie in the xy, xz and yz planes in turn,
  // eight in each.
  const double c = std::sqrt(1 - a * a);
  expect_orbit(5, a, 0,
               {{a, c, 0}, {a, -c, 0}, {-a, c, 0}, {-a, -c, 0},
                {c, a, 0}, {c, -a, 0}, {-c, a, 0}, {-c, -a, 0},
                {a, 0, c}, {a, 0, -c}, {-a, 0, c}, {-a, 0, -c},
                {c, 0, a}, {c, 0, -a}, {-c, 0, a}, {-c, 0, -a},
                {0, a, c}, {0, a, -c}, {0, -a, c}, {0, -a, -c},
                {0, c, a}, {0, c, -a}, {0, -c, a}, {0, -c, -a}});
}

TEST(LebedevOrbit, Code6) {
  const double a = 0.1403553811713183, b = 0.4493328323269557;
  const double c = std::sqrt((1 - a * a) - b * b);
  std::vector<Pt> want;
  // Six placements of a, b, c with eight sign choices each give the 48 points; the sign of z
  // changes fastest.
  const Pt perms[6] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
  for (const Pt& p : perms) {
    want.insert(want.end(), {{p.x, p.y, p.z}, {p.x, p.y, -p.z}, {p.x, -p.y, p.z},
                             {p.x, -p.y, -p.z}, {-p.x, p.y, p.z}, {-p.x, p.y, -p.z},
                             {-p.x, -p.y, p.z}, {-p.x, -p.y, -p.z}});
  }
  expect_orbit(6, a, b, want);
}

TEST(LebedevOrbit, UnknownCodeWritesNothing) {
  for (int code : {0, 7, -1}) {
    double xyz[3] = {5, 5, 5}, w[1] = {5};
    EXPECT_EQ(lebedev_orbit(code, xyz, w, 0.3, 0.2, 1.0), 0);
    EXPECT_EQ(xyz[0], 5);
    EXPECT_EQ(w[0], 5);
  }
}

// ---------------------------------------------------------------------------
// Whole rules.

TEST(LebedevPoints, SmallRulesExactly) {
  ASSERT_EQ(lebedev_points(6, g_xyz.data(), g_w.data()), 6);
  // Both rules below begin with a code 1 orbit, so their first six points are these axes in this
  // order.
  const double axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int k = 0; k < 6; ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g_xyz[3 * k + c], axes[k][c]);
    EXPECT_EQ(g_w[k], 0.1666666666666667);  // the published literal, above 1/6
  }
  EXPECT_GT(g_w[0], 1.0 / 6.0);
  ASSERT_EQ(lebedev_points(14, g_xyz.data(), g_w.data()), 14);
  const double s = 0.5773502691896258;
  for (int k = 0; k < 6; ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g_xyz[3 * k + c], axes[k][c]);
    EXPECT_EQ(g_w[k], 0.06666666666666667);
  }
  for (int k = 6; k < 14; ++k) {  // cube corners, x sign slowest
    // The three bits of m are the signs of x, y and z. For k = 11, m = 5 = 101 in binary, giving
    // (-s, s, -s).
    const int m = k - 6;
    EXPECT_EQ(g_xyz[3 * k], (m & 4) ? -s : s);
    EXPECT_EQ(g_xyz[3 * k + 1], (m & 2) ? -s : s);
    EXPECT_EQ(g_xyz[3 * k + 2], (m & 1) ? -s : s);
    EXPECT_EQ(g_w[k], 0.075);
  }
}

TEST(LebedevPoints, RuleIsItsOrbitsInTableOrder) {
  // The 86-point rule: orbits 1, 3, 4, 4, 5 generated one after another.
  ASSERT_EQ(lebedev_points(86, g_xyz.data(), g_w.data()), 86);
  const LebedevRule* r = lebedev_rule(86);
  // Room for the largest orbit, 48 points; each orbit overwrites the one before.
  std::vector<double> xyz(3 * 48), w(48);
  int k = 0;
  for (int o = r->first; o < r->first + r->norbit; ++o) {
    const LebedevOrbit& orb = lebedev_orbit_table[o];
    const int m = lebedev_orbit(orb.code, xyz.data(), w.data(), orb.a, orb.b, orb.v);
    // k runs on across orbits while j restarts, so the rule must be the plain concatenation: 6 + 8
    // + 24 + 24 + 24 = 86.
    for (int j = 0; j < m; ++j, ++k) {
      EXPECT_EQ(g_w[k], w[j]);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(g_xyz[3 * k + c], xyz[3 * j + c]);
    }
  }
  EXPECT_EQ(k, 86);
}

// Sphere average of x^i y^j z^k: (i-1)!!(j-1)!!(k-1)!!/(i+j+k+1)!! for even
// exponents, 0 otherwise; built from avg(i+2,j,k) = avg(i,j,k) (i+1)/(i+j+k+3).
long double sphere_average(int i, int j, int k) {
  // The low bit of the OR is set as soon as one exponent is odd.
  if ((i | j | k) & 1) return 0;
  long double v = 1;
  // t is the total degree built up so far and carries over between exponents. For x^2 y^2 the
  // factors are 1/3 at t = 0 and 1/5 at t = 2, which gives 1/15.
  int t = 0;
  for (int e : {i, j, k})
    for (int p = 0; p < e; p += 2, t += 2) v *= static_cast<long double>(p + 1) / (t + 3);
  return v;
}

// Largest error of the rule over all monomials of total degree d.
double monomial_error(int n, int d, const double* xyz, const double* w) {
  // acc is indexed by (i, j), with the z exponent implied as d - i - j; entries with i + j > d
  // stay unused.
  const int stride = d + 1;
  std::vector<double> acc(stride * stride, 0.0), px(stride), py(stride), pz(stride);
  for (int p = 0; p < n; ++p) {
    px[0] = py[0] = pz[0] = 1;
    for (int e = 1; e <= d; ++e) {
      px[e] = px[e - 1] * xyz[3 * p];
      py[e] = py[e - 1] * xyz[3 * p + 1];
      pz[e] = pz[e - 1] * xyz[3 * p + 2];
    }
    for (int i = 0; i <= d; ++i) {
      const double wx = w[p] * px[i];
      double* row = &acc[i * stride];
      for (int j = 0; j <= d - i; ++j) row[j] += wx * py[j] * pz[d - i - j];
    }
  }
  double worst = 0;
  for (int i = 0; i <= d; ++i)
    for (int j = 0; j <= d - i; ++j) {
      const double err = std::fabs(acc[i * stride + j] - static_cast<double>(sphere_average(i, j, d - i - j)));
      worst = std::max(worst, err);
    }
  return worst;
}

// Quadrature of the Legendre polynomial P_l(u . r) (exact sphere average 0
// for l > 0), by the three-term recurrence.
double legendre_quadrature(int n, int l, const double* u, const double* xyz, const double* w) {
  double sum = 0;
  for (int p = 0; p < n; ++p) {
    // u must have unit length, so that t is the cosine of the angle between u and the point.
    const double t = u[0] * xyz[3 * p] + u[1] * xyz[3 * p + 1] + u[2] * xyz[3 * p + 2];
    double p0 = 1, p1 = t;
    // For l = 2 one pass gives (3t^2 - 1) / 2; for l = 1 the loop does not run and p1 is already
    // t.
    for (int m = 1; m < l; ++m) {
      const double p2 = ((2 * m + 1) * t * p1 - m * p0) / (m + 1);
      p0 = p1;
      p1 = p2;
    }
    sum += w[p] * (l == 0 ? p0 : p1);
  }
  return sum;
}

TEST(LebedevPoints, EveryRuleIntegratesExactlyToItsDegree) {
  // A fixed direction of no symmetry (unit vector of (0.3, -0.7, 0.55)).
  const double len = std::sqrt(0.3 * 0.3 + 0.7 * 0.7 + 0.55 * 0.55);
  const double u[3] = {0.3 / len, -0.7 / len, 0.55 / len};
  for (const LebedevRule& rule : lebedev_rule_table) {
    const int n = rule.npoints, L = rule.degree;
    SCOPED_TRACE(n);
    // Clears the previous rule's weights, so that points left unwritten would show up in the
    // weight sum.
    std::fill(g_w.begin(), g_w.end(), 0.0);
    ASSERT_EQ(lebedev_points(n, g_xyz.data(), g_w.data()), n);
    long double wsum = 0;  // long double: the test is of the table, not of a sum
    for (int p = 0; p < n; ++p) {
      wsum += g_w[p];
      const double* q = &g_xyz[3 * p];
      EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2], 1.0, 4e-16);
    }
    // The published 16-digit weights sum to 1 within 1e-16.
    EXPECT_NEAR(static_cast<double>(wsum), 1.0, 5e-16);
    // On the unit sphere a monomial of degree d equals (x^2 + y^2 + z^2) times
    // it, a sum of monomials of degree d + 2; so exactness at degrees L - 1
    // and L carries down to every lower degree. Those two are checked for
    // every rule, and all degrees for the rules up to 1202 points.
    const int dmin = n <= 1202 ? 0 : L - 1;
    // The 1202-point rule runs through degrees 0 to 59, the 1454-point rule through 64 and 65.
    for (int d = dmin; d <= L; ++d) {
      SCOPED_TRACE(d);
      EXPECT_LT(monomial_error(n, d, g_xyz.data(), g_w.data()), 1e-14);
    }
    // Teeth: the even degree L + 1 is not integrated exactly, the even L - 1 is.
    EXPECT_LT(std::fabs(legendre_quadrature(n, L - 1, u, g_xyz.data(), g_w.data())), 1e-14);
    // Every degree in the table is odd, so L + 1 is even. An odd degree would prove nothing: the
    // points come in opposite pairs of equal weight, and odd polynomials cancel whatever the
    // rule's quality.
    EXPECT_GT(std::fabs(legendre_quadrature(n, L + 1, u, g_xyz.data(), g_w.data())), 1e-4);
  }
}

// The counts cover zero, a gap between rules, one above the largest rule, and a valid size with
// its sign reversed.
TEST(LebedevPointsDeathTest, UnsupportedCountEndsTheRun) {
  for (int n : {0, 7, 5811, -6}) {
    EXPECT_FATAL(lebedev_points(n, g_xyz.data(), g_w.data()),
                 "no rule with " + std::to_string(n) + " points");
  }
}

}  // namespace

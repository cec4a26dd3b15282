// Cartesian <-> real solid-harmonic transforms: component order, signs,
// coefficient values, orthonormality, adjointness and the pair form.
#include "integrals/engine/sph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "support/test_support.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dense C_l[m][c] (row-major, 2l+1 by (l+1)(l+2)/2), read column by column
// with direction 0 on Cartesian unit vectors.
std::vector<double> dense(int l) {
  const int nc = cart_count(l), nh = 2 * l + 1;
  std::vector<double> c(nh * nc);
  std::vector<double> unit(nc), out(nh);
  for (int k = 0; k < nc; ++k) {
    for (int i = 0; i < nc; ++i) unit[i] = i == k ? 1.0 : 0.0;
    for (double& o : out) o = kNaN;
    sph_cart_transform(unit.data(), out.data(), l, 0);
    for (int m = 0; m < nh; ++m) c[m * nc + k] = out[m];
  }
  return c;
}

// Column of monomial (i, j, k) in the standard order of degree i + j + k.
int column(int i, int j, int k) {
  CartTriple t[kSphMaxCart];
  cart_degree_order(t, i + j + k);
  for (int c = 0; c < cart_count(i + j + k); ++c)
    if (t[c].lx == i && t[c].ly == j && t[c].lz == k) return c;
  return -1;
}

// l = 1: (x, y, z) -> (z, x, y) sqrt3 and back.
TEST(SphConventions, DegreeOneMap) {
  const double s3 = 1.7320508075688772;  // sqrt3 rounded
  double cart[3] = {2.0, -3.0, 5.0}, sph[3] = {kNaN, kNaN, kNaN};
  sph_cart_transform(cart, sph, 1, 0);
  EXPECT_EQ(sph[0], s3 * 5.0);
  EXPECT_EQ(sph[1], s3 * 2.0);
  EXPECT_EQ(sph[2], s3 * -3.0);
  double h[3] = {7.0, 11.0, -13.0}, c[3] = {kNaN, kNaN, kNaN};
  sph_cart_transform(c, h, 1, 1);
  EXPECT_EQ(c[0], s3 * 11.0);
  EXPECT_EQ(c[1], s3 * -13.0);
  EXPECT_EQ(c[2], s3 * 7.0);
  EXPECT_EQ(h[0], 7.0);  // source untouched
}

TEST(SphConventions, DegreeZeroCopies) {
  double c = 4.25, s = kNaN;
  sph_cart_transform(&c, &s, 0, 0);
  EXPECT_EQ(s, 4.25);
  double c2 = kNaN, s2 = -1.5;
  sph_cart_transform(&c2, &s2, 0, 1);
  EXPECT_EQ(c2, -1.5);
}

// Every nonzero coefficient of l = 0..3, written out by hand from the rule,
// with the decimals sqrt3 = 1.7320508075688772, ... (the doubles nearest to
// the exact values); all other entries must be exactly zero.
TEST(SphCoefficients, RowsOfDegreesZeroToThree) {
  struct E {
    int l, row, col;
    double v;
  };
  const E table[] = {
      {0, 0, 0, 1.0},
      {1, 0, 2, 1.7320508075688772}, {1, 1, 0, 1.7320508075688772}, {1, 2, 1, 1.7320508075688772},
      {2, 0, 0, -1.118033988749895}, {2, 0, 1, -1.118033988749895}, {2, 0, 2, 2.23606797749979},
      {2, 1, 4, 3.872983346207417}, {2, 2, 5, 3.872983346207417},
      {2, 3, 0, 1.9364916731037085}, {2, 3, 1, -1.9364916731037085}, {2, 4, 3, 3.872983346207417},
      {3, 0, 2, 2.6457513110645907}, {3, 0, 4, -3.968626966596886}, {3, 0, 6, -3.968626966596886},
      {3, 1, 0, -1.620185174601965}, {3, 1, 5, -1.620185174601965}, {3, 1, 7, 6.48074069840786},
      {3, 2, 1, -1.620185174601965}, {3, 2, 3, -1.620185174601965}, {3, 2, 8, 6.48074069840786},
      {3, 3, 4, 5.123475382979799}, {3, 3, 6, -5.123475382979799}, {3, 4, 9, 10.246950765959598},
      {3, 5, 0, 2.091650066335189}, {3, 5, 5, -6.274950199005566},
      {3, 6, 1, -2.091650066335189}, {3, 6, 3, 6.274950199005566},
  };
  for (int l = 0; l <= 3; ++l) {
    const std::vector<double> c = dense(l);
    const int nc = cart_count(l);
    std::vector<double> want(c.size(), 0.0);
    for (const E& e : table)
      if (e.l == l) want[e.row * nc + e.col] = e.v;
    for (size_t k = 0; k < c.size(); ++k) EXPECT_EQ(c[k], want[k]) << "l " << l << " row " << k / nc << " col " << k % nc;
  }
}

// Nonzero coefficients per degree (same count in both directions).
TEST(SphCoefficients, SparsityPerDegree) {
  const int expected[10] = {1, 3, 8, 16, 28, 46, 70, 102, 141, 187};
  for (int l = 0; l <= 9; ++l) {
    int n0 = 0, n1 = 0;
    for (double v : dense(l)) n0 += v != 0.0;
    const int nc = cart_count(l), nh = 2 * l + 1;
    std::vector<double> unit(nh), out(nc);
    for (int m = 0; m < nh; ++m) {
      for (int i = 0; i < nh; ++i) unit[i] = i == m ? 1.0 : 0.0;
      sph_cart_transform(out.data(), unit.data(), l, 1);
      for (double v : out) n1 += v != 0.0;
    }
    EXPECT_EQ(n0, expected[l]) << "l " << l;
    EXPECT_EQ(n1, expected[l]) << "l " << l;
  }
}

// Check values of the higher degrees, from the rule by hand: R_40 =
// 9/8 (x^4 + y^4) + 3 z^4 + 9/4 x^2y^2 - 9 (x^2 + y^2) z^2; x^9 in R_9,+9 is
// sqrt(2 19 18!)/(2^9 9!) = 2.65478475211798...; z^9 in R_90 is sqrt19;
// x^3y^3z^3 in R_9,-6 is -1249.0605844994068 (nearest double of the exact value).
TEST(SphCoefficients, CheckValuesOfHigherDegrees) {
  const std::vector<double> c4 = dense(4);
  const int n4 = cart_count(4);
  EXPECT_EQ(c4[column(4, 0, 0)], 1.125);
  EXPECT_EQ(c4[column(0, 4, 0)], 1.125);
  EXPECT_EQ(c4[column(0, 0, 4)], 3.0);
  EXPECT_EQ(c4[column(2, 2, 0)], 2.25);
  EXPECT_EQ(c4[column(2, 0, 2)], -9.0);
  EXPECT_EQ(c4[column(0, 2, 2)], -9.0);
  int nonzero = 0;
  for (int k = 0; k < n4; ++k) nonzero += c4[k] != 0.0;
  EXPECT_EQ(nonzero, 6);

  const std::vector<double> c9 = dense(9);
  const int n9 = cart_count(9);
  long double f18 = 1, f9 = 1;
  for (int k = 2; k <= 18; ++k) f18 *= k;
  for (int k = 2; k <= 9; ++k) f9 *= k;
  const double x9 = static_cast<double>(std::sqrt(2.0L * 19.0L * f18) / (512.0L * f9));
  EXPECT_NEAR(c9[17 * n9 + column(9, 0, 0)], x9, 2e-15 * x9);  // row 17 is m = +9
  EXPECT_NEAR(c9[17 * n9 + column(9, 0, 0)], 2.65478475211798, 1e-14);
  EXPECT_EQ(c9[column(0, 0, 9)], 4.358898943540674);
  EXPECT_EQ(c9[12 * n9 + column(3, 3, 3)], -1249.0605844994068);  // row 12 is m = -6
  double largest = 0.0;
  for (double v : c9) largest = std::max(largest, std::fabs(v));
  EXPECT_EQ(largest, 1249.0605844994068);
}

// Sign rules: +sqrt(2l+1) at z^l in R_l0, positive x^mu z^(l-mu) in R_l,+mu
// and x^(mu-1) y z^(l-mu) in R_l,-mu.
TEST(SphConventions, SignRulesAllDegrees) {
  for (int l = 0; l <= 9; ++l) {
    const std::vector<double> c = dense(l);
    const int nc = cart_count(l);
    EXPECT_NEAR(c[column(0, 0, l)], std::sqrt(2.0 * l + 1.0), 1e-15 * (2 * l + 1)) << "l " << l;
    for (int mu = 1; mu <= l; ++mu) {
      EXPECT_GT(c[(2 * mu - 1) * nc + column(mu, 0, l - mu)], 0.0) << "l " << l << " m +" << mu;
      EXPECT_GT(c[(2 * mu) * nc + column(mu - 1, 1, l - mu)], 0.0) << "l " << l << " m -" << mu;
    }
  }
}

// Orthonormality over the unit sphere from exact monomial means:
// <x^a y^b z^c> = (a-1)!!(b-1)!!(c-1)!!/(a+b+c+1)!! for a, b, c all even, else 0.
long double double_factorial(int n) {
  long double r = 1;
  for (int k = n; k > 1; k -= 2) r *= k;
  return r;
}

TEST(SphCoefficients, OrthonormalOverTheSphere) {
  std::vector<std::vector<double>> c(10);
  std::vector<std::vector<CartTriple>> order(10);
  for (int l = 0; l <= 9; ++l) {
    c[l] = dense(l);
    order[l].resize(cart_count(l));
    cart_degree_order(order[l].data(), l);
  }
  for (int l1 = 0; l1 <= 9; ++l1)
    for (int l2 = 0; l2 <= 9; ++l2) {
      const int n1 = cart_count(l1), n2 = cart_count(l2);
      std::vector<long double> mean(n1 * n2);
      for (int a = 0; a < n1; ++a)
        for (int b = 0; b < n2; ++b) {
          const int ex = order[l1][a].lx + order[l2][b].lx, ey = order[l1][a].ly + order[l2][b].ly,
                    ez = order[l1][a].lz + order[l2][b].lz;
          mean[a * n2 + b] = (ex % 2 || ey % 2 || ez % 2) ? 0.0L
                                                           : double_factorial(ex - 1) * double_factorial(ey - 1) *
                                                                 double_factorial(ez - 1) /
                                                                 double_factorial(ex + ey + ez + 1);
        }
      for (int m1 = 0; m1 <= 2 * l1; ++m1)
        for (int m2 = 0; m2 <= 2 * l2; ++m2) {
          long double s = 0, scale = 0;
          for (int a = 0; a < n1; ++a)
            for (int b = 0; b < n2; ++b) {
              const long double t = (long double)c[l1][m1 * n1 + a] * c[l2][m2 * n2 + b] * mean[a * n2 + b];
              s += t;
              scale += std::fabs(t);
            }
          // The coefficients are rounded to double (relative 1.1e-16 each);
          // the sum cancels terms of size `scale`.
          const double want = (l1 == l2 && m1 == m2) ? 1.0 : 0.0;
          EXPECT_NEAR(static_cast<double>(s), want, 4e-16 * static_cast<double>(scale) + 1e-15)
              << "l " << l1 << "," << l2 << " rows " << m1 << "," << m2;
        }
    }
}

// Values at points against an independent route: associated Legendre
// functions without the Condon-Shortley phase (std::assoc_legendre omits it),
// R_lm = sqrt((2 - d_m0)(2l+1)(l-mu)!/(l+mu)!) r^l P_l^mu(cos th) {cos, sin}(mu ph).
TEST(SphConventions, ValuesAtPointsMatchLegendreForm) {
  const double pts[3][3] = {{0.3, -0.7, 1.1}, {-1.3, 0.4, -0.2}, {0.05, 0.9, -0.6}};
  for (const auto& p : pts) {
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double ct = p[2] / r, ph = std::atan2(p[1], p[0]);
    for (int l = 0; l <= 9; ++l) {
      CartTriple t[kSphMaxCart];
      cart_degree_order(t, l);
      double mono[kSphMaxCart], h[kSphMaxHarm];
      for (int k = 0; k < cart_count(l); ++k)
        mono[k] = std::pow(p[0], t[k].lx) * std::pow(p[1], t[k].ly) * std::pow(p[2], t[k].lz);
      sph_cart_transform(mono, h, l, 0);
      for (int row = 0; row <= 2 * l; ++row) {
        const int mu = (row + 1) / 2;
        long double ratio = 1;  // (l-mu)!/(l+mu)!
        for (int k = l - mu + 1; k <= l + mu; ++k) ratio /= k;
        const double n = std::sqrt(static_cast<double>((mu ? 2 : 1) * (2 * l + 1) * ratio));
        const double ang = row == 0 ? 1.0 : (row % 2 ? std::cos(mu * ph) : std::sin(mu * ph));
        const double want = n * std::pow(r, l) * std::assoc_legendre(l, mu, ct) * ang;
        EXPECT_NEAR(h[row], want, 1e-12 * (1.0 + std::pow(r, l) * std::sqrt(2.0 * l + 1.0)))
            << "l " << l << " row " << row;
      }
    }
  }
}

// Edge cases of the single form, from the rows above by hand.
TEST(SphSingle, UnitVectorsAndRoundTrips) {
  // zz -> (sqrt5, 0, 0, 0, 0); xx -> (-sqrt5/2, 0, 0, sqrt15/2, 0).
  double zz[6] = {0, 0, 1, 0, 0, 0}, xx[6] = {1, 0, 0, 0, 0, 0}, h[5];
  sph_cart_transform(zz, h, 2, 0);
  const double want_zz[5] = {2.23606797749979, 0, 0, 0, 0};
  for (int m = 0; m < 5; ++m) EXPECT_EQ(h[m], want_zz[m]);
  sph_cart_transform(xx, h, 2, 0);
  const double want_xx[5] = {-1.118033988749895, 0, 0, 1.9364916731037085, 0};
  for (int m = 0; m < 5; ++m) EXPECT_EQ(h[m], want_xx[m]);
  // m = +3 of l = 3 -> sqrt70/4 at xxx (0), -3 sqrt70/4 at xyy (5).
  double u3[7] = {0, 0, 0, 0, 0, 1, 0}, c3[10];
  sph_cart_transform(c3, u3, 3, 1);
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(c3[k], k == 0 ? 2.091650066335189 : k == 5 ? -6.274950199005566 : 0.0) << k;
  // Direction 0 after direction 1: C C^T, diag(3, 3, 3) for l = 1 and
  // diag(15/2, 15, 15, 15/2, 15) for l = 2 (from the rows above).
  const double diag1[3] = {3, 3, 3}, diag2[5] = {7.5, 15, 15, 7.5, 15};
  for (int l = 1; l <= 2; ++l) {
    const double* d = l == 1 ? diag1 : diag2;
    for (int m = 0; m <= 2 * l; ++m) {
      double in[5] = {0, 0, 0, 0, 0}, cart[6], out[5];
      in[m] = 1.0;
      sph_cart_transform(cart, in, l, 1);
      sph_cart_transform(cart, out, l, 0);
      for (int k = 0; k <= 2 * l; ++k) EXPECT_NEAR(out[k], k == m ? d[m] : 0.0, 1e-14) << l << " " << m;
    }
  }
}

TEST(SphSingle, DegreeOutsideRangeWritesNothing) {
  double cart[66], sph[21];
  for (int l : {-1, 10}) {
    for (int d : {0, 1}) {
      for (double& v : cart) v = 3.5;
      for (double& v : sph) v = -2.5;
      sph_cart_transform(cart, sph, l, d);
      for (double v : cart) EXPECT_EQ(v, 3.5);
      for (double v : sph) EXPECT_EQ(v, -2.5);
    }
  }
}

// sum_m y[m] (C x)[m] = sum_c (C^T y)[c] x[c] for random vectors, every l.
TEST(SphSingle, DirectionsAreAdjoint) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int l = 0; l <= 9; ++l) {
    double x[kSphMaxCart], y[kSphMaxHarm], cx[kSphMaxHarm], ty[kSphMaxCart];
    for (int k = 0; k < cart_count(l); ++k) x[k] = u(gen);
    for (int m = 0; m <= 2 * l; ++m) y[m] = u(gen);
    sph_cart_transform(x, cx, l, 0);
    sph_cart_transform(ty, y, l, 1);
    double lhs = 0, rhs = 0, scale = 0;
    for (int m = 0; m <= 2 * l; ++m) lhs += y[m] * cx[m], scale += std::fabs(y[m] * cx[m]);
    for (int k = 0; k < cart_count(l); ++k) rhs += ty[k] * x[k];
    EXPECT_NEAR(lhs, rhs, 1e-13 * (1.0 + scale)) << "l " << l;
  }
}

// The pair form against two explicit matrix products, both directions.
TEST(SphPair, EqualsTwoSingleTransforms) {
  const int pairs[][2] = {{0, 0}, {1, 1}, {2, 0}, {0, 2}, {3, 7}, {8, 4}, {9, 9}};
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& pr : pairs) {
    const int la = pr[0], lb = pr[1];
    const int na = cart_count(la), nb = cart_count(lb), ha = 2 * la + 1, hb = 2 * lb + 1;
    const std::vector<double> ca = dense(la), cb = dense(lb);
    std::vector<double> x(na * nb), s(ha * hb, kNaN), x0;
    for (double& v : x) v = u(gen);
    x0 = x;
    sph_cart_transform_pair(x.data(), s.data(), la, lb, 0);
    EXPECT_EQ(x, x0);
    for (int al = 0; al < ha; ++al)
      for (int be = 0; be < hb; ++be) {
        long double want = 0, scale = 0;
        for (int a = 0; a < na; ++a)
          for (int b = 0; b < nb; ++b) {
            const long double t = (long double)ca[al * na + a] * cb[be * nb + b] * x[a + na * b];
            want += t, scale += std::fabs(t);
          }
        EXPECT_NEAR(s[al + ha * be], (double)want, 1e-14 * (double)scale + 1e-300) << la << lb << " " << al << be;
      }
    std::vector<double> y(ha * hb), c(na * nb, kNaN), y0;
    for (double& v : y) v = u(gen);
    y0 = y;
    sph_cart_transform_pair(c.data(), y.data(), la, lb, 1);
    EXPECT_EQ(y, y0);
    for (int a = 0; a < na; ++a)
      for (int b = 0; b < nb; ++b) {
        long double want = 0, scale = 0;
        for (int al = 0; al < ha; ++al)
          for (int be = 0; be < hb; ++be) {
            const long double t = (long double)ca[al * na + a] * cb[be * nb + b] * y[al + ha * be];
            want += t, scale += std::fabs(t);
          }
        EXPECT_NEAR(c[a + na * b], (double)want, 1e-14 * (double)scale + 1e-300) << la << lb << " " << a << b;
      }
  }
}

// la = lb = 1: S(alpha, beta) = 3 X(p(alpha), p(beta)) with p = (z, x, y);
// (2, 0) and (0, 2) are the single form along one index.
TEST(SphPair, SmallCasesByHand) {
  double x[9], s[9];
  for (int k = 0; k < 9; ++k) x[k] = 1.0 + k * k;
  sph_cart_transform_pair(x, s, 1, 1, 0);
  const int p[3] = {2, 0, 1};
  for (int al = 0; al < 3; ++al)
    for (int be = 0; be < 3; ++be) EXPECT_NEAR(s[al + 3 * be], 3.0 * x[p[al] + 3 * p[be]], 1e-13) << al << be;

  const double v[6] = {0.5, -1.25, 2.0, 0.75, -0.125, 3.0};
  double single[5], a[5], b[5];
  sph_cart_transform(const_cast<double*>(v), single, 2, 0);
  double v1[6], v2[6];
  for (int k = 0; k < 6; ++k) v1[k] = v2[k] = v[k];
  sph_cart_transform_pair(v1, a, 2, 0, 0);
  sph_cart_transform_pair(v2, b, 0, 2, 0);
  for (int m = 0; m < 5; ++m) {
    EXPECT_EQ(a[m], single[m]);
    EXPECT_EQ(b[m], single[m]);
  }
}

// Adjointness of the pair directions: <S, T0 X> = <T1 S, X> at la = lb = 9.
TEST(SphPair, DirectionsAreAdjoint) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& pr : {std::pair{9, 9}, std::pair{2, 5}}) {
    const int la = pr.first, lb = pr.second;
    const int nc = cart_count(la) * cart_count(lb), nh = (2 * la + 1) * (2 * lb + 1);
    std::vector<double> x(nc), s(nh), tx(nh), ts(nc);
    for (double& v : x) v = u(gen);
    for (double& v : s) v = u(gen);
    sph_cart_transform_pair(x.data(), tx.data(), la, lb, 0);
    sph_cart_transform_pair(ts.data(), s.data(), la, lb, 1);
    double lhs = 0, rhs = 0, scale = 0;
    for (int k = 0; k < nh; ++k) lhs += s[k] * tx[k], scale += std::fabs(s[k] * tx[k]);
    for (int k = 0; k < nc; ++k) rhs += ts[k] * x[k];
    EXPECT_NEAR(lhs, rhs, 1e-12 * (1.0 + scale));
  }
}

TEST(SphPairDeathTest, RejectsDegreeAboveNine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static double cart[66 * 66], sph[21 * 21];
  EXPECT_FATAL(sph_cart_transform_pair(cart, sph, 10, 2, 0), "sph_cart_transform_pair: angular momenta 10 and 2");
  EXPECT_FATAL(sph_cart_transform_pair(cart, sph, 1, -1, 1), "angular momenta 1 and -1");
}

}  // namespace

// The VGGA model potential at a point: its closed forms (Slater potential,
// the iso-orbital indicator, the linear t terms of variant 1), the density
// threshold, the zero-gradient point with p[1] = 0, the parameter gradient
// against unit-coefficient potentials and central differences, and the
// record checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dft/functional.hpp"
#include "dft/grid_vgga.hpp"
#include "support/test_support.hpp"

namespace {

constexpr double kC = -1.2407009817988;  // -(6/pi)^(1/3)

// rho, gradient, t2, l1, l2 of a spin at some point.
const double kPoint[7] = {0.3, 0.05, -0.12, 0.2, 0.9, 0.4, 1.7};

double potential(const std::vector<double>& p, const int32_t* n, const double* pd = kPoint) {
  double v = 999.0;
  grid_vgga_potential(&v, pd, p.data(), n);
  return v;
}

TEST(Vgga, SlaterAndIndicatorTermsOfTheLocalFrontRecord) {
  const int32_t n[5] = {1, 1, 2, 0, 0};
  std::vector<double> p(32, 0.0);
  p[0] = 0.5;
  p[1] = 2.0;
  p[2] = 1.0;
  const double rho = kPoint[0], G2 = 0.05 * 0.05 + 0.12 * 0.12 + 0.2 * 0.2, t2 = kPoint[4];
  EXPECT_NEAR(potential(p, n), kC * std::cbrt(rho), 1e-15);
  p[2] = 0.0;
  p[3] = 1.0;
  const double t = (t2 * rho - G2 / 4) / (t2 * rho);
  EXPECT_NEAR(potential(p, n), kC * std::cbrt(rho) * t, 1e-15);
  // t2 = 0: t = 0, only the zeroth power of t is left.
  double pd[7];
  std::memcpy(pd, kPoint, sizeof pd);
  pd[4] = 0.0;
  EXPECT_EQ(potential(p, n, pd), 0.0);
  // n[2] = 1: t is not formed.
  const int32_t n1[5] = {1, 1, 1, 0, 0};
  p[2] = 1.0;
  EXPECT_NEAR(potential(p, n1), kC * std::cbrt(rho), 1e-15);
}

TEST(Vgga, VariantOneWithZeroPolynomialIsTheLinearTermsInT) {
  const int32_t n[5] = {2, 2, 3, 0, 1};
  std::vector<double> p(32, 0.0);
  p[0] = 0.5;
  p[1] = 2.0;
  p[2] = 0.3;
  p[3] = -0.7;
  p[4] = 0.2;
  const double rho = kPoint[0], G2 = 0.05 * 0.05 + 0.12 * 0.12 + 0.2 * 0.2, t2 = kPoint[4];
  const double t = (t2 * rho - G2 / 4) / (t2 * rho);
  EXPECT_NEAR(potential(p, n), 0.3 - 0.7 * t + 0.2 * t * t, 1e-15);
}

TEST(Vgga, DensityThresholdAndZeroGradientWithZeroParameter) {
  const int32_t n[5] = {2, 3, 1, 0, 0};
  std::vector<double> p(32, 0.0);
  for (int m = 2; m < 8; ++m) p[m] = 0.1 * m;
  double pd[7] = {1e-10, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(potential(p, n, pd), 0.0);  // 1e-10 is evaluated
  // p[0] = p[1] = 0 and a zero gradient: u = 1, s = 0, no NaN anywhere.
  const double v = potential(p, n, pd);
  EXPECT_NEAR(v, kC * std::cbrt(1e-10) * (p[2] + p[3]), 1e-18);
  std::vector<double> g(8, 0.0);
  double sigma = 1.0;
  grid_vgga_potential_grad(&sigma, pd, g.data(), p.data(), n);
  for (double x : g) EXPECT_TRUE(std::isfinite(x));
  EXPECT_EQ(sigma, 1.0);
  pd[0] = std::nextafter(1e-10, 0.0);
  EXPECT_EQ(potential(p, n, pd), 0.0);
  std::vector<double> g2(8, 0.0);
  grid_vgga_potential_grad(&sigma, pd, g2.data(), p.data(), n);
  EXPECT_EQ(sigma, 0.0);
  EXPECT_EQ(g2, std::vector<double>(8, 0.0));
}

TEST(Vgga, ParameterGradientIsUnitPotentialsAndDifferences) {
  struct Case {
    int32_t n[5];
    int nparam;
  };
  const double sigma0 = 0.37;
  for (const Case& c : {Case{{3, 2, 2, 0, 0}, 14}, Case{{2, 3, 2, 0, 1}, 16}, Case{{3, 2, 0, 0, 2}, 6}}) {
    std::vector<double> p(32, 0.0);
    for (int m = 0; m < c.nparam; ++m) p[m] = 0.2 + 0.1 * std::sin(1.0 + m);
    p[0] = 0.6;
    p[1] = 1.5;
    std::vector<double> g(c.nparam, 0.0);
    double sigma = sigma0;
    grid_vgga_potential_grad(&sigma, kPoint, g.data(), p.data(), c.n);
    const int first_linear = c.n[4] == 2 ? 0 : 2;
    for (int m = 0; m < c.nparam; ++m) {
      if (m >= first_linear) {
        // Linear coefficient: sigma times the potential of the unit record
        // (variant 1's t terms carry no Slater factor; the unit record
        // shows that too).
        std::vector<double> unit(32, 0.0);
        unit[0] = p[0];
        unit[1] = p[1];
        if (first_linear == 0) unit[0] = unit[1] = 0.0;
        unit[m] = 1.0;
        EXPECT_NEAR(g[m], sigma0 * potential(unit, c.n), 1e-14) << "variant " << c.n[4] << " m " << m;
      } else {
        const double h = 1e-5;
        std::vector<double> pp = p, pm = p;
        pp[m] += h;
        pm[m] -= h;
        const double d = sigma0 * (potential(pp, c.n) - potential(pm, c.n)) / (2 * h);
        EXPECT_NEAR(g[m], d, 1e-9) << "variant " << c.n[4] << " m " << m;
      }
    }
  }
}

Functional record(int n0, int n1, int n2, int variant, int nparam, int order = 1) {
  Functional f;
  std::memset(&f, 0, sizeof f);
  f.n[0] = n0;
  f.n[1] = n1;
  f.n[2] = n2;
  f.n[4] = variant;
  f.nparam = nparam;
  f.deriv_order = order;
  f.kinetic = 1;
  return f;
}

TEST(Vgga, RecordsBeyondThePowerTablesOrTheParametersAreRefused) {
  test_runtime_init(16, 16);
  const Functional ok[] = {record(9, 1, 3, 0, 29), record(3, 3, 3, 0, 29), record(8, 4, 0, 2, 32, 2),
                           record(1, 1, 2, 0, 4)};
  for (const Functional& f : ok) grid_vgga_check(&f, "test", 1);
  // The potential alone reads no gradient array: a short parameter count
  // passes, and so does a record of another functional (no powers).
  Functional plain = record(0, 0, 0, 0, 0);
  plain.kinetic = 0;
  for (const Functional& f : {record(2, 2, 2, 1, 11), plain}) grid_vgga_check(&f, "test", 0);
  EXPECT_FATAL(grid_vgga_check(&ok[0], "test", 0); const Functional f = record(10, 1, 1, 0, 12);
               grid_vgga_check(&f, "test", 0), "test: VGGA model n = 10 1 1, variant 0.*more powers of u than 9");
  EXPECT_FATAL(const Functional f = record(1, 9, 1, 0, 11); grid_vgga_check(&f, "pass", 1),
               "pass: .*more powers of s or t than 8");
  EXPECT_FATAL(const Functional f = record(9, 1, 2, 2, 18); grid_vgga_check(&f, "pass", 1),
               "pass: .*more powers of t or q than 8");
  EXPECT_FATAL(const Functional f = record(4, 4, 2, 0, 34); grid_vgga_check(&f, "pass", 0),
               "pass: .*more coefficients than the 32 parameters");
  EXPECT_FATAL(const Functional f = record(2, 2, 2, 1, 11); grid_vgga_check(&f, "pass", 1),
               "pass: .*fewer parameters counted than the model has");
  EXPECT_FATAL(const Functional f = record(1, 1, 1, 3, 3); grid_vgga_check(&f, "pass", 1), "variant outside 0 to 2");
  EXPECT_FATAL(const Functional f = record(1, 1, 1, 0, 3, 3); grid_vgga_check(&f, "pass", 1),
               "derivative order outside 0 to 2");
}

}  // namespace

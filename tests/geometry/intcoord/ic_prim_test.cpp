// Internal-coordinate primitives: the worked examples, the skip rule, one
// value from every entry point, and on seeded low-symmetry geometries the
// first derivatives against central differences of an atan2 value (never the
// asin value, flat near pi/2), the second derivatives against central
// differences of the analytic gradient, and the translational and
// rotational sum rules.
#include "geometry/intcoord/ic_prim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "../ic_test_util.hpp"

namespace {

using ict::kPi;

void expect_vec(const double* got, std::initializer_list<double> want, double tol, const char* what) {
  int e = 0;
  for (double w : want) {
    EXPECT_NEAR(got[e], w, tol) << what << " element " << e;
    ++e;
  }
}

// Derivatives of one coordinate: 4 gradient vectors and the 78 doubles.
struct Derivs {
  double g[4][3];
  double D[IC_D2];
  double* const* grads() {
    ptr[0] = g[0], ptr[1] = g[1], ptr[2] = g[2], ptr[3] = g[3];
    return ptr;
  }
  double* ptr[4];
};

double full(int type, const double* const x[4], Derivs* d, bool blocks = true) {
  return ict::call_full(type, x, d->grads(), blocks ? d->D : nullptr);
}

// ---- worked examples ------------------------------------------------------

TEST(IcStretch, Example345) {
  const double a[3] = {0, 0, 0}, b[3] = {3, 4, 0};
  double gi[3], gj[3], d11[6], d21[9], d22[6];
  EXPECT_EQ(ic_stretch_full(a, b, gi, gj, d11, d21, d22), 5.0);
  expect_vec(gi, {-0.6, -0.8, 0}, 1e-15, "gi");
  expect_vec(gj, {0.6, 0.8, 0}, 1e-15, "gj");
  expect_vec(d11, {0.128, -0.096, 0.072, 0, 0, 0.2}, 1e-15, "(1,1)");
  expect_vec(d22, {0.128, -0.096, 0.072, 0, 0, 0.2}, 1e-15, "(2,2)");
  expect_vec(d21, {-0.128, 0.096, 0, 0.096, -0.072, 0, 0, 0, -0.2}, 1e-15, "(2,1)");
}

TEST(IcBend, RightAngleExample) {
  const double i[3] = {2, 0, 0}, j[3] = {0, 0, 0}, k[3] = {0, 3, 0};
  const double* x[4] = {i, j, k, nullptr};
  Derivs d;
  EXPECT_EQ(full(IC_BEND, x, &d), kPi / 2);
  const double t = 1.0 / 3.0, s = 1.0 / 6.0, n = 1.0 / 9.0;
  expect_vec(d.g[0], {0, -0.5, 0}, 1e-15, "gi");
  expect_vec(d.g[1], {t, 0.5, 0}, 1e-15, "gj");
  expect_vec(d.g[2], {-t, 0, 0}, 1e-15, "gk");
  expect_vec(d.D + 0, {0, 0.25, 0, 0, 0, 0}, 1e-15, "(1,1)");
  expect_vec(d.D + 6, {0, -0.25, 0, -0.25, 0, 0, 0, 0, s}, 1e-15, "(2,1)");
  expect_vec(d.D + 15, {0, 13.0 / 36, 0, 0, 0, -t}, 1e-15, "(2,2)");
  expect_vec(d.D + 21, {0, 0, 0, 0, 0, 0, 0, 0, -s}, 1e-15, "(3,1)");
  expect_vec(d.D + 30, {0, -n, 0, -n, 0, 0, 0, 0, s}, 1e-15, "(3,2)");
  expect_vec(d.D + 39, {0, n, 0, 0, 0, 0}, 1e-15, "(3,3)");
}

TEST(IcBend, ObtuseBranchAndDegenerate) {
  const double i[3] = {1, 0, 0}, j[3] = {0, 0, 0}, k[3] = {-1, 1, 0};
  double g[3][3];
  EXPECT_NEAR(ic_bend_value_grad(i, j, k, g[0], g[1], g[2]), 3 * kPi / 4, 1e-15);
  expect_vec(g[0], {0, -1, 0}, 1e-15, "gi");
  expect_vec(g[1], {0.5, 1.5, 0}, 1e-15, "gj");
  expect_vec(g[2], {-0.5, -0.5, 0}, 1e-15, "gk");
  // Collinear: 0 or pi, derivatives NaN.
  const double far[3] = {-2, 0, 0}, same[3] = {3, 0, 0};
  EXPECT_EQ(ic_bend_value_grad(i, j, far, g[0], g[1], g[2]), kPi);
  EXPECT_TRUE(std::isnan(g[0][0]) && std::isnan(g[2][1]));
  EXPECT_EQ(ic_bend_value_grad(i, j, same, g[0], g[1], g[2]), 0.0);
  EXPECT_TRUE(std::isnan(g[1][2]));
}

TEST(IcTorsion, RightAngleExample) {
  const double i[3] = {1, 0, 0}, j[3] = {0, 0, 0}, k[3] = {0, 0, 1}, l[3] = {0, 1, 1};
  const double* x[4] = {i, j, k, l};
  Derivs d;
  EXPECT_NEAR(full(IC_TORSION, x, &d), -kPi / 2, 1e-15);
  expect_vec(d.g[0], {0, 1, 0}, 1e-15, "gi");
  expect_vec(d.g[1], {0, -1, 0}, 1e-15, "gj");
  expect_vec(d.g[2], {-1, 0, 0}, 1e-15, "gk");
  expect_vec(d.g[3], {1, 0, 0}, 1e-15, "gl");
  const double* D = d.D;
  expect_vec(D + 0, {0, -1, 0, 0, 0, 0}, 1e-15, "(1,1)");
  expect_vec(D + 6, {0, 1, 0, 1, 0, 1, 0, 0, 0}, 1e-15, "(2,1)");
  expect_vec(D + 15, {0, -2, 0, 0, -1, 0}, 1e-15, "(2,2)");
  expect_vec(D + 21, {0, 0, 0, 0, 0, -1, 0, 0, 0}, 1e-15, "(3,1)");
  expect_vec(D + 30, {0, 1, 0, 1, 0, 1, -1, 0, 0}, 1e-15, "(3,2)");
  expect_vec(D + 39, {0, -2, 0, 1, 0, 0}, 1e-15, "(3,3)");
  for (int e = 0; e < 9; ++e) EXPECT_EQ(std::signbit(D[45 + e]) ? 1 : 0, 0) << "(4,1) written as +0";
  expect_vec(D + 45, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0, "(4,1)");
  expect_vec(D + 54, {0, 0, 0, 0, 0, 0, 1, 0, 0}, 1e-15, "(4,2)");
  expect_vec(D + 63, {0, 1, 0, 1, 0, 0, -1, 0, 0}, 1e-15, "(4,3)");
  expect_vec(D + 72, {0, -1, 0, 0, 0, 0}, 1e-15, "(4,4)");

  const double i2[3] = {2, 0, 0}, k2[3] = {0, 0, 1.5}, l2[3] = {0, 3, 1.5};
  double g[4][3];
  EXPECT_NEAR(ic_torsion_value_grad(i2, j, k2, l2, g[0], g[1], g[2], g[3]), -kPi / 2, 1e-15);
  expect_vec(g[0], {0, 0.5, 0}, 1e-15, "gi");
  expect_vec(g[1], {0, -0.5, 0}, 1e-15, "gj");
  expect_vec(g[2], {-1.0 / 3, 0, 0}, 1e-15, "gk");
  expect_vec(g[3], {1.0 / 3, 0, 0}, 1e-15, "gl");
}

TEST(IcTorsion, LinearAngleKeepsTheOtherSideFinite) {
  // Linear angle at j: NaN value; the gradient of l and blocks (4,x) finite.
  const double i[3] = {1, 0, 0}, j[3] = {0, 0, 0}, k[3] = {-1, 0, 0}, l[3] = {-1, 1, 0.3};
  const double* x[4] = {i, j, k, l};
  Derivs d;
  EXPECT_TRUE(std::isnan(full(IC_TORSION, x, &d)));
  EXPECT_TRUE(std::isnan(d.g[0][1]));
  for (int e = 0; e < 3; ++e) EXPECT_TRUE(std::isfinite(d.g[3][e]));
  for (int e = 45; e < 78; ++e) EXPECT_TRUE(std::isfinite(d.D[e])) << e;
  // Linear angle at k: the gradient of i and blocks (1,1), (2,1), (3,1), (4,1) finite.
  const double k2[3] = {0, 0, 1}, l2[3] = {0, 0, 2};
  const double* y[4] = {i, j, k2, l2};
  EXPECT_TRUE(std::isnan(full(IC_TORSION, y, &d)));
  for (int e = 0; e < 3; ++e) EXPECT_TRUE(std::isfinite(d.g[0][e]));
  for (int b : {0, 1, 3, 6})
    for (int e = 0; e < (b == 0 ? 6 : 9); ++e) EXPECT_TRUE(std::isfinite(d.D[ic_block_offset[b] + e])) << b;
  EXPECT_TRUE(std::isnan(d.g[3][0]));
}

// Straight chain along x with a reference atom; the linear-bend examples.
const double kI[3] = {-1, 1, 0}, kJ[3] = {-1, 0, 0}, kK[3] = {0, 0, 0}, kL[3] = {1.3, 0, 0};

TEST(IcLinearBend, StraightChainWithReferenceAtom) {
  const double* x[4] = {kI, kJ, kK, kL};
  const double r = 1.0 / 1.3;
  Derivs d;
  EXPECT_EQ(full(IC_BEND1, x, &d), kPi / 2);
  expect_vec(d.g[0], {0, 0, 0}, 1e-15, "bend-1 gi");
  expect_vec(d.g[1], {0, 0, -1}, 1e-15, "bend-1 gj");
  expect_vec(d.g[2], {0, 0, 1 + r}, 1e-15, "bend-1 gk");
  expect_vec(d.g[3], {0, 0, -r}, 1e-15, "bend-1 gl");
  // The reference atom's blocks: (y of j, z of i) = 1 and its partners.
  expect_vec(d.D + 0, {0, 0, 0, 0, 0, 0}, 1e-15, "bend-1 (1,1)");
  expect_vec(d.D + 6, {0, 0, 0, 0, 0, 1, 0, 0, 0}, 1e-15, "bend-1 (2,1)");
  expect_vec(d.D + 21, {0, 0, 0, 0, 0, -(1 + r), 0, 0, 0}, 1e-15, "bend-1 (3,1)");
  expect_vec(d.D + 45, {0, 0, 0, 0, 0, r, 0, 0, 0}, 1e-15, "bend-1 (4,1)");

  EXPECT_EQ(full(IC_BEND2, x, &d), kPi / 2);
  expect_vec(d.g[0], {0, 0, 0}, 1e-15, "bend-2 gi");
  expect_vec(d.g[1], {0, -1, 0}, 1e-15, "bend-2 gj");
  expect_vec(d.g[2], {0, 1 + r, 0}, 1e-15, "bend-2 gk");
  expect_vec(d.g[3], {0, -r, 0}, 1e-15, "bend-2 gl");
  expect_vec(d.D + 0, {0, 0, 0, 0, 0, 0}, 1e-15, "bend-2 (1,1)");
  expect_vec(d.D + 6, {0, 0, 0, 0, 0, 0, 0, 0, -1}, 1e-15, "bend-2 (2,1)");
  expect_vec(d.D + 21, {0, 0, 0, 0, 0, 0, 0, 0, 1 + r}, 1e-15, "bend-2 (3,1)");
  expect_vec(d.D + 45, {0, 0, 0, 0, 0, 0, 0, 0, -r}, 1e-15, "bend-2 (4,1)");
  expect_vec(d.D + 15, {0, -1, 0, 0, 0, 2}, 1e-15, "bend-2 (2,2)");
}

TEST(IcLinearBend, SmallDisplacementsOfTheFarAtom) {
  // bend-1 comes from asin: an out-of-plane angle of 7.7e-10 does not show,
  // one of 7.7e-6 does (below pi/2: l moves towards n = +z).
  const double l1[3] = {1.3, 0, 1e-9}, l2[3] = {1.3, 0, 1e-5}, l3[3] = {1.3, 1e-9, 0};
  EXPECT_EQ(ic_bend1_value(kI, kJ, kK, l1), kPi / 2);
  // (asin near 1 resolves the angle to about 1e-16/7.7e-6 = 1.5e-11 here.)
  EXPECT_NEAR(ic_bend1_value(kI, kJ, kK, l2), kPi / 2 - std::atan(1e-5 / 1.3), 5e-11);
  EXPECT_NEAR(kPi / 2 - ic_bend1_value(kI, kJ, kK, l2), 7.692e-6, 1e-9);
  // bend-2 comes from acos and resolves it (below pi/2: towards atom i).
  EXPECT_NEAR(ic_bend2_value(kI, kJ, kK, l3), kPi / 2 - 1e-9 / 1.3, 1e-15);
  // Far atom along -q: bend-2 is pi with infinite derivatives; along n:
  // bend-1 is 0 or pi.
  const double lq[3] = {0, -1, 0}, ln[3] = {0, 0, 1}, lm[3] = {0, 0, -1};
  double g[4][3];
  EXPECT_EQ(ic_bend2_value_grad(kI, kJ, kK, lq, g[0], g[1], g[2], g[3]), kPi);
  EXPECT_FALSE(std::isfinite(g[3][1]) && std::isfinite(g[2][1]));
  EXPECT_EQ(ic_bend1_value_grad(kI, kJ, kK, ln, g[0], g[1], g[2], g[3]), 0.0);
  EXPECT_FALSE(std::isfinite(g[3][2]) && std::isfinite(g[2][2]));
  EXPECT_EQ(ic_bend1_value(kI, kJ, kK, lm), kPi);
}

TEST(IcLinearBend, ReferenceAxisExamples) {
  // One atom at (0, 0, -1.1) passed as i and j: the axis is (1, 1, 0)/sqrt 2.
  // Gradient of k: (1/1.1 + 1/1.2)/sqrt 2 = 1.2320800 by the zero-sum rule
  // (a printed 1.232084 is a misprint).
  const double j[3] = {0, 0, -1.1}, k[3] = {0, 0, 0}, l[3] = {0, 0, 1.2};
  const double a = 1 / (1.1 * std::sqrt(2.0)), c = 1 / (1.2 * std::sqrt(2.0));
  EXPECT_NEAR(a + c, 1.232080, 5e-7);
  double g[4][3];
  const double sentinel = -7.25;
  for (double& v : g[0]) v = sentinel;
  EXPECT_EQ(ic_bend1_value_grad(j, j, k, l, g[0], g[1], g[2], g[3]), kPi / 2);
  expect_vec(g[0], {sentinel, sentinel, sentinel}, 0.0, "bend-1 gi untouched");
  expect_vec(g[1], {a, -a, 0}, 1e-15, "bend-1 gj");
  expect_vec(g[2], {-1.232080, 1.232080, 0}, 5e-7, "bend-1 gk");
  expect_vec(g[3], {c, -c, 0}, 1e-15, "bend-1 gl");
  EXPECT_EQ(ic_bend2_value_grad(j, j, k, l, g[0], g[1], g[2], g[3]), kPi / 2);
  expect_vec(g[0], {sentinel, sentinel, sentinel}, 0.0, "bend-2 gi untouched");
  expect_vec(g[1], {-a, -a, 0}, 1e-15, "bend-2 gj");
  expect_vec(g[2], {1.232080, 1.232080, 0}, 5e-7, "bend-2 gk");
  expect_vec(g[3], {-c, -c, 0}, 1e-15, "bend-2 gl");

  // Bent chain: derivatives with the axis held fixed, summing to zero.
  const double lb[3] = {0.1, 0.2, 1.2};
  EXPECT_NEAR(ic_bend1_value_grad(j, j, k, lb, g[0], g[1], g[2], g[3]), 1.512835434677785, 1e-14);
  expect_vec(g[1], {0.633010, -0.633010, 0}, 5e-7, "bend-1 gj");
  expect_vec(g[2], {-1.217163, 1.205480, -0.046732}, 5e-7, "bend-1 gk");
  expect_vec(g[3], {0.584153, -0.572470, 0.046732}, 5e-7, "bend-1 gl");
  EXPECT_NEAR(ic_bend2_value_grad(j, j, k, lb, g[0], g[1], g[2], g[3]), 1.396124127786657, 1e-14);
  expect_vec(g[1], {-0.641711, -0.641711, 0}, 5e-7, "bend-2 gj");
  expect_vec(g[2], {1.218103, 1.206259, -0.142124}, 5e-7, "bend-2 gk");
  expect_vec(g[3], {-0.576392, -0.564548, 0.142124}, 5e-7, "bend-2 gl");

  // The axis is chosen per call from the current chain.
  const double jy[3] = {1e-6, 0, -1.1}, jx[3] = {0, 1e-6, -1.1};
  EXPECT_NEAR(ic_bend1_value(jy, jy, k, lb), 1.652812, 5e-7);
  EXPECT_NEAR(ic_bend1_value(jx, jx, k, lb), 1.406207, 5e-7);
  EXPECT_NEAR(ic_bend2_value(jy, jy, k, lb), 1.406208, 5e-7);
  EXPECT_NEAR(ic_bend2_value(jx, jx, k, lb), 1.488781, 5e-7);
  EXPECT_NEAR(ic_bend2_value(j, j, k, lb), 1.396124, 5e-7);
}

TEST(IcLinearBend, TieRuleOfTheAxis) {
  // V = x_j - x_k along (1, -1, 1): all components tie, axis (1, 1, 1).
  // V along (2, 1, 1): y and z tie, axis (0, 1, 1).
  // V along (1, 1, 1) or (-1, -1, -1): the sum of the tied axes would be the
  // chain's own direction (no reference plane, NaN); the first of them, x,
  // is taken instead.
  const double k[3] = {0.3, -0.2, 0.1}, l[3] = {-0.9, 1.4, -0.5};
  struct Case {
    double V[3], axis[3];
  } cases[] = {{{1, -1, 1}, {1, 1, 1}},     {{2, 1, 1}, {0, 1, 1}},        {{1, 2, 3}, {1, 0, 0}},
               {{0, 0, -1.5}, {1, 1, 0}},   {{0.7, 0.7, 0.7}, {1, 0, 0}}, {{-1.2, -1.2, -1.2}, {1, 0, 0}},
               {{-1, 1, 1}, {1, 1, 1}}};
  for (const Case& c : cases) {
    const double j[3] = {k[0] + c.V[0], k[1] + c.V[1], k[2] + c.V[2]};
    const double* x[4] = {j, j, k, l};
    for (int type : {IC_BEND1, IC_BEND2}) {
      const double v = type == IC_BEND1 ? ic_bend1_value(j, j, k, l) : ic_bend2_value(j, j, k, l);
      EXPECT_TRUE(std::isfinite(v));
      EXPECT_NEAR(v, double(ict::ref_value(type, x, c.axis)), 1e-13) << "type " << type;
    }
  }
  // A straight chain along (1, 1, 1): both components pi/2, with finite
  // gradients that sum to zero (j, k, l; the axis has none).
  const double j[3] = {1, 1, 1}, o[3] = {0, 0, 0}, f[3] = {-1.3, -1.3, -1.3};
  for (int type : {IC_BEND1, IC_BEND2}) {
    double g[4][3] = {};
    const double v = type == IC_BEND1 ? ic_bend1_value_grad(j, j, o, f, g[0], g[1], g[2], g[3])
                                      : ic_bend2_value_grad(j, j, o, f, g[0], g[1], g[2], g[3]);
    EXPECT_NEAR(v, kPi / 2, 1e-12) << "type " << type;
    for (int t = 0; t < 3; ++t) {
      EXPECT_TRUE(std::isfinite(g[1][t]) && std::isfinite(g[2][t]) && std::isfinite(g[3][t])) << "type " << type;
      EXPECT_NEAR(g[1][t] + g[2][t] + g[3][t], 0.0, 1e-12) << "type " << type;
    }
  }
}

TEST(IcWrapTorsions, OnePeriodShift) {
  const double pi = kPi, two_pi = 2 * kPi;
  const double in[] = {pi, -pi, 4, -4, two_pi, -two_pi, 3 * pi, 10, NAN, 7, 7, 7};
  const int32_t types[] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 2, 4, 5, 0, 3};
  InternalCoordinate list[15];
  for (int c = 0; c < 15; ++c) list[c] = {types[c], 0, 1, 2, 3};
  double d[15];
  for (int c = 0; c < 12; ++c) d[c] = in[c];
  d[12] = 7, d[13] = 0, d[14] = 7;
  ic_wrap_torsions(list, d);
  EXPECT_EQ(d[0], pi);
  EXPECT_EQ(d[1], pi);
  EXPECT_EQ(d[2], 4 - two_pi);
  EXPECT_EQ(d[3], two_pi - 4);
  EXPECT_EQ(d[4], 0.0);
  EXPECT_EQ(d[5], 0.0);
  EXPECT_EQ(d[6], 3 * pi - two_pi);
  EXPECT_EQ(d[7], 10 - two_pi);
  EXPECT_TRUE(std::isnan(d[8]));
  for (int c = 9; c < 13; ++c) EXPECT_EQ(d[c], 7.0) << "type " << types[c] << " unchanged";
  EXPECT_EQ(d[14], 7.0) << "nothing after the terminator";
}

// ---- skip rule and entry points -------------------------------------------

// A NaN with a payload no computation produces, to see untouched outputs.
double marker() {
  const uint64_t bits = 0x7ff8dead0000beefull;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
bool is_marker(double v) {
  const double m = marker();
  return std::memcmp(&v, &m, 8) == 0;
}

TEST(IcPrimitives, SkipRuleAndEntryPoints) {
  const double p[4][3] = {{0.31, -1.07, 0.52}, {0.08, 0.21, -0.33}, {1.37, 0.49, 0.18}, {1.93, 1.66, 1.12}};
  const double* x[4] = {p[0], p[1], p[2], p[3]};
  for (int type = IC_STRETCH; type <= IC_BEND2; ++type) {
    const int na = ict::atoms_of(type);
    const int nd = na * (na + 1) / 2;
    const int nblock = ic_block_offset[nd - 1] + ((nd - 1) == (na - 1) * (na + 2) / 2 ? 6 : 9);
    Derivs d;
    auto fill = [&]() {
      for (auto& v : d.g) v[0] = v[1] = v[2] = marker();
      for (double& v : d.D) v = marker();
    };
    // Value only: nothing written, even though the other addresses are valid.
    fill();
    double* g0[4] = {nullptr, d.g[1], d.g[2], d.g[3]};
    const double v0 = ict::call_full(type, x, g0, d.D);
    for (int a = 0; a < 4; ++a)
      for (int e = 0; e < 3; ++e) EXPECT_TRUE(is_marker(d.g[a][e]));
    for (double v : d.D) EXPECT_TRUE(is_marker(v));
    // Gradients only.
    fill();
    const double v1 = full(type, x, &d, false);
    for (int a = 0; a < 4; ++a)
      for (int e = 0; e < 3; ++e) EXPECT_EQ(is_marker(d.g[a][e]), a >= na) << "type " << type;
    for (double v : d.D) EXPECT_TRUE(is_marker(v));
    // Everything: exactly the blocks of the type are written.
    fill();
    const double v2 = full(type, x, &d, true);
    for (int e = 0; e < IC_D2; ++e) EXPECT_EQ(is_marker(d.D[e]), e >= nblock) << "type " << type << " " << e;
    // The same value bit for bit from every entry point.
    double gr[4][3];
    double vv = 0, vg = 0;
    switch (type) {
      case IC_STRETCH:
        vv = ic_stretch_value(x[0], x[1]);
        vg = ic_stretch_value_grad(x[0], x[1], gr[0], gr[1]);
        break;
      case IC_BEND:
        vv = ic_bend_value(x[0], x[1], x[2]);
        vg = ic_bend_value_grad(x[0], x[1], x[2], gr[0], gr[1], gr[2]);
        break;
      case IC_TORSION:
        vv = ic_torsion_value(x[0], x[1], x[2], x[3]);
        vg = ic_torsion_value_grad(x[0], x[1], x[2], x[3], gr[0], gr[1], gr[2], gr[3]);
        break;
      case IC_BEND1:
        vv = ic_bend1_value(x[0], x[1], x[2], x[3]);
        vg = ic_bend1_value_grad(x[0], x[1], x[2], x[3], gr[0], gr[1], gr[2], gr[3]);
        break;
      case IC_BEND2:
        vv = ic_bend2_value(x[0], x[1], x[2], x[3]);
        vg = ic_bend2_value_grad(x[0], x[1], x[2], x[3], gr[0], gr[1], gr[2], gr[3]);
        break;
    }
    EXPECT_EQ(std::memcmp(&v0, &vv, 8), 0) << "type " << type;
    EXPECT_EQ(std::memcmp(&v1, &vv, 8), 0) << "type " << type;
    EXPECT_EQ(std::memcmp(&v2, &vv, 8), 0) << "type " << type;
    EXPECT_EQ(std::memcmp(&vg, &vv, 8), 0) << "type " << type;
    for (int a = 0; a < na; ++a)
      for (int e = 0; e < 3; ++e) EXPECT_EQ(gr[a][e], d.g[a][e]);
  }

  // A reference axis: gradient i untouched, blocks (1,1), (2,1), (3,1), (4,1) zero.
  const double* y[4] = {p[1], p[1], p[2], p[3]};
  for (int type : {IC_BEND1, IC_BEND2}) {
    Derivs d;
    for (auto& v : d.g) v[0] = v[1] = v[2] = marker();
    for (double& v : d.D) v = marker();
    full(type, y, &d);
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(is_marker(d.g[0][e]));
    for (int b : {0, 1, 3, 6})
      for (int e = 0; e < (b == 0 ? 6 : 9); ++e) EXPECT_EQ(d.D[ic_block_offset[b] + e], 0.0);
    for (int e = 0; e < IC_D2; ++e) EXPECT_TRUE(std::isfinite(d.D[e]));
  }
}

// ---- seeded geometries: differences and sum rules --------------------------

struct Geometry {
  double p[4][3];
  bool axis;    // linear bend with i is j
  double U[3];  // the axis then
};

double uniform(std::mt19937& gen, double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); }

void random_unit(std::mt19937& gen, double* u) {
  double n;
  do {
    for (int e = 0; e < 3; ++e) u[e] = uniform(gen, -1, 1);
    n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  } while (n < 0.2 || n > 1);
  for (int e = 0; e < 3; ++e) u[e] /= n;
}

double sine_between(const double* a, const double* b) {
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) /
         std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
}

// A geometry for the type: bonds of 0.9 to 2.6 bohr and angles away from 0
// and pi (sine at least 0.25); for the linear bends a chain within 0.5 rad
// of straight and a reference (atom off the chain's line, or the axis, with
// the smallest component of V clearly smallest).
Geometry make_geometry(std::mt19937& gen, int type, bool axis) {
  Geometry g{};
  g.axis = axis;
  double d1[3], d2[3], d3[3];
  for (;;) {
    for (int e = 0; e < 3; ++e) g.p[1][e] = uniform(gen, -1, 1);
    random_unit(gen, d1);
    random_unit(gen, d2);
    random_unit(gen, d3);
    const double L1 = uniform(gen, 0.9, 2.6), L2 = uniform(gen, 0.9, 2.6), L3 = uniform(gen, 0.9, 2.6);
    if (type <= IC_TORSION) {
      for (int e = 0; e < 3; ++e) {
        g.p[0][e] = g.p[1][e] + L1 * d1[e];
        g.p[2][e] = g.p[1][e] + L2 * d2[e];
        g.p[3][e] = g.p[2][e] + L3 * d3[e];
      }
      double a[3], b[3];
      for (int e = 0; e < 3; ++e) a[e] = g.p[2][e] - g.p[1][e], b[e] = g.p[3][e] - g.p[2][e];
      if (sine_between(d1, d2) < 0.25) continue;
      if (type == IC_TORSION && sine_between(a, b) < 0.25) continue;
      return g;
    }
    // Chain j (p1) - k (p2) - l (p3): k = j - L2 d2, l = k - L3 (d2 + small bend).
    const double bend = uniform(gen, 0.0, 0.5);
    double t[3];
    for (int e = 0; e < 3; ++e) t[e] = d2[e] + std::tan(bend) * d3[e];
    double tn = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int e = 0; e < 3; ++e) {
      g.p[2][e] = g.p[1][e] - L2 * d2[e];
      g.p[3][e] = g.p[2][e] - L3 * t[e] / tn;
      g.p[0][e] = g.p[1][e] + L1 * d1[e];
    }
    if (axis) {
      // V = p1 - p2 = L2 d2; keep its smallest component clearly smallest.
      double m[3];
      for (int e = 0; e < 3; ++e) m[e] = std::fabs(d2[e]);
      int s = 0;
      for (int e = 1; e < 3; ++e)
        if (m[e] < m[s]) s = e;
      bool clear = true;
      for (int e = 0; e < 3; ++e)
        if (e != s && m[e] - m[s] < 0.1) clear = false;
      if (!clear) continue;
      for (int e = 0; e < 3; ++e) g.U[e] = (e == s) ? 1.0 : 0.0;
      for (int e = 0; e < 3; ++e) g.p[0][e] = g.p[1][e];
      if (sine_between(g.U, d2) < 0.25) continue;
      // The far bond stays clear of the plane normal and of q (finite derivatives).
      return g;
    }
    if (sine_between(d1, d2) < 0.3) continue;
    return g;
  }
}

// Positions of the geometry (i aliases j for an axis).
void positions(Geometry& g, const double* x[4]) {
  x[0] = g.axis ? g.p[1] : g.p[0];
  x[1] = g.p[1];
  x[2] = g.p[2];
  x[3] = g.p[3];
}

long double wrap(long double d) {
  while (d > kPi) d -= 2 * kPi;
  while (d <= -kPi) d += 2 * kPi;
  return d;
}

// Atoms moved by the differences: all for an atom reference, j, k, l for an axis.
int first_atom(const Geometry& g) { return g.axis ? 1 : 0; }

class SeededGeometries : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SeededGeometries, DerivativesAgainstDifferencesAndSumRules) {
  const int type = std::get<0>(GetParam());
  const bool axis = std::get<1>(GetParam());
  const int na = ict::atoms_of(type);
  std::mt19937 gen(1000 + 17 * type + (axis ? 5 : 0));
  const double h = 1e-5;
  for (int sample = 0; sample < 20; ++sample) {
    Geometry g = make_geometry(gen, type, axis);
    const double* x[4];
    positions(g, x);
    Derivs d;
    const double value = full(type, x, &d);
    EXPECT_NEAR(value, double(ict::ref_value(type, x, axis ? g.U : nullptr)), 1e-12) << "sample " << sample;

    // First derivatives against central differences of the atan2 value (the
    // axis held fixed).
    for (int a = first_atom(g); a < na; ++a) {
      for (int e = 0; e < 3; ++e) {
        const double keep = g.p[a][e];
        g.p[a][e] = keep + h;
        const long double vp = ict::ref_value(type, x, axis ? g.U : nullptr);
        g.p[a][e] = keep - h;
        const long double vm = ict::ref_value(type, x, axis ? g.U : nullptr);
        g.p[a][e] = keep;
        const double fd = double(wrap(vp - vm) / (2 * h));
        EXPECT_NEAR(d.g[a][e], fd, 1e-7 * std::fmax(1.0, std::fabs(fd))) << "sample " << sample << " atom " << a;
      }
    }

    // Second derivatives against central differences of the gradient.
    for (int b = first_atom(g); b < na; ++b) {
      for (int f = 0; f < 3; ++f) {
        Derivs dp, dm;
        const double keep = g.p[b][f];
        g.p[b][f] = keep + h;
        full(type, x, &dp, false);
        g.p[b][f] = keep - h;
        full(type, x, &dm, false);
        g.p[b][f] = keep;
        for (int a = first_atom(g); a < na; ++a) {
          for (int e = 0; e < 3; ++e) {
            const double fd = (dp.g[a][e] - dm.g[a][e]) / (2 * h);
            EXPECT_NEAR(ict::block_element(d.D, a, e, b, f), fd, 1e-6 * std::fmax(1.0, std::fabs(fd)))
                << "sample " << sample << " (" << a << e << "," << b << f << ")";
          }
        }
      }
    }

    // Translational sums: gradients and each atom's blocks with all atoms.
    const int a0 = first_atom(g);
    for (int e = 0; e < 3; ++e) {
      double s = 0;
      for (int a = a0; a < na; ++a) s += d.g[a][e];
      EXPECT_NEAR(s, 0.0, 1e-12) << "gradient sum";
      for (int b = a0; b < na; ++b) {
        for (int f = 0; f < 3; ++f) {
          double t = 0;
          for (int a = a0; a < na; ++a) t += ict::block_element(d.D, b, f, a, e);
          EXPECT_NEAR(t, 0.0, 1e-10) << "block sum";
        }
      }
    }

    // Rotational sums (not for an axis, which does not turn with the
    // molecule): sum x_a x g_a = 0 and, for every rotation generator omega,
    // sum_b H_ab (omega x x_b) = omega x g_a.
    if (!axis) {
      double torque[3] = {0, 0, 0};
      for (int a = 0; a < na; ++a) {
        const double* p = g.p[a];
        torque[0] += p[1] * d.g[a][2] - p[2] * d.g[a][1];
        torque[1] += p[2] * d.g[a][0] - p[0] * d.g[a][2];
        torque[2] += p[0] * d.g[a][1] - p[1] * d.g[a][0];
      }
      for (double t : torque) EXPECT_NEAR(t, 0.0, 1e-11) << "torque";
      for (int o = 0; o < 3; ++o) {
        const double om[3] = {double(o == 0), double(o == 1), double(o == 2)};
        for (int a = 0; a < na; ++a) {
          const double og[3] = {om[1] * d.g[a][2] - om[2] * d.g[a][1], om[2] * d.g[a][0] - om[0] * d.g[a][2],
                                om[0] * d.g[a][1] - om[1] * d.g[a][0]};
          for (int e = 0; e < 3; ++e) {
            double s = 0;
            for (int b = 0; b < na; ++b) {
              const double* p = g.p[b];
              const double ox[3] = {om[1] * p[2] - om[2] * p[1], om[2] * p[0] - om[0] * p[2],
                                    om[0] * p[1] - om[1] * p[0]};
              for (int f = 0; f < 3; ++f) s += ict::block_element(d.D, a, e, b, f) * ox[f];
            }
            EXPECT_NEAR(s, og[e], 1e-10) << "rotational block sum";
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, SeededGeometries,
                         ::testing::Values(std::make_tuple(int(IC_STRETCH), false),
                                           std::make_tuple(int(IC_BEND), false),
                                           std::make_tuple(int(IC_TORSION), false),
                                           std::make_tuple(int(IC_BEND1), false), std::make_tuple(int(IC_BEND2), false),
                                           std::make_tuple(int(IC_BEND1), true), std::make_tuple(int(IC_BEND2), true)));

}  // namespace

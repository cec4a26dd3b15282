// Exchange-correlation functionals at a point: published reference values,
// block layouts, the density floor, and every derivative of every
// functional against central differences of the order below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dft/xc.hpp"
#include "dft/xc_cases.hpp"
#include "support/test_support.hpp"

namespace {

// All derivatives of ex + ec at one point, unpacked from the blocks into full
// symmetric tensors over the variables ra, gax, gay, gaz, rb, gbx, gby, gbz.
struct Full {
  double ex = 0, ec = 0;
  double d1[8] = {};
  double d2[8][8] = {};
  double d3[8][8][8] = {};
};

// Element of a block for sorted variables, from the layout tables written out
// in XcLayout below (independent of the library's slot functions).
int expected_slot2(int u, int v, int* blk);
int expected_slot3(int u, int v, int w, int* blk);

Full evaluate(const Functional& f, const double* x, double cut, int k = 3) {
  double d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10], d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
  Full r;
  xc_functional(&f, x, x + 4, &r.ex, &r.ec, d1a, cut, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k);
  const double* b2[3] = {d2aa, d2ab, d2bb};
  const double* b3[4] = {d3aaa, d3aab, d3abb, d3bbb};
  for (int u = 0; u < 8; ++u) r.d1[u] = u < 4 ? d1a[u] : d1b[u - 4];
  if (k < 2) return r;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      int blk;
      const int e = expected_slot2(std::min(u, v), std::max(u, v), &blk);
      r.d2[u][v] = b2[blk][e];
    }
  if (k < 3) return r;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      for (int w = 0; w < 8; ++w) {
        int s[3] = {u, v, w};
        std::sort(s, s + 3);
        int blk;
        const int e = expected_slot3(s[0], s[1], s[2], &blk);
        r.d3[u][v][w] = b3[blk][e];
      }
  return r;
}

// ---- Layout tables, in the documented order ----------------------------
// Components: 0 r, 1 x, 2 y, 3 z.
const int kPair[6][2] = {{1, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}};
const int kTriple[10][3] = {{1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}, {1, 1, 3},
                            {1, 2, 3}, {2, 2, 3}, {1, 3, 3}, {2, 3, 3}, {3, 3, 3}};

// Within-spin second block: [0] rr, [1..3] r with x, y, z, [4..9] pairs.
std::vector<std::vector<int>> same2_table() {
  std::vector<std::vector<int>> t = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  for (auto& p : kPair) t.push_back({p[0], p[1]});
  return t;
}
// d2ab: entries as (alpha component, beta component).
std::vector<std::vector<int>> ab2_table() {
  std::vector<std::vector<int>> t = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}, {3, 0}};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) t.push_back({i, j});  // alpha component fastest
  return t;
}
std::vector<std::vector<int>> same3_table() {
  std::vector<std::vector<int>> t = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
  for (auto& p : kPair) t.push_back({0, p[0], p[1]});
  for (auto& q : kTriple) t.push_back({q[0], q[1], q[2]});
  return t;
}
// d3aab: (alpha c1, alpha c2, beta c).
std::vector<std::vector<int>> aab3_table() {
  std::vector<std::vector<int>> t = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
  for (auto& p : kPair) t.push_back({p[0], p[1], 0});
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) t.push_back({0, i, j});
  for (int j = 1; j <= 3; ++j)
    for (auto& p : kPair) t.push_back({p[0], p[1], j});
  return t;
}
// d3abb: (alpha c, beta c1, beta c2).
std::vector<std::vector<int>> abb3_table() {
  std::vector<std::vector<int>> t = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  for (auto& p : kPair) t.push_back({0, p[0], p[1]});
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) t.push_back({i, 0, j});  // beta component fastest
  for (int i = 1; i <= 3; ++i)
    for (auto& p : kPair) t.push_back({i, p[0], p[1]});
  return t;
}

int find(const std::vector<std::vector<int>>& t, std::vector<int> key) {
  for (size_t n = 0; n < t.size(); ++n)
    if (t[n] == key) return static_cast<int>(n);
  return -1;
}

int expected_slot2(int u, int v, int* blk) {
  if (v < 4) return *blk = 0, find(same2_table(), {u, v});
  if (u >= 4) return *blk = 2, find(same2_table(), {u - 4, v - 4});
  return *blk = 1, find(ab2_table(), {u, v - 4});
}

int expected_slot3(int u, int v, int w, int* blk) {
  const int na = (u < 4) + (v < 4) + (w < 4);
  *blk = 3 - na;
  if (na == 3) return find(same3_table(), {u, v, w});
  if (na == 2) return find(aab3_table(), {u, v, w - 4});
  if (na == 1) return find(abb3_table(), {u, v - 4, w - 4});
  return find(same3_table(), {u - 4, v - 4, w - 4});
}

TEST(XcLayout, SlotsFollowTheDocumentedTables) {
  EXPECT_EQ(same2_table().size(), 10u);
  EXPECT_EQ(ab2_table().size(), 16u);
  EXPECT_EQ(same3_table().size(), 20u);
  EXPECT_EQ(aab3_table().size(), 40u);
  EXPECT_EQ(abb3_table().size(), 40u);
  for (int u = 0; u < 8; ++u)
    for (int v = u; v < 8; ++v) {
      int b1, b2;
      const int e = xc_slot2(u, v, &b1);
      EXPECT_EQ(e, expected_slot2(u, v, &b2)) << u << " " << v;
      EXPECT_EQ(b1, b2);
      for (int w = v; w < 8; ++w) {
        const int e3 = xc_slot3(u, v, w, &b1);
        EXPECT_EQ(e3, expected_slot3(u, v, w, &b2)) << u << " " << v << " " << w;
        EXPECT_EQ(b1, b2);
      }
    }
  // Worked examples: d2ab alpha x with beta z; d3abb alpha x, rb, beta y;
  // d3aab ra, alpha y, beta x.
  int blk;
  EXPECT_EQ(xc_slot2(1, 7, &blk), 13);
  EXPECT_EQ(blk, 1);
  EXPECT_EQ(xc_slot3(1, 4, 6, &blk), 14);
  EXPECT_EQ(blk, 2);
  EXPECT_EQ(xc_slot3(0, 2, 5, &blk), 14);
  EXPECT_EQ(blk, 1);
  const int pairs[6] = {xc_pair_index(0, 0), xc_pair_index(0, 1), xc_pair_index(1, 1),
                        xc_pair_index(0, 2), xc_pair_index(1, 2), xc_pair_index(2, 2)};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(pairs[n], n);
  EXPECT_EQ(xc_triple_index(0, 1, 2), 5);
  EXPECT_EQ(xc_triple_index(1, 2, 2), 8);
  EXPECT_EQ(xc_triple_index(2, 2, 2), 9);
}

// ---- Density floor -------------------------------------------------------

TEST(XcGuard, FloorAloneGivesTheGuardsValue) {
  // Every branch, both sides of each branch point, and densities of every
  // magnitude from 1e-20 to 1e2: the same bits as the guard with derivatives.
  double g[4];
  for (double c : {1e-7, 1e-10}) {
    for (double rho : {0.0, -1.0, 0.9e-16, 1e-16, 0.000999 * c, 0.001 * c, 0.001001 * c, 35.999 * c, 36 * c, 36.001 * c})
      EXPECT_EQ(xc_density_floor(rho, c), xc_density_guard(rho, c, g)) << rho;
    for (int k = -2000; k <= 200; ++k) {
      const double rho = std::pow(10.0, 0.01 * k);
      EXPECT_EQ(xc_density_floor(rho, c), xc_density_guard(rho, c, g)) << rho;
    }
  }
}

TEST(XcGuard, BranchesAndDerivatives) {
  const double c = 1e-7;
  double g[4];
  // below 1e-16: constant floor, larger than rho^2/(2c) at rho = 1e-16 (5e-26)
  EXPECT_EQ(xc_density_guard(0.9e-16, c, g), 1e-16);
  EXPECT_EQ(g[0], 0.0);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_DOUBLE_EQ(xc_density_guard(1e-16, c, g), 5e-26);
  // at and above 36 c: identity
  EXPECT_EQ(xc_density_guard(36 * c, c, g), 36 * c);
  EXPECT_EQ(g[0], 1.0);
  EXPECT_EQ(g[1], 0.0);
  // both sides of x = 0.001 are positive and close (c ln(e^x - x) = c x^2/2 + O(x^3))
  const double lo = xc_density_guard(0.000999 * c, c, g);
  EXPECT_NEAR(g[0], 0.000999, 1e-18);
  const double hi = xc_density_guard(0.001001 * c, c, g);
  EXPECT_GT(lo, 0.0);
  EXPECT_GT(hi, lo);
  EXPECT_NEAR(hi / (c * 0.001001 * 0.001001 / 2), 1.0, 1e-3);
  // middle branch: each derivative is the central difference of the one below
  // (c = 1, so x = rho)
  for (double x : {0.01, 0.5, 3.0, 20.0}) {
    double gp[4], gm[4];
    const double h = 1e-5 * std::max(x, 0.1);
    const double v0 = xc_density_guard(x, 1.0, g);
    const double vp = xc_density_guard(x + h, 1.0, gp), vm = xc_density_guard(x - h, 1.0, gm);
    EXPECT_NEAR(v0, std::log(std::exp(x) - x), 1e-15 * std::max(1.0, v0));
    EXPECT_NEAR(g[0], (vp - vm) / (2 * h), 1e-7 * std::max(1.0, std::fabs(g[0]))) << x;
    for (int n = 1; n < 4; ++n)
      EXPECT_NEAR(g[n], (gp[n - 1] - gm[n - 1]) / (2 * h), 1e-6 * std::max(1.0, std::fabs(g[n]))) << x << " " << n;
  }
}

// ---- Reference values of the individual functionals ----------------------

struct Blocks {
  double d1a[4] = {}, d1b[4] = {}, d2aa[10] = {}, d2ab[16] = {}, d2bb[10] = {};
  double d3aaa[20] = {}, d3aab[40] = {}, d3abb[40] = {}, d3bbb[20] = {};
};

TEST(XcLocal, PublishedEnergies) {
  // Reference energy densities at rho_a = 0.3, rho_b = 0.11: the closed forms
  // in 40-digit arithmetic, tools/xc_closed_form.py. libxc 5.2.3
  // (XC_POLARIZED) gives -0.024291414275888608 for LDA_C_PW_MOD with its A
  // set to ours, and, with its own 7-digit A, -0.032149433486400314
  // (LDA_C_VWN_RPA) and -0.024436633445357323 (LDA_C_VWN), 3e-7 relative away.
  const double ra[4] = {0.3, 0, 0, 0}, rb[4] = {0.11, 0, 0, 0};
  const double ref[3] = {-0.02429141427588861, -0.03214942404513902, -0.02443662573580623};
  for (int form = 0; form < 3; ++form) {
    Blocks b, h;
    const double e = xc_corr_lsda(ra, rb, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb,
                                  form, 3, 1.0);
    EXPECT_NEAR(e, ref[form], 1e-15) << form;
    const double e2 = xc_corr_lsda(ra, rb, h.d1a, h.d1b, h.d2aa, h.d2ab, h.d2bb, h.d3aaa, h.d3aab, h.d3abb,
                                   h.d3bbb, form, 3, 0.5);
    EXPECT_DOUBLE_EQ(e2, 0.5 * e);
    EXPECT_DOUBLE_EQ(h.d1a[0], 0.5 * b.d1a[0]);
    EXPECT_DOUBLE_EQ(h.d2ab[0], 0.5 * b.d2ab[0]);
    EXPECT_DOUBLE_EQ(h.d3abb[0], 0.5 * b.d3abb[0]);
    // only element 0 of a block is touched
    EXPECT_EQ(b.d1a[1], 0.0);
    EXPECT_EQ(b.d2ab[7], 0.0);
    EXPECT_EQ(b.d3aab[13], 0.0);
  }
  // Fully polarised (beta at the floor's 1e-16): finite to third order.
  for (int form = 0; form < 3; ++form) {
    const double fa[4] = {0.3, 0, 0, 0}, fb[4] = {1e-16, 0, 0, 0};
    Blocks p;
    const double e = xc_corr_lsda(fa, fb, p.d1a, p.d1b, p.d2aa, p.d2ab, p.d2bb, p.d3aaa, p.d3aab, p.d3abb, p.d3bbb,
                                  form, 3, 1.0);
    EXPECT_TRUE(std::isfinite(e));
    for (double x : {p.d1b[0], p.d2bb[0], p.d2ab[0], p.d3bbb[0], p.d3abb[0], p.d3aab[0], p.d3aaa[0]})
      EXPECT_TRUE(std::isfinite(x)) << form;
  }
  // A form other than 0 or 1 is VWN5.
  Blocks b;
  EXPECT_EQ(xc_corr_lsda(ra, rb, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, 7, 0, 1.0),
            xc_corr_lsda(ra, rb, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, 2, 0, 1.0));
}

TEST(XcLocal, RsZetaRoutinesMatchCentralDifferences) {
  // Each of the nine partials against a central difference (step 1e-5) of the
  // partials one order below.
  using Eps = double (*)(double*, double*, double*, double*, double*, double*, double*, double*, double*, int, double,
                         double);
  const Eps forms[3] = {xc_corr_pw92, xc_corr_vwn_rpa, xc_corr_vwn5};
  const double h = 1e-5;
  for (Eps f : forms)
    for (double rs : {0.3, 1.7, 6.0})
      for (double z : {0.0, 0.45, -0.8}) {
        double d[9], p[9], m[9];
        const double e = f(d, d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7, d + 8, 3, rs, z);
        auto at = [&](double* o, double r, double zz) {
          return f(o, o + 1, o + 2, o + 3, o + 4, o + 5, o + 6, o + 7, o + 8, 2, r, zz);
        };
        // rs direction
        double ep = at(p, rs + h, z), em = at(m, rs - h, z);
        EXPECT_NEAR(d[0], (ep - em) / (2 * h), 1e-7 * (1 + std::fabs(d[0])));
        EXPECT_NEAR(d[2], (p[0] - m[0]) / (2 * h), 1e-6 * (1 + std::fabs(d[2])));
        EXPECT_NEAR(d[5], (p[2] - m[2]) / (2 * h), 1e-6 * (1 + std::fabs(d[5])));
        EXPECT_NEAR(d[6], (p[3] - m[3]) / (2 * h), 1e-6 * (1 + std::fabs(d[6])));
        EXPECT_NEAR(d[7], (p[4] - m[4]) / (2 * h), 1e-6 * (1 + std::fabs(d[7])));
        // zeta direction
        ep = at(p, rs, z + h);
        em = at(m, rs, z - h);
        EXPECT_NEAR(d[1], (ep - em) / (2 * h), 1e-7 * (1 + std::fabs(d[1])));
        EXPECT_NEAR(d[3], (p[0] - m[0]) / (2 * h), 1e-6 * (1 + std::fabs(d[3])));
        EXPECT_NEAR(d[4], (p[1] - m[1]) / (2 * h), 1e-6 * (1 + std::fabs(d[4])));
        EXPECT_NEAR(d[8], (p[4] - m[4]) / (2 * h), 1e-6 * (1 + std::fabs(d[8])));
        (void)e;
      }
  // The one-parameter-set routines in rs.
  for (double rs : {0.2, 2.0, 9.0}) {
    double g[4], gp[4], gm[4];
    g[0] = xc_pw92_g(g + 1, g + 2, g + 3, 3, rs, 0.031090690869654894, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294);
    gp[0] = xc_pw92_g(gp + 1, gp + 2, gp + 3, 2, rs + h, 0.031090690869654894, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294);
    gm[0] = xc_pw92_g(gm + 1, gm + 2, gm + 3, 2, rs - h, 0.031090690869654894, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294);
    for (int n = 1; n < 4; ++n) EXPECT_NEAR(g[n], (gp[n - 1] - gm[n - 1]) / (2 * h), 1e-6 * (1 + std::fabs(g[n])));
    double v[4], vp[4], vm[4] = {0, 0, 0, 0};
    xc_vwn_term(v, 3, rs, 0.031090690869654894, 3.72744, 12.9352, -0.10498);
    xc_vwn_term(vp, 2, rs + h, 0.031090690869654894, 3.72744, 12.9352, -0.10498);
    xc_vwn_term(vm, 2, rs - h, 0.031090690869654894, 3.72744, 12.9352, -0.10498);
    for (int n = 1; n < 4; ++n) EXPECT_NEAR(v[n], (vp[n - 1] - vm[n - 1]) / (2 * h), 1e-6 * (1 + std::fabs(v[n])));
  }
  // k = 0 writes out[0] only
  double out[4] = {7, 7, 7, 7};
  xc_vwn_term(out, 0, 1.0, 0.031090690869654894, 3.72744, 12.9352, -0.10498);
  EXPECT_NE(out[0], 7.0);
  EXPECT_EQ(out[1], 7.0);
}

TEST(XcLocal, VwnTermCheckPrintsThreeLines) {
  testing::internal::CaptureStdout();
  xc_vwn_term_check(1.5, 0.031090690869654894, 13.072, 42.7198, -0.409286);
  const std::string s = testing::internal::GetCapturedStdout();
  double a1, r1, a2, r2, a3, r3;
  ASSERT_EQ(std::sscanf(s.c_str(), "e1=%lf, %lf\ne2=%lf, %lf\ne3=%lf, %lf", &a1, &r1, &a2, &r2, &a3, &r3), 6) << s;
  double v[4];
  xc_vwn_term(v, 3, 1.5, 0.031090690869654894, 13.072, 42.7198, -0.409286);
  EXPECT_NEAR(a1, v[1], 1e-10);
  EXPECT_NEAR(a3, v[3], 1e-10);
  EXPECT_LT(std::fabs(r1) + std::fabs(r2) + std::fabs(r3), 1e-7);
}

TEST(XcLyp, PublishedEnergiesAndCutoffs) {
  const double ra[4] = {0.3, 0.05, -0.07, 0.11}, rb[4] = {0.11, 0.02, 0.09, -0.04};
  Blocks b, w;
  // Reference energy density: libxc 5.2.3 GGA_C_LYP (id 131, XC_POLARIZED)
  // gives -0.015060772132912721 here.
  const double e = xc_corr_lyp(ra, rb, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, 3, 1.0);
  EXPECT_NEAR(e, -0.015060772132912724, 1e-16);
  Blocks l;
  EXPECT_NEAR(xc_corr_lyp_local(ra, rb, l.d1a, l.d1b, l.d2aa, l.d2ab, l.d2bb, l.d3aaa, l.d3aab, l.d3abb, l.d3bbb, 3),
              -0.015055894071886873, 1e-16);
  EXPECT_EQ(l.d1a[1], 0.0);  // the local part has no gradient entries
  EXPECT_NE(b.d1a[1], 0.0);
  const double e81 =
      xc_corr_lyp(ra, rb, w.d1a, w.d1b, w.d2aa, w.d2ab, w.d2bb, w.d3aaa, w.d3aab, w.d3abb, w.d3bbb, 3, 0.81);
  EXPECT_NEAR(e81, 0.81 * e, 1e-17);
  EXPECT_NEAR(w.d2ab[9], 0.81 * b.d2ab[9], 1e-15 * std::fabs(b.d2ab[9]));
  EXPECT_NEAR(w.d3abb[30], 0.81 * b.d3abb[30], 1e-15 * std::fabs(b.d3abb[30]) + 1e-300);

  // below the 1e-10 cut-off of one spin: nothing at all
  const double tiny[4] = {5e-11, 0.01, 0.0, 0.0};
  for (int k = 0; k <= 3; ++k) {
    Blocks z;
    z.d1a[0] = 3.0;
    EXPECT_EQ(xc_corr_lyp(ra, tiny, z.d1a, z.d1b, z.d2aa, z.d2ab, z.d2bb, z.d3aaa, z.d3aab, z.d3abb, z.d3bbb, k, 1.0), 0.0);
    EXPECT_EQ(z.d1a[0], 3.0);
    EXPECT_EQ(z.d1b[1], 0.0);
  }
  // rho = 2e-7 (omega present) against 1e-7 each (below (c/40)^3: -4a ra rb / D alone)
  const double s1[4] = {1e-7, 1e-3, 0, 0};
  Blocks o;
  const double e1 = xc_corr_lyp(s1, s1, o.d1a, o.d1b, o.d2aa, o.d2ab, o.d2bb, o.d3aaa, o.d3aab, o.d3abb, o.d3bbb, 1, 1.0);
  const double rho = 2e-7, r13 = std::pow(rho, 1.0 / 3.0);
  EXPECT_NEAR(e1, -0.19672 * 1e-14 / (rho + 0.349 * r13 * r13), 1e-28);
  EXPECT_EQ(o.d1a[1], 0.0);
  const double s2[4] = {2e-7, 1e-3, 0, 0};
  Blocks q;
  xc_corr_lyp(s2, s2, q.d1a, q.d1b, q.d2aa, q.d2ab, q.d2bb, q.d3aaa, q.d3aab, q.d3abb, q.d3bbb, 1, 1.0);
  EXPECT_NE(q.d1a[1], 0.0);
  // zero gradients: full and local forms agree in the energy and density derivatives
  const double za[4] = {0.3, 0, 0, 0}, zb[4] = {0.11, 0, 0, 0};
  Blocks f, g;
  const double ef = xc_corr_lyp(za, zb, f.d1a, f.d1b, f.d2aa, f.d2ab, f.d2bb, f.d3aaa, f.d3aab, f.d3abb, f.d3bbb, 3, 1.0);
  const double eg = xc_corr_lyp_local(za, zb, g.d1a, g.d1b, g.d2aa, g.d2ab, g.d2bb, g.d3aaa, g.d3aab, g.d3abb, g.d3bbb, 3);
  EXPECT_NEAR(ef, eg, 1e-17);
  EXPECT_NEAR(f.d1a[0], g.d1a[0], 1e-15);
  EXPECT_NEAR(f.d2ab[0], g.d2ab[0], 1e-14);
  EXPECT_NEAR(f.d3abb[0], g.d3abb[0], 1e-12 * std::fabs(g.d3abb[0]));
}

TEST(XcPbe, PublishedEnergies) {
  const double ra[4] = {0.3, 0.05, -0.07, 0.13}, rb[4] = {0.11, 0.02, 0.23, -0.01};
  Blocks b, c, z;
  // Reference energy densities: the closed form (PW92 with the exact A, plus
  // H, or 0.81 H) in 40-digit arithmetic, tools/xc_closed_form.py. libxc 5.2.3
  // GGA_C_PBE (id 130) gives -0.023698161588144855 here and
  // -0.0095843358697814806 at the polarised point below, 4e-8 and 1e-7
  // relative away through its 7-digit PW92 constants.
  EXPECT_NEAR(xc_corr_pbe(ra, rb, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, 3, 1.0),
              -0.02369816063423937, 1e-16);
  EXPECT_NEAR(xc_corr_pbe(ra, rb, c.d1a, c.d1b, c.d2aa, c.d2ab, c.d2bb, c.d3aaa, c.d3aab, c.d3abb, c.d3bbb, 3, 0.81),
              -0.023810878826152723, 1e-16);
  // w = 0: the PW92 part alone; no gradient entries
  EXPECT_NEAR(xc_corr_pbe(ra, rb, z.d1a, z.d1b, z.d2aa, z.d2ab, z.d2bb, z.d3aaa, z.d3aab, z.d3abb, z.d3bbb, 3, 0.0),
              -0.02429141427588861, 1e-16);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(z.d1a[i], 0.0);
  Blocks l;
  const double za[4] = {0.3, 0, 0, 0}, zb[4] = {0.11, 0, 0, 0};
  xc_corr_lsda(za, zb, l.d1a, l.d1b, l.d2aa, l.d2ab, l.d2bb, l.d3aaa, l.d3aab, l.d3abb, l.d3bbb, 0, 3, 1.0);
  EXPECT_NEAR(z.d1a[0], l.d1a[0], 1e-14);
  EXPECT_NEAR(z.d3aab[0], l.d3aab[0], 1e-12 * std::fabs(l.d3aab[0]));
  // the gradient entries of the two spins are equal for any input
  for (int i = 1; i < 4; ++i) EXPECT_EQ(b.d1a[i], b.d1b[i]);
  // fully polarised: beta at the floor, gradient on alpha only
  const double pa[4] = {0.3, 0.1, 0, 0}, pb[4] = {1e-16, 0, 0, 0};
  Blocks p;
  EXPECT_NEAR(xc_corr_pbe(pa, pb, p.d1a, p.d1b, p.d2aa, p.d2ab, p.d2bb, p.d3aaa, p.d3aab, p.d3abb, p.d3bbb, 3, 1.0),
              -0.009584334914879906, 1e-15);
  for (double x : p.d3abb) EXPECT_TRUE(std::isfinite(x));
  for (double x : p.d3bbb) EXPECT_TRUE(std::isfinite(x));
}

// ---- Exchange ------------------------------------------------------------

TEST(XcExchange, LimitsAndParameters) {
  const double cx = 0.9305257363491001;
  const double p0[2] = {0.0, 0.0};
  const double flat[4] = {0.2, 0.0, 0.0, 0.0};
  const double r43 = std::pow(0.2, 4.0 / 3.0);
  using Plain = double (*)(const double*, double*, double*, double*, int);
  using Param = double (*)(const double*, double*, double*, double*, const double*, int);
  // zero gradient: every form but OPTX is Slater
  for (Plain f : {xc_exch_slater, xc_exch_pbe, xc_exch_mpbe}) {
    double d1[4] = {9, 9, 9, 9};
    EXPECT_NEAR(f(flat, d1, nullptr, nullptr, 1), -cx * r43, 1e-15);
    EXPECT_EQ(d1[1], f == xc_exch_slater ? 9.0 : 0.0);
  }
  for (Param f : {xc_exch_b88, xc_exch_bpbe, xc_exch_b88_a}) {
    double d1[4];
    EXPECT_NEAR(f(flat, d1, nullptr, nullptr, p0, 1), -cx * r43, 1e-15);
    EXPECT_EQ(d1[1], 0.0);
  }
  double d1[4];
  EXPECT_NEAR(xc_exch_optx(flat, d1, nullptr, nullptr, 1), -0.9784571170284422 * r43, 1e-15);
  // below 1e-10 only Slater gives a value
  const double low[4] = {0.99e-10, 1e-12, 0, 0};
  double z1[4] = {0, 0, 0, 0};
  EXPECT_NEAR(xc_exch_slater(low, z1, nullptr, nullptr, 1), -cx * std::pow(0.99e-10, 4.0 / 3.0), 1e-27);
  double u1[4] = {5, 5, 5, 5};
  EXPECT_EQ(xc_exch_pbe(low, u1, nullptr, nullptr, 1), 0.0);
  EXPECT_EQ(xc_exch_b88(low, u1, nullptr, nullptr, p0, 1), 0.0);
  EXPECT_EQ(u1[0], 5.0);
  // defaults: a zero parameter is the default value
  const double s[4] = {0.05, 0.03, -0.02, 0.04};
  const double def[2] = {0.0042, 0.0042}, bpbe_def[2] = {0.000741, 0.00449276922095889};
  EXPECT_EQ(xc_exch_b88(s, d1, nullptr, nullptr, p0, 0), xc_exch_b88(s, d1, nullptr, nullptr, def, 0));
  EXPECT_EQ(xc_exch_bpbe(s, d1, nullptr, nullptr, p0, 0), xc_exch_bpbe(s, d1, nullptr, nullptr, bpbe_def, 0));
  // B88 and its one-parameter form differ by 6 beta against 3 beta in the denominator:
  // closed form of both at x = |g| / rho^(4/3)
  const double rho43 = std::pow(0.05, 4.0 / 3.0);
  const double x = std::sqrt(0.03 * 0.03 + 0.02 * 0.02 + 0.04 * 0.04) / rho43, as = std::asinh(x);
  EXPECT_NEAR(xc_exch_b88(s, d1, nullptr, nullptr, p0, 0), -rho43 * (cx + 0.0042 * x * x / (1 + 6 * 0.0042 * x * as)),
              1e-15);
  EXPECT_NEAR(xc_exch_b88_a(s, d1, nullptr, nullptr, p0, 0), -rho43 * (cx + 0.0042 * x * x / (1 + 3 * 0.0042 * x * as)),
              1e-15);
  // The Becke forms switch from the power series of x asinh x in x^2 to the
  // closed form at x^2 = 0.1: both sides agree to rounding in every entry.
  for (Param f : {xc_exch_b88, xc_exch_bpbe, xc_exch_b88_a}) {
    const double x2 = 0.1, g = std::sqrt(x2 * (1 - 1e-13)), g2 = std::sqrt(x2 * (1 + 1e-13));
    const double below[4] = {1.0, g, 0.0, 0.0}, above[4] = {1.0, g2, 0.0, 0.0};
    double b1[4], b2[10], b3[20], c1[4], c2[10], c3[20];
    const double eb = f(below, b1, b2, b3, p0, 3), ea = f(above, c1, c2, c3, p0, 3);
    EXPECT_NEAR(eb, ea, 1e-15);
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(b1[n], c1[n], 1e-14 * (1 + std::fabs(b1[n])));
    for (int n = 0; n < 10; ++n) EXPECT_NEAR(b2[n], c2[n], 1e-14 * (1 + std::fabs(b2[n]))) << n;
    for (int n = 0; n < 20; ++n) EXPECT_NEAR(b3[n], c3[n], 1e-13 * (1 + std::fabs(b3[n]))) << n;
  }
  // k = 0 and k = 1 leave the higher blocks untouched
  double a1[4] = {7, 7, 7, 7}, a2[10], a3[20];
  std::fill(a2, a2 + 10, 7.0);
  std::fill(a3, a3 + 20, 7.0);
  xc_exch_pbe(s, a1, a2, a3, 0);
  EXPECT_EQ(a1[0], 7.0);
  xc_exch_pbe(s, a1, a2, a3, 1);
  EXPECT_NE(a1[0], 7.0);
  EXPECT_EQ(a2[0], 7.0);
  EXPECT_EQ(a3[0], 7.0);
}

// ---- Derivatives of the whole evaluator against central differences -----

struct FdPoint {
  const char* label;
  double x[8];
  double cut;
};

const FdPoint kFdPoints[] = {
    {"open shell", {0.3, 0.05, -0.07, 0.11, 0.11, 0.02, 0.09, -0.04}, 1e-7},
    {"floor in its middle branch", {0.05, 0.02, 0.01, -0.03, 0.02, -0.01, 0.015, 0.005}, 0.01},
    {"floor in its quadratic branch", {5e-4, 1e-4, -2e-4, 1e-4, 8e-4, 2e-4, 1e-4, -1e-4}, 1.0},
    {"large reduced gradient", {0.01, 0.2, -0.1, 0.15, 0.004, 0.03, 0.05, -0.02}, 1e-7},
    {"small reduced gradient", {0.3, 0.01, -0.005, 0.008, 0.2, 0.002, 0.003, -0.001}, 1e-7},
};

// |a - b| within rel of the larger of |a| and the scale of the row.
void expect_close(double a, double fd, double scale, const char* what, const char* fn, const char* pt, int u, int v,
                  int w) {
  const double tol = 2e-6 * std::max(std::fabs(a), 1e-3 * scale) + 1e-12;
  EXPECT_NEAR(a, fd, tol) << what << " " << fn << " at " << pt << " (" << u << "," << v << "," << w << ")";
}

TEST(XcFunctional, DerivativesMatchCentralDifferences) {
  for (const XcCase& c : xc_cases())
    for (const FdPoint& p : kFdPoints) {
      const Full f0 = evaluate(c.f, p.x, p.cut);
      double s1 = 0, s2 = 0, s3 = 0;
      for (int u = 0; u < 8; ++u) {
        s1 = std::max(s1, std::fabs(f0.d1[u]));
        for (int v = 0; v < 8; ++v) {
          s2 = std::max(s2, std::fabs(f0.d2[u][v]));
          for (int w = 0; w < 8; ++w) s3 = std::max(s3, std::fabs(f0.d3[u][v][w]));
        }
      }
      for (int u = 0; u < 8; ++u) {
        // relative step in the density of the spin, scaled for the gradients
        const double h = 1e-5 * (u % 4 == 0 ? p.x[u] : std::max(std::fabs(p.x[u]), 0.1 * p.x[u - u % 4]));
        double xp[8], xm[8];
        std::copy(p.x, p.x + 8, xp);
        std::copy(p.x, p.x + 8, xm);
        xp[u] += h;
        xm[u] -= h;
        const Full fp = evaluate(c.f, xp, p.cut), fm = evaluate(c.f, xm, p.cut);
        expect_close(f0.d1[u], ((fp.ex + fp.ec) - (fm.ex + fm.ec)) / (2 * h), s1, "d1", c.label, p.label, u, -1, -1);
        for (int v = 0; v < 8; ++v) {
          expect_close(f0.d2[u][v], (fp.d1[v] - fm.d1[v]) / (2 * h), s2, "d2", c.label, p.label, u, v, -1);
          for (int w = 0; w < 8; ++w)
            expect_close(f0.d3[u][v][w], (fp.d2[v][w] - fm.d2[v][w]) / (2 * h), s3, "d3", c.label, p.label, u, v, w);
        }
      }
    }
}

TEST(XcFunctional, ClosedShellEqualsOpenShellWithEqualSpins) {
  const double s[4] = {0.17, 0.05, -0.08, 0.11}, t[4] = {0.17, 0.05, -0.08, 0.11};
  for (const XcCase& c : xc_cases()) {
    Blocks a, b;
    double exa, eca, exb, ecb;
    xc_functional(&c.f, s, s, &exa, &eca, a.d1a, 1e-7, a.d1b, a.d2aa, a.d2ab, a.d2bb, a.d3aaa, a.d3aab, a.d3abb,
                  a.d3bbb, 3);
    xc_functional(&c.f, s, t, &exb, &ecb, b.d1a, 1e-7, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                  b.d3bbb, 3);
    EXPECT_EQ(exa, exb) << c.label;
    EXPECT_EQ(eca, ecb) << c.label;
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(a.d1a[n], a.d1b[n], 1e-14 * (1 + std::fabs(a.d1a[n]))) << c.label;
    for (int n = 0; n < 10; ++n) EXPECT_NEAR(a.d2aa[n], a.d2bb[n], 1e-13 * (1 + std::fabs(a.d2aa[n]))) << c.label;
    for (int n = 0; n < 20; ++n) EXPECT_NEAR(a.d3aaa[n], a.d3bbb[n], 1e-12 * (1 + std::fabs(a.d3aaa[n]))) << c.label;
    for (int n = 0; n < 40; ++n) EXPECT_EQ(a.d3aab[n], b.d3aab[n]) << c.label;
  }
}

TEST(XcFunctional, OrderZeroTouchesNoBlockAndVanishingSpinGivesZeros) {
  const Functional f = make_functional(3, 6, 0.8, 0.00378, 0.0042, 0.81);
  const double a[4] = {0.3, 0.05, -0.07, 0.11}, b[4] = {0.11, 0.02, 0.09, -0.04};
  double ex, ec;
  xc_functional(&f, a, b, &ex, &ec, nullptr, 1e-7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, 0);
  Blocks full;
  double ex3, ec3;
  xc_functional(&f, a, b, &ex3, &ec3, full.d1a, 1e-7, full.d1b, full.d2aa, full.d2ab, full.d2bb, full.d3aaa,
                full.d3aab, full.d3abb, full.d3bbb, 3);
  EXPECT_EQ(ex, ex3);
  EXPECT_EQ(ec, ec3);
  // first-order callers pass null for the higher blocks
  double d1a[4], d1b[4];
  xc_functional(&f, a, b, &ex, &ec, d1a, 1e-7, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(d1a[n], full.d1a[n]);

  // beta below 1e-16: every entry with a beta variable is exactly zero
  const double x[8] = {0.3, 0.05, -0.07, 0.11, 1e-17, 0.01, -0.02, 0.03};
  const Full r = evaluate(make_functional(2, 3, 1.0), x, 1e-7);
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      for (int w = 0; w < 8; ++w) {
        if (u >= 4) {
          EXPECT_EQ(r.d1[u], 0.0);
        }
        if (u >= 4 || v >= 4) {
          EXPECT_EQ(r.d2[u][v], 0.0);
        }
        if (u >= 4 || v >= 4 || w >= 4) {
          EXPECT_EQ(r.d3[u][v][w], 0.0);
        }
      }
  EXPECT_NE(r.d3[0][0][0], 0.0);
  EXPECT_NE(r.d2[1][2], 0.0);
}

TEST(XcFunctional, ExchangeFractionAndEmptyTypes) {
  const double a[4] = {0.3, 0.05, -0.07, 0.11}, b[4] = {0.11, 0.02, 0.09, -0.04};
  Blocks one, frac, none;
  double ex1, ec1, exf, ecf, ex0, ec0;
  const Functional f1 = make_functional(2, 3, 1.0), ff = make_functional(2, 3, 0.6), f0 = make_functional(2, 3, 0.0);
  xc_functional(&f1, a, b, &ex1, &ec1, one.d1a, 1e-7, one.d1b, one.d2aa, one.d2ab, one.d2bb, one.d3aaa, one.d3aab,
                one.d3abb, one.d3bbb, 3);
  xc_functional(&ff, a, b, &exf, &ecf, frac.d1a, 1e-7, frac.d1b, frac.d2aa, frac.d2ab, frac.d2bb, frac.d3aaa,
                frac.d3aab, frac.d3abb, frac.d3bbb, 3);
  xc_functional(&f0, a, b, &ex0, &ec0, none.d1a, 1e-7, none.d1b, none.d2aa, none.d2ab, none.d2bb, none.d3aaa,
                none.d3aab, none.d3abb, none.d3bbb, 3);
  EXPECT_DOUBLE_EQ(exf, 0.6 * ex1);
  EXPECT_EQ(ecf, ec1);
  EXPECT_EQ(ex0, 0.0);
  EXPECT_EQ(ec0, ec1);
  // per-spin blocks: exchange part scaled, correlation part unchanged; mixed blocks untouched
  for (int n = 0; n < 10; ++n) {
    const double xpart = one.d2aa[n] - none.d2aa[n];
    EXPECT_NEAR(frac.d2aa[n], none.d2aa[n] + 0.6 * xpart, 1e-13 * (1 + std::fabs(one.d2aa[n])));
  }
  for (int n = 0; n < 16; ++n) EXPECT_EQ(frac.d2ab[n], one.d2ab[n]);
  // pure exact exchange: everything zero
  Blocks z;
  double exz = 1, ecz = 1;
  const Functional hf = make_functional(0, 0, 1.0);
  xc_functional(&hf, a, b, &exz, &ecz, z.d1a, 1e-7, z.d1b, z.d2aa, z.d2ab, z.d2bb, z.d3aaa, z.d3aab, z.d3abb, z.d3bbb, 3);
  EXPECT_EQ(exz, 0.0);
  EXPECT_EQ(ecz, 0.0);
  for (double x : z.d3aab) EXPECT_EQ(x, 0.0);
  // the model-potential exchange type contributes nothing here
  const Functional vgga = make_functional(16, 0, 1.0);
  xc_functional(&vgga, a, b, &exz, &ecz, z.d1a, 1e-7, z.d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, 1);
  EXPECT_EQ(exz, 0.0);
  // LYP + local share with p[2] = 1: the local share adds nothing
  Blocks l1, l2;
  double e1x, e1c, e2x, e2c;
  const Functional c6 = make_functional(0, 6, 1.0, 0, 0, 1.0), c4 = make_functional(0, 4, 1.0);
  xc_functional(&c6, a, b, &e1x, &e1c, l1.d1a, 1e-7, l1.d1b, l1.d2aa, l1.d2ab, l1.d2bb, nullptr, nullptr, nullptr,
                nullptr, 2);
  xc_functional(&c4, a, b, &e2x, &e2c, l2.d1a, 1e-7, l2.d1b, l2.d2aa, l2.d2ab, l2.d2bb, nullptr, nullptr, nullptr,
                nullptr, 2);
  EXPECT_EQ(e1c, e2c);
  EXPECT_EQ(l1.d2ab[0], l2.d2ab[0]);
}

TEST(XcFunctional, RecordsWithoutAnIntegrationAreRefused) {
  Functional ok = make_functional(3, 6, 0.8, 0.00378, 0.0042, 0.81);
  xc_functional_require(&ok, "energy");  // returns
  Functional vgga = make_functional(16, 0, 1.0);
  EXPECT_FATAL(xc_functional_require(&vgga, "XC energy"), "XC energy: functional exchange type 16");
  Functional vt2 = make_functional(16, 0, 1.0);
  vt2.deriv_order = 2;
  EXPECT_FATAL(xc_functional_require(&vt2, "XC response"), "derivative order 2 cannot be integrated");
  // The refusal says what the record is and what would work (theory DFT
  // with functional=vgga ended with the codes alone).
  EXPECT_FATAL(xc_functional_require(&vgga, "XC energy"),
               "cannot be integrated: the model potentials VGGA, VGGA#1 and VT2 have no exchange-correlation energy "
               "to integrate; name an exchange-correlation functional \\(PBE, BLYP, ...\\) in "
               "the dft group");
}

// ---- Chain rule and contractions -------------------------------------------

TEST(XcChain, IdentityAndVanishingFloor) {
  Blocks b;
  for (int n = 0; n < 4; ++n) b.d1a[n] = 1 + n, b.d1b[n] = -2 - n;
  for (int n = 0; n < 10; ++n) b.d2aa[n] = 0.1 * n, b.d2bb[n] = -0.3 * n;
  for (int n = 0; n < 16; ++n) b.d2ab[n] = 0.7 - n;
  for (int n = 0; n < 20; ++n) b.d3aaa[n] = n, b.d3bbb[n] = 2 * n;
  for (int n = 0; n < 40; ++n) b.d3aab[n] = 3 - n, b.d3abb[n] = n * n;
  const Blocks orig = b;
  const double ra[4] = {0.4, 0.1, 0.2, 0.3}, rb[4] = {0.5, -0.1, 0.0, 0.2};
  const double ident[4] = {1, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
  xc_guard_chain3(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, ra, rb, ident, ident);
  // unchanged in value (a -0.0 may come back as 0.0)
  auto same = [](const double* x, const double* y, int n) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(x[i], y[i]) << i;
  };
  same(b.d1a, orig.d1a, 4);
  same(b.d1b, orig.d1b, 4);
  same(b.d2aa, orig.d2aa, 10);
  same(b.d2ab, orig.d2ab, 16);
  same(b.d2bb, orig.d2bb, 10);
  same(b.d3aaa, orig.d3aaa, 20);
  same(b.d3aab, orig.d3aab, 40);
  same(b.d3abb, orig.d3abb, 40);
  same(b.d3bbb, orig.d3bbb, 20);
  xc_guard_chain3(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, ra, rb, ident, zero);
  for (double x : b.d1b) EXPECT_EQ(x, 0.0);
  for (double x : b.d2ab) EXPECT_EQ(x, 0.0);
  for (double x : b.d3abb) EXPECT_EQ(x, 0.0);
  for (double x : b.d3aab) EXPECT_EQ(x, 0.0);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(b.d3aaa[n], orig.d3aaa[n]);
}

TEST(XcContract, MatchesDenseSums) {
  const Functional f = make_functional(3, 6, 0.8, 0.00378, 0.0042, 0.81);
  const double x[8] = {0.3, 0.05, -0.07, 0.11, 0.11, 0.02, 0.09, -0.04};
  Blocks b;
  double ex, ec;
  xc_functional(&f, x, x + 4, &ex, &ec, b.d1a, 1e-7, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                b.d3bbb, 3);
  const Full r = evaluate(f, x, 1e-7);
  const double da[4] = {0.3, -1.1, 0.7, 0.2}, db[4] = {-0.4, 0.5, 0.9, -1.3};
  double pert[8];
  std::copy(da, da + 4, pert);
  std::copy(db, db + 4, pert + 4);
  double s1 = 0;
  for (int u = 0; u < 8; ++u) s1 += r.d1[u] * pert[u];
  EXPECT_NEAR(xc_contract_d1(b.d1a, b.d1b, da, db, 1), s1, 1e-13 * std::fabs(s1));
  EXPECT_NEAR(xc_contract_d1(b.d1a, b.d1b, da, db, 0), r.d1[0] * da[0] + r.d1[4] * db[0], 1e-15);
  double oa[4], ob[4];
  xc_contract_d2(oa, ob, b.d2aa, b.d2ab, b.d2bb, da, db, 1);
  for (int m = 0; m < 4; ++m) {
    double sa = 0, sb = 0;
    for (int u = 0; u < 8; ++u) sa += r.d2[m][u] * pert[u], sb += r.d2[4 + m][u] * pert[u];
    EXPECT_NEAR(oa[m], sa, 1e-12 * (1 + std::fabs(sa)));
    EXPECT_NEAR(ob[m], sb, 1e-12 * (1 + std::fabs(sb)));
  }
  double oaa[10], oab[16], obb[10];
  xc_contract_d3(oaa, oab, obb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, da, db, 1);
  for (int u = 0; u < 8; ++u)
    for (int v = u; v < 8; ++v) {
      double s = 0;
      for (int w = 0; w < 8; ++w) s += r.d3[u][v][w] * pert[w];
      int blk;
      const int e = expected_slot2(u, v, &blk);
      const double got = blk == 0 ? oaa[e] : (blk == 1 ? oab[e] : obb[e]);
      EXPECT_NEAR(got, s, 1e-11 * (1 + std::fabs(s))) << u << " " << v;
    }
  // without gradients only element 0 is written
  double qa[4] = {9, 9, 9, 9}, qb[4] = {9, 9, 9, 9};
  xc_contract_d2(qa, qb, b.d2aa, b.d2ab, b.d2bb, da, db, 0);
  EXPECT_NEAR(qa[0], b.d2aa[0] * da[0] + b.d2ab[0] * db[0], 1e-14 * std::fabs(qa[0]));
  EXPECT_NEAR(qb[0], b.d2bb[0] * db[0] + b.d2ab[0] * da[0], 1e-14 * std::fabs(qb[0]));
  EXPECT_EQ(qa[1], 9.0);
  EXPECT_EQ(qb[3], 9.0);
  double paa[10], pab[16], pbb[10];
  std::fill(paa, paa + 10, 9.0);
  std::fill(pab, pab + 16, 9.0);
  std::fill(pbb, pbb + 10, 9.0);
  xc_contract_d3(paa, pab, pbb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, da, db, 0);
  EXPECT_NEAR(pab[0], b.d3aab[0] * da[0] + b.d3abb[0] * db[0], 1e-13 * std::fabs(pab[0]));
  EXPECT_EQ(paa[1], 9.0);
  EXPECT_EQ(pab[15], 9.0);
}

}  // namespace

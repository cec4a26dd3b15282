// Hermite vectors of Cartesian pair products: box positions, meaning as
// functions of the electron position, finite differences in the centres,
// and the magnetic, curl and tensor sets.
#include "integrals/engine/herm_pair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "herm_eval.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"
#include "integrals/engine/herm_deriv.hpp"

namespace {

using herm_eval::Pair3;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using herm_eval::running_index;

// All tables of one primitive pair for Cartesian components ea on A and eb
// on B: plain tables three powers higher than the components on both sides,
// first and second derivative tables one power higher.
struct Tables {
  int ea[3], eb[3];
  std::vector<double> E[3], DA[3], DB[3], DAA[3], DBB[3], DAB[3];
  int t(int c) const { return ea[c] + eb[c]; }
  int ttot() const { return t(0) + t(1) + t(2); }
  const double* row(const std::vector<double>& tab, int c, int di = 0, int dj = 0) const {
    return tab.data() + kEtabStrideI * (ea[c] + di) + kEtabStrideJ * (eb[c] + dj);
  }
};

Tables build(const Pair3& q, const int ea[3], const int eb[3]) {
  Tables tb;
  for (int c = 0; c < 3; ++c) {
    tb.ea[c] = ea[c], tb.eb[c] = eb[c];
    const int la = ea[c] + 1, lb = eb[c] + 1;
    tb.E[c] = herm_eval::etab(la + 2, lb + 2, q.dir(c));
    for (auto* v : {&tb.DA[c], &tb.DB[c], &tb.DAA[c], &tb.DBB[c], &tb.DAB[c]}) v->assign(kEtabSize, 0.0);
    herm_etab_da(tb.DA[c].data(), tb.E[c].data(), la, lb, q.a);
    herm_etab_db(tb.DB[c].data(), tb.E[c].data(), la, lb, q.b);
    herm_etab_da2(tb.DAA[c].data(), tb.E[c].data(), la, lb, q.a);
    herm_etab_db2(tb.DBB[c].data(), tb.E[c].data(), la, lb, q.b);
    herm_etab_dadb(tb.DAB[c].data(), tb.E[c].data(), la, lb, q.a, q.b);
  }
  return tb;
}

#define ROWS3(tb, tab) tb.row(tb.tab[0], 0), tb.row(tb.tab[1], 1), tb.row(tb.tab[2], 2)
#define BOX(tb) tb.t(0), tb.t(1), tb.t(2)

std::vector<double> plain(const Tables& tb, int n) {
  std::vector<double> h(n, kNaN);
  herm_from_etab(h.data(), ROWS3(tb, E), BOX(tb), running_index(), n);
  return h;
}
std::vector<double> d6(const Tables& tb, int n) {
  std::vector<double> h(6 * n, kNaN);
  herm_from_etab_d6(h.data(), ROWS3(tb, E), ROWS3(tb, DA), ROWS3(tb, DB), BOX(tb), running_index(), n);
  return h;
}
std::vector<double> d2(const Tables& tb, int n) {
  std::vector<double> h(21 * n, kNaN);
  herm_from_etab_d2(h.data(), ROWS3(tb, E), ROWS3(tb, DA), ROWS3(tb, DB), ROWS3(tb, DAA), ROWS3(tb, DBB),
                    ROWS3(tb, DAB), BOX(tb), running_index(), n);
  return h;
}

// A low-symmetry pair and component pair (2,1,0) x (1,0,2).
const Pair3 kPair{0.9, 1.4, {0.31, -0.22, 0.47}, {-0.43, 0.58, 0.12}};
const int kEa[3] = {2, 1, 0}, kEb[3] = {1, 0, 2};
const double kPoints[][3] = {{0.1, 0.2, -0.3}, {-0.6, 0.45, 0.7}, {0.8, -0.5, 0.05}};

TEST(HermPair, SSPairWritesOnlyTheFirstEntry) {
  const int ea[3] = {0, 0, 0}, eb[3] = {0, 0, 0};
  const Tables tb = build(kPair, ea, eb);
  const std::vector<double> h = plain(tb, 10);
  EXPECT_EQ(h[0], tb.row(tb.E[0], 0)[0] * tb.row(tb.E[1], 1)[0] * tb.row(tb.E[2], 2)[0]);
  for (int k = 1; k < 10; ++k) EXPECT_EQ(h[k], 0.0) << k;
}

// (tx, ty, tz) = (1, 1, 0), n = 10: triples 000, 100, 010, 110 at running
// positions 0, 1, 2, 7 (degree 2 starts at 4: xx yy zz xy ...); the rest zero,
// and nothing beyond n is touched.
TEST(HermPair, BoxPositionsOfTheWorkedExample) {
  const int ea[3] = {1, 0, 0}, eb[3] = {0, 1, 0};
  const Tables tb = build(kPair, ea, eb);
  std::vector<double> h(13, kNaN);
  herm_from_etab(h.data(), ROWS3(tb, E), BOX(tb), running_index(), 10);
  const double* ex = tb.row(tb.E[0], 0);
  const double* ey = tb.row(tb.E[1], 1);
  const double ez = tb.row(tb.E[2], 2)[0];
  const double want[10] = {ex[0] * ey[0] * ez, ex[1] * ey[0] * ez, ex[0] * ey[1] * ez, 0, 0, 0, 0,
                           ex[1] * ey[1] * ez, 0, 0};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(h[k], want[k]) << k;
  for (int k = 10; k < 13; ++k) EXPECT_TRUE(std::isnan(h[k])) << "touched entry " << k << " beyond n";
  // A second call on the same output gives the same vector.
  std::vector<double> again = h;
  herm_from_etab(again.data(), ROWS3(tb, E), BOX(tb), running_index(), 10);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(again[k], h[k]);
}

// d6 with tx = ty = tz = 0 writes only 000, 100, 010, 001 of each set; set 0
// at 100 is DA_x[1] E_y[0] E_z[0], set 1 at 100 is E_x[1] ... = 0.
TEST(HermPair, FirstDerivativeBoxOfAnSPair) {
  const int ea[3] = {0, 0, 0}, eb[3] = {0, 0, 0};
  const Tables tb = build(kPair, ea, eb);
  const int n = 20;  // degree 3, more than needed
  const std::vector<double> h = d6(tb, n);
  for (int s = 0; s < 6; ++s)
    for (int k = 4; k < n; ++k) EXPECT_EQ(h[s * n + k], 0.0) << s << " " << k;
  EXPECT_EQ(h[1], tb.row(tb.DA[0], 0)[1] * tb.row(tb.E[1], 1)[0] * tb.row(tb.E[2], 2)[0]);
  EXPECT_NE(h[1], 0.0);
  EXPECT_EQ(h[n + 1], 0.0);
}

// The plain vector is the Gaussian product as a function of r.
TEST(HermPair, PlainVectorIsTheProduct) {
  const Tables tb = build(kPair, kEa, kEb);
  const int L = tb.ttot();
  const std::vector<double> h = plain(tb, herm_count(L));
  for (const auto& r : kPoints) {
    const double want = herm_eval::gauss_product(kEa, kEb, r, kPair);
    EXPECT_NEAR(herm_eval::eval_vector(h.data(), L, r, kPair), want, 1e-14 * (1 + std::fabs(want)));
  }
}

Pair3 displaced(int coord, double h) {  // coord 0..2: A_x..A_z, 3..5: B_x..B_z
  Pair3 q = kPair;
  (coord < 3 ? q.A[coord] : q.B[coord - 3]) += h;
  return q;
}

// d6 set d = d/d(coordinate d) of the plain product, and each d2 set of a
// coordinate pair (c1, c2) = d/dc2 of d6 set c1, by central differences of
// vectors rebuilt at the displaced centres and evaluated at fixed points.
TEST(HermPair, DerivativeSetsEqualFiniteDifferences) {
  const double step = 1e-4;
  const Tables tb = build(kPair, kEa, kEb);
  const int L = tb.ttot(), n = herm_count(L + 2);
  const std::vector<double> g1 = d6(tb, n), g2 = d2(tb, n);
  auto value = [&](const std::vector<double>& h, int set, int deg, const double* r, const Pair3& q) {
    return herm_eval::eval_vector(h.data() + set * n, deg, r, q);
  };
  // central difference error ~ step^2 f'''/6, rounding ~ 1e-16/step
  const double tol = 1e-6;
  for (const auto& r : kPoints)
    for (int c = 0; c < 6; ++c) {
      const Pair3 qu = displaced(c, step), qd = displaced(c, -step);
      const double fd =
          (value(plain(build(qu, kEa, kEb), n), 0, L, r, qu) - value(plain(build(qd, kEa, kEb), n), 0, L, r, qd)) /
          (2 * step);
      EXPECT_NEAR(value(g1, c, L + 1, r, kPair), fd, tol * (1 + std::fabs(fd))) << "d6 set " << c;
    }
  // (c1, c2) of every d2 set: A-A and B-B packed lower triangles, then A_p B_q at 12 + 3q + p.
  int c1[21], c2[21];
  for (int blk = 0; blk < 2; ++blk)
    for (int p = 0, k = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q, ++k) c1[6 * blk + k] = 3 * blk + p, c2[6 * blk + k] = 3 * blk + q;
  for (int q = 0; q < 3; ++q)
    for (int p = 0; p < 3; ++p) c1[12 + 3 * q + p] = p, c2[12 + 3 * q + p] = 3 + q;
  for (const auto& r : kPoints)
    for (int s = 0; s < 21; ++s) {
      const Pair3 qu = displaced(c2[s], step), qd = displaced(c2[s], -step);
      const double fd = (value(d6(build(qu, kEa, kEb), n), c1[s], L + 1, r, qu) -
                         value(d6(build(qd, kEa, kEb), n), c1[s], L + 1, r, qd)) /
                        (2 * step);
      EXPECT_NEAR(value(g2, s, L + 2, r, kPair), fd, tol * (1 + std::fabs(fd))) << "d2 set " << s;
    }
}

std::vector<double> magnetic(const Tables& tb, int n, const double a[3], const double b[3]) {
  std::vector<double> h(3 * n, kNaN);
  herm_from_etab_magnetic(h.data(), ROWS3(tb, E), tb.row(tb.E[0], 0, 1), tb.row(tb.E[1], 1, 1),
                          tb.row(tb.E[2], 2, 1), running_index(), BOX(tb), n, a[0], a[1], a[2], b[0], b[1], b[2]);
  return h;
}

// With a = A, b = B the three sets are ((B - A) x r) G_a G_b; with a = b they vanish.
TEST(HermPair, MagneticSetsAreTheCrossProductWithPosition) {
  const Tables tb = build(kPair, kEa, kEb);
  const int L = tb.ttot(), n = herm_count(L + 1);
  const std::vector<double> h = magnetic(tb, n, kPair.A, kPair.B);
  const double d[3] = {kPair.B[0] - kPair.A[0], kPair.B[1] - kPair.A[1], kPair.B[2] - kPair.A[2]};
  for (const auto& r : kPoints) {
    const double g = herm_eval::gauss_product(kEa, kEb, r, kPair);
    const double want[3] = {(d[1] * r[2] - d[2] * r[1]) * g, (d[2] * r[0] - d[0] * r[2]) * g,
                            (d[0] * r[1] - d[1] * r[0]) * g};
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(herm_eval::eval_vector(h.data() + k * n, L + 1, r, kPair), want[k], 1e-14) << k;
  }
  const std::vector<double> z = magnetic(tb, n, kPair.A, kPair.A);
  for (double v : z) EXPECT_EQ(v, 0.0);
}

std::vector<double> curl(const Tables& tb, int n, bool same_rows = false) {
  std::vector<double> h(3 * n, kNaN);
  if (same_rows)
    herm_from_etab_curl(h.data(), ROWS3(tb, E), ROWS3(tb, DA), ROWS3(tb, DA), running_index(), BOX(tb), n);
  else
    herm_from_etab_curl(h.data(), ROWS3(tb, E), ROWS3(tb, DA), ROWS3(tb, DB), running_index(), BOX(tb), n);
  return h;
}

// (nabla_A x nabla_B)_x = d2/dA_y dB_z - d2/dA_z dB_y, i.e. d2 sets 19 - 17;
// y: 14 - 18; z: 15 - 13. The same rows for DA and DB give zero.
TEST(HermPair, CurlSetsFromMixedSecondDerivatives) {
  const Tables tb = build(kPair, kEa, kEb);
  const int n = herm_count(tb.ttot() + 2);
  const std::vector<double> c = curl(tb, n), g2 = d2(tb, n);
  const int plus[3] = {19, 14, 15}, minus[3] = {17, 18, 13};
  for (int k = 0; k < 3; ++k)
    for (int e = 0; e < n; ++e) {
      const double want = g2[plus[k] * n + e] - g2[minus[k] * n + e];
      EXPECT_NEAR(c[k * n + e], want, 1e-14 * (1 + std::fabs(g2[plus[k] * n + e]))) << k << " " << e;
    }
  for (double v : curl(tb, n, true)) EXPECT_EQ(v, 0.0);
}

// Rows of the tensor builder: E, DA, DB, then E, DA, DB of one more power on A and on B.
#define TENSOR_ROWS(tb)                                                                                        \
  ROWS3(tb, E), ROWS3(tb, DA), ROWS3(tb, DB), tb.row(tb.E[0], 0, 1), tb.row(tb.E[1], 1, 1),                    \
      tb.row(tb.E[2], 2, 1), tb.row(tb.E[0], 0, 0, 1), tb.row(tb.E[1], 1, 0, 1), tb.row(tb.E[2], 2, 0, 1),     \
      tb.row(tb.DA[0], 0, 1), tb.row(tb.DA[1], 1, 1), tb.row(tb.DA[2], 2, 1), tb.row(tb.DA[0], 0, 0, 1),       \
      tb.row(tb.DA[1], 1, 0, 1), tb.row(tb.DA[2], 2, 0, 1), tb.row(tb.DB[0], 0, 1), tb.row(tb.DB[1], 1, 1),    \
      tb.row(tb.DB[2], 2, 1), tb.row(tb.DB[0], 0, 0, 1), tb.row(tb.DB[1], 1, 0, 1), tb.row(tb.DB[2], 2, 0, 1)

std::vector<double> tensor(const Tables& tb, int n, const double A[3], const double B[3]) {
  std::vector<double> h(9 * n, kNaN);
  herm_from_etab_tensor(h.data(), TENSOR_ROWS(tb), running_index(), BOX(tb), n, A[0], A[1], A[2], B[0], B[1], B[2]);
  return h;
}

// The nine brackets written out set by set (the builder uses the compact
// rule with the cyclic sign), at one triple, divided by 4.
void tensor_reference(double out[9], const Tables& tb, int t, int u, int v, const double A[3], const double B[3]) {
  auto r = [&](const std::vector<double>* tab, int c, int di, int dj) {
    const int k = c == 0 ? t : c == 1 ? u : v;
    return tb.row(tab[c], c, di, dj)[k];
  };
  double E[3] = {}, DA[3] = {}, DB[3] = {}, M[3] = {}, S[3] = {}, T[3] = {}, N[3] = {}, P[3] = {}, Q[3] = {};
  for (int c = 0; c < 3; ++c) {
    E[c] = r(tb.E, c, 0, 0), DA[c] = r(tb.DA, c, 0, 0), DB[c] = r(tb.DB, c, 0, 0);
    M[c] = r(tb.E, c, 1, 0) + A[c] * E[c];
    S[c] = r(tb.DA, c, 1, 0) + r(tb.DA, c, 0, 1) + r(tb.DB, c, 1, 0) + r(tb.DB, c, 0, 1);
    T[c] = DA[c] + DB[c];
    N[c] = r(tb.E, c, 1, 0) + r(tb.E, c, 0, 1);
    P[c] = r(tb.DA, c, 0, 1) + B[c] * DA[c];
    Q[c] = r(tb.DB, c, 1, 0) + A[c] * DB[c];
  }
  enum { x, y, z };
  const double d[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  auto W = [&](int f, int g, int h) { return E[f] * (P[g] * DB[h] - Q[g] * DA[h]); };
  const double V[3] = {(DA[x] - DB[x]) * E[y] * E[z], (DA[y] - DB[y]) * E[x] * E[z], (DA[z] - DB[z]) * E[x] * E[y]};
  const double C[3] = {M[x] * (DA[y] * DB[z] - DA[z] * DB[y]), M[y] * (DA[z] * DB[x] - DA[x] * DB[z]),
                       M[z] * (DA[x] * DB[y] - DA[y] * DB[x])};
  out[0] = S[y] * E[x] * E[z] + S[z] * E[x] * E[y] - d[y] * (2 * W(x, z, y) + V[y]) - d[z] * (2 * W(x, y, z) + V[z]);
  out[1] = -T[x] * N[y] * E[z] - 2 * d[z] * C[y] + d[y] * (2 * W(y, z, x) + V[x]);
  out[2] = -T[x] * E[y] * N[z] + 2 * d[y] * C[z] + d[z] * (2 * W(z, y, x) + V[x]);
  out[3] = -N[x] * T[y] * E[z] + 2 * d[z] * C[x] + d[x] * (2 * W(x, z, y) + V[y]);
  out[4] = S[x] * E[y] * E[z] + S[z] * E[x] * E[y] - d[z] * (2 * W(y, x, z) + V[z]) - d[x] * (2 * W(y, z, x) + V[x]);
  out[5] = -E[x] * T[y] * N[z] - 2 * d[x] * C[z] + d[z] * (2 * W(z, x, y) + V[y]);
  out[6] = -N[x] * E[y] * T[z] - 2 * d[y] * C[x] + d[x] * (2 * W(x, y, z) + V[z]);
  out[7] = -E[x] * N[y] * T[z] + 2 * d[x] * C[y] + d[y] * (2 * W(y, x, z) + V[z]);
  out[8] = S[x] * E[y] * E[z] + S[y] * E[x] * E[z] - d[x] * (2 * W(z, y, x) + V[x]) - d[y] * (2 * W(z, x, y) + V[y]);
  for (int k = 0; k < 9; ++k) out[k] *= 0.25;
}

TEST(HermPair, TensorSetsFollowTheirBrackets) {
  const Tables tb = build(kPair, kEa, kEb);
  const int L = tb.ttot(), n = herm_count(L + 3);
  const int* idx = running_index();
  const std::vector<double> h = tensor(tb, n, kPair.A, kPair.B);
  std::vector<double> want(9 * n, 0.0);
  for (int t = 0; t <= tb.t(0) + 3; ++t)
    for (int u = 0; u <= tb.t(1) + 3; ++u)
      for (int v = 0; v <= tb.t(2) + 3; ++v) {
        if (t + u + v > L + 3) continue;
        double o[9];
        tensor_reference(o, tb, t, u, v, kPair.A, kPair.B);
        for (int k = 0; k < 9; ++k) want[k * n + idx[t + 23 * u + 529 * v]] = o[k];
      }
  double scale = 0;
  for (double w : want) scale = std::max(scale, std::fabs(w));
  ASSERT_GT(scale, 0.0);
  for (int k = 0; k < 9 * n; ++k) EXPECT_NEAR(h[k], want[k], 1e-14 * scale) << "set " << k / n << " entry " << k % n;
}

// With A = B every term with d drops: set 0 = (S_y E_x E_z + S_z E_x E_y)/4
// and set 1 = -T_x N_y E_z / 4 (the tables stay those of the real pair).
TEST(HermPair, TensorWithCoincidentCentres) {
  const Tables tb = build(kPair, kEa, kEb);
  const int L = tb.ttot(), n = herm_count(L + 3);
  const int* idx = running_index();
  const std::vector<double> h = tensor(tb, n, kPair.A, kPair.A);
  for (int t = 0; t <= tb.t(0) + 3; ++t)
    for (int u = 0; u <= tb.t(1) + 3; ++u)
      for (int v = 0; v <= tb.t(2) + 3; ++v) {
        if (t + u + v > L + 3) continue;
        const int k[3] = {t, u, v};
        double E[3], S[3], T[3], N[3];
        for (int c = 0; c < 3; ++c) {
          E[c] = tb.row(tb.E[c], c)[k[c]];
          S[c] = tb.row(tb.DA[c], c, 1)[k[c]] + tb.row(tb.DA[c], c, 0, 1)[k[c]] + tb.row(tb.DB[c], c, 1)[k[c]] +
                 tb.row(tb.DB[c], c, 0, 1)[k[c]];
          T[c] = tb.row(tb.DA[c], c)[k[c]] + tb.row(tb.DB[c], c)[k[c]];
          N[c] = tb.row(tb.E[c], c, 1)[k[c]] + tb.row(tb.E[c], c, 0, 1)[k[c]];
        }
        const int p = idx[t + 23 * u + 529 * v];
        const double s0 = (S[1] * E[0] * E[2] + S[2] * E[0] * E[1]) / 4, s1 = -T[0] * N[1] * E[2] / 4;
        EXPECT_NEAR(h[p], s0, 1e-14 * (1 + std::fabs(s0)));
        EXPECT_NEAR(h[n + p], s1, 1e-14 * (1 + std::fabs(s1)));
      }
}

}  // namespace

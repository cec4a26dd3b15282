// Relativistic component sets: box of an s-s pair, agreement with the plain,
// derivative and curl vectors, finite differences in the centres, the
// reduced thirty-set call and the A <-> B swap.
#include "integrals/engine/herm_rel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "herm_eval.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"
#include "integrals/engine/herm_deriv.hpp"
#include "integrals/engine/herm_pair.hpp"

namespace {

using herm_eval::Pair3;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using herm_eval::running_index;

// Row kinds in the argument order of the routines.
enum { P, A, B, AA, AB, BB, AAB, ABB, AAAB, AABB, ABBB, kKinds };

// All eleven tables of every direction for components ea on A and eb on B:
// the plain table three powers higher on both sides, the derivative tables
// at the components' powers.
struct Tables {
  int ea[3], eb[3];
  std::vector<double> tab[kKinds][3];
  const double* row(int kind, int c) const { return tab[kind][c].data() + kEtabStrideI * ea[c] + kEtabStrideJ * eb[c]; }
  int L(int c) const { return ea[c] + eb[c]; }
  int Ltot() const { return L(0) + L(1) + L(2); }
};

Tables build(const Pair3& q, const int ea[3], const int eb[3]) {
  Tables tb;
  for (int c = 0; c < 3; ++c) {
    tb.ea[c] = ea[c], tb.eb[c] = eb[c];
    const int la = ea[c], lb = eb[c];
    tb.tab[P][c] = herm_eval::etab(la + 3, lb + 3, q.dir(c));
    const double* e = tb.tab[P][c].data();
    for (int k = A; k < kKinds; ++k) tb.tab[k][c].assign(kEtabSize, kNaN);
    herm_etab_da(tb.tab[A][c].data(), e, la, lb, q.a);
    herm_etab_db(tb.tab[B][c].data(), e, la, lb, q.b);
    herm_etab_da2(tb.tab[AA][c].data(), e, la, lb, q.a);
    herm_etab_dadb(tb.tab[AB][c].data(), e, la, lb, q.a, q.b);
    herm_etab_db2(tb.tab[BB][c].data(), e, la, lb, q.b);
    herm_etab_da2db(tb.tab[AAB][c].data(), e, la, lb, q.a, q.b);
    herm_etab_dadb2(tb.tab[ABB][c].data(), e, la, lb, q.a, q.b);
    herm_etab_da3db(tb.tab[AAAB][c].data(), e, la, lb, q.a, q.b);
    herm_etab_da2db2(tb.tab[AABB][c].data(), e, la, lb, q.a, q.b);
    herm_etab_dadb3(tb.tab[ABBB][c].data(), e, la, lb, q.a, q.b);
  }
  return tb;
}

#define R3(tb, k) tb.row(k, 0), tb.row(k, 1), tb.row(k, 2)
#define BOX(tb) tb.L(0), tb.L(1), tb.L(2)

std::vector<double> rel5(const Tables& tb, int n, bool swap = false) {
  std::vector<double> h(5 * n, kNaN);
  const int a = swap ? B : A, b = swap ? A : B;
  herm_assemble_rel5(h.data(), R3(tb, P), R3(tb, a), R3(tb, b), R3(tb, AB), BOX(tb), running_index(), n);
  return h;
}

std::vector<double> rel30(const Tables& tb, int n, bool reduced = false) {
  std::vector<double> h(30 * n, kNaN);
  if (reduced)
    herm_assemble_rel30(h.data(), R3(tb, P), R3(tb, A), R3(tb, B), nullptr, nullptr, nullptr, R3(tb, AB), nullptr,
                        nullptr, nullptr, R3(tb, AAB), R3(tb, ABB), BOX(tb), running_index(), n);
  else
    herm_assemble_rel30(h.data(), R3(tb, P), R3(tb, A), R3(tb, B), R3(tb, AA), R3(tb, AB), R3(tb, BB), R3(tb, AAB),
                        R3(tb, ABB), BOX(tb), running_index(), n);
  return h;
}

std::vector<double> rel42(const Tables& tb, int n) {
  std::vector<double> h(42 * n, kNaN);
  herm_assemble_rel42(h.data(), R3(tb, P), R3(tb, A), R3(tb, B), R3(tb, AA), R3(tb, AB), R3(tb, BB), R3(tb, AAB),
                      R3(tb, ABB), R3(tb, AAAB), R3(tb, AABB), R3(tb, ABBB), BOX(tb), running_index(), n);
  return h;
}

const Pair3 kPair{1.1, 0.7, {0.27, -0.35, 0.44}, {-0.38, 0.51, -0.09}};
const int kEa[3] = {1, 0, 2}, kEb[3] = {0, 2, 1};
const double kPoints[][3] = {{0.12, -0.25, 0.33}, {-0.55, 0.4, -0.6}};

// s-s pair: the box is the ten triples of degree <= 2; set 0 is E^{00}_0
// cubed = 1 at 000 and 0 elsewhere (the plain rows are read in their zeros);
// every entry of degree above 2 stays 0.
TEST(HermRel, SSPairBox) {
  const int zero[3] = {0, 0, 0};
  const Tables tb = build(kPair, zero, zero);
  const int n = herm_count(4);
  const std::vector<double> h = rel5(tb, n);
  EXPECT_EQ(h[0], 1.0);
  for (int k = 1; k < n; ++k) EXPECT_EQ(h[k], 0.0) << k;
  for (int s = 1; s < 5; ++s)
    for (int k = herm_count(2); k < n; ++k) EXPECT_EQ(h[s * n + k], 0.0) << s << " " << k;
  // nabla_A . nabla_B of an s-s product reaches degree 2
  EXPECT_NE(h[n + 4], 0.0);  // xx
}

// Set 0 of the five is the plain vector, set 1 the sum of the three d2 sets
// d2/dA_c dB_c, sets 2, 3, 4 the curl sets z, x, y; sets 0..5 of the thirty
// are the first-derivative vectors (the larger box only meets zeros).
TEST(HermRel, AgreesWithThePairVectors) {
  const Tables tb = build(kPair, kEa, kEb);
  const int L = tb.Ltot(), n = herm_count(L + 3);
  const int* idx = running_index();
  const std::vector<double> r5 = rel5(tb, n), r30 = rel30(tb, n);
  std::vector<double> plain(n), d6(6 * n), d2(21 * n), curl(3 * n);
  herm_from_etab(plain.data(), R3(tb, P), BOX(tb), idx, n);
  herm_from_etab_d6(d6.data(), R3(tb, P), R3(tb, A), R3(tb, B), BOX(tb), idx, n);
  herm_from_etab_d2(d2.data(), R3(tb, P), R3(tb, A), R3(tb, B), R3(tb, AA), R3(tb, BB), R3(tb, AB), BOX(tb), idx, n);
  herm_from_etab_curl(curl.data(), R3(tb, P), R3(tb, A), R3(tb, B), idx, BOX(tb), n);
  auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-14 * (1 + std::fabs(y)); };
  for (int k = 0; k < n; ++k) {
    EXPECT_TRUE(near(r5[k], plain[k])) << k;
    EXPECT_TRUE(near(r5[n + k], d2[12 * n + k] + d2[16 * n + k] + d2[20 * n + k])) << k;
    EXPECT_TRUE(near(r5[2 * n + k], curl[2 * n + k])) << k;
    EXPECT_TRUE(near(r5[3 * n + k], curl[k])) << k;
    EXPECT_TRUE(near(r5[4 * n + k], curl[n + k])) << k;
    for (int d = 0; d < 6; ++d) EXPECT_TRUE(near(r30[d * n + k], d6[d * n + k])) << d << " " << k;
  }
}

// Without the A-A and B-B rows: sets 12..29 exactly 0, sets 0..11 as with them.
TEST(HermRel, ThirtySetsWithoutPureSecondDerivatives) {
  const Tables tb = build(kPair, kEa, kEb);
  const int n = herm_count(tb.Ltot() + 3);
  const std::vector<double> full = rel30(tb, n), reduced = rel30(tb, n, true);
  for (int k = 0; k < 12 * n; ++k) EXPECT_EQ(reduced[k], full[k]) << k;
  for (int k = 12 * n; k < 30 * n; ++k) EXPECT_EQ(reduced[k], 0.0) << k;
}

// Swapping the A and B rows keeps sets 0 and 1 and flips 2, 3, 4.
TEST(HermRel, SwappingTheCentresFlipsTheCrossProduct) {
  const Tables tb = build(kPair, kEa, kEb);
  const int n = herm_count(tb.Ltot() + 2);
  const std::vector<double> h = rel5(tb, n), s = rel5(tb, n, true);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(s[k], h[k]);
    EXPECT_EQ(s[n + k], h[n + k]);
    for (int set = 2; set < 5; ++set) EXPECT_EQ(s[set * n + k], -h[set * n + k]) << set << " " << k;
  }
}

Pair3 displaced(const Pair3& q0, int coord, double h) {  // 0..2: A_x..A_z, 3..5: B_x..B_z
  Pair3 q = q0;
  (coord < 3 ? q.A[coord] : q.B[coord - 3]) += h;
  return q;
}

// Thirty sets: set 6k + d = d/d(coord d) of five-set k. Forty-two sets:
// set 21k + r = d/d(second coordinate of pair r) of thirty-set 6k + (first
// coordinate). All by central differences of sets rebuilt at displaced
// centres and evaluated as functions of the electron position.
TEST(HermRel, DerivativeSetsEqualFiniteDifferences) {
  const double h = 1e-4;
  const double tol = 2e-6;  // central difference ~ h^2 f'''/6, rounding ~ 1e-16/h
  const Tables tb = build(kPair, kEa, kEb);
  const int L = tb.Ltot(), n = herm_count(L + 4);
  const std::vector<double> r30 = rel30(tb, n), r42 = rel42(tb, n);
  auto value = [&](const std::vector<double>& v, int set, int deg, const double* r, const Pair3& q) {
    return herm_eval::eval_vector(v.data() + set * n, deg, r, q);
  };
  for (const auto& r : kPoints)
    for (int d = 0; d < 6; ++d) {
      const Pair3 qu = displaced(kPair, d, h), qd = displaced(kPair, d, -h);
      const std::vector<double> up = rel5(build(qu, kEa, kEb), n), dn = rel5(build(qd, kEa, kEb), n);
      for (int k = 0; k < 5; ++k) {
        const double fd = (value(up, k, L + 2, r, qu) - value(dn, k, L + 2, r, qd)) / (2 * h);
        EXPECT_NEAR(value(r30, 6 * k + d, L + 3, r, kPair), fd, tol * (1 + std::fabs(fd))) << "set " << 6 * k + d;
      }
    }
  // coordinate pairs of the 21 second-derivative sets
  int c1[21], c2[21];
  for (int blk = 0; blk < 2; ++blk)
    for (int q = 0, k = 0; q < 3; ++q)
      for (int p = 0; p <= q; ++p, ++k) c1[6 * blk + k] = 3 * blk + p, c2[6 * blk + k] = 3 * blk + q;
  for (int q = 0; q < 3; ++q)
    for (int p = 0; p < 3; ++p) c1[12 + 3 * q + p] = p, c2[12 + 3 * q + p] = 3 + q;
  for (const auto& r : kPoints)
    for (int d = 0; d < 6; ++d) {
      const Pair3 qu = displaced(kPair, d, h), qd = displaced(kPair, d, -h);
      const std::vector<double> up = rel30(build(qu, kEa, kEb), n), dn = rel30(build(qd, kEa, kEb), n);
      for (int s = 0; s < 21; ++s) {
        if (c2[s] != d) continue;
        for (int k = 0; k < 2; ++k) {
          const int low = 6 * k + c1[s];
          const double fd = (value(up, low, L + 3, r, qu) - value(dn, low, L + 3, r, qd)) / (2 * h);
          EXPECT_NEAR(value(r42, 21 * k + s, L + 4, r, kPair), fd, tol * (1 + std::fabs(fd))) << "set " << 21 * k + s;
        }
      }
    }
}

// Worked products of the forty-two at one triple: set 13 = X_b Y_a Z and
// set 34 = X_abb Y_a Z + X_b Y_aab Z + X_b Y_a Z_ab.
TEST(HermRel, WorkedProductsOfTheFortyTwo) {
  const Tables tb = build(kPair, kEa, kEb);
  const int n = herm_count(tb.Ltot() + 4);
  const std::vector<double> h = rel42(tb, n);
  const int t = 1, u = 2, v = 0;
  const int p = running_index()[t + 23 * u + 529 * v];
  auto x = [&](int k) { return tb.row(k, 0)[t]; };
  auto y = [&](int k) { return tb.row(k, 1)[u]; };
  auto z = [&](int k) { return tb.row(k, 2)[v]; };
  EXPECT_NEAR(h[13 * n + p], x(B) * y(A) * z(P), 1e-14 * (1 + std::fabs(h[13 * n + p])));
  const double want34 = x(ABB) * y(A) * z(P) + x(B) * y(AAB) * z(P) + x(B) * y(A) * z(AB);
  EXPECT_NEAR(h[34 * n + p], want34, 1e-14 * (1 + std::fabs(want34)));
}

}  // namespace

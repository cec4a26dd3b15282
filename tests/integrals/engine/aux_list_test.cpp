#include "integrals/engine/aux_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "herm_eval.hpp"
#include "integrals/engine/cart.hpp"
#include "kern_test_support.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

// An auxiliary atom with s, p, d and f shells sharing exponents, including an
// exponent used by p and d shells only (lowest l 1 below its highest 2) and
// one used by no contraction of l 0.
std::vector<kt::Shell> aux_shells() {
  return {{0, {0.3, 1.1, 6.0}, {0.5, -0.7, 0.2}},
          {0, {1.1}, {1.0}},
          {1, {0.3, 2.5}, {0.8, 0.3}},
          {2, {2.5, 0.7}, {1.2, -0.4}},
          {3, {0.7}, {0.9}}};
}

const double kC[3] = {0.4, -1.3, 0.9};

double dot(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

TEST(AuxList, RecordsDegreesAndSuffixMaxima) {
  test_runtime_init();
  const int64_t left = mem_left();
  AtomBasis* b = kt::make_basis(aux_shells());
  // Exponents 0.3 (s,p), 0.7 (d,f), 1.1 (s), 2.5 (p,d), 6.0 (s): highest l 1, 3, 0, 2, 0.
  ASSERT_EQ(b->E, 5);
  PrimitiveRecord *l1, *l2;
  int32_t n;
  prim_aux_lists(&l1, &l2, &n, kC, b, nullptr, 2);
  ASSERT_EQ(n, 5);
  const int deg1[5] = {1, 3, 0, 2, 0}, deg2[5] = {3, 3, 2, 2, 0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(l1[k].degree, deg1[k]) << k;
    EXPECT_EQ(l2[k].degree, deg2[k]) << k;
    EXPECT_EQ(l1[k].exponent, b->exps[k]);
    EXPECT_EQ(l1[k].prefactor, 1.0);
    EXPECT_EQ(l2[k].prefactor, 1.0);
    EXPECT_EQ(l1[k].buffer2, l1[k].buffer1);
    EXPECT_EQ(l2[k].buffer2, l2[k].buffer1);
    EXPECT_EQ(l1[k].centre[1], kC[1]);
    EXPECT_EQ(l2[k].centre[2], kC[2]);
    // Storage runs from a record's buffer 1 to the next one's, spare included.
    EXPECT_EQ(l1[k + 1].buffer1 - l1[k].buffer1, 2 * herm_count(deg1[k]));
    EXPECT_EQ(l2[k + 1].buffer1 - l2[k].buffer1, 2 * herm_count(deg2[k]));
    for (int t = 0; t < 2 * herm_count(deg1[k]); ++t) EXPECT_EQ(l1[k].buffer1[t], 0.0);
  }
  EXPECT_EQ(l2 - l1, 6);                // list 2 starts after list 1's spare record
  EXPECT_EQ(l2[0].buffer1, l1[5].buffer1);  // list 2's storage follows list 1's
  mem_free(l1);
  mem_free(b);
  EXPECT_EQ(mem_left(), left);
}

TEST(AuxList, SPrimitiveCoefficientAndOnePrimitiveTail) {
  test_runtime_init();
  // Two s functions on one exponent: coefficient = sum c_kj v_j alpha^(-3/2).
  AtomBasis* b = kt::make_basis({{0, {0.8}, {0.6}}, {0, {0.8}, {-1.5}}});
  const double v[2] = {2.0, 0.25};
  PrimitiveRecord *l1, *l2;
  int32_t n;
  prim_aux_lists(&l1, &l2, &n, kC, b, v, 1);
  ASSERT_EQ(n, 1);
  EXPECT_NEAR(l1[0].buffer1[0], (0.6 * 2.0 - 1.5 * 0.25) / std::pow(0.8, 1.5), 1e-15);
  EXPECT_EQ(l2[0].buffer1[0], l1[0].buffer1[0]);  // one primitive: the tail is the record itself
  mem_free(l1);
  mem_free(b);
}

TEST(AuxList, ExpansionIsTheCombinationOfSolidHarmonicGaussians) {
  test_runtime_init();
  AtomBasis* b = kt::make_basis(aux_shells());
  const std::vector<double> v = test_random(b->nfunc, 7);
  PrimitiveRecord *l1, *l2;
  int32_t n;
  prim_aux_lists(&l1, &l2, &n, kC, b, v.data(), 1);
  // Reference: record k represents alpha_k^(-3/2) sum_j c_kj v_f S_lm(r - C)
  // exp(-alpha_k r_C^2), evaluated directly at a few points.
  const double pts[3][3] = {{0.9, -1.0, 0.2}, {-0.1, -1.8, 1.5}, {0.4, -1.3, 1.4}};
  for (int k = 0; k < n; ++k) {
    const double a = b->exps[k];
    const herm_eval::Pair3 q{a, 0.0, {kC[0], kC[1], kC[2]}, {kC[0], kC[1], kC[2]}};
    for (const auto& r : pts) {
      double ref = 0.0;
      for (int f = 0; f < b->nfunc; ++f) {
        int g, m;
        kt::function_of(b, f, &g, &m);
        const double d[3] = {r[0] - kC[0], r[1] - kC[1], r[2] - kC[2]};
        ref += b->c1[k * b->S + g] * v[f] * kt::solid_harmonic(b->con_l[g], m, d) *
               std::exp(-a * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
      }
      ref /= a * std::sqrt(a);
      EXPECT_NEAR(herm_eval::eval_vector(l1[k].buffer1, l1[k].degree, r, q), ref, 1e-12 * (1 + std::fabs(ref)))
          << k;
    }
  }
  // The p harmonics are sqrt3 (z, x, y): a single p_x coefficient at the
  // lone p exponent 2.5 of a p-only atom gives sqrt3 / (2 alpha) alpha^(-3/2)
  // at the Hermite index (1, 0, 0) and nothing else.
  AtomBasis* pb = kt::make_basis({{1, {2.5}, {1.0}}});
  const double vp[3] = {0.0, 1.0, 0.0};
  PrimitiveRecord *p1, *p2;
  prim_aux_lists(&p1, &p2, &n, kC, pb, vp, 1);
  const double expect[4] = {0.0, std::sqrt(3.0) / 5.0 / std::pow(2.5, 1.5), 0.0, 0.0};  // order 1, x, y, z
  for (int t = 0; t < 4; ++t) EXPECT_NEAR(p1[0].buffer1[t], expect[t], 1e-15) << t;
  mem_free(l1);
  mem_free(b);
}

TEST(AuxList, TailListHoldsTheSuffixSums) {
  test_runtime_init();
  AtomBasis* b = kt::make_basis(aux_shells());
  const int ncomp = 2;
  const std::vector<double> v = test_random(ncomp * b->nfunc, 11);
  PrimitiveRecord *l1, *l2;
  int32_t n;
  prim_aux_lists(&l1, &l2, &n, kC, b, v.data(), ncomp);
  for (int m = 0; m < n; ++m) {
    const int N2 = herm_count(l2[m].degree);
    for (int c = 0; c < ncomp; ++c)
      for (int t = 0; t < N2; ++t) {
        double sum = 0.0;
        for (int k = m; k < n; ++k)
          if (t < herm_count(l1[k].degree)) sum += l1[k].buffer1[c * herm_count(l1[k].degree) + t];
        EXPECT_NEAR(l2[m].buffer1[c * N2 + t], sum, 1e-14) << m << " " << c << " " << t;
      }
  }
  mem_free(l1);
  mem_free(b);
}

TEST(AuxList, ContractionIsTheTransposeOfTheExpansion) {
  test_runtime_init();
  AtomBasis* b = kt::make_basis(aux_shells());
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int ncomp = 2;
  std::vector<double> x(ncomp * b->nfunc);
  for (double& e : x) e = u(gen);
  PrimitiveRecord *e1, *e2;
  int32_t n;
  prim_aux_lists(&e1, &e2, &n, kC, b, x.data(), ncomp);  // E x in both lists
  PrimitiveRecord *y1, *y2;
  prim_aux_lists(&y1, &y2, &n, kC, b, nullptr, ncomp);
  const int n1 = static_cast<int>(y1[n].buffer1 - y1[0].buffer1), n2 = static_cast<int>(y2[n].buffer1 - y2[0].buffer1);
  for (int t = 0; t < n1; ++t) y1[0].buffer1[t] = u(gen);
  for (int t = 0; t < n2; ++t) y2[0].buffer1[t] = u(gen);
  // <y, E x> over both lists, before the contraction spends them.
  const double rhs12 = dot(y1[0].buffer1, e1[0].buffer1, n1) + dot(y2[0].buffer1, e2[0].buffer1, n2);
  const double rhs1 = dot(y1[0].buffer1, e1[0].buffer1, n1);
  std::vector<double> saved1(y1[0].buffer1, y1[0].buffer1 + n1);
  std::vector<double> out(ncomp * b->nfunc);
  prim_aux_lists_contract(y1, y2, b, out.data(), ncomp);
  EXPECT_NEAR(dot(out.data(), x.data(), ncomp * b->nfunc), rhs12, 1e-12 * std::fabs(rhs12));
  // Without list 2 only list 1 is read.
  std::copy(saved1.begin(), saved1.end(), y1[0].buffer1);
  prim_aux_lists_contract(y1, nullptr, b, out.data(), ncomp);
  EXPECT_NEAR(dot(out.data(), x.data(), ncomp * b->nfunc), rhs1, 1e-12 * std::fabs(rhs1));
  mem_free(e1);
  mem_free(b);
}

TEST(AuxList, ResultInTheFirstTailRecordReachesEveryPrimitive) {
  test_runtime_init();
  AtomBasis* b = kt::make_basis({{0, {0.5, 2.0}, {1.0, 0.0}}, {0, {2.0}, {3.0}}});
  PrimitiveRecord *l1, *l2;
  int32_t n;
  prim_aux_lists(&l1, &l2, &n, kC, b, nullptr, 1);
  l2[0].buffer1[0] = 1.0;  // a far-field result for the whole atom
  std::vector<double> out(2);
  prim_aux_lists_contract(l1, l2, b, out.data(), 1);
  // Function 0 has only primitive 0 (its 2.0 coefficient is 0); function 1 only primitive 1.
  EXPECT_NEAR(out[0], 1.0 / std::pow(0.5, 1.5), 1e-14);
  EXPECT_NEAR(out[1], 3.0 / std::pow(2.0, 1.5), 1e-14);
  mem_free(l1);
  mem_free(b);
}

}  // namespace

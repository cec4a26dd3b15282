// Primitive-pair lists: screening, layout, spare record, and the H2 STO-3G
// textbook overlap and nuclear attraction through list, kernel and contraction.
#include "integrals/engine/prim.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

// H atom in STO-3G with zeta = 1.24: published exponents 0.109818, 0.405771,
// 2.22766 scaled by zeta^2 and coefficients 0.444635, 0.535328, 0.154329 of
// normalised primitives, times (2 alpha / pi)^(3/4) for the unnormalised ones.
AtomBasis* h_sto3g() {
  const double z2 = 1.24 * 1.24;
  const double a[3] = {0.109818 * z2, 0.405771 * z2, 2.22766 * z2};
  const double d[3] = {0.444635, 0.535328, 0.154329};
  TestShell s{0, {}, {}, {}, {}, {}};
  for (int k = 0; k < 3; ++k) {
    s.exps.push_back(a[k]);
    s.c1.push_back(d[k] * std::pow(2.0 * a[k] / M_PI, 0.75));
  }
  return test_atom_basis({s});
}

TEST(PrimPairList, H2Sto3gTextbookIntegrals) {
  test_runtime_init();
  const int64_t top = mem_left();
  AtomBasis* h = h_sto3g();
  const double A[3] = {0.0, 0.0, 0.0}, B[3] = {0.0, 0.0, 1.4};
  // Reference values: closed forms (pi/p)^(3/2) exp(-mu R^2) and
  // -2 pi / p exp(-mu R^2) F_0(p |P - C|^2) summed over the nine primitive
  // pairs (python, erf-based F_0): S12 0.659319, V11 by nucleus 1 -1.226615,
  // by nucleus 2 -0.653828 (the textbook's -1.2266, -0.6538, -1.8804).
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, A, B, h, h, 0.0, 0, 1, 0);
  ASSERT_EQ(n, 9);
  double s12 = 0.0;
  const double one = 1.0;
  prim_pair_contract(list, n, &one, A, B, h, h, &s12, 1);  // zero potential + unit charge: overlap
  EXPECT_NEAR(s12, 0.659319, 5e-7);
  double charge = 0.0;
  prim_pair_expand_density(list, n, &charge, A, B, h, h, &one, 1);  // same overlap through the expansion
  EXPECT_NEAR(charge, 0.659319, 5e-7);
  mem_free(list);

  prim_pair_list(&list, &n, A, A, h, h, 1.0, 0, 2, 0);  // one centre: the threshold drops nothing
  ASSERT_EQ(n, 9);
  const double centres[6] = {A[0], A[1], A[2], B[0], B[1], B[2]};
  const double zeta[2] = {0.0, 0.0}, z[2] = {1.0, 1.0};
  herm_nuclear_potential(list, centres, zeta, z, n, 2, 1);
  double v[2];
  prim_pair_contract(list, n, nullptr, A, A, h, h, v, 2);
  EXPECT_NEAR(v[0], -1.226615, 5e-7);
  EXPECT_NEAR(v[1], -0.653828, 5e-7);
  EXPECT_NEAR(v[0] + v[1], -1.880444, 5e-7);
  // The same through the density expansion and the nuclear-energy kernel
  // (which gives the repulsion of like charges: minus the attraction).
  prim_pair_expand_density(list, n, nullptr, A, A, h, h, &one, 1);
  double e1 = 0.0, e2 = 0.0;
  herm_nuclear_energy(list, n, A, 1, &e1, 0.0, 1.0);
  herm_nuclear_energy(list, n, B, 1, &e2, 0.0, 1.0);
  EXPECT_NEAR(-e1, -1.226615, 5e-7);
  EXPECT_NEAR(-e2, -0.653828, 5e-7);
  mem_free(list);
  mem_free(h);
  EXPECT_EQ(mem_left(), top);
}

TEST(PrimPairList, RecordsOrderPrefactorAndLayout) {
  test_runtime_init();
  AtomBasis* ba = test_atom_basis({{0, {0.5, 2.0}, {1.0, 0.5}}, {1, {0.5}, {1.0}}});
  AtomBasis* bb = test_atom_basis({{0, {0.8, 3.0}, {0.7, 0.2}}});
  const double A[3] = {0.1, -0.2, 0.3}, B[3] = {0.9, 0.4, -0.5};
  const double R2 = 0.64 + 0.36 + 0.64;
  for (int two = 0; two <= 1; ++two) {
    PrimitiveRecord* list = nullptr;
    int32_t n = 0;
    prim_pair_list(&list, &n, A, B, ba, bb, 0.0, 1, 3, two);
    ASSERT_EQ(n, 4);
    int64_t total = 0;
    for (int k = 0; k < n; ++k) {
      const PrimitiveRecord& r = list[k];
      // B-major: B's primitive outer, A's inner.
      EXPECT_EQ(r.prim_a, k % 2);
      EXPECT_EQ(r.prim_b, k / 2);
      const double a = ba->exps[r.prim_a], b = bb->exps[r.prim_b], p = a + b;
      EXPECT_DOUBLE_EQ(r.exponent, p);
      EXPECT_NEAR(r.prefactor, 2.0 * std::pow(M_PI, 2.5) * std::exp(-a * b / p * R2) / std::pow(p, 1.5),
                  1e-14 * r.prefactor);
      EXPECT_NEAR(r.centre[1], (a * A[1] + b * B[1]) / p, 1e-15);
      // exponent 0.5 carries s and p: highest l 1, plus the extra degree.
      EXPECT_EQ(r.degree, (r.prim_a == 0 ? 1 : 0) + 1);
      const int64_t len = 3 * herm_count(r.degree);
      EXPECT_EQ(r.buffer2 - r.buffer1, two ? len : 0);
      EXPECT_EQ(list[k + 1].buffer1 - r.buffer1, two ? 2 * len : len);
      for (int64_t x = 0; x < (two ? 2 : 1) * len; ++x) ASSERT_EQ(r.buffer1[x], 0.0);
      total += herm_count(r.degree);
    }
    EXPECT_EQ(list[n].buffer1 - list[0].buffer1, total * 3 * (two ? 2 : 1));
    mem_free(list);
  }
  mem_free(ba);
}

TEST(PrimPairList, ScreeningEdges) {
  test_runtime_init();
  AtomBasis* ba = test_atom_basis({{0, {1.0, 2.0}, {0.5, 0.0}}, {0, {2.0}, {0.0}}});  // exponent 2 unused
  AtomBasis* bb = test_atom_basis({{0, {1.0}, {2.0}}});
  const int64_t top = mem_left();
  const double A[3] = {0.0, 0.0, 0.0};
  // mu R^2 = R^2 / 2 for a = b = 1: R^2 = 4^2 + 8^2 = 80 exactly gives 40 and
  // enters; 1e-6 further along z is above 40 and is dropped even on threshold 0.
  const double B40[3] = {4.0, 8.0, 0.0};
  const double B41[3] = {4.0, 8.0, 1e-6};
  PrimitiveRecord* list = nullptr;
  int32_t n = -1;
  prim_pair_list(&list, &n, A, B40, ba, bb, -1.0, 0, 1, 0);
  EXPECT_EQ(n, 1);  // the a = 2, b = 1 pair has mu R^2 = 53 > 40
  if (list) mem_free(list);
  prim_pair_list(&list, &n, A, B41, ba, bb, 0.0, 0, 1, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(mem_left(), top);

  // Threshold equal to |c_A c_B K| keeps the pair; the zero-coefficient primitive goes.
  const double B[3] = {0.3, 0.2, 0.1};
  const double R2 = 0.14;
  const double K = 2.0 * std::pow(M_PI, 2.5) * std::exp(-0.5 * R2) / std::pow(2.0, 1.5);
  prim_pair_list(&list, &n, A, B, ba, bb, 0.5 * 2.0 * K, 0, 1, 0);
  EXPECT_EQ(n, 1);
  mem_free(list);
  prim_pair_list(&list, &n, A, B, ba, bb, std::nextafter(K, 2 * K), 0, 1, 0);
  EXPECT_EQ(n, 0);
  // One centre: all pairs enter whatever the threshold.
  prim_pair_list(&list, &n, A, A, ba, bb, 1e30, 0, 1, 0);
  ASSERT_EQ(n, 2);
  EXPECT_NEAR(list[1].prefactor, 2.0 * std::pow(M_PI, 2.5) / std::pow(3.0, 1.5), 1e-14);
  mem_free(list);
  EXPECT_EQ(mem_left(), top);
  mem_free(ba);
}

}  // namespace

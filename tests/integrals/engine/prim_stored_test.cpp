// Primitive lists of the stored-integral paths and their expansions.
#include "integrals/engine/prim_stored.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/engine/herm.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim4c.hpp"
#include "integrals/engine/prim_sph.hpp"
#include "kern_test_support.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

const double kTwoPi52 = 34.986836655249725;
const double kO[3] = {0.0, 0.0, 0.0};

// Position of B on the x axis at which mu R^2 of exponents a, b equals c.
double distance_for(double a, double b, double c) { return std::sqrt(c * (a + b) / (a * b)); }

TEST(StoredLists, CutOffOfTheExponentialFactor) {
  test_runtime_init();
  AtomBasis* s1 = kt::make_basis({{0, {1.0}, {1.0}}});
  // Threshold 0 or less: cut-off mu R^2 > 50; 1e-15: mu R^2 > -ln 1e-15 = 34.538776394910684.
  const struct {
    double t, cut;
  } cases[] = {{0.0, 50.0}, {-1.0, 50.0}, {1e-15, 34.538776394910684}};
  for (const auto& cs : cases)
    for (double f : {0.999, 1.001}) {
      const double B[3] = {distance_for(1.0, 1.0, f * cs.cut), 0.0, 0.0};
      // Inside the cut |W K| is about 1e-14 or more, above every threshold here.
      PrimitiveRecord* l;
      int32_t n;
      prim_pair_list_lblock(&l, &n, s1, s1, kO, B, 0, 0, 0, 1, cs.t);
      EXPECT_EQ(n, f < 1 ? 1 : 0) << cs.t << " " << f;
      if (l) mem_free(l);
      PrimitiveRecord** lists;
      int32_t* counts;
      prim_pair_list_contr(&lists, &counts, s1, s1, kO, B, 0, 1, cs.t);
      EXPECT_EQ(counts[0], f < 1 ? 1 : 0);
      mem_free(lists);
    }
  mem_free(s1);
}

TEST(StoredLists, PairWhoseWeightTimesPrefactorEqualsTheThresholdEnters) {
  test_runtime_init();
  AtomBasis* a = kt::make_basis({{0, {0.7}, {0.04}}});
  AtomBasis* b = kt::make_basis({{1, {1.3}, {-0.09}}});
  const double B[3] = {0.6, -0.5, 0.9};
  PrimitiveRecord* l;
  int32_t n;
  prim_pair_list_lblock(&l, &n, a, b, kO, B, 0, 1, 0, 1, 0.0);
  ASSERT_EQ(n, 1);
  // K as the builders form it.
  const double K = l[0].prefactor, p = 2.0, R2 = 0.36 + 0.25 + 0.81;
  EXPECT_EQ(K, kTwoPi52 * std::exp(-R2 * 0.7 * 1.3 / p) / (p * std::sqrt(p)));
  EXPECT_DOUBLE_EQ(l[0].centre[0], 1.3 * 0.6 / 2.0);
  mem_free(l);
  // Small weights keep the threshold below 1, so the cut-off -ln t stays above mu R^2.
  const double t = std::fabs(0.04 * -0.09 * K);
  for (int above = 0; above < 2; ++above) {
    const double th = above ? std::nextafter(t, 1.0) : t;
    prim_pair_list_lblock(&l, &n, a, b, kO, B, 0, 1, 0, 1, th);
    EXPECT_EQ(n, above ? 0 : 1);
    if (l) mem_free(l);
    PrimitiveRecord** lists;
    int32_t* counts;
    prim_pair_list_contr(&lists, &counts, a, b, kO, B, 0, 1, th);
    EXPECT_EQ(counts[0], above ? 0 : 1);
    mem_free(lists);
    const double ea = 0.7, eb = 1.3, ca = 0.04, cb = -0.09;
    prim_pair_list_nddo(&l, &n, kO, B, &ea, &eb, &ca, &cb, 1, 1, 0, 1, 0, 1, th);
    EXPECT_EQ(n, above ? 0 : 1);
    if (l) mem_free(l);
  }
  mem_free(a);
}

TEST(StoredLists, AtomsAtOnePositionKeepBlockPairsButNotContractionPairs) {
  test_runtime_init();
  AtomBasis* a = kt::make_basis({{0, {0.1, 30.0}, {1e-6, 1e-6}}, {1, {2.0}, {1e-6}}});
  const int64_t before = mem_left();
  PrimitiveRecord* l;
  int32_t n;
  prim_pair_list_lblock(&l, &n, a, a, kO, kO, 0, 0, 0, 1, 0.5);
  EXPECT_EQ(n, 4);  // every pair of non-zero weight, whatever the threshold
  mem_free(l);
  PrimitiveRecord* sets[100] = {};
  int32_t counts[100] = {};
  prim_pair_list_lsets(sets, counts, a, a, kO, kO, 0, 1, 0.5);
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[10], 2);
  EXPECT_EQ(counts[11], 1);
  mem_free(sets[0]);
  PrimitiveRecord** lists;
  int32_t* cc;
  prim_pair_list_contr(&lists, &cc, a, a, kO, kO, 0, 1, 0.5);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(cc[k], 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lists[k + 1], lists[k]);  // empty lists keep valid pointers
  mem_free(lists);
  // Nothing kept: a null list and the arena as before.
  const double B[3] = {30.0, 0.0, 0.0};
  prim_pair_list_lblock(&l, &n, a, a, kO, B, 1, 1, 0, 1, 0.5);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(mem_left(), before);
  prim_pair_list_lsets(sets, counts, a, a, kO, B, 0, 1, 0.5);
  EXPECT_EQ(sets[0], nullptr);
  EXPECT_EQ(mem_left(), before);
  mem_free(a);
}

TEST(StoredLists, CountsPointersAndChainedStorage) {
  test_runtime_init();
  // A: s over {0.5, 2.0}, p over {2.0}, d over {0.8}; B: s {1.0}, p {1.0, 3.0}.
  AtomBasis* a = kt::make_basis({{0, {0.5, 2.0}, {0.6, 0.5}}, {1, {2.0}, {1.0}}, {2, {0.8}, {1.0}}});
  AtomBasis* b = kt::make_basis({{0, {1.0}, {1.0}}, {1, {1.0, 3.0}, {0.3, 0.8}}});
  const double B[3] = {0.4, 0.3, -0.2};
  PrimitiveRecord** lists;
  int32_t* counts;
  prim_pair_list_contr(&lists, &counts, a, b, kO, B, 1, 7, 0.0);
  // List jB ncA + jA, records nz(jA) nz(jB); degree lA + lB + 1.
  const int expect[2][3] = {{2, 1, 1}, {4, 2, 2}};
  for (int jB = 0; jB < 2; ++jB)
    for (int jA = 0; jA < 3; ++jA) {
      const int k = jB * 3 + jA;
      EXPECT_EQ(counts[k], expect[jB][jA]);
      EXPECT_EQ(lists[k + 1] - lists[k], counts[k]);
      const int lA = a->con_l[jA], lB = b->con_l[jB];
      for (PrimitiveRecord* r = lists[k]; r < lists[k + 1]; ++r) {
        EXPECT_EQ(r->degree, lA + lB + 1);
        EXPECT_NE(a->c1[r->prim_a * a->S + jA], 0.0);
        EXPECT_NE(b->c1[r->prim_b * b->S + jB], 0.0);
        EXPECT_EQ(r[1].buffer1 - r->buffer1, herm_count(lA + lB + 1) * (2 * lA + 1) * (2 * lB + 1) * 7);
      }
    }
  mem_free(lists);
  // Block lists: one record per pair of primitives of non-zero block weight.
  PrimitiveRecord* sets[100];
  int32_t cs[100];
  for (int k = 0; k < 100; ++k) sets[k] = nullptr, cs[k] = -1;
  prim_pair_list_lsets(sets, cs, a, b, kO, B, 0, 1, 0.0);
  const int expect_sets[2][3] = {{2, 1, 1}, {4, 2, 2}};
  for (int lb = 0; lb < 2; ++lb)
    for (int la = 0; la < 3; ++la) {
      EXPECT_EQ(cs[10 * lb + la], expect_sets[lb][la]);
      const int next = la < 2 ? 10 * lb + la + 1 : 10 * (lb + 1);
      if (next < 12) {
        EXPECT_EQ(sets[next] - sets[10 * lb + la], cs[10 * lb + la]);
      }
    }
  EXPECT_EQ(cs[3], -1);  // beyond the atoms' highest l: untouched
  EXPECT_EQ(cs[20], -1);
  mem_free(sets[0]);
  mem_free(a);
}

TEST(StoredLists, OnePrimitiveListsOfAnAtom) {
  test_runtime_init();
  // Exponent 0.9: s and p; 2.5: s only; 0.4: d only.
  AtomBasis* a = kt::make_basis({{0, {0.9, 2.5}, {0.5, 0.6}}, {1, {0.9}, {0.8}}, {2, {0.4}, {1.0}}});
  const double C[3] = {0.1, 0.2, 0.3};
  PrimitiveRecord* l;
  prim_atom_list_sph(&l, C, a);
  for (int i = 0; i < a->E; ++i) {
    const double al = a->exps[i];
    const int N = herm_count(l[i].degree);
    EXPECT_EQ(l[i].prefactor, 1.0);
    EXPECT_EQ(l[i].buffer1 + N * prim_sph_count(a, i), l[i + 1].buffer1);
    if (al == 2.5) {
      EXPECT_EQ(l[i].degree, 0);
      EXPECT_DOUBLE_EQ(l[i].buffer1[0], std::pow(al, -1.5));
    }
    if (al == 0.9) {
      ASSERT_EQ(prim_sph_count(a, i), 4);
      EXPECT_DOUBLE_EQ(l[i].buffer1[0], std::pow(al, -1.5));
      // p harmonics sqrt3 (z, x, y): degree-1 entries x, y, z at 1, 2, 3.
      const double f = std::sqrt(3.0) * std::pow(al, -1.5) / (2 * al);
      const int where[3] = {3, 1, 2};
      for (int m = 0; m < 3; ++m)
        for (int t = 0; t < N; ++t) EXPECT_DOUBLE_EQ(l[i].buffer1[(1 + m) * N + t], t == where[m] ? f : 0.0);
    }
    if (al == 0.4) {
      EXPECT_EQ(prim_sph_count(a, i), 5);
    }
  }
  mem_free(l);
  // The auxiliary lists: the same harmonics without alpha^(-3/2), prefactor 2 pi^(5/2) / alpha^(3/2).
  PrimitiveRecord** direct;
  int32_t* dc;
  prim_aux_list_direct(&direct, &dc, a, C, 0, 1);
  prim_aux_hermite_sph_c(direct, a);
  EXPECT_EQ(dc[0], 2);
  EXPECT_EQ(dc[1], 1);
  EXPECT_EQ(dc[2], 1);
  PrimitiveRecord* p = direct[1];  // the p contraction, exponent 0.9, coefficient 0.8
  EXPECT_EQ(p[1].buffer1 - p[0].buffer1, 3 * herm_count(1));
  EXPECT_DOUBLE_EQ(p->prefactor, kTwoPi52 / std::pow(0.9, 1.5));
  EXPECT_DOUBLE_EQ(p->buffer1[4 + 1], 0.8 * std::sqrt(3.0) / 1.8);  // m = +1: x
  mem_free(direct);
  PrimitiveRecord* per_l[4];
  int32_t counts[3];
  prim_aux_list_atom(per_l, counts, a, C, 1);
  prim_aux_hermite_sph(per_l, counts, a);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(per_l[3] - per_l[0], 4);
  EXPECT_DOUBLE_EQ(per_l[1]->buffer1[3], std::sqrt(3.0) / 1.8);  // m = 0: z
  mem_free(per_l[0]);
  int32_t nb;
  prim_aux_list_atom_b(&p, &nb, a, C, 2, 1);
  prim_aux_hermite_sph_b(p, nb, a, 2);
  EXPECT_EQ(nb, 1);
  EXPECT_EQ(p->prim_a, 0);  // exponents ascending: 0.4 first
  EXPECT_EQ(p[1].buffer1 - p[0].buffer1, 5 * herm_count(2));
  mem_free(p);
  mem_free(a);
}

TEST(StoredExpansions, SsPairNormalisationAndSigns) {
  test_runtime_init();
  AtomBasis* a = kt::make_basis({{0, {0.7}, {0.4}}});
  AtomBasis* b = kt::make_basis({{0, {1.3}, {-0.9}}});
  const double B[3] = {0.6, -0.5, 0.9};
  PrimitiveRecord** lists;
  int32_t* counts;
  prim_pair_list_contr(&lists, &counts, a, b, kO, B, 0, 1, 0.0);
  const double K = lists[0]->prefactor;
  prim_pair_expand_4c(lists, a, b, kO, B);
  // One vector (1) before normalisation, self-Coulomb norm 1: s_r = |c_A c_B|;
  // the vector becomes c_A c_B / s_r = -1 and the prefactor stays positive.
  EXPECT_DOUBLE_EQ(lists[0]->prefactor, K * 0.36);
  EXPECT_DOUBLE_EQ(lists[0]->buffer1[0], -1.0);
  mem_free(lists);
  // Block list: nothing folded, weight w_A w_B.
  PrimitiveRecord* l;
  int32_t n;
  prim_pair_list_lblock(&l, &n, a, b, kO, B, 0, 0, 0, 1, 0.0);
  prim_pair_expand_lblock(l, a, b, kO, B, n, 0, 0);
  EXPECT_DOUBLE_EQ(l->prefactor, K * 0.36);
  EXPECT_DOUBLE_EQ(l->buffer1[0], 1.0 / 0.36);
  mem_free(l);
  // All-harmonics pair list: the signed product scales both.
  prim_pair_list_sph_norm(&l, &n, kO, B, a, b, 0.0);
  ASSERT_EQ(n, 1);
  EXPECT_DOUBLE_EQ(l->prefactor, -K * 0.36);
  EXPECT_DOUBLE_EQ(l->buffer1[0], -1.0 / 0.36);
  mem_free(l);
  // One-centre semiempirical products: prefactor 2 pi^(5/2) / p^(3/2), vector c_A c_B.
  const double ea = 0.7, eb = 1.3, ca = 0.4, cb = -0.9;
  prim_pair_expand_nddo_a(&l, B, &ea, &eb, &ca, &cb, 1, 1, 0, 0);
  EXPECT_DOUBLE_EQ(l->prefactor, kTwoPi52 / std::pow(2.0, 1.5));
  EXPECT_DOUBLE_EQ(l->buffer1[0], 0.4 * -0.9);
  EXPECT_EQ(l->centre[2], B[2]);
  mem_free(l);
  mem_free(a);
}

TEST(StoredExpansions, SelfCoulombNormIsTheNormOfTheFunction) {
  test_runtime_init();
  const double x = -2.5;
  EXPECT_DOUBLE_EQ(herm_self_coulomb_norm(&x, 0, 1, 0.8), 2.5);
  // A d-d record: K^2 norm^2 sqrt(mu) / (2 pi^(5/2)) with mu = p/2 is the
  // record's Coulomb self-repulsion (P|P) of its component.
  AtomBasis* a = kt::make_basis({{2, {0.7}, {1.0}}});
  AtomBasis* b = kt::make_basis({{2, {1.3}, {1.0}}});
  const double B[3] = {0.6, -0.5, 0.9};
  PrimitiveRecord* l;
  int32_t n;
  prim_pair_list_lblock(&l, &n, a, b, kO, B, 2, 2, 0, 1, 0.0);
  prim_pair_expand_lblock(l, a, b, kO, B, n, 2, 2);
  const int N = herm_count(4), c = 7;  // one harmonic pair
  PrimitiveRecord one = l[0];
  one.buffer1 = one.buffer2 = l[0].buffer1 + c * N;
  double self = 0;
  ASSERT_EQ(herm_prim_4c(&self, &one, &one, 1, 1, 0.0), 0);
  const double nrm = herm_self_coulomb_norm(one.buffer1, 4, 1, one.exponent);
  const double K = one.prefactor;
  EXPECT_NEAR(K * K * nrm * nrm * std::sqrt(one.exponent / 2) / (2 * std::pow(M_PI, 2.5)), self, 1e-14 * self);
  // After normalisation the largest component norm is 1 (the prefactor holds the rest).
  double largest = 0;
  for (int k = 0; k < 25; ++k) largest = std::max(largest, herm_self_coulomb_norm(l[0].buffer1 + k * N, 4, 1, one.exponent));
  EXPECT_NEAR(largest, 1.0, 1e-14);
  mem_free(l);
  double h[herm_count(21)] = {};
  EXPECT_FATAL(herm_self_coulomb_norm(h, 21, 1, 1.0), "herm_self_coulomb_norm: degree 21");
  mem_free(a);
}

TEST(StoredExpansions, VectorsAreTheProductsOfTheHarmonicPairs) {
  test_runtime_init();
  // Single primitives with coefficient 1: prefactor times vector of harmonic
  // pair (ma, mb) is K times the Hermite expansion of that product (the
  // reference expansion of kern_test_support), value and six derivatives.
  AtomBasis* a = kt::make_basis({{2, {0.7}, {1.0}}});
  AtomBasis* b = kt::make_basis({{1, {1.3}, {1.0}}});
  const double A[3] = {0.2, -0.1, 0.4}, B[3] = {0.6, -0.5, 0.9};
  for (int kind = 0; kind < 2; ++kind) {
    const int nset = kind ? 7 : 1;
    PrimitiveRecord* l;
    int32_t n;
    prim_pair_list_lblock(&l, &n, a, b, A, B, 2, 1, kind, nset, 0.0);
    const double K = l->prefactor;
    if (kind) {
      prim_pair_expand_lblock_d1(l, a, b, A, B, n, 2, 1);
    } else {
      prim_pair_expand_lblock(l, a, b, A, B, n, 2, 1);
    }
    const int N = herm_count(l->degree);
    for (int mb = 0; mb < 3; ++mb)
      for (int ma = 0; ma < 5; ++ma) {
        PrimitiveRecord ref = *l;
        std::vector<double> buf(nset * N, 0.0);
        ref.buffer1 = ref.buffer2 = buf.data();
        kt::expand_product(&ref, 1, a, A, b, B, ma, mb, kind ? kt::Sets::Value7 : kt::Sets::Value, 0);
        const double* v = l->buffer1 + static_cast<size_t>(ma + 5 * mb) * nset * N;
        for (int t = 0; t < nset * N; ++t)
          EXPECT_NEAR(l->prefactor * v[t], K * buf[t], 1e-14 * K * (1 + std::fabs(buf[t]))) << kind;
      }
    mem_free(l);
  }
  mem_free(a);
}

TEST(StoredExpansions, AllHarmonicsListInBlockOrder) {
  test_runtime_init();
  // Two primitives with lowest l 0 and highest 1: 16 components per record,
  // blocks (lb, la) = (0,0), (0,1), (1,0), (1,1) with 1, 3, 3, 9 pairs.
  AtomBasis* a = kt::make_basis({{0, {0.7}, {0.5}}, {1, {0.7}, {-0.8}}});
  AtomBasis* b = kt::make_basis({{0, {1.3}, {0.6}}, {1, {1.3}, {0.4}}});
  const double B[3] = {0.6, -0.5, 0.9};
  PrimitiveRecord* l;
  int32_t n;
  prim_pair_list_sph_norm(&l, &n, kO, B, a, b, 0.0);
  ASSERT_EQ(n, 1);
  const int N = herm_count(2);
  ASSERT_EQ(N, 10);
  EXPECT_EQ(l[1].buffer1 - l[0].buffer1, 16 * N);
  // Against the block lists of each (la, lb): same products, prefactor times vector.
  int at = 0;
  for (int lb = 0; lb < 2; ++lb)
    for (int la = 0; la < 2; ++la) {
      PrimitiveRecord* r;
      int32_t m;
      prim_pair_list_lblock(&r, &m, a, b, kO, B, la, lb, 0, 1, 0.0);
      prim_pair_expand_lblock(r, a, b, kO, B, m, la, lb);
      const int Nr = herm_count(la + lb), np = (2 * la + 1) * (2 * lb + 1);
      for (int c = 0; c < np; ++c)
        for (int t = 0; t < N; ++t) {
          const double ref = t < Nr ? r->prefactor * r->buffer1[c * Nr + t] : 0.0;
          EXPECT_NEAR(l->prefactor * l->buffer1[(at + c) * N + t], ref, 1e-13 * (1 + std::fabs(ref)));
        }
      at += np;
      mem_free(r);
    }
  EXPECT_EQ(at, 16);
  // c_A = -0.8 (largest modulus of its row), c_B = 0.6: a negative prefactor.
  EXPECT_LT(l->prefactor, 0.0);
  mem_free(l);
  mem_free(a);
}

TEST(StoredExpansions, AllBlockListsExpandAsTheSingleBlockLists) {
  test_runtime_init();
  // One contraction per l with coefficient 1 on each atom: the weights of
  // the block and contraction-pair lists coincide, so all forms agree exactly.
  AtomBasis* a = kt::make_basis({{0, {0.7, 2.0}, {1.0, 1.0}}, {1, {2.0}, {1.0}}});
  AtomBasis* b = kt::make_basis({{0, {1.3}, {1.0}}, {1, {1.3, 0.5}, {1.0, 1.0}}});
  const double A[3] = {0.2, -0.1, 0.4}, B[3] = {0.6, -0.5, 0.9};
  const int extra[5] = {0, 1, 2, 3, 1}, ncomp[5] = {1, 7, 2, 14, 4};
  for (int kind = 0; kind < 5; ++kind) {
    PrimitiveRecord* sets[100];
    int32_t counts[100];
    prim_pair_list_lsets(sets, counts, a, b, A, B, extra[kind], ncomp[kind], 0.0);
    if (kind == 0) prim_pair_expand_lsets(sets, counts, a, b, A, B);
    if (kind == 1) prim_pair_expand_lsets_d1(sets, counts, a, b, A, B);
    if (kind == 2) prim_pair_expand_lsets_rel(sets, counts, a, b, A, B);
    if (kind == 3) prim_pair_expand_lsets_rel_d1(sets, counts, a, b, A, B);
    if (kind == 4) prim_pair_expand_lsets_magnetic(sets, counts, a, b, A, B);
    PrimitiveRecord** lists = nullptr;
    int32_t* cc = nullptr;
    if (kind == 4) {
      prim_pair_list_contr(&lists, &cc, a, b, A, B, 1, 4, 0.0);
      prim_pair_expand_contr_magnetic(lists, a, b, A, B);
    }
    for (int lb = 0; lb < 2; ++lb)
      for (int la = 0; la < 2; ++la) {
        const PrimitiveRecord* ref = nullptr;
        PrimitiveRecord* one = nullptr;
        int32_t n = 0;
        if (kind == 4) {
          ref = lists[lb * a->S + la];  // contraction j has l = j here
          n = cc[lb * a->S + la];
        } else {
          prim_pair_list_lblock(&one, &n, a, b, A, B, la, lb, extra[kind], ncomp[kind], 0.0);
          if (kind == 0) prim_pair_expand_lblock(one, a, b, A, B, n, la, lb);
          if (kind == 1) prim_pair_expand_lblock_d1(one, a, b, A, B, n, la, lb);
          if (kind == 2) prim_pair_expand_lblock_rel(one, a, b, A, B, n, la, lb);
          if (kind == 3) prim_pair_expand_lblock_rel_d1(one, a, b, A, B, n, la, lb);
          ref = one;
        }
        ASSERT_EQ(counts[10 * lb + la], n) << kind;
        const int size = herm_count(la + lb + extra[kind]) * (2 * la + 1) * (2 * lb + 1) * ncomp[kind];
        for (int r = 0; r < n; ++r) {
          const PrimitiveRecord& x = sets[10 * lb + la][r];
          EXPECT_EQ(x.prefactor, ref[r].prefactor) << kind;
          EXPECT_EQ(std::vector<double>(x.buffer1, x.buffer1 + size),
                    std::vector<double>(ref[r].buffer1, ref[r].buffer1 + size))
              << kind << la << lb;
        }
        if (one) mem_free(one);
      }
    if (lists) mem_free(lists);
    mem_free(sets[0]);
  }
  mem_free(a);
}

}  // namespace

// The four-centre block kernel of the passes against the engine's general
// Coulomb block kernel over the same lists.
#include "integrals/twoel/quartet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

// An atom with one contracted shell of each l = 0..lmax of np primitives.
AtomBasis* atom(int lmax, int np, double scale) {
  std::vector<ShellRecord> rec(lmax + 1);
  for (int l = 0; l <= lmax; ++l) {
    ShellRecord& r = rec[l];
    std::memset(&r, 0, sizeof r);
    r.l = l;
    r.nprim = np;
    for (int p = 0; p < np; ++p) {
      r.exps[p] = scale * std::pow(3.1, p - 1) * (1.0 + 0.13 * l);
      r.c1[p] = 0.3 + 0.2 * p - 0.05 * l;
    }
  }
  return bas_build_element(rec.data(), lmax + 1, 0);
}

// The pair lists (b, a) and (d, c) of a test quartet at fixed centres
// with their Hermite expansions: values (deriv 0) or values and first
// derivatives (deriv 1).
struct QuartetLists {
  PrimitiveRecord **ab, **cd;
  int32_t *count_ab, *count_cd;
};
QuartetLists quartet_lists(AtomBasis* a, AtomBasis* b, AtomBasis* c, AtomBasis* d, int deriv) {
  const double A[3] = {0.1, -0.2, 0.3}, B[3] = {1.2, 0.4, -0.5}, C[3] = {-0.7, 1.1, 0.9}, D[3] = {0.4, -1.3, -1.0};
  QuartetLists L{};
  const int vectors = deriv == 0 ? 1 : 7;
  prim_pair_list_contr(&L.ab, &L.count_ab, b, a, B, A, deriv, vectors, 0.0);
  (deriv == 0 ? prim_pair_expand_4c : prim_pair_expand_4c_d1)(L.ab, b, a, B, A);
  prim_pair_list_contr(&L.cd, &L.count_cd, d, c, D, C, deriv, vectors, 0.0);
  (deriv == 0 ? prim_pair_expand_4c : prim_pair_expand_4c_d1)(L.cd, d, c, D, C);
  return L;
}

// The quartet kernel against the general Coulomb block kernel for pair
// lists kab and kcd, with cd as bra and then with ab as bra.
void expect_general_block_both_orders(const QuartetLists& L, int kab, int kcd, int nab, int ncd, double thr,
                                      std::vector<double>& ref, std::vector<double>& got) {
  PrimitiveRecord **lab = L.ab, **lcd = L.cd;
  int32_t *cab = L.count_ab, *ccd = L.count_cd;
  herm_coulomb_block(ref.data(), lcd[kcd], lab[kab], ccd[kcd], cab[kab], ncd, nab, thr);
  int2e_coulomb_block(got.data(), lcd[kcd], lab[kab], ccd[kcd], cab[kab], ncd, nab, thr);
  for (int e = 0; e < nab * ncd; ++e) ASSERT_NEAR(got[e], ref[e], 1e-14 * std::fabs(ref[e]) + 1e-15) << "cd bra " << e;
  herm_coulomb_block(ref.data(), lab[kab], lcd[kcd], cab[kab], ccd[kcd], nab, ncd, thr);
  int2e_coulomb_block(got.data(), lab[kab], lcd[kcd], cab[kab], ccd[kcd], nab, ncd, thr);
  for (int e = 0; e < nab * ncd; ++e) ASSERT_NEAR(got[e], ref[e], 1e-14 * std::fabs(ref[e]) + 1e-15) << "ab bra " << e;
}

// Both instruction sets of the small products (where the processor has
// the wider one) give the general kernel's values.
class QuartetKernel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { int2e_quartet_set_isa(GetParam()); }
  void TearDown() override { int2e_quartet_set_isa(-1); }
};

INSTANTIATE_TEST_SUITE_P(Isa, QuartetKernel, ::testing::Values(0, 1, 2));

TEST_P(QuartetKernel, EqualsTheGeneralCoulombBlockKernel) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  // Atoms with 1, 2 and 3 primitives per shell: lists of unequal lengths
  // put either side outside.
  AtomBasis* a = atom(4, 3, 0.9);
  AtomBasis* b = atom(3, 1, 1.3);
  AtomBasis* c = atom(4, 2, 0.7);
  AtomBasis* d = atom(2, 3, 1.1);
  const QuartetLists L = quartet_lists(a, b, c, d, 0);
  std::vector<double> ref(81 * 81 * 9), got(81 * 81 * 9);
  int compared = 0;
  for (int ia = 0; ia < a->S; ++ia)
    for (int jb = 0; jb < b->S; ++jb)
      for (int ic = 0; ic < c->S; ++ic)
        for (int jd = 0; jd < d->S; ++jd) {
          const int kab = ia * b->S + jb, kcd = ic * d->S + jd;
          const int nab = (2 * a->con_l[ia] + 1) * (2 * b->con_l[jb] + 1);
          const int ncd = (2 * c->con_l[ic] + 1) * (2 * d->con_l[jd] + 1);
          for (double thr : {0.0, 1e-3}) {
            ASSERT_NO_FATAL_FAILURE(expect_general_block_both_orders(L, kab, kcd, nab, ncd, thr, ref, got))
                << ia << jb << ic << jd;
            ++compared;
          }
        }
  EXPECT_EQ(compared, 5 * 4 * 5 * 3 * 2);
  mem_free(mark);
}

// A list of one record against lists of nine (a full vector of eight and
// one more): the low-degree single record goes inside, where the sweep
// screens all outer records against it at once.
TEST_P(QuartetKernel, OneRecordAgainstLongListsEqualsTheGeneralKernel) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  AtomBasis* a = atom(3, 3, 0.9);
  AtomBasis* b = atom(3, 3, 1.3);
  AtomBasis* c = atom(2, 1, 0.7);
  AtomBasis* d = atom(2, 1, 1.1);
  const QuartetLists L = quartet_lists(a, b, c, d, 0);
  std::vector<double> ref(49 * 25), got(49 * 25);
  int compared = 0;
  for (int ia = 0; ia < a->S; ++ia)
    for (int jb = 0; jb < b->S; ++jb)
      for (int ic = 0; ic < c->S; ++ic)
        for (int jd = 0; jd < d->S; ++jd) {
          const int kab = ia * b->S + jb, kcd = ic * d->S + jd;
          ASSERT_EQ(L.count_ab[kab], 9);
          ASSERT_EQ(L.count_cd[kcd], 1);
          const int nab = (2 * a->con_l[ia] + 1) * (2 * b->con_l[jb] + 1);
          const int ncd = (2 * c->con_l[ic] + 1) * (2 * d->con_l[jd] + 1);
          // 0: every pair; 1e-3 drops some of the nine.
          for (double thr : {0.0, 1e-3}) {
            ASSERT_NO_FATAL_FAILURE(expect_general_block_both_orders(L, kab, kcd, nab, ncd, thr, ref, got))
                << ia << jb << ic << jd;
            ++compared;
          }
        }
  EXPECT_EQ(compared, 4 * 4 * 3 * 3 * 2);
  mem_free(mark);
}

TEST_P(QuartetKernel, GradientEqualsTheGeneralGradientKernel) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  AtomBasis* a = atom(3, 3, 0.9);
  AtomBasis* b = atom(2, 1, 1.3);
  AtomBasis* c = atom(3, 2, 0.7);
  AtomBasis* d = atom(1, 3, 1.1);
  const QuartetLists L = quartet_lists(a, b, c, d, 1);
  PrimitiveRecord **lab = L.ab, **lcd = L.cd;
  int32_t *cab = L.count_ab, *ccd = L.count_cd;
  std::vector<double> ref(12 * 49 * 49), got(12 * 49 * 49);
  int compared = 0;
  for (int ia = 0; ia < a->S; ++ia)
    for (int jb = 0; jb < b->S; ++jb)
      for (int ic = 0; ic < c->S; ++ic)
        for (int jd = 0; jd < d->S; ++jd) {
          const int kab = ia * b->S + jb, kcd = ic * d->S + jd;
          const int nab = (2 * a->con_l[ia] + 1) * (2 * b->con_l[jb] + 1);
          const int ncd = (2 * c->con_l[ic] + 1) * (2 * d->con_l[jd] + 1);
          for (double thr : {0.0, 1e-3}) {
            herm_coulomb_block_grad(ref.data(), lcd[kcd], lab[kab], ccd[kcd], cab[kab], ncd, nab, thr);
            int2e_coulomb_block_grad(got.data(), lcd[kcd], lab[kab], ccd[kcd], cab[kab], ncd, nab, thr);
            double m = 0.0;
            for (int e = 0; e < 12 * nab * ncd; ++e) m = std::fmax(m, std::fabs(ref[e]));
            for (int e = 0; e < 12 * nab * ncd; ++e)
              ASSERT_NEAR(got[e], ref[e], 1e-13 * m + 1e-15) << ia << jb << ic << jd << " " << e;
            ++compared;
          }
        }
  EXPECT_EQ(compared, 4 * 3 * 4 * 2 * 2);
  mem_free(mark);
}

// Shells of l = 6 on all four atoms: the record pairs' total degree 24 lies
// beyond the 22 of the Cartesian running-order table, as in an HF run with
// i functions.
TEST_P(QuartetKernel, TotalDegreeAbove22EqualsTheGeneralKernel) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  AtomBasis* a = atom(6, 1, 0.9);
  AtomBasis* b = atom(6, 1, 1.3);
  AtomBasis* c = atom(6, 1, 0.7);
  AtomBasis* d = atom(6, 1, 1.1);
  const QuartetLists L = quartet_lists(a, b, c, d, 0);
  const int kab = (a->S - 1) * b->S + (b->S - 1), kcd = (c->S - 1) * d->S + (d->S - 1);
  ASSERT_EQ(L.ab[kab][0].degree + L.cd[kcd][0].degree, 24);
  std::vector<double> ref(169 * 169), got(169 * 169);
  expect_general_block_both_orders(L, kab, kcd, 169, 169, 0.0, ref, got);
  mem_free(mark);
}

// Lists of up to 12 records on either side and degrees up to 4 go through
// the per-record-pair products, longer lists on both sides through the
// tabled sweep: on both sides of each limit the block is the general
// kernel's. Primitives per shell of the four atoms, and whether the lists
// of (a, b) and of (c, d) are short (up to 12 records: np_a np_b less the
// pairs too small to keep).
TEST_P(QuartetKernel, ListsAroundTheShortListLimitEqualTheGeneralKernel) {
  struct Case {
    int np[4];
    bool short_ab, short_cd;
  };
  const Case cases[] = {
      {{4, 3, 4, 3}, true, true},
      {{5, 4, 4, 3}, false, true},
      {{5, 4, 5, 4}, false, false},
      {{16, 1, 16, 1}, false, false},
  };
  test_runtime_init();
  for (const Case& k : cases) {
    void* mark = mem_alloc(0);
    // l <= 2: record degrees up to 4 (d with d), the largest of the short-list products.
    AtomBasis* a = atom(2, k.np[0], 0.9);
    AtomBasis* b = atom(2, k.np[1], 1.3);
    AtomBasis* c = atom(2, k.np[2], 0.7);
    AtomBasis* d = atom(2, k.np[3], 1.1);
    const QuartetLists L = quartet_lists(a, b, c, d, 0);
    std::vector<double> ref(25 * 25), got(25 * 25);
    for (int ia = 0; ia < a->S; ++ia)
      for (int jb = 0; jb < b->S; ++jb)
        for (int ic = 0; ic < c->S; ++ic)
          for (int jd = 0; jd < d->S; ++jd) {
            const int kab = ia * b->S + jb, kcd = ic * d->S + jd;
            ASSERT_EQ(L.count_ab[kab] <= 12, k.short_ab) << L.count_ab[kab];
            ASSERT_EQ(L.count_cd[kcd] <= 12, k.short_cd) << L.count_cd[kcd];
            const int nab = (2 * a->con_l[ia] + 1) * (2 * b->con_l[jb] + 1);
            const int ncd = (2 * c->con_l[ic] + 1) * (2 * d->con_l[jd] + 1);
            for (double thr : {0.0, 1e-3})
              ASSERT_NO_FATAL_FAILURE(expect_general_block_both_orders(L, kab, kcd, nab, ncd, thr, ref, got))
                  << k.np[0] << k.np[1] << k.np[2] << k.np[3] << " " << ia << jb << ic << jd;
          }
    mem_free(mark);
  }
}

// Blocks of many bra lists against one ket list in one call: each block
// equal bit for bit to its own int2e_coulomb_block_widened, with the plain
// and the widened screen, either side outside (short and long lists), bra
// degrees mixed in one call, a ket or bras beyond d with d (one by one),
// and enough record pairs to split the call into several sweeps. Per case:
// primitives per shell of the ket atoms (a, b) and the bra atoms (c, d),
// the largest l of the atoms, and the screen.
TEST_P(QuartetKernel, BlocksWithOneKetListEqualTheBlocksOneByOne) {
  struct Case {
    int np[4];
    int lmax_ab, lmax_cd;
    double thr;
    bool widened;
  };
  const Case cases[] = {
      {{3, 1, 2, 3}, 2, 2, 0.0, false},  {{3, 1, 2, 3}, 2, 2, 1e-3, false}, {{3, 1, 2, 3}, 2, 2, 1e-3, true},
      {{1, 1, 4, 3}, 1, 2, 1e-4, true},  {{5, 4, 1, 1}, 2, 1, 1e-4, false}, {{8, 8, 8, 8}, 1, 1, 1e-9, true},
      {{2, 2, 2, 1}, 3, 2, 1e-3, true},  {{2, 1, 2, 2}, 2, 3, 1e-6, false},
  };
  test_runtime_init();
  for (const Case& k : cases) {
    void* mark = mem_alloc(0);
    AtomBasis* a = atom(k.lmax_ab, k.np[0], 0.9);
    AtomBasis* b = atom(k.lmax_ab, k.np[1], 1.3);
    AtomBasis* c = atom(k.lmax_cd, k.np[2], 0.7);
    AtomBasis* d = atom(k.lmax_cd, k.np[3], 1.1);
    const QuartetLists L = quartet_lists(a, b, c, d, 0);
    const int ncd_lists = c->S * d->S;
    // Sigmas of at least 1 that differ per record (the widened screen keeps more pairs).
    std::vector<double> sigma(4096);
    for (size_t e = 0; e < sigma.size(); ++e) sigma[e] = 1.0 + 0.37 * static_cast<double>(e % 7);
    std::vector<double> ref(49 * 49), got(static_cast<size_t>(ncd_lists) * 49 * 49);
    for (int kab = 0; kab < a->S * b->S; ++kab) {
      const int nab = (2 * a->con_l[kab / b->S] + 1) * (2 * b->con_l[kab % b->S] + 1);
      std::vector<CoulombBatchBlock> blocks;
      for (int kcd = 0; kcd < ncd_lists; ++kcd) {
        const int ncd = (2 * c->con_l[kcd / d->S] + 1) * (2 * d->con_l[kcd % d->S] + 1);
        const CoulombWidening win = k.widened ? CoulombWidening{sigma.data() + kcd, sigma.data() + 3}
                                              : CoulombWidening{nullptr, nullptr};
        blocks.push_back({got.data() + static_cast<size_t>(kcd) * 49 * 49, L.cd[kcd], L.count_cd[kcd], ncd,
                          k.thr * (1.0 + 0.1 * kcd), win});
      }
      int2e_coulomb_blocks(L.ab[kab], L.count_ab[kab], nab, blocks.data(), static_cast<int>(blocks.size()));
      for (int kcd = 0; kcd < ncd_lists; ++kcd) {
        const CoulombBatchBlock& q = blocks[kcd];
        int2e_coulomb_block_widened(ref.data(), q.list_A, L.ab[kab], q.count_A, L.count_ab[kab], q.nA, nab,
                                    q.threshold, k.widened ? &q.win : nullptr);
        for (int e = 0; e < q.nA * nab; ++e)
          ASSERT_EQ(q.out[e], ref[e]) << k.np[0] << k.np[1] << k.np[2] << k.np[3] << " " << kab << " " << kcd << " "
                                      << e;
      }
    }
    mem_free(mark);
  }
}

// The wider products keep every product and sum of the 128-bit ones in
// their order, and the 256-bit screen the plain one's roundings: the blocks
// are equal bit for bit.
TEST(QuartetKernelIsa, BothInstructionSetsGiveTheSameBits) {
  test_runtime_init();
  if (int2e_quartet_set_isa(1) != 1) GTEST_SKIP() << "no 256-bit vectors on this processor";
  void* mark = mem_alloc(0);
  AtomBasis* a = atom(3, 3, 0.9);
  AtomBasis* b = atom(2, 3, 1.3);  // lists of (a, b) of 9 records: whole screen vectors and a tail
  AtomBasis* c = atom(3, 1, 0.7);
  AtomBasis* d = atom(2, 2, 1.1);
  const QuartetLists L = quartet_lists(a, b, c, d, 0);
  PrimitiveRecord **lab = L.ab, **lcd = L.cd;
  int32_t *cab = L.count_ab, *ccd = L.count_cd;
  std::vector<double> wide(49 * 49), narrow(49 * 49);
  for (int kab = 0; kab < a->S * b->S; ++kab)
    for (int kcd = 0; kcd < c->S * d->S; ++kcd) {
      const int nab = (2 * a->con_l[kab / b->S] + 1) * (2 * b->con_l[kab % b->S] + 1);
      const int ncd = (2 * c->con_l[kcd / d->S] + 1) * (2 * d->con_l[kcd % d->S] + 1);
      // The plain and a widened screen (sigmas of at least 1 per record).
      const double sigma[10] = {1.0, 1.7, 1.2, 3.1, 1.0, 2.2, 1.4, 1.9, 1.1, 2.5};
      const CoulombWidening win = {sigma, sigma + 1};
      for (const CoulombWidening* w : {static_cast<const CoulombWidening*>(nullptr), &win}) {
        int2e_quartet_set_isa(1);
        int2e_coulomb_block_widened(wide.data(), lcd[kcd], lab[kab], ccd[kcd], cab[kab], ncd, nab, 1e-3, w);
        int2e_quartet_set_isa(0);
        int2e_coulomb_block_widened(narrow.data(), lcd[kcd], lab[kab], ccd[kcd], cab[kab], ncd, nab, 1e-3, w);
        for (int e = 0; e < nab * ncd; ++e) ASSERT_EQ(wide[e], narrow[e]) << kab << " " << kcd << " " << e;
      }
    }
  int2e_quartet_set_isa(-1);
  mem_free(mark);
}

}  // namespace

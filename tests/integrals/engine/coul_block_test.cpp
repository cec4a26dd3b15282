// Hermite Coulomb block kernels over the stored-path lists.
#include "integrals/engine/coul_block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "runtime/mem.hpp"
#include "pair_fixture.hpp"
#include "stored_fixture.hpp"
#include "support/test_support.hpp"

namespace {

// Checks the Hermite Coulomb and point-charge block kernels against closed forms, a direct
// integral reference and central differences. Data runs from a small basis through contr, which
// lists and expands the primitive pairs, into a kernel that sums over two record lists. Output
// blocks put the first list's component fastest, at k * nA + i, and derivative sets follow one
// another as whole blocks. The runtime is started first in each test, and the lists must stay
// allocated until the last kernel call that reads them.
const double kPi = M_PI;

// Lists per pair of contractions of atoms a, b, expanded plain (kind 0),
// first derivatives (1) or magnetic (2).
struct Contr {
  // Holds plain pointers and has no destructor, so a copy shares the lists and the test that
  // called contr frees them itself.
  PrimitiveRecord** lists = nullptr;
  int32_t* counts = nullptr;
  const AtomBasis *a, *b;
  // Lists and counts share one index in which the contraction of a runs fastest, so the stride is
  // a->S and not b->S.
  PrimitiveRecord* list(int ja, int jb) const { return lists[jb * a->S + ja]; }
  int32_t count(int ja, int jb) const { return counts[jb * a->S + ja]; }
  // Counts spherical components, 2l + 1 on each side: a d contraction with a p contraction gives 5
  // * 3 = 15.
  int ncomp(int ja, int jb) const { return (2 * a->con_l[ja] + 1) * (2 * b->con_l[jb] + 1); }
};
// Kind indexes both small tables, so it must be 0, 1 or 2. The component counts are vectors stored
// per function pair: 7 is the value plus three derivatives for each of two centres. The list must
// be asked for with the same kind as the expansion that fills it.
Contr contr(const AtomBasis* a, const double* A, const AtomBasis* b, const double* B, int kind) {
  static const int extra[3] = {0, 1, 1}, ncomp[3] = {1, 7, 4};
  Contr c;
  c.a = a;
  c.b = b;
  // The list call comes first because it sets c.lists, which the expansion below then fills in.
  prim_pair_list_contr(&c.lists, &c.counts, a, b, A, B, extra[kind], ncomp[kind], 0.0);
  if (kind == 0) prim_pair_expand_4c(c.lists, a, b, A, B);
  if (kind == 1) prim_pair_expand_4c_d1(c.lists, a, b, A, B);
  if (kind == 2) prim_pair_expand_contr_magnetic(c.lists, a, b, A, B);
  return c;
}

TEST(CoulombBlock, TwoUnitSGaussiansGiveTheirRepulsion) {
  test_runtime_init();
  double v1 = 1.0, v2 = 1.0;
  PrimitiveRecord r[2] = {};
  const double p = 0.7, q = 1.9;
  // Two prefactors multiply to a term in 1 / (pq)^(3/2); a factor sqrt(pq / (p + q)) turns that
  // into the 1 / (pq sqrt(p + q)) of the reference below. Degree 0 and one component need a single
  // coefficient, here 1.
  r[0] = {p, 2 * std::pow(kPi, 2.5) / std::pow(p, 1.5), {0.1, 0.2, -0.3}, 0, 0, 0, &v1, &v1};
  r[1] = {q, 2 * std::pow(kPi, 2.5) / std::pow(q, 1.5), {-0.4, 0.9, 0.5}, 0, 0, 0, &v2, &v2};
  double out = 0;
  herm_coulomb_block(&out, r, r + 1, 1, 1, 1, 1, 0.0);
  // The centres differ by 0.5, -0.7 and -0.8, so the squared distance is 1.38 and T = 1.38 * 1.33
  // / 2.6, about 0.706.
  double T = 0;
  for (int d = 0; d < 3; ++d) T += (r[0].centre[d] - r[1].centre[d]) * (r[0].centre[d] - r[1].centre[d]);
  T *= p * q / (p + q);
  // (exp(-p r_P^2) | exp(-q r_Q^2)) = 2 pi^(5/2) / (p q sqrt(p + q)) F_0(T).
  const double ref = 2 * std::pow(kPi, 2.5) / (p * q * std::sqrt(p + q)) * test_f0(T);
  EXPECT_NEAR(out, ref, 1e-14 * ref);
  // The point kernel: (exp(-p r_P^2) | 1 / |r - C|) = 2 pi / p F_0(p |P - C|^2).
  const double C[3] = {0.6, -0.5, 0.2};
  double T2 = 0;
  for (int d = 0; d < 3; ++d) T2 += (r[0].centre[d] - C[d]) * (r[0].centre[d] - C[d]);
  // Still holding the Coulomb result, out also shows that the point kernel overwrites its output
  // instead of adding to it. The argument of F_0 is 0.7 * 0.99 = 0.693.
  herm_point_block_nddo_a(&out, C, r, 1, 1);
  EXPECT_NEAR(out, 2 * kPi / p * test_f0(p * T2), 1e-14 * out);
}

TEST(CoulombBlock, ScreensBelowTheThresholdAndComputesAtIt) {
  test_runtime_init();
  double v1 = 1.0, v2 = 0.5;
  PrimitiveRecord r[2] = {};
  r[0] = {0.7, 1.3, {0.1, 0.2, -0.3}, 0, 0, 0, &v1, &v1};
  r[1] = {1.9, 0.8, {-0.4, 0.9, 0.5}, 0, 0, 0, &v2, &v2};
  // This is the screening estimate, about 0.0213 here. It is built from prefactors and exponents
  // and leaves out the coefficients, so v2 = 0.5 does not lower it. The equality case needs it
  // right to the last bit, so regrouping the product could move the threshold to the other side.
  const double mu = 0.7 * 1.9 / 2.6, s = std::fabs(1.3 * 0.8 * std::sqrt(mu) * 0.028582178201868143);
  // Starting above at 1 makes the final zero prove that a fully screened block is still written.
  double at = 0, above = 1, none = 0;
  herm_coulomb_block(&at, r, r + 1, 1, 1, 1, 1, s);  // |s| equal to the threshold: computed
  // No absolute value lies below -1, so this call screens nothing and serves as the reference.
  herm_coulomb_block(&none, r, r + 1, 1, 1, 1, 1, -1.0);
  // The next double above s is the smallest threshold that must reject the pair.
  herm_coulomb_block(&above, r, r + 1, 1, 1, 1, 1, std::nextafter(s, 1.0));
  EXPECT_EQ(at, none);
  // Without this, two blocks wrongly left at zero would pass the equality above.
  EXPECT_GT(at, 1e-3);
  EXPECT_EQ(above, 0.0);  // every pair screened: zeros
}

TEST(CoulombBlock, DerivativeOrderOutsideZeroToTwoEndsTheRun) {
  test_runtime_init();
  // Order 3 would need ten output sets and shifts the offset table does not
  // hold; a caller's out array sized for it is still not written past.
  double v1 = 1.0, v2 = 1.0;
  PrimitiveRecord r[2] = {};
  r[0] = {0.7, 1.0, {0.1, 0.2, -0.3}, 0, 0, 0, &v1, &v1};
  r[1] = {1.9, 1.0, {-0.4, 0.9, 0.5}, 0, 0, 0, &v2, &v2};
  double out[10] = {};
  EXPECT_FATAL(herm_coulomb_block_nddo_c(out, r, r + 1, 1, 1, 1, 1, 3, 0.0),
               "herm_coulomb_block_nddo_c: derivative order 3");
  EXPECT_FATAL(herm_coulomb_block_nddo_c(out, r, r + 1, 1, 1, 1, 1, -1, 0.0),
               "herm_coulomb_block_nddo_c: derivative order -1");
}

TEST(CoulombBlock, DegreeChecksNameTheRoutineCalled) {
  test_runtime_init();
  double v = 1.0;
  PrimitiveRecord r[2] = {};
  r[0] = {0.7, 1.0, {0.1, 0.2, -0.3}, 23, 0, 0, &v, &v};  // above the kernel tables' 22
  r[1] = {1.9, 1.0, {-0.4, 0.9, 0.5}, 1, 0, 0, &v, &v};
  const double C[3] = {0.0, 0.0, 0.0};
  // Thirteen doubles fit the largest output among these calls, a value and twelve derivatives of
  // one component.
  double out[13] = {};
  // Only the first record's degree is out of range. Each entry point must report its own name, so
  // a check shared between routines has to be told who called it.
  EXPECT_FATAL(herm_coulomb_block(out, r, r + 1, 1, 1, 1, 1, 0.0), "herm_coulomb_block: Hermite degrees");
  EXPECT_FATAL(herm_coulomb_block_grad(out, r, r + 1, 1, 1, 1, 1, 0.0), "herm_coulomb_block_grad: Hermite degrees");
  EXPECT_FATAL(herm_coulomb_block_nddo_a(out, r, r + 1, 1, 1, 1, 1, 0.0),
               "herm_coulomb_block_nddo_a: Hermite degrees");
  EXPECT_FATAL(herm_coulomb_block_nddo_b(out, r, r + 1, 1, 1, 1, 1, 0.0),
               "herm_coulomb_block_nddo_b: Hermite degrees");
  EXPECT_FATAL(herm_coulomb_block_nddo_c(out, r, r + 1, 1, 1, 1, 1, 1, 0.0),
               "herm_coulomb_block_nddo_c: Hermite degrees");
  EXPECT_FATAL(herm_coulomb_block_3c(out, r, r + 1, 1, 1, 1, 1), "herm_coulomb_block_3c: Hermite degrees");
  EXPECT_FATAL(herm_point_block_nddo_a(out, C, r, 1, 1), "herm_point_block_nddo_a: Hermite degrees");
  EXPECT_FATAL(herm_point_block_nddo_b(out, C, r, 1, 1), "herm_point_block_nddo_b: Hermite degrees");
}

TEST(CoulombBlock, ContractedBlocksMatchTheDirectKernelInEitherLoopOrder) {
  test_runtime_init();
  AtomBasis* b0 = kt::make_basis({{1, {0.9, 3.0}, {0.7, 0.4}}, {1, {3.0}, {1.0}}, {2, {1.4}, {1.0}}});
  AtomBasis* b1 = kt::make_basis({{0, {0.5, 2.0}, {0.6, 0.5}}, {1, {1.1}, {1.0}}});
  const double A[3] = {0.2, 0.1, -0.4}, B[3] = {-0.9, 0.7, 0.5}, C[3] = {1.1, -0.6, 0.8}, D[3] = {0.4, 1.5, -1.0};
  const Contr ab = contr(b0, A, b1, B, 0);
  const Contr cd = contr(b1, C, b0, D, 0);
  const AtomBasis* b[4] = {b0, b1, b1, b0};
  const double* c[4] = {A, B, C, D};
  // The primitive pair counts of the two lists are 4 and 4, then 1 and 2, then 2 and 1, so the
  // longer list is on each side once.
  const int combos[3][4] = {{0, 0, 0, 0}, {2, 1, 0, 1}, {1, 0, 1, 2}};  // contractions ja, jb, jc, jd
  for (const auto& j : combos) {
    const int nA = ab.ncomp(j[0], j[1]), nB = cd.ncomp(j[2], j[3]);
    PrimitiveRecord* la = ab.list(j[0], j[1]);
    PrimitiveRecord* lb = cd.list(j[2], j[3]);
    const int ca = ab.count(j[0], j[1]), cb = cd.count(j[2], j[3]);
    std::vector<double> out(nA * nB), swapped(nA * nB);
    herm_coulomb_block(out.data(), la, lb, ca, cb, nA, nB, 0.0);
    // Exchanging the lists leaves the integrals unchanged but transposes the block: component pair
    // (i, k) moves from k * nA + i to i * nB + k.
    herm_coulomb_block(swapped.data(), lb, la, cb, ca, nB, nA, 0.0);
    // With ca != cb the two calls run the two loop orders (combinations 2 and 3).
    for (int k = 0; k < nB; ++k)
      for (int i = 0; i < nA; ++i) {
        // Splits each pair component into its two functions, the first one fastest. In the second
        // combination na = 5, so i = 7 is function 2 of the d contraction with function 1 of the p
        // contraction. Adding con_first turns these into indices within the atom's basis, as the
        // reference expects.
        int f[4];
        const int na = 2 * b0->con_l[j[0]] + 1, nc = 2 * b1->con_l[j[2]] + 1;
        f[0] = b0->con_first[j[0]] + i % na;
        f[1] = b1->con_first[j[1]] + i / na;
        f[2] = b1->con_first[j[2]] + k % nc;
        f[3] = b0->con_first[j[3]] + k / nc;
        const double ref = st::ref_eri(b, c, f);
        EXPECT_NEAR(out[k * nA + i], ref, 1e-13 * (1 + std::fabs(ref)));
        EXPECT_NEAR(swapped[i * nB + k], ref, 1e-13 * (1 + std::fabs(ref)));
      }
  }
  mem_free(cd.lists);
  mem_free(ab.lists);
  mem_free(b0);
}

TEST(CoulombBlock, FPairsMatchTheDirectKernelBeyondItsUnrolledDegrees) {
  test_runtime_init();
  // An f f pair (degree 6, beyond the degrees the direct kernel unrolls: its
  // general cube path) against an s p pair (degree 1).
  AtomBasis* bf = kt::make_basis({{3, {1.1, 0.4}, {0.8, 0.5}}});
  AtomBasis* bp = kt::make_basis({{1, {0.9}, {1.0}}, {0, {0.5, 2.0}, {0.6, 0.5}}});
  const double A[3] = {0.2, 0.1, -0.4}, B[3] = {-0.9, 0.7, 0.5}, C[3] = {1.1, -0.6, 0.8}, D[3] = {0.4, 1.5, -1.0};
  const Contr ab = contr(bf, A, bf, B, 0);
  const Contr cd = contr(bp, C, bp, D, 0);
  // The block is 7 * 7 = 49 by 3 * 1 = 3, taking contraction 0 (p) on C and contraction 1 (s) on
  // D.
  const int nA = ab.ncomp(0, 0), nB = cd.ncomp(0, 1);
  std::vector<double> out(nA * nB);
  herm_coulomb_block(out.data(), ab.list(0, 0), cd.list(0, 1), ab.count(0, 0), cd.count(0, 1), nA, nB, 0.0);
  const AtomBasis* b[4] = {bf, bf, bp, bp};
  const double* c[4] = {A, B, C, D};
  double largest = 0.0;
  for (int k = 0; k < nB; ++k)
    for (int i = 0; i < nA; ++i) {
      const int nc = 2 * bp->con_l[0] + 1;
      // The f basis has a single contraction, so its component numbers need no con_first offset.
      const int f[4] = {i % 7, i / 7, bp->con_first[0] + k % nc, bp->con_first[1] + k / nc};
      const double ref = st::ref_eri(b, c, f);
      EXPECT_NEAR(out[k * nA + i], ref, 1e-13 * (1 + std::fabs(ref))) << i << " " << k;
      largest = std::fmax(largest, std::fabs(ref));
    }
  // The tolerance has an absolute part, which tiny references would satisfy whatever the kernel
  // returned; this shows that the block has integrals of real size.
  EXPECT_GT(largest, 1e-3);
  mem_free(cd.lists);
  mem_free(ab.lists);
  mem_free(bp);
}

TEST(CoulombBlock, ZeroPrefactorRecordsSwitchTheLoopOrderAndRestoreTheKet) {
  test_runtime_init();
  AtomBasis* bp = kt::make_basis({{1, {0.9}, {0.7}}});
  AtomBasis* bs = kt::make_basis({{0, {0.5, 2.0, 6.0}, {0.6, 0.5, 0.2}}});
  const double A[3] = {0.2, 0.1, -0.4}, B[3] = {-0.9, 0.7, 0.5}, C[3] = {1.1, -0.6, 0.8};
  const Contr ab = contr(bp, A, bp, B, 0);  // one record, nine components
  const Contr cc = contr(bs, C, bs, C, 0);  // nine records, one component
  std::vector<double> ref(9), out(9);
  herm_coulomb_block(ref.data(), ab.lists[0], cc.lists[0], 1, 9, 9, 1, 0.0);
  // Entry 9 follows the nine records, and its buffer1 marks the end of their coefficients. The
  // range therefore relies on the records' buffers lying one after another.
  const std::vector<double> ket_before(cc.lists[0][0].buffer1, cc.lists[0][9].buffer1);
  // Ten bra records (nine of prefactor 0) against nine ket records: ket outside.
  std::vector<PrimitiveRecord> bra(10, ab.lists[0][0]);
  // Zero prefactors add nothing to the sum, so the expected block stays ref while the bra count
  // rises from 1 to 10, above the ket's 9.
  for (int k = 1; k < 10; ++k) bra[k].prefactor = 0.0;
  herm_coulomb_block(out.data(), bra.data(), cc.lists[0], 10, 9, 9, 1, 0.0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], ref[i], 1e-15 * (1 + std::fabs(ref[i])));
  // At threshold 0 the empty pairs are still computed, since their estimate equals it; at 1e-30
  // they are screened. Both paths must give the same block.
  herm_coulomb_block(out.data(), bra.data(), cc.lists[0], 10, 9, 9, 1, 1e-30);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], ref[i], 1e-15 * (1 + std::fabs(ref[i])));
  // Compared exactly, so whatever the two calls above do to the ket coefficients while running
  // must be undone to the last bit.
  EXPECT_EQ(std::vector<double>(cc.lists[0][0].buffer1, cc.lists[0][9].buffer1), ket_before);
  EXPECT_GT(std::fabs(ref[1]), 1e-4);
  mem_free(cc.lists);
  mem_free(ab.lists);
  mem_free(bp);
}

TEST(CoulombBlock, GradientClassAgainstCentralDifferences) {
  test_runtime_init();
  AtomBasis* b0 = kt::make_basis({{1, {0.9, 3.0}, {0.7, 0.4}}});
  AtomBasis* b1 = kt::make_basis({{0, {0.5, 2.0}, {0.6, 0.5}}});
  AtomBasis* b2 = kt::make_basis({{2, {1.3, 0.6}, {1.0, 0.3}}});
  AtomBasis* b3 = kt::make_basis({{1, {0.8}, {1.0}}});
  double pos[4][3] = {{0.2, 0.1, -0.4}, {-0.9, 0.7, 0.5}, {1.1, -0.6, 0.8}, {0.4, 1.5, -1.0}};
  const int nA = 3, nB = 15;
  // Rebuilds both lists from the current pos, since product centres and expansion coefficients
  // depend on the atom positions. Captured by reference, it sees each displacement made below.
  auto block = [&](std::vector<double>& out) {
    const Contr ab = contr(b0, pos[0], b1, pos[1], 0);
    const Contr cd = contr(b2, pos[2], b3, pos[3], 0);
    out.assign(nA * nB, 0.0);
    herm_coulomb_block(out.data(), ab.lists[0], cd.lists[0], ab.counts[0], cd.counts[0], nA, nB, 0.0);
    mem_free(cd.lists);
    mem_free(ab.lists);
  };
  const Contr ab = contr(b0, pos[0], b1, pos[1], 1);
  const Contr cd = contr(b2, pos[2], b3, pos[3], 1);
  // The gradient holds 12 sets, three directions for each of four atoms; the other routine puts
  // the value in front, making 13.
  std::vector<double> grad(12 * nA * nB), na(13 * nA * nB), value;
  herm_coulomb_block_grad(grad.data(), ab.lists[0], cd.lists[0], ab.counts[0], cd.counts[0], nA, nB, 0.0);
  herm_coulomb_block_nddo_a(na.data(), ab.lists[0], cd.lists[0], ab.counts[0], cd.counts[0], nA, nB, 0.0);
  block(value);
  const int blk = nA * nB;
  const double h = 1e-4;
  for (int atom = 0; atom < 4; ++atom)
    for (int d = 0; d < 3; ++d) {
      const auto [ep, em] = kt::plus_minus(&pos[atom][d], h, [&] {
        std::vector<double> v;
        block(v);
        return v;
      });
      // Atom 2 in direction y gives set 7 here and set 8 in na, starting at elements 315 and 360
      // with blocks of 45.
      const int set = 3 * atom + d;
      for (int e = 0; e < blk; ++e) {
        EXPECT_NEAR(grad[set * blk + e], (ep[e] - em[e]) / (2 * h), 1e-8) << set << " " << e;
        EXPECT_NEAR(na[(1 + set) * blk + e], grad[set * blk + e], 1e-14);
      }
    }
  for (int e = 0; e < blk; ++e) {
    EXPECT_NEAR(na[e], value[e], 1e-14 * (1 + std::fabs(value[e])));
    for (int d = 0; d < 3; ++d) {
      // Moving the four atoms together changes no integral, so for each direction their
      // derivatives must cancel.
      double sum = 0;
      for (int atom = 0; atom < 4; ++atom) sum += grad[(3 * atom + d) * blk + e];
      EXPECT_NEAR(sum, 0.0, 1e-12);
    }
  }
  // The bra-derivative member: set 0 the value, sets 1..6 the bra derivatives.
  const Contr cdp = contr(b2, pos[2], b3, pos[3], 0);
  std::vector<double> nb(7 * blk);
  herm_coulomb_block_nddo_b(nb.data(), ab.lists[0], cdp.lists[0], ab.counts[0], cdp.counts[0], nA, nB, 0.0);
  for (int e = 0; e < blk; ++e) {
    EXPECT_NEAR(nb[e], value[e], 1e-14 * (1 + std::fabs(value[e])));
    for (int s = 0; s < 6; ++s) EXPECT_NEAR(nb[(1 + s) * blk + e], grad[s * blk + e], 1e-14);
  }
  // Derivatives by the bra centre: moving the bra distribution rigidly is
  // moving both of its atoms, so order 1 is the sum of the A and B sets.
  std::vector<double> c0(blk), c1(3 * blk), c2(6 * blk);
  const Contr abp = contr(b0, pos[0], b1, pos[1], 0);
  // Order 0 is run with the lists exchanged, so c0 is read back transposed below. Orders 1 and 2
  // keep ab first because the derivative is taken in the first list's centre.
  herm_coulomb_block_nddo_c(c0.data(), cdp.lists[0], abp.lists[0], cdp.counts[0], abp.counts[0], nB, nA, 0, 0.0);
  herm_coulomb_block_nddo_c(c1.data(), abp.lists[0], cdp.lists[0], abp.counts[0], cdp.counts[0], nA, nB, 1, 0.0);
  herm_coulomb_block_nddo_c(c2.data(), abp.lists[0], cdp.lists[0], abp.counts[0], cdp.counts[0], nA, nB, 2, 0.0);
  for (int e = 0; e < blk; ++e) {
    const int i = e % nA, k = e / nA;
    EXPECT_NEAR(c0[i * nB + k], value[e], 1e-14 * (1 + std::fabs(value[e])));
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(c1[d * blk + e], grad[d * blk + e] + grad[(3 + d) * blk + e], 1e-13);
  }
  // Order 2 against central differences of order 1 in the bra records' centres.
  const int pair_of[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};  // xx xy yy xz yz zz
  for (int e2 = 0; e2 < 6; ++e2) {
    const int a = pair_of[e2][0], b = pair_of[e2][1];
    std::vector<double> p1(3 * blk), m1(3 * blk);
    for (int sgn = 0; sgn < 2; ++sgn) {
      // Shifting the record centres alone moves the distribution rigidly: the coefficients depend
      // on the separation of A and B, which stays the same. The shift is taken back after the call
      // so the next direction starts from the same centres.
      for (int r = 0; r < abp.counts[0]; ++r) abp.lists[0][r].centre[b] += sgn ? -h : h;
      herm_coulomb_block_nddo_c(sgn ? m1.data() : p1.data(), abp.lists[0], cdp.lists[0], abp.counts[0],
                                cdp.counts[0], nA, nB, 1, 0.0);
      for (int r = 0; r < abp.counts[0]; ++r) abp.lists[0][r].centre[b] -= sgn ? -h : h;
    }
    for (int e = 0; e < blk; ++e)
      EXPECT_NEAR(c2[e2 * blk + e], (p1[a * blk + e] - m1[a * blk + e]) / (2 * h), 1e-7) << e2;
  }
  mem_free(abp.lists);
  mem_free(cdp.lists);
  mem_free(cd.lists);
  mem_free(ab.lists);
  mem_free(b0);
}

TEST(CoulombBlock, MagneticThreeCentreSetsAreBlocksOfTheirOwnVectors) {
  test_runtime_init();
  AtomBasis* bp = kt::make_basis({{1, {0.9, 3.0}, {0.7, 0.4}}});
  AtomBasis* bd = kt::make_basis({{2, {1.3}, {1.0}}});
  AtomBasis* aux = kt::make_basis({{1, {0.6, 2.0}, {0.8, 0.3}}});
  const double A[3] = {0.2, 0.1, -0.4}, B[3] = {-0.9, 0.7, 0.5}, C[3] = {1.1, -0.6, 0.8};
  PrimitiveRecord** al;
  int32_t* ac;
  prim_aux_list_direct(&al, &ac, aux, C, 0, 1);
  // Fills in the coefficients of the list made just above, so it must run before the list reaches
  // a kernel.
  prim_aux_hermite_sph_c(al, aux);
  const Contr m = contr(bp, A, bd, B, 2);
  const int nA = 3, nB = 15, blk = nA * nB;
  std::vector<double> out(3 * blk);
  herm_coulomb_block_3c(out.data(), al[0], m.lists[0], ac[0], m.counts[0], nA, nB);
  // Reference: copy set s + 1 of every magnetic record into a one-set list
  // and take the plain block against the auxiliary list.
  const int n = m.counts[0], N = herm_count(m.lists[0][0].degree);
  std::vector<PrimitiveRecord> one(n + 1);
  // Allocated once, outside the loop over s, so the record pointers into it stay valid while each
  // pass overwrites the contents.
  std::vector<double> store(static_cast<size_t>(n) * nB * N);
  for (int s = 0; s < 3; ++s) {
    for (int r = 0; r < n; ++r) {
      one[r] = m.lists[0][r];
      // Both buffers are redirected to the copied set, so neither still leads to the four-set
      // storage, whose stride is different.
      one[r].buffer1 = one[r].buffer2 = store.data() + static_cast<size_t>(r) * nB * N;
      for (int k = 0; k < nB; ++k)
        for (int t = 0; t < N; ++t) one[r].buffer1[k * N + t] = m.lists[0][r].buffer1[(4 * k + 1 + s) * N + t];
    }
    std::vector<double> ref(blk);
    herm_coulomb_block(ref.data(), al[0], one.data(), ac[0], n, nA, nB, 0.0);
    for (int e = 0; e < blk; ++e) EXPECT_NEAR(out[s * blk + e], ref[e], 1e-14 * (1 + std::fabs(ref[e])));
    EXPECT_GT(std::fabs(ref[7]) + std::fabs(ref[20]), 1e-5);
  }
  mem_free(m.lists);
  mem_free(al);
  mem_free(bp);
}

TEST(CoulombBlock, PointKernelDerivativesAndZeroWeightRecordsDropped) {
  test_runtime_init();
  // Semiempirical p and s functions as plain Gaussian expansions; the zero
  // coefficient gives pairs of weight 0, which the list never keeps.
  const double eA[3] = {0.4, 1.5, 4.0}, cA[3] = {0.5, 0.0, 0.3}, eB[2] = {0.7, 2.2}, cB[2] = {0.6, -0.4};
  double pa[3] = {0.2, 0.1, -0.4}, pb[3] = {-0.9, 0.7, 0.5};
  const double Cp[3] = {0.5, -0.6, 0.9};
  // Rebuilds the value-only list at the current pa and pb, so it can be differenced in either
  // centre. The count n from the list call sets how many records are expanded and summed.
  auto values = [&](std::vector<double>& v) {
    PrimitiveRecord* l;
    int32_t n;
    prim_pair_list_nddo(&l, &n, pa, pb, eA, eB, cA, cB, 3, 2, 1, 0, 0, 1, 0.0);
    prim_pair_expand_nddo_b(l, pa, pb, eA, eB, cA, cB, 1, 0, n);
    v.assign(3, 0.0);
    herm_point_block_nddo_a(v.data(), Cp, l, n, 3);
    mem_free(l);
  };
  PrimitiveRecord* l;
  int32_t n;
  prim_pair_list_nddo(&l, &n, pa, pb, eA, eB, cA, cB, 3, 2, 1, 0, 1, 7, 0.0);
  // The middle coefficient in cA is 0 and meets both functions in cB, leaving 3 * 2 - 2 = 4
  // records.
  EXPECT_EQ(n, 4);  // six pairs, two of weight 0
  prim_pair_expand_nddo_c(l, pa, pb, eA, eB, cA, cB, 1, 0, n);
  // Seven sets of three p components: the value first, then the derivatives in pa and in pb.
  std::vector<double> d(21), v0;
  herm_point_block_nddo_b(d.data(), Cp, l, n, 3);
  mem_free(l);
  values(v0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(d[j], v0[j], 1e-14);
    EXPECT_TRUE(std::isfinite(v0[j]));
  }
  const double h = 1e-4;
  for (int s = 0; s < 6; ++s) {
    // Sets 0 to 2 move pa and 3 to 5 move pb, while the point Cp stays fixed. For s = 4 the y
    // coordinate of pb moves, and the result is compared with d[15] to d[17].
    const auto [vp, vm] = kt::plus_minus(s < 3 ? pa + s : pb + s - 3, h, [&] {
      std::vector<double> v;
      values(v);
      return v;
    });
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(d[(1 + s) * 3 + j], (vp[j] - vm[j]) / (2 * h), 1e-8) << s;
  }
  EXPECT_GT(std::fabs(v0[1]), 1e-3);
}

}  // namespace

// Contraction wrappers and the four-centre primitive kernels.
#include "integrals/engine/contract_wrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "integrals/engine/coul3c_contr.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim4c.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/engine/spinor.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "stored_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using cplx = std::complex<double>;

// No coordinate value is shared by two of the four centres along any axis, so a swapped centre or
// a mixed-up x, y or z changes the integrals instead of hiding behind symmetry.
const double kA[3] = {0.1, -0.2, 0.3}, kB[3] = {1.0, 0.4, -0.5}, kC[3] = {-0.6, 0.9, 0.2}, kD[3] = {0.5, -0.8, 1.1};

// An l-block pair list expanded with the plain kind (or d1 with extra 1).
struct Lst {
  PrimitiveRecord* r = nullptr;
  int32_t n = 0;
};
Lst lblock(const AtomBasis* a, const double* A, const AtomBasis* b, const double* B, int la, int lb, int kind = 0) {
  // Kind 0 is the plain expansion, 1 adds first derivatives, 2 is the two-set form and 3 the
  // five-set form. The first table is the extra Hermite degree, the second the vectors per
  // component: kind 1 needs 7, the value plus three derivatives for each of two centres. The list
  // must be allocated with the sizes the matching expansion fills, so both tables and the four
  // branches change together.
  static const int extra[4] = {0, 1, 2, 2}, ncomp[4] = {1, 7, 2, 5};
  Lst L;
  prim_pair_list_lblock(&L.r, &L.n, a, b, A, B, la, lb, extra[kind], ncomp[kind], 0.0);
  if (kind == 0) prim_pair_expand_lblock(L.r, a, b, A, B, L.n, la, lb);
  if (kind == 1) prim_pair_expand_lblock_d1(L.r, a, b, A, B, L.n, la, lb);
  if (kind == 2) prim_pair_expand_lblock_rel(L.r, a, b, A, B, L.n, la, lb);
  if (kind == 3) prim_pair_expand_lblock_rel_b(L.r, a, b, A, B, L.n, la, lb);
  return L;
}

// Contracted (ab|cd) of the four blocks through list, kernel and wrapper.
std::vector<double> contracted_4c(const AtomBasis* const b[4], const double* const c[4], const int l[4]) {
  // The bra list is built before the ket list. Only bra.r is passed to mem_free at the end, so the
  // code relies on that call to release the later ket list as well; keep this order when adding
  // allocations.
  Lst bra = lblock(b[0], c[0], b[1], c[1], l[0], l[1]);
  Lst ket = lblock(b[2], c[2], b[3], c[3], l[2], l[3]);
  const int64_t nblk = static_cast<int64_t>((2 * l[0] + 1) * (2 * l[1] + 1)) * (2 * l[2] + 1) * (2 * l[3] + 1);
  // One block of spherical components for each combination of contractions. For l = (1, 0, 2, 1) a
  // block holds 3 * 1 * 5 * 3 = 45 numbers.
  std::vector<double> out(nblk * st::ncon(b[0], l[0]) * st::ncon(b[1], l[1]) * st::ncon(b[2], l[2]) *
                          st::ncon(b[3], l[3]));
  herm_contract_4c(out.data(), bra.r, ket.r, b[0], b[1], b[2], b[3], bra.n, ket.n, l[0], l[1], l[2], l[3], 0.0);
  mem_free(bra.r);
  return out;
}

// Position of (ja, ma; jb, mb | jc, mc; jd, md) in the wrapper's output.
int64_t pos4(const AtomBasis* const b[4], const int l[4], const int j[4], const int m[4]) {
  // Inside a block m[0] runs fastest and m[3] slowest; the blocks follow each other with j[0]
  // fastest. For l = (1, 0, 2, 1), first combination and m = (2, 0, 4, 1), the position is (1 * 5
  // + 4) * 3 + 0 * 3 + 2 = 29.
  const int n0 = 2 * l[0] + 1, n1 = 2 * l[1] + 1, n2 = 2 * l[2] + 1;
  const int64_t nab = n0 * n1, nblk = nab * n2 * (2 * l[3] + 1);
  const int64_t comb = ((static_cast<int64_t>(j[3]) * st::ncon(b[2], l[2]) + j[2]) * st::ncon(b[1], l[1]) + j[1]) *
                           st::ncon(b[0], l[0]) +
                       j[0];
  return comb * nblk + (m[3] * n2 + m[2]) * nab + m[1] * n0 + m[0];
}

// Builds the contracted blocks through list, expansion, kernel and wrapper, then compares sampled
// elements with a reference evaluated function by function from the same bases and centres.
TEST(ContractWrap, FourCentreReproducesTheDirectKernelUpToG) {
  test_runtime_init();
  // General contractions throughout; the first s contraction has an exact
  // zero coefficient on exponent 0.25, which the second s contraction uses.
  AtomBasis* bS = kt::make_basis({{0, {3.0, 0.8, 0.25}, {0.5, 0.6, 0.0}}, {0, {0.25, 0.8}, {1.0, 0.2}}});
  AtomBasis* bP = kt::make_basis({{1, {1.2, 0.4}, {0.7, 0.5}}});
  // This atom has a p and a d shell sharing exponent 0.9. One case below asks for its d block and
  // the last one for its p block, so the l-block list has to pick the right contractions when both
  // are present.
  AtomBasis* bD = kt::make_basis({{1, {0.9, 2.0}, {0.3, 0.8}}, {2, {0.9}, {1.0}}});
  AtomBasis* bF = kt::make_basis({{3, {0.7}, {1.0}}});
  AtomBasis* bG = kt::make_basis({{4, {1.1, 0.5}, {0.6, 0.4}}, {4, {1.1, 0.5}, {-0.3, 0.9}}});
  struct Case {
    const AtomBasis* b[4];
    int l[4];
  } cases[] = {
      {{bS, bS, bS, bS}, {0, 0, 0, 0}}, {{bP, bS, bD, bP}, {1, 0, 2, 1}}, {{bG, bS, bP, bS}, {4, 0, 1, 0}},
      {{bS, bD, bG, bF}, {0, 2, 4, 3}}, {{bG, bG, bD, bP}, {4, 4, 1, 1}},
  };
  const double* c[4] = {kA, kB, kC, kD};
  std::mt19937 gen(7);
  int checked = 0;
  for (const Case& cs : cases) {
    const std::vector<double> out = contracted_4c(cs.b, c, cs.l);
    int j[4];
    for (j[3] = 0; j[3] < st::ncon(cs.b[3], cs.l[3]); ++j[3])
      for (j[2] = 0; j[2] < st::ncon(cs.b[2], cs.l[2]); ++j[2])
        for (j[1] = 0; j[1] < st::ncon(cs.b[1], cs.l[1]); ++j[1])
          for (j[0] = 0; j[0] < st::ncon(cs.b[0], cs.l[0]); ++j[0])
            for (int sample = 0; sample < 3; ++sample) {
              // Three random components per combination stand in for the whole block, which for l
              // = (4, 4, 1, 1) would be 9 * 9 * 3 * 3 = 729 reference integrals. The fixed
              // generator seed keeps the selection repeatable.
              int m[4], f[4];
              for (int a = 0; a < 4; ++a) {
                m[a] = std::uniform_int_distribution<int>(0, 2 * cs.l[a])(gen);
                f[a] = st::func(cs.b[a], cs.l[a], j[a], m[a]);
              }
              const double ref = st::ref_eri(cs.b, c, f);
              // The tolerance is absolute for values below 1 and relative above, so tiny integrals
              // do not fail on rounding alone.
              EXPECT_NEAR(out[pos4(cs.b, cs.l, j, m)], ref, 1e-13 * std::max(1.0, std::fabs(ref)))
                  << cs.l[0] << cs.l[1] << cs.l[2] << cs.l[3];
              ++checked;
            }
  }
  // The five cases have 16, 2, 8, 4 and 4 combinations of contractions, which at three samples
  // each makes 102 comparisons. The bound catches loops that run empty because a contraction count
  // came back as zero.
  EXPECT_GT(checked, 50);
  mem_free(bS);
}

TEST(ContractWrap, H2Sto3gIntegrals) {
  test_runtime_init();
  AtomBasis* h = kt::sto3g_1s(1.24);  // STO-3G hydrogen, zeta 1.24
  // The atoms sit 1.4 apart on the z axis. One basis serves all four positions, since the basis
  // holds shells and the centres are passed separately.
  const double A[3] = {0.0, 0.0, 0.0}, B[3] = {0.0, 0.0, 1.4};
  const AtomBasis* b[4] = {h, h, h, h};
  const int l[4] = {0, 0, 0, 0};
  // Closed form of this expansion (sum of s-type repulsion integrals):
  // (11|11) 0.774608360033, (11|22) 0.569677725257, (21|11) 0.444109050022,
  // (21|21) 0.297029473578; the textbook quotes 0.7746, 0.5697, 0.4441, 0.2970.
  const struct {
    const double* c[4];
    double ref;
  } cases[] = {{{A, A, A, A}, 0.774608360033},
               {{A, A, B, B}, 0.569677725257},
               {{B, A, A, A}, 0.444109050022},
               {{B, A, B, A}, 0.297029473578}};
  // The references carry twelve decimals, so their own rounding is at most 5e-13; the tolerance
  // leaves a factor of ten above that.
  for (const auto& cs : cases) EXPECT_NEAR(contracted_4c(b, cs.c, l)[0], cs.ref, 5e-12);
  mem_free(h);
}

// Screening scale of a record pair exactly as the four-centre kernels form it.
double pair_s(const PrimitiveRecord* P, const PrimitiveRecord* Q) {
  // The next test passes |s| itself as the threshold and expects equality to screen. This needs
  // the kernel's value to the last bit, so regrouping the products here could turn an exact tie
  // into a near miss.
  const double p = P->exponent, q = Q->exponent, mu = p * q / (p + q);
  return P->prefactor * Q->prefactor * std::sqrt(mu) * 0.028582178201868143;
}

TEST(ContractWrap, PrimitiveKernelScreensAtEqualityAndOrientsEitherWay) {
  test_runtime_init();
  AtomBasis* bd = kt::make_basis({{2, {0.9}, {1.0}}, {1, {1.3}, {0.8}}});
  AtomBasis* bs = kt::make_basis({{0, {0.6}, {1.0}}});
  Lst P = lblock(bd, kA, bd, kB, 2, 1);  // nP = 15, degree 3
  Lst Q = lblock(bs, kC, bs, kD, 0, 0);  // nQ = 1, degree 0
  // The d function has only exponent 0.9 and the p function only 1.3, so the (2, 1) block has a
  // single primitive pair, although the atom holds two exponents. The kernel is called on single
  // records below, hence the check.
  ASSERT_EQ(P.n, 1);
  ASSERT_EQ(Q.n, 1);
  const double s = std::fabs(pair_s(P.r, Q.r));
  // The value 7.0 is a marker: a screened call must leave the whole block at it. The return value
  // tells the two outcomes apart, 1 for screened and 0 for computed.
  std::vector<double> blk(15, 7.0), blk2(15, 0.0);
  // |s| equal to the threshold: screened, nothing written.
  EXPECT_EQ(herm_prim_4c(blk.data(), P.r, Q.r, 15, 1, s), 1);
  for (double v : blk) EXPECT_EQ(v, 7.0);
  // The threshold is now the largest double below |s|, the smallest step that must let the pair
  // through. Together with the call above this pins the comparison to "screen when |s| <=
  // threshold".
  EXPECT_EQ(herm_prim_4c(blk.data(), P.r, Q.r, 15, 1, std::nextafter(s, 0.0)), 0);
  // The swapped pair takes the other accumulation side (N_Q nP = 15 < 20
  // here, 20 > 15 there) and gives the transposed block.
  EXPECT_EQ(herm_prim_4c(blk2.data(), Q.r, P.r, 1, 15, 0.0), 0);
  // With one component on the s side, a 15 by 1 block and its transpose have the same linear
  // order, so the two results can be compared element by element.
  for (int j = 0; j < 15; ++j) EXPECT_NEAR(blk[j], blk2[j], 1e-15 * (1 + std::fabs(blk[j])));
  // Guards against both orientations agreeing merely because they are zero.
  EXPECT_GT(std::fabs(blk[3]), 1e-6);
  // Records are unchanged bit for bit (the ket's odd degrees were flipped and restored).
  std::vector<double> before(P.r[0].buffer1, P.r[1].buffer1);
  // The degree 3 record goes in as the ket here, because the sign flips of odd degrees act on the
  // ket side and the s record has degree 0 and nothing to flip.
  herm_prim_4c(blk.data(), Q.r, P.r, 1, 15, 0.0);
  EXPECT_EQ(std::vector<double>(P.r[0].buffer1, P.r[1].buffer1), before);
  mem_free(P.r);
  mem_free(bd);
}

TEST(ContractWrap, EstimateOfAnSsPairAndScreenedRecords) {
  test_runtime_init();
  AtomBasis* a = kt::make_basis({{0, {0.7}, {0.9}}});
  AtomBasis* b = kt::make_basis({{0, {1.6}, {-0.4}}});
  Lst L = lblock(a, kA, b, kB, 0, 0);
  ASSERT_EQ(L.n, 1);
  // The start value is negative, which an estimate cannot be, so a call that writes nothing fails
  // the comparison.
  double out = -1.0;
  herm_contract_4c_estimate(&out, L.r, a, b, L.n, 0, 0, 0.0);
  // (ab|ab) of the primitive pair: 2 pi^(5/2) / (p^2 sqrt(2p)) exp(-2 mu R^2) F_0(0).
  const double p = 2.3, mu = 0.7 * 1.6 / p;
  // For kA and kB this is 0.81 + 0.36 + 0.64 = 1.81.
  double R2 = 0;
  for (int d = 0; d < 3; ++d) R2 += (kA[d] - kB[d]) * (kA[d] - kB[d]);
  const double ss = 2 * std::pow(M_PI, 2.5) / (p * p * std::sqrt(2 * p)) * std::exp(-2 * mu * R2);
  // The estimate is the square root of (ab|ab), with the contraction coefficients entering by
  // magnitude: 0.9 and -0.4 give a factor of +0.36. F_0(0) is 1 and so does not appear in ss.
  EXPECT_NEAR(out, 0.9 * 0.4 * std::sqrt(ss), 1e-14);
  // A huge threshold drops the only record. The result must then be written as exactly zero, not
  // left at the value of the previous call.
  herm_contract_4c_estimate(&out, L.r, a, b, L.n, 0, 0, 1e30);
  EXPECT_EQ(out, 0.0);
  mem_free(L.r);
  mem_free(a);
}

// Contracts the four-centre derivatives with a random density G in one call, and checks the twelve
// numbers against differences of the energy sum G . (ab|cd) computed by the value path. The two p
// contractions on the first atom share exponent 3.0, so the density spans two combinations.
TEST(ContractWrap, GradientEqualsCentralDifferencesAndSumsToZero) {
  test_runtime_init();
  AtomBasis* b0 = kt::make_basis({{1, {0.9, 3.0}, {0.7, 0.4}}, {1, {3.0}, {1.0}}});
  AtomBasis* b1 = kt::make_basis({{0, {0.5, 2.0}, {0.6, 0.5}}});
  AtomBasis* b2 = kt::make_basis({{2, {1.3, 0.6}, {1.0, 0.3}}});
  AtomBasis* b3 = kt::make_basis({{1, {0.8}, {1.0}}});
  const AtomBasis* b[4] = {b0, b1, b2, b3};
  const int l[4] = {1, 0, 2, 1};
  double pos[4][3] = {{0.2, 0.1, -0.4}, {-0.9, 0.7, 0.5}, {1.1, -0.6, 0.8}, {0.4, 1.5, -1.0}};
  // Two combinations of 3 * 1 * 5 * 3 = 45 components, in the same order as the wrapper's output,
  // because the energy below multiplies the two arrays index by index.
  const std::vector<double> G = test_random(2 * 3 * 15, 11);
  // Reads pos by reference and rebuilds the pair lists on each call. The shifts made by plus_minus
  // take effect only because nothing that depends on the geometry is kept between calls.
  auto energy = [&]() {
    const double* c[4] = {pos[0], pos[1], pos[2], pos[3]};
    const std::vector<double> v = contracted_4c(b, c, l);
    double e = 0;
    for (size_t i = 0; i < v.size(); ++i) e += G[i] * v[i];
    return e;
  };
  Lst bra = lblock(b0, pos[0], b1, pos[1], 1, 0, 1);
  Lst ket = lblock(b2, pos[2], b3, pos[3], 2, 1, 1);
  double grad[12] = {};
  herm_contract_4c_grad(G.data(), grad, bra.r, ket.r, b0, b1, b2, b3, bra.n, ket.n, 1, 0, 2, 1, 0.0);
  mem_free(bra.r);
  // A central difference is off by about h^2 times the third derivative, here of order 1e-8, while
  // cancellation adds roughly 1e-16 / 1e-4 = 1e-12. That sets the 2e-8 tolerance; a much smaller
  // step would make rounding dominate.
  const double h = 1e-4;
  double sum[3] = {};
  for (int atom = 0; atom < 4; ++atom)
    for (int d = 0; d < 3; ++d) {
      const auto [ep, em] = kt::plus_minus(&pos[atom][d], h, energy);
      EXPECT_NEAR(grad[3 * atom + d], (ep - em) / (2 * h), 2e-8) << atom << " " << d;
      sum[d] += grad[3 * atom + d];
    }
  // Moving the four atoms together leaves the integrals unchanged, so the gradients add up to zero
  // in each direction. No difference quotient is involved, which allows a far tighter bound than
  // above.
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(sum[d], 0.0, 1e-12);
  EXPECT_GT(std::fabs(grad[0]) + std::fabs(grad[8]), 1e-3);
  mem_free(b0);
}

// The shells are given without second coefficients, so the second set contributes nothing and the
// two-set wrapper has to reproduce the plain one.
TEST(ContractWrap, TwoSetMembersWithoutSecondCoefficientsAreThePlainOnes) {
  test_runtime_init();
  AtomBasis* bp = kt::make_basis({{1, {1.2, 0.4}, {0.7, 0.5}}});
  AtomBasis* bs = kt::make_basis({{0, {3.0, 0.8}, {0.5, 0.6}}});
  const AtomBasis* b[4] = {bp, bs, bs, bp};
  const double* c[4] = {kA, kB, kC, kD};
  const int l[4] = {1, 0, 0, 1};
  const std::vector<double> plain = contracted_4c(b, c, l);
  Lst bra = lblock(bp, kA, bs, kB, 1, 0, 2);
  Lst ket = lblock(bs, kC, bp, kD, 0, 1, 2);
  // Filled with 5.0 so that the comparison also shows that the wrapper overwrites its output
  // instead of adding to it.
  std::vector<double> two(plain.size(), 5.0);
  herm_contract_4c_2set(two.data(), bra.r, ket.r, bp, bs, bs, bp, bra.n, ket.n, 1, 0, 0, 1, 0.0);
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(two[i], plain[i], 1e-14 * (1 + std::fabs(plain[i])));
  // An empty ket list gives zeros.
  herm_contract_4c_2set(two.data(), bra.r, ket.r, bp, bs, bs, bp, bra.n, 0, 1, 0, 0, 1, 0.0);
  for (double v : two) EXPECT_EQ(v, 0.0);
  mem_free(bra.r);
  mem_free(bp);
}

TEST(ContractWrap, ComplexMembersAreTheSpinorFormOfTheRealOnesOnRealInput) {
  test_runtime_init();
  // c3 = c1 and c2 = c4 = 0: every spinor of a function takes the same
  // coefficient, so the complex wrapper is the spinor transform of the real
  // block and its gradient the real gradient of the back-transformed density.
  auto shell = [](int l, std::vector<double> e, std::vector<double> c) {
    // The fields are l, the exponents and then c1 to c4. Leaving c2 and c4 empty and setting c3 to
    // c1 gives the limit in which the spinor result can be derived from the real block.
    TestShell s{l, e, c, {}, {}, {}};
    s.c3 = c;
    return s;
  };
  AtomBasis* bp = test_atom_basis({shell(1, {1.2, 0.4}, {0.7, 0.5})});
  AtomBasis* bs = test_atom_basis({shell(0, {3.0, 0.8}, {0.5, 0.6})});
  AtomBasis* bd = test_atom_basis({shell(2, {0.9}, {1.0})});
  const AtomBasis* b[4] = {bp, bs, bd, bp};
  const double* c[4] = {kA, kB, kC, kD};
  const int l[4] = {1, 0, 2, 1};
  const std::vector<double> real = contracted_4c(b, c, l);  // one combination
  ASSERT_EQ(real.size(), 3u * 1 * 5 * 3);
  Lst bra = lblock(bp, kA, bs, kB, 1, 0, 3);
  Lst ket = lblock(bd, kC, bp, kD, 2, 1, 3);
  const int64_t nz = static_cast<int64_t>(8 + 4) * 2 * 10 * 6;
  std::vector<cplx> out(nz), ref(nz);
  herm_contract_4c_complex(out.data(), bra.r, ket.r, bp, bs, bd, bp, bra.n, ket.n, 1, 0, 2, 1, 0.0);
  const double* z = nullptr;
  // In this limit one real block carries the whole integral, so it goes in first and the remaining
  // block pointers are null.
  spinor_block_transform_4c(ref.data(), real.data(), z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, 1, 0, 2, 1);
  double big = 0;
  for (int64_t i = 0; i < nz; ++i) {
    EXPECT_NEAR(std::abs(out[i] - ref[i]), 0.0, 1e-13);
    big = std::max(big, std::abs(ref[i]));
  }
  EXPECT_GT(big, 1e-3);
  mem_free(bra.r);
  // Gradients: a random complex density against the real gradient of its back transform.
  Lst bra1;
  // The sizes combine two extensions: 35 vectors are the 5 sets times 7 (value and six
  // derivatives), and the extra degree 3 is 2 for the five-set form plus 1 for the derivative.
  prim_pair_list_lblock(&bra1.r, &bra1.n, bp, bs, kA, kB, 1, 0, 3, 35, 0.0);
  prim_pair_expand_lblock_rel_b_d1(bra1.r, bp, bs, kA, kB, bra1.n, 1, 0);
  Lst ket1;
  prim_pair_list_lblock(&ket1.r, &ket1.n, bd, bp, kC, kD, 2, 1, 3, 35, 0.0);
  prim_pair_expand_lblock_rel_b_d1(ket1.r, bd, bp, kC, kD, ket1.n, 2, 1);
  const std::vector<double> rnd = test_random(2 * nz, 5);
  std::vector<cplx> Dz(nz);
  for (int64_t i = 0; i < nz; ++i) Dz[i] = cplx(rnd[2 * i], rnd[2 * i + 1]);
  double gz[12] = {}, gr[12] = {};
  herm_contract_4c_complex_grad(Dz.data(), gz, bra1.r, ket1.r, bp, bs, bd, bp, bra1.n, ket1.n, 1, 0, 2, 1, 0.0);
  mem_free(bra1.r);
  std::vector<double> Dr(real.size());
  double* n = nullptr;
  // The gradient of Re <D, T x>, with T the spinor transform and x the real block, equals that of
  // <back transform of D, x>. The real gradient wrapper fed with Dr is therefore an independent
  // reference for the complex one.
  spinor_block_back_transform_4c(Dz.data(), Dr.data(), n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, 1, 0, 2, 1);
  Lst bra2 = lblock(bp, kA, bs, kB, 1, 0, 1);
  Lst ket2 = lblock(bd, kC, bp, kD, 2, 1, 1);
  herm_contract_4c_grad(Dr.data(), gr, bra2.r, ket2.r, bp, bs, bd, bp, bra2.n, ket2.n, 1, 0, 2, 1, 0.0);
  mem_free(bra2.r);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(gz[k], gr[k], 1e-12 * (1 + std::fabs(gr[k]))) << k;
  EXPECT_GT(std::fabs(gr[0]) + std::fabs(gr[7]), 1e-4);
  mem_free(bp);
}

// The auxiliary function S_lm exp(-alpha r^2) is the one-centre product of
// S_lm exp(-(alpha - a2) r^2) and exp(-a2 r^2): three-centre integrals are
// four-centre ones with a one-centre bra pair.
TEST(ContractWrap, ThreeCentreEqualsFourCentreWithAOneCentreBraPair) {
  test_runtime_init();
  // Must stay below the smallest auxiliary exponent, 0.8, so that the exponents left for k1 are
  // positive: 0.5 and 2.2, which together with 0.3 give back 0.8 and 2.5.
  const double a2 = 0.3;
  AtomBasis* aux = kt::make_basis({{2, {0.8, 2.5}, {0.6, 0.7}}, {2, {2.5}, {1.0}}});
  AtomBasis* k1 = kt::make_basis({{2, {0.8 - a2, 2.5 - a2}, {0.6, 0.7}}, {2, {2.5 - a2}, {1.0}}});
  AtomBasis* k2 = kt::make_basis({{0, {a2}, {1.0}}});
  AtomBasis* bp = kt::make_basis({{1, {1.2, 0.4}, {0.7, 0.5}}});
  AtomBasis* bs = kt::make_basis({{0, {3.0, 0.8}, {0.5, 0.6}}, {0, {0.8}, {1.0}}});
  PrimitiveRecord* al;
  int32_t an;
  // Allocates the records for l = 2 with one vector per component; the next call fills in their
  // Hermite coefficients. The list has to be filled before a contraction reads it.
  prim_aux_list_atom_b(&al, &an, aux, kC, 2, 1);
  prim_aux_hermite_sph_b(al, an, aux, 2);
  Lst pairs = lblock(bp, kA, bs, kB, 1, 0);
  const int64_t n = 5 * 3 * 2 * 1 * 2;
  std::vector<double> out3(n, 9.0);
  herm_contract_3c(out3.data(), al, pairs.r, aux, bp, bs, an, pairs.n, 2, 1, 0, 0.0);
  const AtomBasis* b[4] = {k1, k2, bp, bs};
  // Both bra functions sit on kC, which makes their product a single Gaussian there without any
  // distance factor.
  const double* c[4] = {kC, kC, kA, kB};
  const int l[4] = {2, 0, 1, 0};
  const std::vector<double> out4 = contracted_4c(b, c, l);
  ASSERT_EQ(out4.size(), static_cast<size_t>(n));
  // The auxiliary function is fastest in out3 and k1 is fastest in out4, while k2 adds one s
  // function and so a factor of 1. Equal linear indices therefore mean the same integral.
  for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(out3[i], out4[i], 1e-13 * (1 + std::fabs(out4[i])));
  // Derivative forms: 3c_d1 set 0 is the value; its sets 1..6 contracted with
  // a density are the gradient member's six numbers.
  Lst d1 = lblock(bp, kA, bs, kB, 1, 0, 1);
  std::vector<double> outd(7 * n);
  herm_contract_3c_d1(outd.data(), al, d1.r, aux, bp, bs, an, d1.n, 2, 1, 0, 0.0);
  const std::vector<double> G = test_random(n, 3);
  double grad[6] = {}, ref[6] = {};
  herm_contract_3c_grad(G.data(), grad, al, d1.r, aux, bp, bs, an, d1.n, 2, 1, 0, 0.0);
  const int64_t blk = 5 * 3;
  for (int64_t comb = 0; comb < n / blk; ++comb)
    for (int64_t e = 0; e < blk; ++e) {
      // The derivative output is ordered by combination, then set, then component. With 15
      // components, combination 2, set 3 and element 4 lie at 2 * 105 + 3 * 15 + 4 = 259.
      EXPECT_NEAR(outd[comb * 7 * blk + e], out3[comb * blk + e], 1e-13 * (1 + std::fabs(out3[comb * blk + e])));
      for (int d = 0; d < 6; ++d) ref[d] += G[comb * blk + e] * outd[comb * 7 * blk + (1 + d) * blk + e];
    }
  for (int d = 0; d < 6; ++d) EXPECT_NEAR(grad[d], ref[d], 1e-12 * (1 + std::fabs(ref[d])));
  // The six numbers are the derivatives by the pair's atoms: central differences.
  double pa[3] = {kA[0], kA[1], kA[2]}, pb[3] = {kB[0], kB[1], kB[2]};
  // Only the pair list is rebuilt for the shifted atoms; the auxiliary list al stays alive across
  // calls, so the lambda must free nothing older than its own list.
  auto energy = [&]() {
    Lst q = lblock(bp, pa, bs, pb, 1, 0);
    std::vector<double> v(n);
    herm_contract_3c(v.data(), al, q.r, aux, bp, bs, an, q.n, 2, 1, 0, 0.0);
    mem_free(q.r);
    double e = 0;
    for (int64_t i = 0; i < n; ++i) e += G[i] * v[i];
    return e;
  };
  const double h = 1e-4;
  for (int d = 0; d < 6; ++d) {
    // Indices 0 to 2 move the first atom of the pair and 3 to 5 the second, so d = 4 shifts pb[1].
    const auto [ep, em] = kt::plus_minus(d < 3 ? pa + d : pb + d - 3, h, energy);
    EXPECT_NEAR(grad[d], (ep - em) / (2 * h), 1e-8) << d;
  }
  mem_free(al);
  mem_free(aux);
}

// The three-centre counterpart of the four-centre two-set check, with the s function first in the
// pair, so that la = 0 and lb = 1 are covered too.
TEST(ContractWrap, ThreeCentreTwoSetWithoutSecondCoefficientsIsThePlainOne) {
  test_runtime_init();
  AtomBasis* aux = kt::make_basis({{1, {0.8, 2.5}, {0.6, 0.7}}});
  AtomBasis* bp = kt::make_basis({{1, {1.2, 0.4}, {0.7, 0.5}}});
  AtomBasis* bs = kt::make_basis({{0, {3.0, 0.8}, {0.5, 0.6}}});
  PrimitiveRecord* al;
  int32_t an;
  prim_aux_list_atom_b(&al, &an, aux, kC, 1, 1);
  prim_aux_hermite_sph_b(al, an, aux, 1);
  Lst plain = lblock(bs, kA, bp, kB, 0, 1);
  Lst rel = lblock(bs, kA, bp, kB, 0, 1, 2);
  std::vector<double> o1(9), o2(9);
  herm_contract_3c(o1.data(), al, plain.r, aux, bs, bp, an, plain.n, 1, 0, 1, 0.0);
  herm_contract_3c_2set(o2.data(), al, rel.r, aux, bs, bp, an, rel.n, 1, 0, 1, 0.0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(o2[i], o1[i], 1e-14 * (1 + std::fabs(o1[i])));
  EXPECT_GT(std::fabs(o1[0]) + std::fabs(o1[4]), 1e-3);
  mem_free(al);
  mem_free(aux);
}

// A copy of a record whose only vector per component is vector v of the original.
struct OneSet {
  // r points into buf. Returning or moving the struct keeps the vector's storage and with it the
  // pointers, but a copy's record would still refer to the buffer of the original.
  PrimitiveRecord r;
  std::vector<double> buf;
};
OneSet one_set(const PrimitiveRecord& src, int ncomp, int V, int v) {
  OneSet o{src, {}};
  const int N = herm_count(src.degree);
  o.buf.resize(static_cast<size_t>(ncomp) * N);
  // In the source the V vectors of one component lie together. With V = 4, component 2 and set 1
  // the vector taken is number 4 * 2 + 1 = 9.
  for (int c = 0; c < ncomp; ++c)
    for (int t = 0; t < N; ++t) o.buf[c * N + t] = src.buffer1[(V * c + v) * N + t];
  o.r.buffer1 = o.r.buffer2 = o.buf.data();
  return o;
}

// Set 0 of a magnetic record is the plain expansion and sets 1 to 3 are the magnetic ones. Each
// output block must equal a plain kernel call on records that carry just the two sets concerned.
TEST(ContractWrap, MagneticKernelBlocksArePlainBlocksOfTheMagneticSets) {
  test_runtime_init();
  AtomBasis* bp = kt::make_basis({{1, {0.9}, {0.7}}});
  AtomBasis* bd = kt::make_basis({{2, {1.3}, {1.0}}});
  PrimitiveRecord* P[100];
  PrimitiveRecord* Q[100];
  int32_t np[100], nq[100];
  prim_pair_list_lsets(P, np, bp, bd, kA, kB, 1, 4, 0.0);
  prim_pair_expand_lsets_magnetic(P, np, bp, bd, kA, kB);
  prim_pair_list_lsets(Q, nq, bd, bp, kC, kD, 1, 4, 0.0);
  prim_pair_expand_lsets_magnetic(Q, nq, bd, bp, kC, kD);
  // The lists are addressed as 10 * lb + la, so (1, 2) is entry 21 here and (2, 1) is entry 12 for
  // the ket. Each has a single record, since both atoms have one exponent.
  const PrimitiveRecord& p = P[10 * 2 + 1][0];  // (la, lb) = (1, 2): 15 components
  const PrimitiveRecord& q = Q[10 * 1 + 2][0];  // (2, 1)
  const int nP = 15, nQ = 15, blk = nP * nQ;
  std::vector<double> out(6 * blk), ref(blk);
  ASSERT_EQ(herm_prim_4c_magnetic(out.data(), &p, &q, nP, nQ, 0.0), 0);
  const OneSet pS = one_set(p, nP, 4, 0), qS = one_set(q, nQ, 4, 0);
  // Blocks 0 to 2 pair a magnetic bra set with the plain ket set, and blocks 3 to 5 the plain bra
  // set with a magnetic ket set.
  for (int s = 0; s < 3; ++s) {
    const OneSet pM = one_set(p, nP, 4, 1 + s), qM = one_set(q, nQ, 4, 1 + s);
    herm_prim_4c(ref.data(), &pM.r, &qS.r, nP, nQ, 0.0);
    for (int e = 0; e < blk; ++e) EXPECT_NEAR(out[s * blk + e], ref[e], 1e-14 * (1 + std::fabs(ref[e])));
    herm_prim_4c(ref.data(), &pS.r, &qM.r, nP, nQ, 0.0);
    for (int e = 0; e < blk; ++e) EXPECT_NEAR(out[(3 + s) * blk + e], ref[e], 1e-14 * (1 + std::fabs(ref[e])));
  }
  // The wrapper with one record per list and coefficients c_A c_B c_C c_D.
  std::vector<double> w(6 * blk);
  herm_contract_4c_magnetic(w.data(), &p, &q, bp, bd, bd, bp, 1, 1, 1, 2, 2, 1, 0.0);
  // The p coefficient 0.7 enters twice and the d coefficient 1.0 twice, so the wrapper's blocks
  // are 0.49 times the kernel's.
  for (int e = 0; e < 6 * blk; ++e) EXPECT_NEAR(w[e], out[e] * 0.7 * 0.7, 1e-14 * (1 + std::fabs(out[e])));
  mem_free(Q[0]);
  mem_free(P[0]);
  mem_free(bp);
}

// Relativistic bases: second coefficients (and third and fourth) differ from the first.
AtomBasis* rel_basis(int l, std::vector<double> e, std::vector<double> c1, std::vector<double> c2) {
  // c1 and c2 must have equal length, as the loop reads both by the same index. The factors 0.8
  // and 1.3 keep the four coefficient sets distinct: 0.7 and 0.5 give c3 = 0.56 and c4 = 0.65, so
  // a mix-up of sets shows in the results.
  TestShell s{l, e, c1, c2, {}, {}};
  for (size_t i = 0; i < c1.size(); ++i) {
    s.c3.push_back(0.8 * c1[i]);
    s.c4.push_back(1.3 * c2[i]);
  }
  return test_atom_basis({s});
}

TEST(ContractWrap, TwoSetAndSpinorGradientsAgainstCentralDifferences) {
  test_runtime_init();
  AtomBasis* b0 = rel_basis(1, {0.9, 3.0}, {0.7, 0.4}, {0.5, -0.6});
  AtomBasis* b1 = rel_basis(0, {0.5, 2.0}, {0.6, 0.5}, {0.9, 0.2});
  AtomBasis* b2 = rel_basis(1, {1.3}, {1.0}, {0.7});
  const AtomBasis* b[4] = {b0, b1, b2, b1};
  double pos[4][3] = {{0.2, 0.1, -0.4}, {-0.9, 0.7, 0.5}, {1.1, -0.6, 0.8}, {0.4, 1.5, -1.0}};
  const int n = 9;  // one combination of (p s | p s)
  const int64_t nz = 12 * 2 * 6 * 2;
  const std::vector<double> G = test_random(n, 21), rz = test_random(2 * nz, 22);
  std::vector<cplx> Dz(nz);
  for (int64_t i = 0; i < nz; ++i) Dz[i] = cplx(rz[2 * i], rz[2 * i + 1]);
  // Two-set energy sum G . (ab|cd) and spinor energy Re sum conj(D) (ab|cd).
  auto energies = [&](double* e2, double* ez) {
    Lst bra = lblock(b[0], pos[0], b[1], pos[1], 1, 0, 2), ket = lblock(b[2], pos[2], b[3], pos[3], 1, 0, 2);
    std::vector<double> v(n);
    herm_contract_4c_2set(v.data(), bra.r, ket.r, b[0], b[1], b[2], b[3], bra.n, ket.n, 1, 0, 1, 0, 0.0);
    mem_free(bra.r);
    *e2 = 0;
    for (int i = 0; i < n; ++i) *e2 += G[i] * v[i];
    Lst bz = lblock(b[0], pos[0], b[1], pos[1], 1, 0, 3), kz = lblock(b[2], pos[2], b[3], pos[3], 1, 0, 3);
    std::vector<cplx> z(nz);
    herm_contract_4c_complex(z.data(), bz.r, kz.r, b[0], b[1], b[2], b[3], bz.n, kz.n, 1, 0, 1, 0, 0.0);
    mem_free(bz.r);
    *ez = 0;
    // The density enters conjugated and only the real part is kept; this fixes the sign convention
    // for imaginary parts that the complex gradient has to follow.
    for (int64_t i = 0; i < nz; ++i) *ez += (std::conj(Dz[i]) * z[i]).real();
  };
  double g2[12] = {}, gz[12] = {};
  {
    Lst bra, ket;
    // Two sets times seven vectors gives 14 here, and five sets times seven gives 35 for the
    // spinor lists below. The extra degree is 3 in both.
    prim_pair_list_lblock(&bra.r, &bra.n, b[0], b[1], pos[0], pos[1], 1, 0, 3, 14, 0.0);
    prim_pair_expand_lblock_rel_d1(bra.r, b[0], b[1], pos[0], pos[1], bra.n, 1, 0);
    prim_pair_list_lblock(&ket.r, &ket.n, b[2], b[3], pos[2], pos[3], 1, 0, 3, 14, 0.0);
    prim_pair_expand_lblock_rel_d1(ket.r, b[2], b[3], pos[2], pos[3], ket.n, 1, 0);
    herm_contract_4c_2set_grad(G.data(), g2, bra.r, ket.r, b[0], b[1], b[2], b[3], bra.n, ket.n, 1, 0, 1, 0, 0.0);
    mem_free(bra.r);
    prim_pair_list_lblock(&bra.r, &bra.n, b[0], b[1], pos[0], pos[1], 1, 0, 3, 35, 0.0);
    prim_pair_expand_lblock_rel_b_d1(bra.r, b[0], b[1], pos[0], pos[1], bra.n, 1, 0);
    prim_pair_list_lblock(&ket.r, &ket.n, b[2], b[3], pos[2], pos[3], 1, 0, 3, 35, 0.0);
    prim_pair_expand_lblock_rel_b_d1(ket.r, b[2], b[3], pos[2], pos[3], ket.n, 1, 0);
    herm_contract_4c_complex_grad(Dz.data(), gz, bra.r, ket.r, b[0], b[1], b[2], b[3], bra.n, ket.n, 1, 0, 1, 0,
                                  0.0);
    mem_free(bra.r);
  }
  const double h = 1e-4;
  double sum2[3] = {}, sumz[3] = {};
  for (int atom = 0; atom < 4; ++atom)
    for (int d = 0; d < 3; ++d) {
      // The shifted function returns a pair, so p and m each hold the two-set energy first and the
      // spinor energy second.
      const auto [p, m] = kt::plus_minus(&pos[atom][d], h, [&] {
        std::pair<double, double> e;
        energies(&e.first, &e.second);
        return e;
      });
      const int k = 3 * atom + d;
      EXPECT_NEAR(g2[k], (p.first - m.first) / (2 * h), 1e-8 * (1 + std::fabs(g2[k]))) << k;
      EXPECT_NEAR(gz[k], (p.second - m.second) / (2 * h), 1e-8 * (1 + std::fabs(gz[k]))) << k;
      sum2[d] += g2[k];
      sumz[d] += gz[k];
    }
  for (int d = 0; d < 3; ++d) {
    EXPECT_NEAR(sum2[d], 0.0, 1e-11);
    EXPECT_NEAR(sumz[d], 0.0, 1e-11);
  }
  EXPECT_GT(std::fabs(g2[0]) + std::fabs(gz[0]), 1e-3);
  mem_free(b0);
}

TEST(ContractWrap, ThreeCentreSpinorAndTwoSetGradient) {
  test_runtime_init();
  AtomBasis* aux = kt::make_basis({{1, {0.8, 2.5}, {0.6, 0.7}}});
  AtomBasis* bp = rel_basis(1, {1.2, 0.4}, {0.7, 0.5}, {0.3, -0.8});
  AtomBasis* bs = rel_basis(0, {3.0, 0.8}, {0.5, 0.6}, {0.4, 0.9});
  const double C[3] = {0.3, 0.2, -0.7};
  PrimitiveRecord* al;
  int32_t an;
  prim_aux_list_atom_b(&al, &an, aux, C, 1, 1);
  prim_aux_hermite_sph_b(al, an, aux, 1);
  // Spinor form on real input: with c3 = c1 and c2 = c4 = 0 the complex
  // block is the row transform of the real block.
  auto same = [](int l, std::vector<double> e, std::vector<double> c) {
    TestShell s{l, e, c, {}, c, {}};
    return test_atom_basis({s});
  };
  AtomBasis* sp = same(1, {1.2, 0.4}, {0.7, 0.5});
  AtomBasis* ss = same(0, {3.0, 0.8}, {0.5, 0.6});
  // Two expansions of the same atoms: the plain list feeds the real reference and the five-set
  // list the complex wrapper.
  Lst plain = lblock(sp, kA, ss, kB, 1, 0), five = lblock(sp, kA, ss, kB, 1, 0, 3);
  std::vector<double> real(9);
  herm_contract_3c(real.data(), al, plain.r, aux, sp, ss, an, plain.n, 1, 1, 0, 0.0);
  // Six p spinors times two s spinors, for each of the three auxiliary p components.
  std::vector<cplx> z(6 * 2 * 3), ref(6 * 2 * 3);
  herm_contract_3c_complex(z.data(), al, five.r, aux, sp, ss, an, five.n, 1, 1, 0, 0.0);
  spinor_block_transform_3c(ref.data(), real.data(), nullptr, nullptr, nullptr, 1, 0, 3);
  for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(std::abs(z[i] - ref[i]), 0.0, 1e-13);
  EXPECT_GT(std::abs(ref[1]) + std::abs(ref[4]), 1e-3);
  mem_free(plain.r);
  // Two-set three-centre gradient against central differences of the two-set block.
  const std::vector<double> G = test_random(9, 31);
  double pa[3] = {kA[0], kA[1], kA[2]}, pb[3] = {kB[0], kB[1], kB[2]};
  // Uses the two-set value wrapper with bases whose second coefficients are not zero, so the
  // second set contributes to the differences as well.
  auto energy = [&]() {
    Lst q = lblock(bp, pa, bs, pb, 1, 0, 2);
    std::vector<double> v(9);
    herm_contract_3c_2set(v.data(), al, q.r, aux, bp, bs, an, q.n, 1, 1, 0, 0.0);
    mem_free(q.r);
    double e = 0;
    for (int i = 0; i < 9; ++i) e += G[i] * v[i];
    return e;
  };
  Lst d;
  prim_pair_list_lblock(&d.r, &d.n, bp, bs, pa, pb, 1, 0, 3, 14, 0.0);
  prim_pair_expand_lblock_rel_d1(d.r, bp, bs, pa, pb, d.n, 1, 0);
  double grad[6] = {};
  herm_contract_3c_2set_grad(G.data(), grad, al, d.r, aux, bp, bs, an, d.n, 1, 1, 0, 0.0);
  mem_free(d.r);
  const double h = 1e-4;
  for (int k = 0; k < 6; ++k) {
    // As in the list's centre order, k below 3 shifts pa and the rest shift pb.
    const auto [ep, em] = kt::plus_minus(k < 3 ? pa + k : pb + k - 3, h, energy);
    EXPECT_NEAR(grad[k], (ep - em) / (2 * h), 1e-8 * (1 + std::fabs(grad[k]))) << k;
  }
  EXPECT_GT(std::fabs(grad[0]) + std::fabs(grad[4]), 1e-3);
  mem_free(al);
  mem_free(aux);
}

// The all-harmonics lists (one record per auxiliary primitive, one per
// orbital primitive pair) feed the in-core contracted three-centre blocks;
// they must give the blocks of the l-block lists and the three-centre wrapper.
TEST(ContractWrap, AllHarmonicsListsGiveTheThreeCentreBlocksOfTheWrapper) {
  test_runtime_init();
  AtomBasis* aux = kt::make_basis({{0, {0.8, 2.5}, {0.6, 0.7}}, {1, {0.8}, {1.0}}, {2, {1.4}, {1.0}}});
  AtomBasis* b1 = kt::make_basis({{0, {3.0, 0.8}, {0.5, 0.6}}, {1, {0.8, 0.3}, {-0.7, 0.4}}});
  AtomBasis* b2 = kt::make_basis({{1, {1.2}, {1.0}}, {2, {1.2, 0.5}, {0.8, 0.3}}});
  const double C[3] = {0.3, 0.2, -0.7};
  const int nfx = aux->nfunc, nf1 = b1->nfunc, nf2 = b2->nfunc;
  PrimitiveRecord *al, *pl;
  int32_t np;
  prim_atom_list_sph(&al, C, aux);
  prim_pair_list_sph_norm(&pl, &np, kA, kB, b1, b2, 0.0);
  // The zero threshold keeps each pair of exponents: 3.0, 0.8 and 0.3 on one atom with 1.2 and 0.5
  // on the other make six records.
  ASSERT_EQ(np, b1->E * b2->E);
  std::vector<double> incore(static_cast<size_t>(nfx) * nf1 * nf2);
  herm_pair_aux_coulomb_contracted(incore.data(), al, pl, np, aux, b1, b2);
  mem_free(al);
  int compared = 0;
  // Walks through the blocks by angular momentum. The second atom has no s shell, so lb = 0 has
  // zero contractions and compares nothing.
  for (int lK = 0; lK <= aux->lmax; ++lK)
    for (int la = 0; la <= b1->lmax; ++la)
      for (int lb = 0; lb <= b2->lmax; ++lb) {
        PrimitiveRecord* xl;
        int32_t xn;
        prim_aux_list_atom_b(&xl, &xn, aux, C, lK, 1);
        prim_aux_hermite_sph_b(xl, xn, aux, lK);
        Lst pairs = lblock(b1, kA, b2, kB, la, lb);
        const int ncK = st::ncon(aux, lK), ncA = st::ncon(b1, la), ncB = st::ncon(b2, lb);
        const int nK = 2 * lK + 1, na = 2 * la + 1, nb = 2 * lb + 1;
        std::vector<double> w(static_cast<size_t>(ncK) * ncA * ncB * nK * na * nb);
        herm_contract_3c(w.data(), xl, pairs.r, aux, b1, b2, xn, pairs.n, lK, la, lb, 0.0);
        mem_free(xl);
        for (int jb = 0; jb < ncB; ++jb)
          for (int ja = 0; ja < ncA; ++ja)
            for (int jk = 0; jk < ncK; ++jk)
              for (int mb = 0; mb < nb; ++mb)
                for (int ma = 0; ma < na; ++ma)
                  for (int mk = 0; mk < nK; ++mk) {
                    // Components run auxiliary first, then a, then b, and contractions in the same
                    // order outside them. For lK, la, lb = 1, 1, 2 and mk, ma, mb = 2, 1, 4 the
                    // place inside the block is (4 * 3 + 1) * 3 + 2 = 41.
                    const double v = w[((static_cast<size_t>(jb) * ncA + ja) * ncK + jk) * nK * na * nb +
                                       (mb * na + ma) * nK + mk];
                    const int fx = st::func(aux, lK, jk, mk), f1 = st::func(b1, la, ja, ma),
                              f2 = st::func(b2, lb, jb, mb);
                    // The in-core array is indexed by whole-atom function numbers, auxiliary
                    // fastest, so st::func translates each contraction and component before the
                    // lookup.
                    const double ref = incore[(static_cast<size_t>(f2) * nf1 + f1) * nfx + fx];
                    EXPECT_NEAR(v, ref, 1e-13 * (1 + std::fabs(ref))) << lK << la << lb;
                    ++compared;
                  }
      }
  // 9 * 4 * 8 = 288 comparisons; a smaller number would mean that some shell was skipped by the
  // loops over l.
  EXPECT_EQ(compared, nfx * nf1 * nf2);
  mem_free(aux);
}

// Checks the kernels that return one block per pair of sets, c * c of them, against plain kernel
// calls on single extracted sets, with either record as the bra.
TEST(ContractWrap, SetKernelsArrangeBlocksBraSetFastestInBothOrientations) {
  test_runtime_init();
  AtomBasis* bd = rel_basis(2, {0.9}, {1.0}, {0.6});
  AtomBasis* bs = rel_basis(0, {0.6}, {1.0}, {0.8});
  for (int c : {2, 5}) {
    const int kind = c == 2 ? 2 : 3;
    Lst P = lblock(bd, kA, bd, kB, 2, 2, kind);  // nP = 25, degree 6
    Lst Q = lblock(bs, kC, bs, kD, 0, 0, kind);  // nQ = 1, degree 2
    for (int swap = 0; swap < 2; ++swap) {
      const PrimitiveRecord* x = swap ? Q.r : P.r;
      const PrimitiveRecord* y = swap ? P.r : Q.r;
      const int nx = swap ? 1 : 25, ny = swap ? 25 : 1;
      std::vector<double> store(c * c * 25);
      std::vector<double*> out(c * c);
      // The kernel takes one pointer per block. Slot sx + c * sy belongs to set sx of the first
      // record and sy of the second, so with c = 5 the sets 3 and 1 are in slot 8.
      for (int k = 0; k < c * c; ++k) out[k] = store.data() + k * 25;
      ASSERT_EQ(c == 2 ? herm_prim_4c_2set(out.data(), x, y, nx, ny, 0.0) : herm_prim_4c_5set(out.data(), x, y, nx, ny, 0.0),
                0);
      for (int sx = 0; sx < c; ++sx)
        for (int sy = 0; sy < c; ++sy) {
          // The sets are taken from x and y, not from P and Q, so the expected slot order follows
          // the argument order when the records are swapped.
          const OneSet ox = one_set(*x, nx, c, sx), oy = one_set(*y, ny, c, sy);
          std::vector<double> ref(25);
          herm_prim_4c(ref.data(), &ox.r, &oy.r, nx, ny, 0.0);
          for (int e = 0; e < 25; ++e)
            EXPECT_NEAR(out[sx + c * sy][e], ref[e], 1e-14 * (1 + std::fabs(ref[e]))) << c << swap << sx << sy;
        }
    }
    mem_free(P.r);
  }
  mem_free(bd);
}

}  // namespace

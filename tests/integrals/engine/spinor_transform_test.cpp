// Spinor block transforms: the s-s and p-s examples, agreement with the
// component rule applied by plain dense sums, the spin-orbit operator L.S
// made diagonal, back after forward (2 R for a pair, 8 R for a quartet),
// adjointness, direction and absent-set rules, the three-centre rows against
// the pair transform, empty counts, the arena, and the l = 9 quartet's
// arena need.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "integrals/engine/spinor.hpp"
#include "runtime/mem.hpp"
#include "spinor_angular.hpp"
#include "support/test_support.hpp"

namespace {

using lcplx = std::complex<long double>;
using RealSet = std::vector<double>;
using CplxSet = std::vector<cplx>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

int nh(int l) { return 2 * l + 1; }
int ns(int l) { return 2 * (2 * l + 1); }

// Factors c_k(s, s') of the component rule, derived here from the Pauli
// matrices: H = R_0 + i (R_1 sigma_z - R_2 sigma_x - R_3 sigma_y).
lcplx rule(int k, int sa, int sb) {
  const lcplx I(0.0L, 1.0L);
  const lcplx sx[2][2] = {{0.0L, 1.0L}, {1.0L, 0.0L}};
  const lcplx sy[2][2] = {{0.0L, -I}, {I, 0.0L}};
  const lcplx sz[2][2] = {{1.0L, 0.0L}, {0.0L, -1.0L}};
  switch (k) {
    case 0:
      return sa == sb ? 1.0L : 0.0L;
    case 1:
      return I * sz[sa][sb];
    case 2:
      return -I * sx[sa][sb];
    default:
      return -I * sy[sa][sb];
  }
}

struct Mats {
  int n, N;
  const cplx* u[2];
  lcplx at(int sigma, int h, int s) const { return lcplx(u[sigma][h + n * s]); }
};
Mats mats(int l) {
  Mats m{nh(l), ns(l), {nullptr, nullptr}};
  spinor_matrices(&m.u[0], &m.u[1], l);
  return m;
}

// Dense forward transform of up to four complex sets (null: absent):
// W(s, t) = sum_k sum_ss' c_k(ss') sum_hh' conj(U^s_a(h, s)) R_k(h, h') U^s'_b(h', t).
std::vector<lcplx> dense_forward(const cplx* const sets[4], int la, int lb) {
  const Mats a = mats(la), b = mats(lb);
  std::vector<lcplx> W(a.N * b.N, 0.0L);
  for (int k = 0; k < 4; ++k) {
    if (sets[k] == nullptr) continue;
    for (int sa = 0; sa < 2; ++sa)
      for (int sb = 0; sb < 2; ++sb) {
        const lcplx c = rule(k, sa, sb);
        if (c == 0.0L) continue;
        for (int t = 0; t < b.N; ++t)
          for (int s = 0; s < a.N; ++s) {
            lcplx sum = 0.0L;
            for (int hb = 0; hb < b.n; ++hb)
              for (int ha = 0; ha < a.n; ++ha)
                sum += std::conj(a.at(sa, ha, s)) * lcplx(sets[k][ha + a.n * hb]) * b.at(sb, hb, t);
            W[s + a.N * t] += c * sum;
          }
      }
  }
  return W;
}

std::vector<lcplx> dense_forward_real(const double* const sets[4], int la, int lb) {
  const int size = nh(la) * nh(lb);
  std::vector<CplxSet> c(4);
  const cplx* p[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 4; ++k) {
    if (sets[k] == nullptr) continue;
    c[k].assign(sets[k], sets[k] + size);
    p[k] = c[k].data();
  }
  return dense_forward(p, la, lb);
}

RealSet random_real(std::mt19937& gen, int size) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  RealSet v(size);
  for (double& e : v) e = u(gen);
  return v;
}
CplxSet random_cplx(std::mt19937& gen, int size) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CplxSet v(size);
  for (cplx& e : v) e = cplx(u(gen), u(gen));
  return v;
}

// The four j-blocks of one pair, each with its own storage, and the way to
// and from the whole N_a x N_b block.
struct JBlocks {
  int la, lb;
  CplxSet mm, pm, mp, pp;
  JBlocks(int la_, int lb_, cplx fill)
      : la(la_),
        lb(lb_),
        mm(2 * la_ * 2 * lb_, fill),
        pm((2 * la_ + 2) * 2 * lb_, fill),
        mp(2 * la_ * (2 * lb_ + 2), fill),
        pp((2 * la_ + 2) * (2 * lb_ + 2), fill) {}
  // Pointers; empty blocks are passed as null so that any use would crash.
  cplx* p_mm() { return mm.empty() ? nullptr : mm.data(); }
  cplx* p_pm() { return pm.empty() ? nullptr : pm.data(); }
  cplx* p_mp() { return mp.empty() ? nullptr : mp.data(); }
  cplx* p_pp() { return pp.data(); }
  // Element (s, t) of the whole block.
  cplx& at(int s, int t) {
    const int ra = 2 * la, rb = 2 * lb;
    if (s < ra && t < rb) return mm[s + ra * t];
    if (s >= ra && t < rb) return pm[(s - ra) + (ra + 2) * t];
    if (s < ra) return mp[s + ra * (t - rb)];
    return pp[(s - ra) + (ra + 2) * (t - rb)];
  }
};

void forward_pair(JBlocks& w, RealSet& r0, RealSet* r1, RealSet* r2, RealSet* r3) {
  spinor_block_transform(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), r0.data(), w.la, w.lb, 1);
  if (r1 != nullptr)
    spinor_block_transform_so(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), r1->data(), r2->data(), r3->data(), w.la, w.lb,
                              1);
}

// Checks that every call in body leaves the arena top where it was.
#define EXPECT_ARENA_RESTORED(body)         \
  do {                                      \
    const int64_t left_before = mem_left(); \
    body;                                   \
    EXPECT_EQ(mem_left(), left_before);     \
  } while (0)

class SpinorTransform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_runtime_init(64, 8); }
};

// ---- shell pair ----------------------------------------------------------

// Two s shells: W++ = [[R_0 + i R_1, -R_3 - i R_2], [R_3 - i R_2, R_0 - i R_1]]
// (rows and columns m_j = +1/2, -1/2); with U = identity the products only
// multiply by 1 and add zeros, so the values are exact.
TEST_F(SpinorTransform, TwoSShellsWorkedExample) {
  JBlocks w(0, 0, cplx(kNaN, kNaN));
  RealSet r0{1.0}, r1{2.0}, r2{3.0}, r3{4.0};
  EXPECT_ARENA_RESTORED(forward_pair(w, r0, &r1, &r2, &r3));
  EXPECT_EQ(w.pp[0], cplx(1.0, 2.0));
  EXPECT_EQ(w.pp[1], cplx(4.0, -3.0));
  EXPECT_EQ(w.pp[2], cplx(-4.0, -3.0));
  EXPECT_EQ(w.pp[3], cplx(1.0, -2.0));
}

// p with s, R_0 = 1 on the m = 0 harmonic: W-+ = [[-sqrt(1/3), 0], [0, sqrt(1/3)]],
// W++ = [[sqrt(2/3), 0], [0, sqrt(2/3)], [0, 0], [0, 0]] (read off the l = 1
// matrices: row h = 0 of U^a, U^b).
TEST_F(SpinorTransform, PWithSWorkedExample) {
  JBlocks w(1, 0, cplx(kNaN, kNaN));
  RealSet r0{1.0, 0.0, 0.0};
  EXPECT_ARENA_RESTORED(forward_pair(w, r0, nullptr, nullptr, nullptr));
  const double r3 = std::sqrt(1.0 / 3.0), r23 = std::sqrt(2.0 / 3.0);
  const cplx mp[4] = {-r3, 0.0, 0.0, r3};
  const cplx pp[8] = {r23, 0.0, 0.0, 0.0, 0.0, r23, 0.0, 0.0};
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(std::abs(w.mp[e] - mp[e]), 0.0, 2e-16) << e;
  for (int e = 0; e < 8; ++e) EXPECT_NEAR(std::abs(w.pp[e] - pp[e]), 0.0, 2e-16) << e;
}

const int kPairShapes[][2] = {{0, 0}, {1, 0}, {0, 2}, {2, 3}, {3, 1}, {4, 4}, {9, 2}};

// Scalar and spin-orbit sets against the rule summed densely in long double.
TEST_F(SpinorTransform, PairAgainstDenseRule) {
  std::mt19937 gen(11);
  for (const auto& sh : kPairShapes) {
    const int la = sh[0], lb = sh[1], size = nh(la) * nh(lb);
    RealSet r0 = random_real(gen, size), r1 = random_real(gen, size), r2 = random_real(gen, size),
            r3 = random_real(gen, size);
    JBlocks w(la, lb, cplx(kNaN, kNaN));
    forward_pair(w, r0, &r1, &r2, &r3);
    const double* sets[4] = {r0.data(), r1.data(), r2.data(), r3.data()};
    const auto want = dense_forward_real(sets, la, lb);
    double worst = 0.0;
    for (int t = 0; t < ns(lb); ++t)
      for (int s = 0; s < ns(la); ++s)
        worst = std::max(worst, static_cast<double>(std::abs(lcplx(w.at(s, t)) - want[s + ns(la) * t])));
    EXPECT_LT(worst, 1e-14) << la << " " << lb;  // sums of ~40 terms of size 1
  }
}

// The spin-orbit sets of the operator i (A_z, A_x, A_y), A_k the real
// antisymmetric matrices of x d/dy - y d/dx and its cyclic partners over the
// harmonics of one shell, form H = -L.sigma (see spinor_test: in the basis of
// the matrices the rule's -i for R_2, R_3 is the phase of beta). Its spinor
// block is diagonal: l + 1 for j = l-1/2 and -l for j = l+1/2.
TEST_F(SpinorTransform, SpinOrbitOperatorIsDiagonal) {
  for (int l = 1; l <= 5; ++l) {
    const spinor_angular::AngularOps ops = spinor_angular::angular_ops(l);
    RealSet r0(nh(l) * nh(l), 0.0), rz = ops.A[2], rx = ops.A[0], ry = ops.A[1];
    JBlocks w(l, l, cplx(kNaN, kNaN));
    forward_pair(w, r0, &rz, &rx, &ry);
    for (int t = 0; t < ns(l); ++t)
      for (int s = 0; s < ns(l); ++s) {
        const double want = s != t ? 0.0 : s < 2 * l ? l + 1.0 : -l;
        EXPECT_NEAR(w.at(s, t).real(), want, 1e-12) << l << " " << s << " " << t;
        EXPECT_NEAR(w.at(s, t).imag(), 0.0, 1e-12) << l << " " << s << " " << t;
      }
  }
}

// Back of forward of one set R_k: 2 R_k in set k, 0 in the others, for every
// pair of angular momenta 0..9.
TEST_F(SpinorTransform, PairBackAfterForwardIsTwice) {
  std::mt19937 gen(5);
  for (int la = 0; la <= 9; ++la)
    for (int lb = 0; lb <= 9; ++lb)
      for (int k = 0; k < 4; ++k) {
        const int size = nh(la) * nh(lb);
        std::vector<RealSet> r(4, RealSet(size, 0.0));
        r[k] = random_real(gen, size);
        JBlocks w(la, lb, cplx(kNaN, kNaN));
        forward_pair(w, r[0], &r[1], &r[2], &r[3]);
        std::vector<RealSet> back(4, RealSet(size, kNaN));
        EXPECT_ARENA_RESTORED(
            spinor_block_transform(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), back[0].data(), la, lb, -1));
        EXPECT_ARENA_RESTORED(spinor_block_transform_so(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), back[1].data(),
                                                        back[2].data(), back[3].data(), la, lb, -1));
        double worst = 0.0;
        for (int q = 0; q < 4; ++q)
          for (int e = 0; e < size; ++e) worst = std::max(worst, std::abs(back[q][e] - 2.0 * r[q][e]));
        EXPECT_LT(worst, 1e-14) << la << " " << lb << " set " << k;
      }
}

// Re sum conj(W) forward(R) = sum_k sum R_k back_k(W) for random R and W.
TEST_F(SpinorTransform, PairAdjoint) {
  std::mt19937 gen(3);
  for (const auto& sh : kPairShapes) {
    const int la = sh[0], lb = sh[1], size = nh(la) * nh(lb);
    std::vector<RealSet> r(4);
    for (RealSet& x : r) x = random_real(gen, size);
    JBlocks fw(la, lb, cplx(kNaN, kNaN));
    forward_pair(fw, r[0], &r[1], &r[2], &r[3]);
    JBlocks w(la, lb, 0.0);
    const CplxSet rnd = random_cplx(gen, ns(la) * ns(lb));
    for (int t = 0; t < ns(lb); ++t)
      for (int s = 0; s < ns(la); ++s) w.at(s, t) = rnd[s + ns(la) * t];
    std::vector<RealSet> back(4, RealSet(size));
    spinor_block_transform(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), back[0].data(), la, lb, -1);
    spinor_block_transform_so(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), back[1].data(), back[2].data(), back[3].data(),
                              la, lb, -1);
    long double lhs = 0.0L, rhs = 0.0L;
    for (int t = 0; t < ns(lb); ++t)
      for (int s = 0; s < ns(la); ++s) lhs += (std::conj(lcplx(w.at(s, t))) * lcplx(fw.at(s, t))).real();
    for (int k = 0; k < 4; ++k)
      for (int e = 0; e < size; ++e) rhs += static_cast<long double>(r[k][e]) * back[k][e];
    EXPECT_NEAR(static_cast<double>(lhs), static_cast<double>(rhs), 1e-12 * (1.0 + std::fabs(static_cast<double>(lhs))))
        << la << " " << lb;
  }
}

// dir 1: the scalar transform overwrites, the spin-orbit transform adds
// (twice adds twice); dir 0 equals dir -1 bit for bit; back transforms
// overwrite their real outputs (NaN before).
TEST_F(SpinorTransform, PairDirectionRules) {
  std::mt19937 gen(9);
  const int la = 2, lb = 1, size = nh(la) * nh(lb);
  RealSet r0 = random_real(gen, size), r1 = random_real(gen, size), r2 = random_real(gen, size),
          r3 = random_real(gen, size);
  JBlocks w(la, lb, cplx(kNaN, kNaN));
  forward_pair(w, r0, &r1, &r2, &r3);
  spinor_block_transform_so(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), r1.data(), r2.data(), r3.data(), la, lb, 1);
  RealSet t1 = r1, t2 = r2, t3 = r3;
  for (int e = 0; e < size; ++e) {
    t1[e] *= 2.0;
    t2[e] *= 2.0;
    t3[e] *= 2.0;
  }
  const double* twice[4] = {r0.data(), t1.data(), t2.data(), t3.data()};
  const auto want = dense_forward_real(twice, la, lb);
  for (int t = 0; t < ns(lb); ++t)
    for (int s = 0; s < ns(la); ++s)
      EXPECT_NEAR(std::abs(lcplx(w.at(s, t)) - want[s + ns(la) * t]), 0.0L, 1e-14L) << s << " " << t;
  // dir 0 and dir -1 agree bit for bit; outputs start as NaN.
  RealSet b0(size, kNaN), c0(size, kNaN), b1(size, kNaN), b2(size, kNaN), b3(size, kNaN), c1(size, kNaN),
      c2(size, kNaN), c3(size, kNaN);
  spinor_block_transform(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), b0.data(), la, lb, 0);
  spinor_block_transform(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), c0.data(), la, lb, -1);
  spinor_block_transform_so(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), b1.data(), b2.data(), b3.data(), la, lb, 0);
  spinor_block_transform_so(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), c1.data(), c2.data(), c3.data(), la, lb, -7);
  for (int e = 0; e < size; ++e) {
    EXPECT_EQ(b0[e], c0[e]);
    EXPECT_EQ(b1[e], c1[e]);
    EXPECT_EQ(b2[e], c2[e]);
    EXPECT_EQ(b3[e], c3[e]);
    EXPECT_NEAR(b0[e], 2.0 * r0[e], 1e-14);  // back of forward: twice the set
    EXPECT_NEAR(b2[e], 4.0 * r2[e], 1e-14);  // the spin-orbit part was added twice
  }
}

// An l = 0 side has no j = l-1/2 spinors: those blocks are never touched
// (null pointers, which would crash), in both directions.
TEST_F(SpinorTransform, EmptyJBlocksUnused) {
  std::mt19937 gen(1);
  for (const auto& sh : {std::pair{0, 2}, std::pair{3, 0}, std::pair{0, 0}}) {
    const int la = sh.first, lb = sh.second, size = nh(la) * nh(lb);
    RealSet r0 = random_real(gen, size), r1 = random_real(gen, size), r2 = random_real(gen, size),
            r3 = random_real(gen, size);
    JBlocks w(la, lb, cplx(kNaN, kNaN));
    forward_pair(w, r0, &r1, &r2, &r3);  // pointers of empty blocks are null
    RealSet b0(size), b1(size), b2(size), b3(size);
    spinor_block_transform(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), b0.data(), la, lb, -1);
    spinor_block_transform_so(w.p_mm(), w.p_pm(), w.p_mp(), w.p_pp(), b1.data(), b2.data(), b3.data(), la, lb, -1);
    for (int e = 0; e < size; ++e) EXPECT_NEAR(b3[e], 2.0 * r3[e], 1e-14);
  }
}

// ---- bra lists -----------------------------------------------------------

// A bra list of count blocks is the pair transform block by block; the back
// pass inverts it up to the factor 2; scalar only leaves R_1..R_3 unread.
TEST_F(SpinorTransform, BraListBlockByBlock) {
  std::mt19937 gen(21);
  const int la = 1, lb = 2, count = 3, size = nh(la) * nh(lb), spin = ns(la) * ns(lb);
  std::vector<RealSet> r(4);
  for (RealSet& x : r) x = random_real(gen, size * count);
  CplxSet S(spin * count + 4, cplx(kNaN, kNaN));
  EXPECT_ARENA_RESTORED(
      spinor_bra_transform(S.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), la, lb, count));
  for (int j = 0; j < count; ++j) {
    const double* sets[4] = {r[0].data() + size * j, r[1].data() + size * j, r[2].data() + size * j,
                             r[3].data() + size * j};
    const auto want = dense_forward_real(sets, la, lb);
    for (int e = 0; e < spin; ++e) EXPECT_NEAR(std::abs(lcplx(S[spin * j + e]) - want[e]), 0.0L, 1e-14L);
  }
  for (int e = spin * count; e < spin * count + 4; ++e) EXPECT_TRUE(std::isnan(S[e].real()));  // not past the end
  std::vector<RealSet> back(4, RealSet(size * count, kNaN));
  EXPECT_ARENA_RESTORED(spinor_bra_back_transform(S.data(), back[0].data(), back[1].data(), back[2].data(),
                                                  back[3].data(), la, lb, count));
  for (int k = 0; k < 4; ++k)
    for (int e = 0; e < size * count; ++e) EXPECT_NEAR(back[k][e], 2.0 * r[k][e], 1e-14);
  // Scalar only: R_2, R_3 hold NaN and are not looked at.
  RealSet nan_set(size * count, kNaN);
  CplxSet S0(spin * count);
  spinor_bra_transform(S0.data(), r[0].data(), nullptr, nan_set.data(), nan_set.data(), la, lb, count);
  for (int j = 0; j < count; ++j) {
    const double* sets[4] = {r[0].data() + size * j, nullptr, nullptr, nullptr};
    const auto want = dense_forward_real(sets, la, lb);
    for (int e = 0; e < spin; ++e) EXPECT_NEAR(std::abs(lcplx(S0[spin * j + e]) - want[e]), 0.0L, 1e-14L);
  }
  RealSet keep(size * count, -5.0);
  spinor_bra_back_transform(S0.data(), back[0].data(), nullptr, keep.data(), keep.data(), la, lb, count);
  for (double v : keep) EXPECT_EQ(v, -5.0);
}

// ---- quartets ------------------------------------------------------------

struct Quartet {
  int la, lb, lc, ld;
  int bra_real() const { return nh(la) * nh(lb); }
  int ket_real() const { return nh(lc) * nh(ld); }
  int bra_spin() const { return ns(la) * ns(lb); }
  int ket_spin() const { return ns(lc) * ns(ld); }
  int real_size() const { return bra_real() * ket_real(); }
  int64_t x_size() const { return 2 * static_cast<int64_t>(bra_spin()) * ket_spin(); }
};

// Sixteen sets (null where absent), R[k][b] with ket set k and bra set b.
using Sets16 = const double* [4][4];

void quartet_forward(const Quartet& q, cplx* X, Sets16 R) {
  spinor_quartet_transform(X, R[0][0], R[0][1], R[0][2], R[0][3], R[1][0], R[1][1], R[1][2], R[1][3], R[2][0], R[2][1],
                           R[2][2], R[2][3], R[3][0], R[3][1], R[3][2], R[3][3], q.la, q.lb, q.lc, q.ld);
}
void quartet_back(const Quartet& q, const cplx* X, double* const R[4][4]) {
  spinor_quartet_back_transform(X, R[0][0], R[0][1], R[0][2], R[0][3], R[1][0], R[1][1], R[1][2], R[1][3], R[2][0],
                                R[2][1], R[2][2], R[2][3], R[3][0], R[3][1], R[3][2], R[3][3], q.la, q.lb, q.lc, q.ld);
}

// Dense quartet: for each ket real pair j the bra sets R[k][0..3] (block j)
// go to the bra spinor block S_k(:, j); for each bra spinor pair p the ket
// sets S_k(p, :) go forward to row 2p, their conjugates to row 2p + 1.
std::vector<lcplx> dense_quartet(const Quartet& q, Sets16 R) {
  const int kets = R[1][0] != nullptr ? 4 : 1;
  std::vector<CplxSet> S(kets, CplxSet(static_cast<size_t>(q.bra_spin()) * q.ket_real()));
  for (int k = 0; k < kets; ++k)
    for (int j = 0; j < q.ket_real(); ++j) {
      const double* sets[4] = {nullptr, nullptr, nullptr, nullptr};
      for (int b = 0; b < 4; ++b)
        if (R[k][b] != nullptr && (b == 0 || R[k][1] != nullptr)) sets[b] = R[k][b] + q.bra_real() * j;
      const auto w = dense_forward_real(sets, q.la, q.lb);
      for (int p = 0; p < q.bra_spin(); ++p) S[k][p + q.bra_spin() * j] = cplx(w[p]);
    }
  const int rows = 2 * q.bra_spin();
  std::vector<lcplx> X(static_cast<size_t>(rows) * q.ket_spin());
  for (int p = 0; p < q.bra_spin(); ++p)
    for (int e = 0; e < 2; ++e) {
      std::vector<CplxSet> T(kets, CplxSet(q.ket_real()));
      const cplx* sets[4] = {nullptr, nullptr, nullptr, nullptr};
      for (int k = 0; k < kets; ++k) {
        for (int j = 0; j < q.ket_real(); ++j) {
          const cplx v = S[k][p + q.bra_spin() * j];
          T[k][j] = e == 0 ? v : std::conj(v);
        }
        sets[k] = T[k].data();
      }
      const auto w = dense_forward(sets, q.lc, q.ld);
      for (int c = 0; c < q.ket_spin(); ++c) X[2 * p + e + static_cast<size_t>(rows) * c] = w[c];
    }
  return X;
}

const Quartet kQuartets[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {0, 1, 2, 0}, {2, 1, 0, 1}};

// The four call patterns of the four-centre kernel against the dense sums.
TEST_F(SpinorTransform, QuartetPatternsAgainstDenseRule) {
  std::mt19937 gen(17);
  for (const Quartet& q : kQuartets) {
    std::vector<RealSet> store(16);
    for (RealSet& s : store) s = random_real(gen, q.real_size());
    for (int pattern = 0; pattern < 4; ++pattern) {
      const double* R[4][4] = {};
      for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b) {
          const bool ket_sets = pattern >= 2, bra_sets = pattern == 1 || pattern == 3;
          if ((k == 0 || ket_sets) && (b == 0 || bra_sets)) R[k][b] = store[4 * k + b].data();
        }
      CplxSet X(q.x_size(), cplx(kNaN, kNaN));
      EXPECT_ARENA_RESTORED(quartet_forward(q, X.data(), R));
      const auto want = dense_quartet(q, R);
      double worst = 0.0;
      for (int64_t e = 0; e < q.x_size(); ++e)
        worst = std::max(worst, static_cast<double>(std::abs(lcplx(X[e]) - want[e])));
      EXPECT_LT(worst, 1e-13) << q.la << q.lb << q.lc << q.ld << " pattern " << pattern;
    }
  }
}

// Back of forward of a single set R[k][b]: 8 R[k][b] in place, 0 elsewhere.
TEST_F(SpinorTransform, QuartetBackAfterForwardIsEightTimes) {
  std::mt19937 gen(23);
  for (const Quartet& q : kQuartets)
    for (int kb : {0, 3, 6, 13}) {
      std::vector<RealSet> in(16, RealSet(q.real_size(), 0.0)), out(16, RealSet(q.real_size(), kNaN));
      in[kb] = random_real(gen, q.real_size());
      const double* R[4][4];
      double* B[4][4];
      for (int i = 0; i < 16; ++i) {
        R[i / 4][i % 4] = in[i].data();
        B[i / 4][i % 4] = out[i].data();
      }
      CplxSet X(q.x_size());
      quartet_forward(q, X.data(), R);
      EXPECT_ARENA_RESTORED(quartet_back(q, X.data(), B));
      double worst = 0.0;
      for (int i = 0; i < 16; ++i)
        for (int e = 0; e < q.real_size(); ++e) worst = std::max(worst, std::fabs(out[i][e] - 8.0 * in[i][e]));
      EXPECT_LT(worst, 1e-13) << q.la << q.lb << q.lc << q.ld << " set " << kb;
    }
}

// Re sum conj(X) forward(R) = sum_kb sum R[k][b] back_kb(X).
TEST_F(SpinorTransform, QuartetAdjoint) {
  std::mt19937 gen(29);
  for (const Quartet& q : kQuartets) {
    std::vector<RealSet> in(16), out(16, RealSet(q.real_size()));
    const double* R[4][4];
    double* B[4][4];
    for (int i = 0; i < 16; ++i) {
      in[i] = random_real(gen, q.real_size());
      R[i / 4][i % 4] = in[i].data();
      B[i / 4][i % 4] = out[i].data();
    }
    CplxSet F(q.x_size());
    quartet_forward(q, F.data(), R);
    const CplxSet X = random_cplx(gen, static_cast<int>(q.x_size()));
    quartet_back(q, X.data(), B);
    long double lhs = 0.0L, rhs = 0.0L;
    for (int64_t e = 0; e < q.x_size(); ++e) lhs += (std::conj(lcplx(X[e])) * lcplx(F[e])).real();
    for (int i = 0; i < 16; ++i)
      for (int e = 0; e < q.real_size(); ++e) rhs += static_cast<long double>(in[i][e]) * out[i][e];
    EXPECT_NEAR(static_cast<double>(lhs), static_cast<double>(rhs),
                1e-12 * (1.0 + std::fabs(static_cast<double>(lhs))));
  }
}

// R[1][0] null: ket sets 1..3 are not looked at (NaN there) and not written
// back; R[k][1] null: R[k][2], R[k][3] are not looked at.
TEST_F(SpinorTransform, QuartetAbsentSetsUnread) {
  std::mt19937 gen(31);
  const Quartet q{1, 1, 0, 1};
  const RealSet a = random_real(gen, q.real_size()), b = random_real(gen, q.real_size());
  const RealSet nan_set(q.real_size(), kNaN), zero(q.real_size(), 0.0);
  // Bra scalar of ket set 0 only, the rest NaN behind null switches.
  const double* R1[4][4] = {{a.data(), nullptr, nan_set.data(), nan_set.data()},
                            {nullptr, nan_set.data(), nan_set.data(), nan_set.data()},
                            {nan_set.data(), nan_set.data(), nan_set.data(), nan_set.data()},
                            {nan_set.data(), nan_set.data(), nan_set.data(), nan_set.data()}};
  CplxSet X1(q.x_size());
  quartet_forward(q, X1.data(), R1);
  const double* R1z[4][4] = {{a.data(), nullptr, nullptr, nullptr}};
  const auto want1 = dense_quartet(q, R1z);
  for (int64_t e = 0; e < q.x_size(); ++e) EXPECT_NEAR(std::abs(lcplx(X1[e]) - want1[e]), 0.0L, 1e-14L);
  // Ket sets present, ket set 2 bra-scalar only: equal to zeros in R[2][1..3].
  const double* R2[4][4] = {{a.data(), b.data(), a.data(), b.data()},
                            {b.data(), a.data(), b.data(), a.data()},
                            {a.data(), nullptr, nan_set.data(), nan_set.data()},
                            {b.data(), b.data(), a.data(), a.data()}};
  const double* R2z[4][4] = {{a.data(), b.data(), a.data(), b.data()},
                             {b.data(), a.data(), b.data(), a.data()},
                             {a.data(), zero.data(), zero.data(), zero.data()},
                             {b.data(), b.data(), a.data(), a.data()}};
  CplxSet X2(q.x_size()), X2z(q.x_size());
  quartet_forward(q, X2.data(), R2);
  quartet_forward(q, X2z.data(), R2z);
  for (int64_t e = 0; e < q.x_size(); ++e) EXPECT_EQ(X2[e], X2z[e]);
  // Back with R[1][0] null writes R[0][0] only.
  std::vector<RealSet> out(16, RealSet(q.real_size(), -3.0));
  double* B[4][4];
  for (int i = 0; i < 16; ++i) B[i / 4][i % 4] = out[i].data();
  B[1][0] = nullptr;
  B[0][1] = nullptr;
  quartet_back(q, X1.data(), B);
  for (int i = 1; i < 16; ++i)
    for (double v : out[i]) EXPECT_EQ(v, -3.0) << "set " << i;
  for (int e = 0; e < q.real_size(); ++e) EXPECT_NEAR(out[0][e], 8.0 * a[e], 1e-13);
}

// The names used by the four-centre kernel are the quartet routines.
TEST_F(SpinorTransform, FourCentreNames) {
  std::mt19937 gen(37);
  const Quartet q{1, 0, 0, 1};
  const RealSet a = random_real(gen, q.real_size());
  CplxSet X(q.x_size()), Y(q.x_size());
  spinor_block_transform_4c(X.data(), a.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 1);
  const double* R[4][4] = {{a.data()}};
  quartet_forward(q, Y.data(), R);
  for (int64_t e = 0; e < q.x_size(); ++e) EXPECT_EQ(X[e], Y[e]);
  RealSet back(q.real_size());
  spinor_block_back_transform_4c(X.data(), back.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 1);
  for (int e = 0; e < q.real_size(); ++e) EXPECT_NEAR(back[e], 8.0 * a[e], 1e-14);
}

// ---- three-centre rows ---------------------------------------------------

// Row r of the output is the pair transform of row r of the sets (scalar
// alone bit for bit; with spin-orbit sets to rounding, the pair transform
// adding them in the order R_1, R_3, R_2).
TEST_F(SpinorTransform, RowsEqualPairTransformRowByRow) {
  std::mt19937 gen(41);
  const int la = 2, lb = 1, count = 5, cols = nh(la) * nh(lb), spin = ns(la) * ns(lb);
  std::vector<RealSet> r(4);
  for (RealSet& x : r) x = random_real(gen, count * cols);
  for (bool so : {false, true}) {
    CplxSet X(count * spin + 3, cplx(kNaN, kNaN));
    EXPECT_ARENA_RESTORED(spinor_row_transform(X.data(), r[0].data(), so ? r[1].data() : nullptr, r[2].data(),
                                               r[3].data(), la, lb, count));
    for (int e = count * spin; e < count * spin + 3; ++e) EXPECT_TRUE(std::isnan(X[e].real()));
    CplxSet Y(count * spin);
    spinor_block_transform_3c(Y.data(), r[0].data(), so ? r[1].data() : nullptr, r[2].data(), r[3].data(), la, lb,
                              count);
    for (int row = 0; row < count; ++row) {
      std::vector<RealSet> sets(4, RealSet(cols));
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < cols; ++c) sets[k][c] = r[k][row + count * c];
      JBlocks w(la, lb, cplx(kNaN, kNaN));
      if (so)
        forward_pair(w, sets[0], &sets[1], &sets[2], &sets[3]);
      else
        forward_pair(w, sets[0], nullptr, nullptr, nullptr);
      for (int t = 0; t < ns(lb); ++t)
        for (int s = 0; s < ns(la); ++s) {
          const cplx got = X[row + count * (s + ns(la) * t)];
          if (so)
            EXPECT_NEAR(std::abs(got - w.at(s, t)), 0.0, 1e-14) << row << " " << s << " " << t;
          else
            EXPECT_EQ(got, w.at(s, t)) << row << " " << s << " " << t;
          EXPECT_EQ(Y[row + count * (s + ns(la) * t)], got);
        }
    }
  }
}

// ---- empty counts --------------------------------------------------------

TEST_F(SpinorTransform, CountZeroWritesNothing) {
  const cplx mark(-9.0, 9.0);
  RealSet r(8, 1.0), rout(8, -9.0);
  CplxSet c(8, cplx(1.0, 1.0)), out(8, mark), cout(8, mark);
  EXPECT_ARENA_RESTORED(spinor_bra_transform(out.data(), r.data(), r.data(), r.data(), r.data(), 1, 0, 0));
  EXPECT_ARENA_RESTORED(spinor_ket_transform(out.data(), c.data(), c.data(), c.data(), c.data(), 0, 1, 0));
  EXPECT_ARENA_RESTORED(spinor_row_transform(out.data(), r.data(), r.data(), r.data(), r.data(), 0, 0, 0));
  EXPECT_ARENA_RESTORED(spinor_row_transform(out.data(), r.data(), nullptr, nullptr, nullptr, 1, 1, -2));
  EXPECT_ARENA_RESTORED(
      spinor_bra_back_transform(c.data(), rout.data(), rout.data(), rout.data(), rout.data(), 1, 0, 0));
  EXPECT_ARENA_RESTORED(
      spinor_ket_back_transform(c.data(), cout.data(), cout.data(), cout.data(), cout.data(), 0, 1, 0));
  // A null spinor side of a bra pass does nothing at all.
  EXPECT_ARENA_RESTORED(spinor_bra_transform(nullptr, r.data(), nullptr, nullptr, nullptr, 1, 0, 4));
  EXPECT_ARENA_RESTORED(spinor_bra_back_transform(nullptr, rout.data(), nullptr, nullptr, nullptr, 1, 0, 4));
  for (const cplx& v : out) EXPECT_EQ(v, mark);
  for (const cplx& v : cout) EXPECT_EQ(v, mark);
  for (double v : rout) EXPECT_EQ(v, -9.0);
}

// ---- arena need of the largest quartet -------------------------------------

// Four l = 9 shells: the intermediate sets take 4 N_a N_b n_c n_d complex
// numbers = 4 * 1444 * 361 * 16 = 33,362,176 bytes; the peak stays far below
// the system group's default arena of 128 MB. Back of forward of the scalar
// set is 8 R.
TEST_F(SpinorTransform, LargestQuartetArena) {
  const Quartet q{9, 9, 9, 9};
  const int64_t need = 4LL * 1444 * 361 * 16;
  ASSERT_EQ(need, 33362176);
  RealSet a(q.real_size(), 0.0);
  for (int e = 0; e < q.real_size(); e += 97) a[e] = 1.0 + e * 1e-6;
  CplxSet X(q.x_size());
  const double* R[4][4] = {{a.data()}};
  const int64_t arena = 64LL << 20;  // test_runtime_init(64, ...)
  const int64_t used_before = arena - mem_left() - 64;
  EXPECT_ARENA_RESTORED(quartet_forward(q, X.data(), R));
  EXPECT_GE(mem_peak(), used_before + need);
  EXPECT_LT(mem_peak() - used_before, need + (1 << 20));  // plus the ket pass's 63,536 bytes and rounding
  EXPECT_LT(mem_peak(), 128LL << 20);
  RealSet back(q.real_size(), kNaN);
  double* B[4][4] = {{back.data()}};
  quartet_back(q, X.data(), B);
  double worst = 0.0;
  for (int e = 0; e < q.real_size(); ++e) worst = std::max(worst, std::fabs(back[e] - 8.0 * a[e]));
  EXPECT_LT(worst, 1e-12);
}

// With too small an arena the run ends and says how many bytes it needed.
TEST_F(SpinorTransform, LargestQuartetArenaTooSmall) {
  const Quartet q{9, 9, 9, 9};
  RealSet a(q.real_size(), 1.0);
  CplxSet X(1);
  const double* R[4][4] = {{a.data()}};
  EXPECT_FATAL(
      {
        mem_init(16LL << 20);
        quartet_forward(q, X.data(), R);
      },
      "we need 33362176 bytes of memory");
}

TEST_F(SpinorTransform, AngularMomentumOutOfRange) {
  RealSet a(1, 1.0);
  CplxSet X(4);
  const double* R[4][4] = {{a.data()}};
  EXPECT_FATAL(quartet_forward(Quartet{0, 0, 10, 0}, X.data(), R), "angular momentum 10 outside 0..9");
  EXPECT_FATAL(spinor_row_transform(X.data(), a.data(), nullptr, nullptr, nullptr, -1, 0, 1),
               "angular momentum -1 outside 0..9");
}

}  // namespace

// The deal of the atom pairs over the processes (static and claimed) and the
// two pass loops that use it, on 1 to 4 processes, with propane (11 atoms, rows of very unequal
// cost).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "fit_fixture.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/fitting/fit_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "runtime/msg_shared.hpp"

namespace {

// Propane, a rough staggered geometry in bohr.
const char* kPropane =
    "$molecule units=bohr cartesian\n"
    " 6  0.000  0.000  0.000\n 6  2.400  1.400  0.000\n 6 -2.400  1.400  0.000\n"
    " 1  0.000 -1.300  1.650\n 1  0.000 -1.300 -1.650\n"
    " 1  2.400  2.700  1.650\n 1  2.400  2.700 -1.650\n 1  4.100  0.200  0.000\n"
    " 1 -2.400  2.700  1.650\n 1 -2.400  2.700 -1.650\n 1 -4.100  0.200  0.000\n$end\n";

constexpr double kThr = 1e-12;

// The pair weight restated over the engine's own pair list: prim_pair_list
// at threshold 0 keeps exactly the primitive pairs with mu R^2 <= 40, and
// a record of degree L weighs herm_count(L) + 10.
double listed_weight(const ft::System& s, int j, int i) {
  PrimitiveRecord* pairs;
  int32_t np;
  prim_pair_list(&pairs, &np, s.orb->xyz + 3 * j, s.orb->xyz + 3 * i, s.orb->atoms[j], s.orb->atoms[i], 0.0, 0, 1, 0);
  double w = 0.0;
  for (int k = 0; k < np; ++k) w += herm_count(pairs[k].degree) + 10.0;
  if (np > 0) mem_free(pairs);
  return w;
}

// Every pair's weight against the list, and the spread that makes it worth
// having: a carbon's diagonal pair has more and higher primitive pairs than
// a hydrogen pair, and a distant hydrogen pair (8.2 bohr) loses some.
TEST(FitPairDeal, WeightCountsThePrimitivePairsOfTheList) {
  ft::System s = ft::load(kPropane);
  const int N = s.N();
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(fit_pair_weight(s.orb, j, i), listed_weight(s, j, i)) << j << " " << i;
  // Atoms 0 (carbon), 7 and 10 (the two end hydrogens, 8.2 bohr apart).
  EXPECT_GT(fit_pair_weight(s.orb, 0, 0), 5.0 * fit_pair_weight(s.orb, 7, 10));
  EXPECT_LT(fit_pair_weight(s.orb, 7, 10), fit_pair_weight(s.orb, 7, 7));
  mem_free(s.mol);
}

TEST(FitPairDeal, EveryPairOnceInOrderAndBalanced) {
  ft::System s = ft::load(kPropane);
  const int N = s.N();
  const int64_t npair = fit_pair_count(s.orb);
  ASSERT_EQ(npair, 66);
  std::vector<int64_t> own(npair, -1);
  const int64_t count = fit_pair_deal(s.orb, own.data());
  ASSERT_LE(count, npair);
  // Ascending, j <= i, and every pair on exactly one process.
  std::vector<int> seen(npair, 0);
  std::vector<double> load(msg_nproc, 0.0);
  double heaviest = 0.0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) heaviest = std::max(heaviest, fit_pair_weight(s.orb, j, i));
  for (int64_t k = 0; k < count; ++k) {
    if (k > 0) ASSERT_LT(own[k - 1], own[k]);
    const int i = static_cast<int>(own[k] / N), j = static_cast<int>(own[k] % N);
    ASSERT_LE(j, i);
    ++seen[static_cast<int64_t>(i) * (i + 1) / 2 + j];
    load[msg_rank] += fit_pair_weight(s.orb, j, i);
  }
  msg_op(seen.data(), static_cast<int>(npair), MSG_INT, 0, '+');
  msg_op(load.data(), msg_nproc, MSG_DOUBLE, 0, '+');
  if (msg_master) {
    for (int64_t k = 0; k < npair; ++k) EXPECT_EQ(seen[k], 1) << "pair " << k;
    // Heaviest first to the least loaded: the loads differ by at most one
    // pair's weight.
    const auto [lo, hi] = std::minmax_element(load.begin(), load.end());
    EXPECT_LE(*hi - *lo, heaviest);
  }
  mem_free(s.mol);
}

// The deal of a pass, claimed (processes sharing memory, a pass that asks
// for claims) and static (otherwise): every
// pair goes to exactly one process; claims come heaviest first, so the
// weights a process gets never rise; the static form hands out the pairs of
// fit_pair_deal. Several passes in a row: none may take another's pairs.
TEST(FitPairDeal, EveryPairOfEveryPassToOneProcess) {
  ft::System s = ft::load(kPropane);
  const int N = s.N();
  const int64_t npair = fit_pair_count(s.orb);
  for (const auto [shared, claim] : {std::pair{true, true}, {true, false}, {false, true}})
    for (int pass = 0; pass < 3; ++pass) {
      msg_shared_set_enabled(shared);
      FitPairDeal deal;
      fit_pair_deal_start(s.orb, &deal, claim);
      EXPECT_EQ(deal.counter != nullptr, claim && shared);  // one process alone claims too
      std::vector<int64_t> got;
      for (int64_t code; (code = fit_pair_next(&deal)) >= 0;) got.push_back(code);
      EXPECT_EQ(fit_pair_next(&deal), -1);
      std::vector<int64_t> own(npair, -1);
      own.resize(fit_pair_deal(s.orb, own.data()));
      mem_free(deal.codes);
      std::vector<int> seen(npair, 0);
      double last = 1e300;
      for (int64_t code : got) {
        const int i = static_cast<int>(code / N), j = static_cast<int>(code % N);
        ASSERT_LE(j, i);
        ++seen[static_cast<int64_t>(i) * (i + 1) / 2 + j];
        if (deal.counter) {
          EXPECT_LE(fit_pair_weight(s.orb, j, i), last) << "claims go heaviest first";
          last = fit_pair_weight(s.orb, j, i);
        }
      }
      if (!deal.counter) EXPECT_EQ(got, own);
      msg_op(seen.data(), static_cast<int>(npair), MSG_INT, 0, '+');
      if (msg_master)
        for (int64_t k = 0; k < npair; ++k) EXPECT_EQ(seen[k], 1) << (shared ? "claimed" : "static") << " pair " << k;
    }
  msg_shared_set_enabled(true);
  mem_free(s.mol);
}

// J(c)(mu, nu) = sum_K c_K (mu nu|K) = c . g(E) with E the density that is
// 1 at (mu, nu) and (nu, mu): the matrix loop must put every pair block
// where the density loop takes it from, whichever process did the pair.
TEST(FitPairDeal, MatrixElementsEqualProjectionsOfUnitDensities) {
  ft::System s = ft::load(kPropane);
  const int n = s.n(), naux = s.naux();
  const int64_t np = s.np();
  const std::vector<double> c = ft::pattern_cos(naux, 0.31, 0.2, 0.1);
  std::vector<double> J(np, 0.0), E(np, 0.0), g(naux, 0.0);
  fit_coulomb_matrix(s.orb, s.aux, J.data(), c.data(), 1, kThr);
  // Elements in the first and last atoms' blocks, across carbon-carbon,
  // carbon-hydrogen and hydrogen-hydrogen pairs, diagonal and off-diagonal.
  const int f_last = s.orb->atom_first[s.N() - 1];
  const int elements[][2] = {{0, 0}, {3, 1}, {17, 2}, {n - 1, 0}, {n - 1, f_last}, {f_last + 1, f_last}, {n - 1, n - 1},
                             {s.orb->atom_first[2] + 4, s.orb->atom_first[1] + 7}};
  for (const auto& e : elements) {
    const int mu = std::max(e[0], e[1]), nu = std::min(e[0], e[1]);
    const int64_t at = static_cast<int64_t>(mu) * (mu + 1) / 2 + nu;
    // Packed D holds each off-diagonal element once and the pass counts it
    // twice (mu nu and nu mu); halve it there.
    std::fill(E.begin(), E.end(), 0.0);
    E[at] = mu == nu ? 1.0 : 0.5;
    fit_density_projection(s.orb, s.aux, E.data(), g.data(), 1, kThr);
    if (!msg_master) continue;
    double ref = 0.0;
    for (int k = 0; k < naux; ++k) ref += c[k] * g[k];
    EXPECT_NEAR(J[at], ref, 1e-13 + 1e-11 * std::fabs(ref)) << mu << " " << nu;
    EXPECT_NE(ref, 0.0) << mu << " " << nu;
  }
  mem_free(s.mol);
}

// Units of pairs for the claimed density passes: each pair in exactly one
// unit, each unit's pairs ascending, the units' weights within the
// heaviest pair of each other, and every unit claimed by one process.
TEST(FitPairDeal, UnitsHoldEveryPairOnceAndAreClaimedOnce) {
  if (!msg_shared_claims()) GTEST_SKIP() << "no shared memory";
  ft::System s = ft::load(kPropane);
  const int N = s.N();
  const int64_t npair = fit_pair_count(s.orb);
  FitPairDeal deal;
  fit_pair_deal_units(s.orb, &deal);
  ASSERT_EQ(deal.units, std::min<int64_t>(FIT_PAIR_UNITS, npair));
  ASSERT_EQ(deal.first[0], 0);
  ASSERT_EQ(deal.first[deal.units], npair);
  std::vector<int> in_unit(npair, 0);
  double heaviest = 0.0, lightest_unit = 1e300, heaviest_unit = 0.0;
  for (int64_t u = 0; u < deal.units; ++u) {
    double w = 0.0;
    for (int64_t k = deal.first[u]; k < deal.first[u + 1]; ++k) {
      const int i = static_cast<int>(deal.codes[k] / N), j = static_cast<int>(deal.codes[k] % N);
      ++in_unit[static_cast<int64_t>(i) * (i + 1) / 2 + j];
      if (k > deal.first[u]) EXPECT_LT(deal.codes[k - 1], deal.codes[k]);
      w += fit_pair_weight(s.orb, j, i);
      heaviest = std::max(heaviest, fit_pair_weight(s.orb, j, i));
    }
    lightest_unit = std::min(lightest_unit, w);
    heaviest_unit = std::max(heaviest_unit, w);
  }
  for (int64_t k = 0; k < npair; ++k) EXPECT_EQ(in_unit[k], 1) << "pair " << k;
  EXPECT_LE(heaviest_unit - lightest_unit, heaviest);
  std::vector<int> claimed(deal.units, 0);
  for (int64_t code; (code = fit_pair_next(&deal)) >= 0;) {
    ASSERT_GE(deal.unit, 0);
    ASSERT_GE(code, deal.codes[deal.first[deal.unit]]);
    if (code == deal.codes[deal.first[deal.unit]]) ++claimed[deal.unit];
  }
  msg_op(claimed.data(), static_cast<int>(deal.units), MSG_INT, 0, '+');
  if (msg_master)
    for (int64_t u = 0; u < deal.units; ++u) EXPECT_EQ(claimed[u], 1) << "unit " << u;
  mem_free(deal.codes);
  mem_free(s.mol);
}

// The projection and the three-centre gradient sum over pairs: where the
// processes share memory they claim units of pairs and add the units in
// their order, otherwise they keep the static deal. Both give the sums to
// rounding; the claimed one gives the same bits on every run. The matrices
// write each element from one pair: the same bits either way.
TEST(FitPairDeal, SumsOverPairsGiveTheSameBitsOnEveryRun) {
  ft::System s = ft::load(kPropane);
  const int naux = s.naux();
  const int64_t np = s.np();
  const std::vector<double> c = ft::pattern_cos(naux, 0.31, 0.2, 0.1);
  const std::vector<double> D = ft::pattern_cos(static_cast<int>(np), 0.17, 0.05, 0.3);
  std::vector<double> g[3], J[3], G[3];
  for (int run : {0, 1, 2}) {
    msg_shared_set_enabled(run != 0);
    g[run].assign(naux, 0.0);
    J[run].assign(np, 0.0);
    G[run].assign(3 * s.N(), 0.0);
    fit_density_projection(s.orb, s.aux, D.data(), g[run].data(), 1, kThr);
    fit_coulomb_matrix(s.orb, s.aux, J[run].data(), c.data(), 1, kThr);
    fit_coulomb_gradient(s.orb, s.aux, G[run].data(), D.data(), c.data(), 1, kThr);
  }
  msg_shared_set_enabled(true);
  if (msg_master) {
    for (int k = 0; k < naux; ++k) EXPECT_NEAR(g[1][k], g[0][k], 1e-13 + 1e-12 * std::fabs(g[0][k])) << k;
    EXPECT_EQ(g[1], g[2]);
    for (int q = 0; q < 3 * s.N(); ++q) EXPECT_NEAR(G[1][q], G[0][q], 1e-13 + 1e-12 * std::fabs(G[0][q])) << q;
    EXPECT_EQ(G[1], G[2]);
    EXPECT_NE(G[1][0], 0.0);
    EXPECT_EQ(J[0], J[1]);
    EXPECT_EQ(J[1], J[2]);
    EXPECT_NE(g[1][0], 0.0);
  }
  mem_free(s.mol);
}

// The claimed three-centre gradient with a helium atom 200 bohr from a
// hydrogen molecule: the units of the two distant pairs run no primitive
// pair, and their slots must still count as zero, whatever the node-shared
// array held before (filled with ones here). The static deal is the
// reference (shared memory off: the plain sum into G).
TEST(FitPairDeal, GradientUnitsOfScreenedPairsAddNothing) {
  if (!msg_shared_claims()) GTEST_SKIP() << "no shared memory";
  ft::System s = ft::load(
      "$molecule units=bohr cartesian\n 1 0.0 0.0 0.0\n 1 0.0 0.0 1.4\n 2 0.0 0.3 200.0\n$end\n");
  const int N = s.N();
  const std::vector<double> c = ft::pattern_cos(s.naux(), 0.31, 0.2, 0.1);
  const std::vector<double> D = ft::pattern_cos(static_cast<int>(s.np()), 0.17, 0.05, 0.3);
  std::vector<double> G[2];
  for (int run : {0, 1}) {
    msg_shared_set_enabled(run == 1);
    if (run == 1) {
      double* a = msg_shared_doubles(FIT_PAIR_UNITS * 16);
      if (msg_master) std::fill(a, a + FIT_PAIR_UNITS * 16, 1.0);
      msg_barrier();
    }
    G[run].assign(3 * N, 0.0);
    fit_coulomb_gradient(s.orb, s.aux, G[run].data(), D.data(), c.data(), 1, kThr);
  }
  msg_shared_set_enabled(true);
  if (msg_master) {
    for (int q = 0; q < 3 * N; ++q) EXPECT_NEAR(G[1][q], G[0][q], 1e-13 + 1e-12 * std::fabs(G[0][q])) << q;
    EXPECT_NE(G[0][5], 0.0);
  }
  mem_free(s.mol);
}

}  // namespace

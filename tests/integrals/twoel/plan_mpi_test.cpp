// The block-pair work plan: counts against a plain count of the quartets,
// the dealing rules, and the case in which a block pair without bra work
// still serves as a partner; the priced atom-pair plan of the direct build.
#include "integrals/twoel/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/writers.hpp"
#include "twoel_fixture.hpp"

namespace {

struct Plan {
  std::vector<int32_t> owner;
  std::vector<int64_t> records, values;
};

Plan plan(const std::vector<double>& est, const std::vector<int32_t>& ff, const std::vector<int32_t>& fs, int tri,
          double thr) {
  const int S = static_cast<int>(ff.size()) - 1, G = static_cast<int>(fs.size()) - 1;
  Plan p{std::vector<int32_t>(int2e_pair_index(G, 0), -7), std::vector<int64_t>(msg_nproc + 1, -7),
         std::vector<int64_t>(msg_nproc + 1, -7)};
  int2e_plan_blocks(est.data(), ff.data(), fs.data(), p.owner.data(), p.records.data(), p.values.data(), S, G, tri,
                    thr);
  return p;
}

// The plain count: every significant pair p and partner q (q not after p
// with the triangular flag, else any), dealt to nproc processes in packed
// order to the least loaded.
Plan reference_plan(const std::vector<double>& est, const std::vector<int32_t>& ff, const std::vector<int32_t>& fs,
                    int tri, double thr, int nproc) {
  const int G = static_cast<int>(fs.size()) - 1;
  double emax = 0;
  for (double e : est) emax = std::max(emax, std::fabs(e));
  struct Pair {
    double e;
    int64_t n, bp;
  };
  std::vector<Pair> sig;
  for (int I = 0; I < G; ++I)
    for (int J = 0; J <= I; ++J)
      for (int a = fs[I]; a < fs[I + 1]; ++a)
        for (int b = fs[J]; b < fs[J + 1] && b <= a; ++b) {
          const double e = est[int2e_pair_index(a, b)];
          if (e * emax > thr)
            sig.push_back({e, int64_t{ff[a + 1] - ff[a]} * (ff[b + 1] - ff[b]), int2e_pair_index(I, J)});
        }
  std::vector<int64_t> q(int2e_pair_index(G, 0), 0), v(int2e_pair_index(G, 0), 0);
  for (size_t p = 0; p < sig.size(); ++p)
    for (size_t k = 0; k < (tri ? p + 1 : sig.size()); ++k)
      if (sig[k].e * sig[p].e > thr) {
        q[sig[p].bp] += 1;
        v[sig[p].bp] += sig[k].n * sig[p].n;
      }
  Plan r{std::vector<int32_t>(q.size()), std::vector<int64_t>(nproc + 1, 0), std::vector<int64_t>(nproc + 1, 0)};
  for (size_t k = 0; k < q.size(); ++k) {
    int best = 0;
    for (int p = 1; p < nproc; ++p)
      if (r.values[p] < r.values[best]) best = p;
    r.records[best] += q[k];
    r.values[best] += v[k];
    r.owner[k] = v[k] != 0 ? best : -1;
    r.records[nproc] += q[k];
    r.values[nproc] += v[k];
  }
  return r;
}

TEST(Plan, CountsAndDealingMatchAPlainCount) {
  test_runtime_init();
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // 31 shells of 1, 3, 5 and 7 functions in 9 blocks, two of them empty.
  const std::vector<int32_t> fs = {0, 4, 4, 9, 15, 16, 16, 22, 27, 31};
  std::vector<int32_t> ff = {0};
  for (int s = 0; s < 31; ++s) ff.push_back(ff.back() + 1 + 2 * (s % 4));
  std::vector<double> est(int2e_pair_index(31, 0));
  for (double& e : est) e = u(gen) < 0.2 ? 0.0 : std::pow(u(gen), 3.0);
  for (int tri : {1, 0})
    for (double thr : {1e-3, 0.05, 0.3}) {
      const Plan p = plan(est, ff, fs, tri, thr);
      const Plan r = reference_plan(est, ff, fs, tri, thr, msg_nproc);
      EXPECT_EQ(p.owner, r.owner) << tri << " " << thr;
      EXPECT_EQ(p.records, r.records) << tri << " " << thr;
      EXPECT_EQ(p.values, r.values) << tri << " " << thr;
    }
  // Without the triangle (both orders) about twice the values.
  const Plan t = plan(est, ff, fs, 1, 1e-3), f = plan(est, ff, fs, 0, 1e-3);
  EXPECT_GT(f.values[msg_nproc], 1.8 * t.values[msg_nproc]);
  EXPECT_LT(f.values[msg_nproc], 2.0 * t.values[msg_nproc]);
}

TEST(Plan, ZeroEstimatesGiveNoWork) {
  test_runtime_init();
  const std::vector<int32_t> fs = {0, 2, 5}, ff = {0, 1, 4, 5, 10, 11};
  const Plan p = plan(std::vector<double>(int2e_pair_index(5, 0), 0.0), ff, fs, 1, 1e-12);
  for (int32_t o : p.owner) EXPECT_EQ(o, -1);
  for (int64_t x : p.records) EXPECT_EQ(x, 0);
  for (int64_t x : p.values) EXPECT_EQ(x, 0);
}

TEST(Plan, EqualLoadsGoToTheLowerRankAndEmptyPairsToNobody) {
  test_runtime_init();
  // Two blocks of one s shell each with equal estimates: three block pairs
  // with one quartet each ((00|00); (10|00), (10|10); (11|..) three), and a
  // third block whose pairs are all zero.
  const std::vector<int32_t> fs = {0, 1, 2, 3}, ff = {0, 1, 2, 3};
  std::vector<double> est(int2e_pair_index(3, 0), 0.0);
  est[int2e_pair_index(0, 0)] = est[int2e_pair_index(1, 0)] = est[int2e_pair_index(1, 1)] = 1.0;
  const Plan p = plan(est, ff, fs, 1, 0.5);
  EXPECT_EQ(p.owner[0], 0);  // (0,0): 1 value, to process 0
  EXPECT_EQ(p.owner[1], msg_nproc > 1 ? 1 : 0);
  for (int k = 3; k < 6; ++k) EXPECT_EQ(p.owner[k], -1);  // pairs with block 2
  EXPECT_EQ(p.records[msg_nproc], 1 + 2 + 3);
}

TEST(Plan, ShellGroupTable) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  // O: s (3 shells), p (2), d (1); each H: s (2), p (1).
  ASSERT_EQ(int2e_group_count(s.basis), 3 + 2 + 2);
  std::vector<int32_t> first(8);
  int2e_group_table(s.basis, first.data());
  EXPECT_EQ(first, (std::vector<int32_t>{0, 3, 5, 6, 8, 9, 11, 12}));
}

// Hydrogen (atom 0) with its contraction coefficients scaled by 0.01 and a
// fluorine (atom 1) 5 bohr away: the estimates of the atom pairs scale as
// 1e-4, 1e-2 and 1, so with thr between max(e10 e00, e10 e10) (eXY the
// largest estimate of the atom pair) and the largest |(11|10)| the block pair
// (1, 0) has no quartet of its own above thr and no owner, and yet quartets
// (11|10) are stored. Skipping a block pair of owner -1 as a partner, as a
// literal reading would, loses them.
TEST(Plan, BlockPairWithoutBraWorkIsStillAPartner) {
  TestSystem s = test_system("$molecule units=bohr\n cartesian\n set=sto-3g\n 1 0 0 0\n 9 0.3 0.2 5\n$end\n");
  Basis* b = s.basis;
  AtomBasis* h = b->atoms[0];
  for (int k = 0; k < h->E * h->S; ++k) h->c1[k] *= 0.01;
  if (msg_master) bas_record_write("Basis", b);
  std::vector<double> est(int2e_pair_index(b->S, 0));
  int2e_estimates(b, est.data(), 1e-12);
  int2e_broadcast(est.data(), static_cast<int64_t>(est.size()), MSG_DOUBLE);
  double e[3] = {0, 0, 0};  // (0,0), (1,0), (1,1)
  for (int a = 0; a < b->S; ++a)
    for (int c = 0; c <= a; ++c) {
      const int k = static_cast<int>(int2e_pair_index(b->shells[a].atom, b->shells[c].atom));
      e[k] = std::max(e[k], est[int2e_pair_index(a, c)]);
    }
  // The largest |(11|10)| value must lie above lo for the case to exist.
  double vmax = 0;
  {
    RefQuartets ref(b);
    for (int a = 0; a < b->S; ++a)
      for (int bb = 0; bb <= a; ++bb)
        for (int c = 0; c < b->S; ++c)
          for (int d = 0; d <= c; ++d)
            if (b->shells[a].atom == 1 && b->shells[bb].atom == 1 && b->shells[c].atom == 1 && b->shells[d].atom == 0)
              for (double x : ref(a, bb, c, d)) vmax = std::max(vmax, std::fabs(x));
  }
  const double lo = std::max(e[1] * e[0], e[1] * e[1]);
  ASSERT_LT(lo, vmax);
  const double thr = std::sqrt(lo * vmax);
  std::vector<int32_t> owner(3);
  std::vector<int64_t> counts(2 * (msg_nproc + 1));
  int2e_plan_blocks(est.data(), b->shell_first, b->atom_first_shell, owner.data(), counts.data() + msg_nproc + 1,
                    counts.data(), b->S, 2, 1, thr);
  EXPECT_EQ(owner[1], -1);
  EXPECT_NE(owner[2], -1);
  // The writer still stores (11|10) quartets: ket pairs in the block pair
  // without owner.
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, thr);
  Int2eStreamReader r;
  int2e_stream_open(&r, "VNNNN", 1, b->nfunc, b->shell_first, b->S);
  int a, bb, c, d;
  int64_t m;
  std::vector<int64_t> partners = {0};
  while (int2e_stream_next(&r, &a, &bb, &c, &d, &m, 1))
    if (b->shells[c].atom == 1 && b->shells[d].atom == 0) ++partners[0];
  int2e_stream_close(&r);
  const std::vector<int64_t> all = test_gather(partners);
  if (msg_master) {
    int64_t total = 0;
    for (int64_t x : all) total += x;
    EXPECT_GT(total, 0);
  }
  test_free_entries({"VNNNN", "QNN"});
}

TEST(Plan, DearestFirstDealing) {
  test_runtime_init();
  // 5, 4 to processes 0, 1; each 3 to the lesser load (7 on 1, then 8 on 0,
  // then 10 on 1); the free item to the lesser load, 0.
  const std::vector<double> price = {3, 4, 3, 5, 3, 0};
  std::vector<int32_t> owner(price.size(), -7);
  int2e_deal_dearest_first(price.data(), 6, 2, owner.data());
  EXPECT_EQ(owner, (std::vector<int32_t>{1, 1, 0, 0, 1, 0}));
  // Equal prices: lower index first, equal loads: lower process first.
  const std::vector<double> equal = {2, 2, 2};
  std::vector<int32_t> o3(3, -7);
  int2e_deal_dearest_first(equal.data(), 3, 2, o3.data());
  EXPECT_EQ(o3, (std::vector<int32_t>{0, 1, 0}));
  // No process's load exceeds the mean by the dearest item or more (the
  // bound of dealing to the least load).
  std::mt19937 gen(11);
  std::uniform_int_distribution<int64_t> u(0, 1000);
  for (int nproc : {3, 8}) {
    std::vector<double> p(200);
    for (double& x : p) x = static_cast<double>(u(gen) * u(gen));
    std::vector<int32_t> o(p.size(), -7);
    int2e_deal_dearest_first(p.data(), static_cast<int64_t>(p.size()), nproc, o.data());
    std::vector<double> load(nproc, 0.0);
    double sum = 0.0, top = 0.0;
    for (size_t k = 0; k < p.size(); ++k) {
      ASSERT_GE(o[k], 0);
      ASSERT_LT(o[k], nproc);
      load[o[k]] += p[k];
      sum += p[k];
      top = std::max(top, p[k]);
    }
    const double most = *std::max_element(load.begin(), load.end());
    EXPECT_LT(most, sum / nproc + top);
  }
}

// Every atom pair of the direct build gets an owner, the same on every
// process, whether or not its quartets pass (zero densities: none does).
TEST(Plan, DirectPlanOwnsEveryAtomPair) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  Basis* b = s.basis;
  const int64_t npair = int2e_pair_index(b->S, 0), nap = int2e_pair_index(b->N, 0);
  std::vector<double> est(npair), nrm(npair);
  int2e_estimates(b, est.data(), 1e-12);
  int2e_broadcast(est.data(), npair, MSG_DOUBLE);
  // Norms falling off with the shell distance, identical everywhere.
  for (int a = 0; a < b->S; ++a)
    for (int c = 0; c <= a; ++c) nrm[int2e_pair_index(a, c)] = 1.0 / (1.0 + (a - c) * (a - c));
  for (double scale : {1.0, 0.0}) {
    std::vector<double> n = nrm;
    for (double& x : n) x *= scale;
    std::vector<int32_t> owner(nap, -7);
    int2e_plan_direct(b, est.data(), n.data(), 1e-10, owner.data());
    std::vector<int64_t> mine(owner.begin(), owner.end());
    for (int32_t o : owner) {
      EXPECT_GE(o, 0);
      EXPECT_LT(o, msg_nproc);
    }
    const std::vector<int64_t> all = test_gather(mine);
    if (msg_master) {
      for (int p = 1; p < msg_nproc; ++p)
        for (int64_t k = 0; k < nap; ++k) EXPECT_EQ(all[p * nap + k], all[k]) << p << " " << k;
    }
  }
}

}  // namespace

// Atom-pair list cache of the direct passes: shell families of general
// contractions, family-pair lists whose member components give the
// members' own Coulomb blocks, and the window record pairs between the
// shared screen of a family quartet and its quartets' own.
#include "integrals/twoel/pair_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "integrals/engine/kern3c.hpp"
#include "integrals/twoel/quartet.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

// Shells s, s, s, p, p, d: the first two s and the two p use the same
// three exponents with different coefficients (general contractions); the
// third s has one exponent of its own.
AtomBasis* general_atom(double scale) {
  std::vector<ShellRecord> rec(6);
  const int ls[6] = {0, 0, 0, 1, 1, 2};
  for (int k = 0; k < 6; ++k) {
    ShellRecord& r = rec[k];
    std::memset(&r, 0, sizeof r);
    r.l = ls[k];
    const bool single = k == 2 || k == 5;
    r.nprim = single ? 1 : 3;
    for (int p = 0; p < r.nprim; ++p) {
      r.exps[p] = single ? scale * (0.11 + 0.2 * k) : scale * std::pow(4.0, p - 1);
      r.c1[p] = single ? 1.0 : (k % 2 == 0 ? 0.5 - 0.3 * p : 0.2 + 0.25 * p * p);
    }
  }
  return bas_build_element(rec.data(), 6, 0);
}

TEST(PairCache, FamiliesAreTheContractionsOfOneLOverTheSameExponents) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  AtomBasis* atoms[1] = {general_atom(1.0)};
  const double xyz[3] = {0.0, 0.0, 0.0};
  const AtomPairListCache cache(atoms, xyz, 1, 0, 0.0);
  const ShellFamilies& f = cache.families(0);
  // Contractions in basis order: s s s p p d.
  ASSERT_EQ(atoms[0]->S, 6);
  EXPECT_EQ(f.n, 4);
  const int of[6] = {0, 0, 1, 2, 2, 3};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(f.of[j], of[j]) << j;
  const int members[6] = {0, 1, 2, 3, 4, 5};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(f.members[j], members[j]) << j;
  // Derivative lists keep every contraction apart.
  const AtomPairListCache apart(atoms, xyz, 1, 1, 0.0);
  EXPECT_EQ(apart.families(0).n, 6);
  mem_free(mark);
}

TEST(PairCache, FamilyPairListsGiveTheMembersOwnBlocks) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  AtomBasis* atoms[2] = {general_atom(1.0), general_atom(0.7)};
  const double xyz[6] = {0.1, -0.2, 0.3, 1.2, 0.4, -0.9};
  const AtomPairListCache cache(atoms, xyz, 2, 0, 0.0);
  const AtomPairLists xy = cache.get(1, 0), xx = cache.get(0, 0);
  ASSERT_NE(xy.fam_lists, nullptr);
  ASSERT_NE(xx.fam_lists, nullptr);
  const ShellFamilies &F0 = cache.families(0), &F1 = cache.families(1);
  std::vector<double> fam(36 * 36 * 16), own(81 * 81);
  int compared = 0;
  // Family pairs (s, s) and (p, s) of atoms (1, 0) against (s, s) of (0, 0).
  for (int f1 : {F1.of[0] * xy.nfY + F0.of[0], F1.of[3] * xy.nfY + F0.of[0]}) {
    const int f2 = F0.of[0] * xx.nfY + F0.of[0];
    ASSERT_NE(xy.fam_lists[f1], nullptr);
    ASSERT_NE(xx.fam_lists[f2], nullptr);
    const int n1 = xy.fam_comps[f1], n2 = xx.fam_comps[f2];
    {
      int2e_coulomb_block(fam.data(), xx.fam_lists[f2], xy.fam_lists[f1], xx.fam_counts[f2], xy.fam_counts[f1], n2,
                          n1, 0.0);
      // The members of each family pair: (i of X, j of Y) with records.
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
          const int k1 = i * xy.nY + j;
          if (F1.of[i] * xy.nfY + F0.of[j] != f1 || xy.counts[k1] == 0) continue;
          for (int k = 0; k < 6; ++k)
            for (int l = 0; l <= k; ++l) {
              const int k2 = k * xx.nY + l;
              if (F0.of[k] * xx.nfY + F0.of[l] != f2 || xx.counts[k2] == 0) continue;
              const int na = (2 * atoms[1]->con_l[i] + 1) * (2 * atoms[0]->con_l[j] + 1);
              const int nc = (2 * atoms[0]->con_l[k] + 1) * (2 * atoms[0]->con_l[l] + 1);
              int2e_coulomb_block(own.data(), xx.lists[k2], xy.lists[k1], xx.counts[k2], xy.counts[k1], nc, na, 0.0);
              for (int b = 0; b < na; ++b)
                for (int a = 0; a < nc; ++a) {
                  const double ref = own[b * nc + a];
                  const double got = fam[(xy.offset[k1] + b) * n2 + xx.offset[k2] + a];
                  ASSERT_NEAR(got, ref, 1e-13 * std::fabs(ref) + 1e-15) << i << j << k << l;
                }
              ++compared;
            }
        }
    }
  }
  // (s, s) of (1, 0): 2 x 2 members; (p, s): 2 x 2; (s, s) of (0, 0): 3.
  EXPECT_EQ(compared, 4 * 3 + 4 * 3);
  // Every record's prefactor is its members' least in modulus, and its
  // sigma their largest ratio to it.
  int checked = 0;
  for (int fx = 0; fx < F1.n; ++fx)
    for (int fy = 0; fy < xy.nfY; ++fy) {
      const int f = fx * xy.nfY + fy;
      if (!xy.fam_lists[f]) continue;
      const int nm = xy.fam_members[f];
      for (int r = 0; r < xy.fam_counts[f]; ++r) {
        const double K = std::fabs(xy.fam_lists[f][r].prefactor);
        double least = 0.0, most = 0.0;
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < 6; ++j) {
            const int k = i * xy.nY + j;
            if (F1.of[i] != fx || F0.of[j] != fy || xy.counts[k] == 0) continue;
            const int x = xy.fam_index[f][r * nm + xy.member[k]];
            if (x < 0) continue;
            const double Km = std::fabs(xy.lists[k][x].prefactor);
            least = least == 0.0 ? Km : std::fmin(least, Km);
            most = std::fmax(most, Km);
          }
        EXPECT_EQ(K, least) << f << " " << r;
        EXPECT_NEAR(xy.fam_sigma[f][r], most / least, 1e-14 * most / least) << f << " " << r;
        ++checked;
      }
    }
  EXPECT_GT(checked, 0);
  mem_free(mark);
}

// The sides of the window tests, on two atoms of generally contracted
// sets: the family pair of atom 0's first family with itself (fam), and
// against it two family pairs of atoms 1 and 0 and the single s-s shell
// pair of the two atoms (one component).
struct WindowSides {
  AtomBasis* atoms[2] = {general_atom(1.0), general_atom(0.07)};
  double xyz[6] = {0.1, -0.2, 0.3, 1.2, 0.4, -0.9};
  AtomPairListCache cache{atoms, xyz, 2, 0, 0.0};
  AtomPairLists xy = cache.get(1, 0), xx = cache.get(0, 0);
  FamilySide fam, others[3];

  static FamilySide family(const AtomPairLists& l, int f) {
    return FamilySide{l.fam_lists[f], l.fam_counts[f], l.fam_comps[f], true, true, l.fam_index[f], l.fam_sigma[f],
                      l.fam_members[f], l.fam_pref[f]};
  }

  WindowSides() {
    const ShellFamilies &F0 = cache.families(0), &F1 = cache.families(1);
    const int kp = 2 * xy.nY + 2;
    fam = family(xx, F0.of[0] * xx.nfY + F0.of[0]);
    others[0] = family(xy, F1.of[0] * xy.nfY + F0.of[0]);
    others[1] = family(xy, F1.of[3] * xy.nfY + F0.of[0]);
    others[2] = FamilySide{xy.lists[kp], xy.counts[kp], 0, false, true, nullptr, nullptr, 1, nullptr};
  }
};

// |herm_pair_scale| of every record pair, bra record o at o (ket count) + i.
std::vector<double> pair_scales(const FamilySide& br, const FamilySide& kt) {
  std::vector<double> s;
  for (int o = 0; o < br.count; ++o)
    for (int i = 0; i < kt.count; ++i) {
      double mu;
      s.push_back(std::fabs(herm_pair_scale(&br.list[o], &kt.list[i], &mu)));
    }
  return s;
}

// A side's components per record, and its records' prefactor ratios (1 for
// a side that is not merged).
int side_comps(const FamilySide& f) { return f.merged ? f.comps : 1; }
std::vector<double> side_sigmas(const FamilySide& f) {
  std::vector<double> v(f.count, 1.0);
  if (f.merged) v.assign(f.sigma, f.sigma + f.count);
  return v;
}

// window_pairs against its definition, pair by pair: (o, i) with s below
// hi and s times the two sides' prefactor ratios at least lo (1 - 1e-12),
// s = |herm_pair_scale|. Family-pair sides and a plain shell-pair side, at
// bounds taken from the pairs' own values (so that bra records fall on
// either side of the scan's skipping bounds and rows are split).
TEST(PairCache, WindowPairsAreThePairsBetweenTheTwoScreens) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  const WindowSides w;
  const FamilySide& br = w.fam;
  int64_t found = 0;
  std::vector<int32_t> got, ref;
  for (const FamilySide& kt : w.others) {
    ASSERT_GT(kt.count, 0);
    const std::vector<double> s = pair_scales(br, kt);
    std::vector<double> sorted = s;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    for (const size_t a : {size_t{0}, n / 4, n / 2, 3 * n / 4})
      for (const double f : {1.0, 3.0, 100.0}) {
        const double lo = sorted[a], hi = std::min(f * lo, sorted[n - 1] * 2.0);
        got.assign(2 * n + 2, -1);
        got.resize(2 * window_pairs(br, kt, lo, hi, got.data()));
        ref.clear();
        for (int o = 0; o < br.count; ++o)
          for (int i = 0; i < kt.count; ++i) {
            const double x = s[o * kt.count + i];
            const double so = br.sigma[o], si = kt.merged ? kt.sigma[i] : 1.0;
            if (x < hi && x * so * si >= lo * (1.0 - 1e-12)) {
              ref.push_back(o);
              ref.push_back(i);
            }
          }
        EXPECT_EQ(got, ref) << a << " " << f;
        found += static_cast<int64_t>(ref.size());
      }
  }
  EXPECT_GT(found, 0);
  mem_free(mark);
}

// The widened screen (int2e_coulomb_block_widened) keeps
// the record pairs (o, i) whose (s sigma_A[o]) sigma_B[i] reaches the
// threshold, s = |herm_pair_scale|: its block is the sum of those pairs'
// one-pair blocks (summed here in another order, hence the tolerance of a
// few roundings of the largest value), with either side as the bra. Among
// the cases some keep pairs below the plain screen's threshold.
TEST(PairCache, WidenedScreenKeepsThePairsWhoseSigmaProductReachesTheThreshold) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  const WindowSides w;
  int64_t widened = 0, cases = 0;
  for (const FamilySide& other : w.others)
    for (int order = 0; order < 2; ++order) {
      const FamilySide& br = order == 0 ? w.fam : other;
      const FamilySide& kt = order == 0 ? other : w.fam;
      const std::vector<double> sa = side_sigmas(br), sb = side_sigmas(kt);
      const int nA = side_comps(br), nB = side_comps(kt);
      const std::vector<double> s = pair_scales(br, kt);
      std::vector<double> sorted = s;
      std::sort(sorted.begin(), sorted.end());
      const size_t n = s.size();
      for (const size_t a : {n / 4, n / 2, 3 * n / 4}) {
        const double t = sorted[a];
        const size_t nb = static_cast<size_t>(nA) * nB;
        std::vector<double> ref(nb, 0.0), one(nb), block(nb), plain(nb);
        int64_t below = 0;
        for (int o = 0; o < br.count; ++o)
          for (int i = 0; i < kt.count; ++i) {
            const double x = s[static_cast<size_t>(o) * kt.count + i];
            if ((x * sa[o]) * sb[i] < t) continue;
            below += x < t;
            int2e_coulomb_block(one.data(), br.list + o, kt.list + i, 1, 1, nA, nB, 0.0);
            for (size_t k = 0; k < nb; ++k) ref[k] += one[k];
          }
        const CoulombWidening win = {sa.data(), sb.data()};
        int2e_coulomb_block_widened(block.data(), br.list, kt.list, br.count, kt.count, nA, nB, t, &win);
        double big = 0.0;
        for (size_t k = 0; k < nb; ++k) big = std::max(big, std::fabs(ref[k]));
        for (size_t k = 0; k < nb; ++k) EXPECT_NEAR(block[k], ref[k], 1e-14 * big) << order << " " << a << " " << k;
        if (below > 0) {
          int2e_coulomb_block(plain.data(), br.list, kt.list, br.count, kt.count, nA, nB, t);
          EXPECT_NE(0, std::memcmp(block.data(), plain.data(), sizeof(double) * nb)) << order << " " << a;
          ++widened;
        }
        ++cases;
      }
    }
  EXPECT_EQ(cases, 18);
  EXPECT_GT(widened, 0);
  mem_free(mark);
}

// A molecule of many atoms in an arena with room to spare: the kept lists
// take several arena blocks per atom pair (four for one s shell each), so
// 190 atoms (18145 pairs) would pass the arena's 65536 live blocks if the
// cache kept every pair; it keeps pairs only while half of the free blocks
// remain, and builds the others at use.
TEST(PairCache, ManyAtomsLeaveHalfTheArenaBlocksFree) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  constexpr int kAtoms = 190;
  ShellRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.l = 0;
  rec.nprim = 1;
  rec.exps[0] = 0.8;
  rec.c1[0] = 1.0;
  std::vector<AtomBasis*> atoms(kAtoms);
  std::vector<double> xyz(3 * kAtoms, 0.0);
  for (int a = 0; a < kAtoms; ++a) {
    atoms[a] = bas_build_element(&rec, 1, 0);
    xyz[3 * a] = 3.0 * a;
  }
  const int64_t free_blocks = mem_blocks_left();
  AtomPairListCache cache(atoms.data(), xyz.data(), kAtoms, 0, 0.0);
  EXPECT_GT(mem_blocks_left(), free_blocks / 3);
  EXPECT_TRUE(cache.kept(0, 0));
  EXPECT_FALSE(cache.kept(kAtoms - 1, kAtoms - 1));
  // A pair that was not kept is built at its use and handed back.
  const AtomPairLists l = cache.get(kAtoms - 1, kAtoms - 2);
  ASSERT_NE(l.lists, nullptr);
  EXPECT_EQ(l.counts[0], 1);
  cache.put(kAtoms - 1, kAtoms - 2, l);
  cache.release();
  mem_free(mark);
}

}  // namespace

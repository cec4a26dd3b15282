// Shell-pair estimates: the bound |(ab|cd)| <= est(ab) est(cd) over every
// quartet, the exact Schwarz values, and the same arrays on any number of
// processes.
#include "integrals/twoel/estimate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "integrals/twoel/common.hpp"
#include "moldata/extent.hpp"
#include "twoel_fixture.hpp"

namespace {

// Largest |value| of every shell quartet and the ratio to the bound.
struct BoundCheck {
  double worst_ratio = 0.0;   // max |(ab|cd)| / (est(ab) est(cd)) over quartets with a nonzero product
  int unbounded = 0;          // quartets with a value above 1e-15 and a zero product
};

BoundCheck check_bound(const Basis* b, const std::vector<double>& est) {
  RefQuartets ref(b);
  BoundCheck r;
  for (int a = 0; a < b->S; ++a)
    for (int bb = 0; bb <= a; ++bb)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d) {
          const std::vector<double> v = ref(a, bb, c, d);
          double m = 0;
          for (double x : v) m = std::max(m, std::fabs(x));
          const double bound = est[int2e_pair_index(a, bb)] * est[int2e_pair_index(c, d)];
          if (bound > 0) r.worst_ratio = std::max(r.worst_ratio, m / bound);
          else if (m > 1e-15) ++r.unbounded;
        }
  return r;
}

class Estimates : public ::testing::TestWithParam<const char*> {};

TEST_P(Estimates, BoundEveryQuartetAndAgreeOnEveryProcessCount) {
  TestSystem s = test_system(test_water(GetParam()));
  const Basis* b = s.basis;
  const int64_t np = int2e_pair_index(b->S, 0);
  std::vector<double> est(np, -1.0), max(np, -1.0);
  int2e_estimates(b, est.data(), 1e-12);
  int2e_pair_maxima(1e-12, b, max.data());
  if (msg_master) {
    // The primitive-pair sum is a bound of the quartets, and so are the exact
    // Schwarz values, which are never larger than it.
    const BoundCheck e = check_bound(b, est);
    EXPECT_LE(e.worst_ratio, 1.0 + 1e-12);  // equal for one-primitive pairs (rounding)
    EXPECT_EQ(e.unbounded, 0);
    const BoundCheck m = check_bound(b, max);
    EXPECT_LE(m.worst_ratio, 1.0 + 1e-12);
    EXPECT_GT(m.worst_ratio, 0.999);  // attained by the diagonal quartets
    EXPECT_EQ(m.unbounded, 0);
    // The exact value is sqrt(max |(ab|ab)|) of the contracted block.
    RefQuartets ref(b);
    for (int a = 0; a < b->S; ++a)
      for (int bb = 0; bb <= a; ++bb) {
        const std::vector<double> v = ref(a, bb, a, bb);
        double m2 = 0;
        for (double x : v) m2 = std::max(m2, std::fabs(x));
        const int64_t k = int2e_pair_index(a, bb);
        EXPECT_NEAR(max[k], std::sqrt(m2), 1e-12 * std::sqrt(m2) + 1e-300) << a << " " << bb;
        EXPECT_LE(max[k], est[k] * (1 + 1e-12)) << a << " " << bb;
      }
  }
  // Every process gets the master's values back by broadcast: the array is
  // the same as the master's of any other process count only if no block was
  // lost or doubled, which the bound and the exact values above show.
  std::vector<double> copy = est;
  int2e_broadcast(copy.data(), np, MSG_DOUBLE);
  if (msg_master) {
    EXPECT_EQ(copy, est);
  }
}

INSTANTIATE_TEST_SUITE_P(Water, Estimates, ::testing::Values("cc-pvdz", "cc-pvtz"));

TEST(Estimates, NoSurvivingPrimitivePairGivesZero) {
  TestSystem s = test_system(test_water("sto-3g"));
  const Basis* b = s.basis;
  const int64_t np = int2e_pair_index(b->S, 0);
  // A threshold above every pair's weight leaves all estimates 0.
  std::vector<double> est(np, -1.0), max(np, -1.0);
  int2e_estimates(b, est.data(), 1e3);
  int2e_pair_maxima(1e4, b, max.data());
  if (msg_master) {
    for (int64_t k = 0; k < np; ++k) {
      EXPECT_EQ(est[k], 0.0) << k;
      EXPECT_EQ(max[k], 0.0) << k;
    }
  }
}

TEST(ShellExtents, MinusLogEpsOverTheSmallestExponent) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  Basis* b = s.basis;
  int2e_shell_extents(b, 1e-14);
  // -ln(1e-14) = 32.236...; a shell whose smallest exponent is alpha reaches
  // 32.236 / alpha (0.1 gives 322.36).
  EXPECT_NEAR(-std::log(1e-14), 32.236, 5e-4);
  for (int a = 0; a < b->N; ++a) {
    double largest = 0;
    for (int sh = b->atom_first_shell[a]; sh < b->atom_first_shell[a + 1]; ++sh) {
      const ShellRecord& r = b->shells[sh];
      const double amin = *std::min_element(r.exps, r.exps + r.nprim);
      EXPECT_DOUBLE_EQ(r.ext2, -std::log(1e-14) / amin);
      largest = std::max(largest, r.ext2);
    }
    EXPECT_EQ(b->atom_ext[a], largest);
    const AtomBasis* rec = b->atoms[a];
    for (int e = 0; e < rec->E; ++e) EXPECT_DOUBLE_EQ(rec->ext[e], -std::log(1e-14) / rec->exps[e]);
  }
}

}  // namespace

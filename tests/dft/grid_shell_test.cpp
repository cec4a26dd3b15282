#include "dft/grid_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dft/grid.hpp"
#include "dft/lebedev.hpp"
#include "support/test_support.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A proper rotation, the unit quaternion (0.8, 0.2, -0.4, 0.4), as frame rows.
constexpr double kQ0 = 0.8, kQ1 = 0.2, kQ2 = -0.4, kQ3 = 0.4;
constexpr double kTurnFrame[9] = {kQ0 * kQ0 + kQ1 * kQ1 - kQ2 * kQ2 - kQ3 * kQ3, 2 * (kQ1 * kQ2 - kQ0 * kQ3),
                                  2 * (kQ1 * kQ3 + kQ0 * kQ2), 2 * (kQ1 * kQ2 + kQ0 * kQ3),
                                  kQ0 * kQ0 - kQ1 * kQ1 + kQ2 * kQ2 - kQ3 * kQ3, 2 * (kQ2 * kQ3 - kQ0 * kQ1),
                                  2 * (kQ1 * kQ3 - kQ0 * kQ2), 2 * (kQ2 * kQ3 + kQ0 * kQ1),
                                  kQ0 * kQ0 - kQ1 * kQ1 - kQ2 * kQ2 + kQ3 * kQ3};

std::vector<double> g_xyz(3 * LEBEDEV_MAX_POINTS), g_w(LEBEDEV_MAX_POINTS);
std::vector<double> g_ref_xyz(3 * LEBEDEV_MAX_POINTS), g_ref_w(LEBEDEV_MAX_POINTS);

// ---------------------------------------------------------------------------
// Radial rule

TEST(GridRadial, OneShellClosedForm) {
  // n = 1: x = 1/2, r = -a ln(7/8), w = 3a (1/4) / (2 (7/8)) = 3a/7.
  for (double a : {5.0, 7.0, 0.3}) {
    double r = 0, w = 0;
    grid_radial_point(&r, &w, 1, 0, a);
    EXPECT_NEAR(r, -a * std::log(7.0 / 8.0), 2e-16 * r);
    EXPECT_NEAR(w, 3 * a / 7, 2e-16 * w);
  }
}

TEST(GridRadial, InnermostAndOutermostShells) {
  // a = 5, n = 30: r_0 = -5 ln(1 - (1/31)^3), r_29 = -5 ln(1 - (30/31)^3),
  // evaluated in long double.
  double r = 0, w = 0;
  grid_radial_point(&r, &w, 30, 0, 5.0);
  const long double x0 = 1.0L / 31, x29 = 30.0L / 31;
  const double want0 = static_cast<double>(-5 * std::log(1 - x0 * x0 * x0));
  // 1 - x^3 rounds by up to 1.1e-16 absolute, which ln turns into 1.1e-16/x^3
  // relative (x^3 = 3.4e-5): the formula's own precision near the nucleus.
  EXPECT_NEAR(r, want0, 2.2e-16 / static_cast<double>(x0 * x0 * x0) * want0);
  grid_radial_point(&r, &w, 30, 29, 5.0);
  const double want29 = static_cast<double>(-5 * std::log(1 - x29 * x29 * x29));
  EXPECT_NEAR(r, want29, 4e-16 * want29);
  // Radii increase from the innermost shell outwards.
  double prev = 0;
  for (int i = 0; i < 30; ++i) {
    grid_radial_point(&r, &w, 30, i, 5.0);
    EXPECT_GT(r, prev);
    prev = r;
  }
}

TEST(GridRadial, WeightIsDrDxOverNPlusOne) {
  // Central difference of r(x) = -a ln(1 - x^3) in long double, step 1e-6:
  // truncation error ~ h^2 r''' / 6, far below the tolerance.
  const double a = 7.0;
  const int n = 40;
  for (int i : {0, 7, 20, 39}) {
    double r = 0, w = 0;
    grid_radial_point(&r, &w, n, i, a);
    const long double x = (i + 1.0L) / (n + 1), h = 1e-6L;
    auto rx = [&](long double t) { return -a * std::log(1 - t * t * t); };
    const long double drdx = (rx(x + h) - rx(x - h)) / (2 * h);
    EXPECT_NEAR(w * (n + 1), static_cast<double>(drdx), 1e-7 * static_cast<double>(drdx)) << i;
  }
}

// Integral of 4 pi r^2 exp(-alpha r^2) over one atom's grid, run through the
// shell generator (6-point rule, the atom off the origin).
double gaussian_on_atom(int nradial, double scale, double alpha) {
  const double centre[3] = {0.3, -1.1, 2.0};
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double sum = 0;
  for (int i = 0; i < nradial; ++i) {
    double r = 0, wr = 0;
    grid_radial_point(&r, &wr, nradial, i, scale);
    grid_shell_points(6, g_xyz.data(), g_w.data(), centre, frame, r, wr);
    for (int p = 0; p < 6; ++p) {
      const double dx = g_xyz[3 * p] - centre[0], dy = g_xyz[3 * p + 1] - centre[1];
      const double dz = g_xyz[3 * p + 2] - centre[2];
      sum += g_w[p] * std::exp(-alpha * (dx * dx + dy * dy + dz * dz));
    }
  }
  return sum;
}

TEST(GridRadial, GaussianIntegralsOfTheDefaultShells) {
  // Exact value (pi/alpha)^(3/2). The rule's outermost radius grows only like
  // a ln((n + 1)/3) and its innermost spacing like a/n^3, so each default
  // (shell count, scale) pair is held to the exponent window it serves, and
  // the largest pair to the whole range 0.01 .. 1e5. Windows and tolerances:
  // the largest error of the rule inside the window, times 10 or more.
  struct Case {
    int n;
    double scale, alpha_lo, alpha_hi, tol;
  };
  const Case cases[] = {
      {30, 5.0, 1.0, 100.0, 2e-6},    // hydrogen, helium
      {40, 5.0, 0.1, 1e3, 1e-5},      // boron to neon
      {40, 7.0, 0.1, 1e3, 1e-5},      // lithium, beryllium
      {60, 5.0, 0.1, 1e4, 1e-5},      // aluminium to argon
      {80, 5.0, 0.1, 1e5, 5e-5},      // potassium to krypton
      {110, 5.0, 0.1, 1e5, 1e-9},
      {150, 5.0, 0.1, 1e5, 1e-11},
      {200, 7.0, 0.01, 1e5, 5e-4},    // the widest rule over the whole range
      {200, 7.0, 0.05, 1e5, 1e-11},
  };
  for (const Case& c : cases) {
    for (int k = -8; k <= 20; ++k) {
      const double alpha = std::pow(10.0, k / 4.0);
      if (alpha < c.alpha_lo * (1 - 1e-12) || alpha > c.alpha_hi * (1 + 1e-12)) continue;
      const double exact = std::pow(kPi / alpha, 1.5);
      const double got = gaussian_on_atom(c.n, c.scale, alpha);
      EXPECT_NEAR(got / exact, 1.0, c.tol) << "n " << c.n << " scale " << c.scale << " alpha " << alpha;
    }
  }
}

TEST(GridRadial, DiffuseFunctionsAreReachedAtTheAccuracyOfTheGrid) {
  // The density exp(-2 alpha r^2) of a basis function of exponent alpha,
  // integrated by the shells and scale that the input set-up gives an atom
  // whose most diffuse function has that exponent: the count for the
  // accuracy (60 shells for oxygen at 1e-8, 80 at 1e-10) and the scale that
  // carries the outermost shell to where the density falls below the
  // accuracy. Exact value (pi / 2 alpha)^(3/2). With the plain default scale
  // of 5 bohr and 80 shells, exp(-0.01 r^2) lacks 3 % of its norm and the
  // density of a function of exponent 0.01 1e-3; widened, the error stays
  // below 1e-6 at accuracy 1e-8 and 1e-8 at 1e-10.
  EXPECT_GT(std::fabs(gaussian_on_atom(80, 5.0, 0.01) / std::pow(kPi / 0.01, 1.5) - 1.0), 0.02);
  EXPECT_GT(std::fabs(gaussian_on_atom(80, 5.0, 0.02) / std::pow(kPi / 0.02, 1.5) - 1.0), 5e-4);
  for (double accuracy : {1e-8, 1e-10})
    for (double alpha : {0.01, 0.03, 0.1, 0.3}) {
      int32_t n = grid_radial_shells(8, accuracy);
      double a = grid_default_size(8);
      const double ext2 = std::log(1.0 / accuracy) / (2.0 * alpha);  // extent at sqrt(accuracy)
      grid_radial_reach(&n, &a, ext2, true);
      const double x = n / (n + 1.0);
      EXPECT_GE(-a * std::log(1.0 - x * x * x), std::sqrt(ext2) * (1 - 1e-12));
      const double exact = std::pow(kPi / (2.0 * alpha), 1.5);
      EXPECT_NEAR(gaussian_on_atom(n, a, 2.0 * alpha) / exact, 1.0, accuracy < 1e-9 ? 1e-8 : 1e-6)
          << "accuracy " << accuracy << " alpha " << alpha << ": " << n << " shells, scale " << a;
      // A function no more diffuse than the default scale serves keeps it.
      if (alpha >= 0.3) {
        EXPECT_EQ(a, grid_default_size(8));
        EXPECT_EQ(n, grid_radial_shells(8, accuracy));
      }
    }
  // A count the input fixed stays; only the scale widens.
  int32_t n = 60;
  double a = 5.0;
  grid_radial_reach(&n, &a, 1000.0, false);
  EXPECT_EQ(n, 60);
  EXPECT_GT(a, 5.0);
}

TEST(GridRadial, ShellCountsFollowTheAccuracy) {
  // The table counts up to accuracy 1e-7, half of them more per decade
  // below, twice from the default 1e-9 on.
  for (int z : {1, 8, 17, 26}) {
    EXPECT_EQ(grid_radial_shells(z, 1e-6), grid_default_nradial(z)) << z;
    EXPECT_EQ(grid_radial_shells(z, 1e-7), grid_default_nradial(z)) << z;
    EXPECT_EQ(grid_radial_shells(z, 1e-8), std::lround(1.5 * grid_default_nradial(z))) << z;
    EXPECT_EQ(grid_radial_shells(z, 1e-9), 2 * grid_default_nradial(z)) << z;
    EXPECT_EQ(grid_radial_shells(z, 1e-10), 2 * grid_default_nradial(z)) << z;
  }
  EXPECT_EQ(grid_radial_shells(0, 1e-10), 0);
}

// ---------------------------------------------------------------------------
// Shell points

TEST(GridShellPoints, IdentityFrameScalesAndShifts) {
  const double centre[3] = {1.5, -0.25, 3.0};
  const double ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double zero[9] = {};
  const double r = 1.7, wr = 0.42;
  const int n = 110;
  lebedev_points(n, g_ref_xyz.data(), g_ref_w.data());
  for (const double* F : {ident, zero}) {  // a frame never computed acts as the identity
    grid_shell_points(n, g_xyz.data(), g_w.data(), centre, F, r, wr);
    for (int p = 0; p < n; ++p) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(g_xyz[3 * p + c], r * g_ref_xyz[3 * p + c] + centre[c]);
      EXPECT_EQ(g_w[p], g_ref_w[p] * (((r * 12.566370614359172) * r) * wr));
    }
  }
  // A null centre leaves the shell around the origin.
  grid_shell_points(n, g_xyz.data(), g_w.data(), nullptr, ident, r, wr);
  for (int p = 0; p < 3 * n; ++p) EXPECT_EQ(g_xyz[p], r * g_ref_xyz[p]);
}

TEST(GridShellPoints, EveryRuleSizeAgainAfterTheOthers) {
  // The unit-sphere rules are kept between calls: every size, made in two
  // rounds with all other sizes in between, gives the points of
  // lebedev_points scaled and shifted (identity frame: exact products).
  const double centre[3] = {0.5, -1.25, 2.0};
  const double ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int round = 0; round < 2; ++round)
    for (const LebedevRule& rule : lebedev_rule_table) {
      const int n = rule.npoints;
      const double r = 0.75 + 0.01 * n + round, wr = 0.3;
      lebedev_points(n, g_ref_xyz.data(), g_ref_w.data());
      std::fill(g_xyz.begin(), g_xyz.end(), -9.0);
      grid_shell_points(n, g_xyz.data(), g_w.data(), centre, ident, r, wr);
      for (int p = 0; p < n; ++p) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(g_xyz[3 * p + c], r * g_ref_xyz[3 * p + c] + centre[c]) << n << " " << p;
        ASSERT_EQ(g_w[p], g_ref_w[p] * (((r * 12.566370614359172) * r) * wr)) << n << " " << p;
      }
      if (n < LEBEDEV_MAX_POINTS) EXPECT_EQ(g_xyz[3 * n], -9.0) << n;  // nothing past the rule's points
    }
}

TEST(GridShellPoints, FrameRowsAreTheImagesOfTheAxes) {
  const double* F = kTurnFrame;
  const double centre[3] = {-2.0, 0.5, 1.0};
  const double r = 0.9, wr = 1.3;
  const int n = 302;
  lebedev_points(n, g_ref_xyz.data(), g_ref_w.data());
  grid_shell_points(n, g_xyz.data(), g_w.data(), centre, F, r, wr);
  // The first six points are the axes +-x, +-y, +-z: they land on +-r row k.
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(g_xyz[3 * (2 * k) + c], centre[c] + r * F[3 * k + c], 1e-15);
      EXPECT_NEAR(g_xyz[3 * (2 * k + 1) + c], centre[c] - r * F[3 * k + c], 1e-15);
    }
  long double wsum = 0;
  for (int p = 0; p < n; ++p) {
    const double* u = &g_ref_xyz[3 * p];
    for (int c = 0; c < 3; ++c) {
      const double want = centre[c] + r * (u[0] * F[c] + u[1] * F[3 + c] + u[2] * F[6 + c]);
      EXPECT_NEAR(g_xyz[3 * p + c], want, 1e-15);
    }
    const double dx = g_xyz[3 * p] - centre[0], dy = g_xyz[3 * p + 1] - centre[1];
    const double dz = g_xyz[3 * p + 2] - centre[2];
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), r, 1e-15);
    wsum += g_w[p];
  }
  // Lebedev weights sum to 1: the shell's weights sum to 4 pi r^2 wr.
  EXPECT_NEAR(static_cast<double>(wsum), 4 * kPi * r * r * wr, 1e-14);
}

TEST(GridShellPoints, SubsetGivesTheSamePointsAtTheirIndices) {
  // The same rotation and shift as above; every third point of a 590-point
  // shell, then a compact run, against the whole shell bit for bit; the
  // entries not asked for stay as they were. Also with a null centre and
  // an all-zero frame (taken as the identity).
  const double* F = kTurnFrame;
  const double zero[9] = {};
  const double centre[3] = {-2.0, 0.5, 1.0};
  const int n = 590;
  std::vector<int32_t> every_third;
  for (int p = 1; p < n; p += 3) every_third.push_back(p);
  const int32_t* run = grid_shell_compact_order(n, 128) + 128;
  for (const double* f : {F, zero})
    for (const double* c : {centre, static_cast<const double*>(nullptr)})
      for (int pick = 0; pick < 2; ++pick) {
        const int32_t* idx = pick == 0 ? every_third.data() : run;
        const int count = pick == 0 ? static_cast<int>(every_third.size()) : 128;
        grid_shell_points(n, g_ref_xyz.data(), g_ref_w.data(), c, f, 0.9, 1.3);
        std::fill(g_xyz.begin(), g_xyz.end(), -7.0);
        std::fill(g_w.begin(), g_w.end(), -7.0);
        grid_shell_points_subset(n, idx, count, g_xyz.data(), g_w.data(), c, f, 0.9, 1.3);
        std::vector<char> asked(n, 0);
        for (int t = 0; t < count; ++t) asked[idx[t]] = 1;
        for (int p = 0; p < n; ++p) {
          if (!asked[p]) {
            EXPECT_EQ(g_w[p], -7.0) << p;
            continue;
          }
          EXPECT_EQ(std::memcmp(&g_xyz[3 * p], &g_ref_xyz[3 * p], 24), 0) << p;
          EXPECT_EQ(std::memcmp(&g_w[p], &g_ref_w[p], 8), 0) << p;
        }
      }
}

TEST(GridShellPointsDeathTest, UnsupportedOrderEndsTheRun) {
  const double F[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FATAL(grid_shell_points(7, g_xyz.data(), g_w.data(), nullptr, F, 1.0, 1.0),
               "no rule with 7 points");
}

// ---------------------------------------------------------------------------
// Neighbour lists

TEST(GridNeighbours, ListedAtomsAroundAShell) {
  // Shell of radius 2.5 around atom 2 at x = 3.
  const double xyz[] = {0, 0, 0,  1, 0, 0,  3, 0, 0,  10, 0, 0,  6, 0, 0,  3, 0, 4.9};
  const double ext2[] = {1.0, 0.0, 0.0, 4.0, 0.25, 6.0};
  // atom 0: 0.5 outside the sphere, 0.25 < 1.0: listed
  // atom 1: inside the sphere, listed despite a zero extent
  // atom 2: its own atom, listed despite a zero extent
  // atom 3: 4.5 outside, 20.25 >= 4: not listed
  // atom 4: 0.5 outside, 0.25 is not < 0.25: not listed
  // atom 5: 2.4 outside, 5.76 < 6: listed
  int32_t list[7], own = -5;
  ASSERT_EQ(grid_neighbour_atoms(6, xyz, ext2, 2, list, &own, 2.5), 4);
  const int32_t want[5] = {0, 1, 2, 5, -1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(list[k], want[k]);
  EXPECT_EQ(own, 2);
  // A far larger shell takes in every atom; own stays the atom's position.
  ASSERT_EQ(grid_neighbour_atoms(6, xyz, ext2, 3, list, &own, 50.0), 6);
  EXPECT_EQ(own, 3);
  EXPECT_EQ(list[6], -1);
  // A tiny shell around atom 0 with no extents: the own atom alone.
  const double none[6] = {};
  ASSERT_EQ(grid_neighbour_atoms(6, xyz, none, 0, list, &own, 1e-3), 1);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], -1);
  EXPECT_EQ(own, 0);
}

TEST(GridNeighbours, NoAtoms) {
  int32_t list[1] = {7}, own = 9;
  EXPECT_EQ(grid_neighbour_atoms(0, nullptr, nullptr, 0, list, &own, 1.0), 0);
  EXPECT_EQ(list[0], -1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Compact point order

namespace {

// Root-mean-square distance of the points of each run of `block` entries of
// the order from the run's mean point, averaged over the runs.
double mean_run_spread(const double* xyz, const int32_t* order, int n, int block) {
  double sum = 0.0;
  int runs = 0;
  for (int t0 = 0; t0 < n; t0 += block, ++runs) {
    const int t1 = std::min(n, t0 + block);
    double c[3] = {0.0, 0.0, 0.0};
    for (int t = t0; t < t1; ++t)
      for (int k = 0; k < 3; ++k) c[k] += xyz[3 * order[t] + k] / (t1 - t0);
    double s2 = 0.0;
    for (int t = t0; t < t1; ++t)
      for (int k = 0; k < 3; ++k) s2 += std::pow(xyz[3 * order[t] + k] - c[k], 2) / (t1 - t0);
    sum += std::sqrt(s2);
  }
  return sum / runs;
}

TEST(GridShellCompactOrder, PermutationInCompactRuns) {
  for (int n : {6, 302, 590, 974, 5810})
    for (int block : {1, 64, 128}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << " block = " << block);
      const int32_t* order = grid_shell_compact_order(n, block);
      std::vector<int> seen(n, 0);
      for (int t = 0; t < n; ++t) {
        ASSERT_GE(order[t], 0);
        ASSERT_LT(order[t], n);
        ++seen[order[t]];
      }
      for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "point " << i;
      lebedev_points(n, g_xyz.data(), g_w.data());
      if (n >= 4 * block && block > 1) {
        // The rule's own order runs through whole orbits spread over the
        // sphere (spread near 1, that of the whole unit sphere); a run of the
        // compact order covers a patch of 1/4 of the sphere or less (spread
        // 0.64 for 1/5 of the sphere, 0.52 for 1/8), and of 1/16 or less a
        // spread below 0.45 (0.23 for 1/45).
        std::vector<int32_t> identity(n);
        for (int i = 0; i < n; ++i) identity[i] = i;
        const double own = mean_run_spread(g_xyz.data(), identity.data(), n, block);
        const double compact = mean_run_spread(g_xyz.data(), order, n, block);
        EXPECT_GT(own, 0.85);
        EXPECT_LT(compact, 0.7 * own);
        if (n >= 16 * block) {
          EXPECT_LT(compact, 0.45 * own);
        }
      }
    }
  // Asking again gives the same order; another block size another one, and
  // the first pointer still holds its order after that.
  const int32_t* first = grid_shell_compact_order(974, 128);
  std::vector<int32_t> copy(first, first + 974);
  EXPECT_EQ(first, grid_shell_compact_order(974, 128));
  const int32_t* other = grid_shell_compact_order(974, 64);
  EXPECT_NE(0, std::memcmp(other, copy.data(), 974 * sizeof(int32_t)));
  EXPECT_EQ(0, std::memcmp(first, copy.data(), 974 * sizeof(int32_t)));
}

}  // namespace

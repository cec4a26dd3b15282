// The exchange-correlation evaluator over a batch of points against the
// point evaluator, for every functional of the tests, every order, open and
// closed shells, over densities from below the floor to the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dft/xc.hpp"
#include "dft/xc_cases.hpp"

namespace {

constexpr int kN = 300;   // more than two passes of the batch code
constexpr int kLd = 307;  // a stride beyond n: the gap must stay untouched
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kCut = 1e-7;

// Sizes of the blocks d1a .. d3bbb in XcBatchOut order.
constexpr int kBlockSize[9] = {4, 4, 10, 16, 10, 20, 40, 40, 20};
constexpr int kBlockOrder[9] = {1, 1, 2, 2, 2, 3, 3, 3, 3};
constexpr bool kBetaOnly[9] = {false, true, false, false, true, false, false, true, true};

// Spin densities from 1e-12 (far below the floor's cut-off) to 10, with
// gradients up to twice the density; every seventh point has rho_b = 0 and
// every fifth equal spins.
void make_points(std::vector<double>& a, std::vector<double>& b) {
  std::mt19937_64 gen(41);
  std::uniform_real_distribution<double> logrho(-12.0, 1.0), g(-2.0, 2.0);
  a.assign(4 * kLd, 0.0);
  b.assign(4 * kLd, 0.0);
  for (int i = 0; i < kN; ++i) {
    const double ra = std::pow(10.0, logrho(gen)), rb = i % 7 == 3 ? 0.0 : std::pow(10.0, logrho(gen));
    a[i] = ra;
    b[i] = i % 5 == 0 ? ra : rb;
    for (int c = 1; c < 4; ++c) {
      a[c * kLd + i] = ra * g(gen);
      b[c * kLd + i] = i % 5 == 0 ? a[c * kLd + i] : b[i] * g(gen);
    }
  }
}

struct Outputs {
  std::vector<double> ex, ec, blk[9];
  Outputs() : ex(kLd, kNaN), ec(kLd, kNaN) {
    for (int b = 0; b < 9; ++b) blk[b].assign(kBlockSize[b] * kLd, kNaN);
  }
  XcBatchOut view(bool with_beta) {
    double* p[9];
    for (int b = 0; b < 9; ++b) p[b] = kBetaOnly[b] && !with_beta ? nullptr : blk[b].data();
    return {ex.data(), ec.data(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
  }
};

// The point evaluator's results at one point: ex, ec, then the nine blocks.
struct PointResult {
  double v[2 + 4 + 4 + 10 + 16 + 10 + 20 + 40 + 40 + 20];
  double* block(int b) {
    int o = 2;
    for (int q = 0; q < b; ++q) o += kBlockSize[q];
    return v + o;
  }
};

PointResult point_result(const Functional& f, const double* ra, const double* rb, int k) {
  PointResult r;
  xc_functional(&f, ra, rb, &r.v[0], &r.v[1], r.block(0), kCut, r.block(1), r.block(2), r.block(3), r.block(4),
                r.block(5), r.block(6), r.block(7), r.block(8), k);
  return r;
}

// Equal to rounding. The batch code differs from the point code in the order
// of operations and in its mathematical functions (the vector library's), and
// differentiates closed forms by hand where the point code carries jets. Where
// both spin densities lie above the floor (36 times the cut-off) and within a
// factor 10^4 of each other, with reduced gradients below 10 (above them
// PBE's gradient correction cancels its local correlation, H -> -eps, and
// second derivatives of the sum keep fewer digits), every result is held to
// 1e-11 of itself plus 1e-11 of its natural size (energies: rho times 0.1
// hartree, for PBE's eps + H that cancels at low density; first derivatives:
// 0.1 times the floor's slope). Elsewhere some results are sums that cancel
// inside the functional (OPTX's gradient derivative at large reduced
// gradients, PBE beneath the floor), and either code keeps only the digits
// the sum allows: there the bound is 1e-9.
void expect_near(double got, double want, double rel, double size, const char* what, const char* label, int k,
                 int closed, int i, int e) {
  const double tol = rel * (std::fabs(want) + size) + 1e-300;
  EXPECT_LE(std::fabs(got - want), tol) << what << "[" << e << "] point " << i << " " << label << " order " << k
                                        << (closed ? " closed" : " open") << ": " << got << " vs " << want;
}

// s = |g| / (2 (6 pi^2)^(1/3) rho^(4/3)) of one spin block (rho > 0).
double reduced_gradient(const double* r) {
  const double g = std::sqrt(r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  return g / (2.0 * std::cbrt(6.0 * M_PI * M_PI) * std::pow(r[0], 4.0 / 3.0));
}

// Every instruction-set level of the batch passes this processor runs (0 one
// point at a time, 1 four points per vector, 2 eight).
std::vector<int> isa_levels() {
  std::vector<int> levels;
  for (int l = 0; l <= xc_batch_set_isa(-1); ++l) levels.push_back(l);
  return levels;
}

TEST(XcBatch, EqualsThePointEvaluator) {
  std::vector<double> a, b;
  make_points(a, b);
  for (int level : isa_levels())
    for (const XcCase& c : xc_cases())
      for (int k = 0; k <= 3; ++k)
        for (int closed = 0; closed < 2; ++closed) {
          ASSERT_EQ(xc_batch_set_isa(level), level);
          Outputs out;
          const XcBatchOut view = out.view(true);
          xc_functional_batch(&c.f, kN, kLd, a.data(), closed ? nullptr : b.data(), closed, kCut, k, &view);
          int core_points = 0;
          for (int i = 0; i < kN; ++i) {
            double ra[4], rb[4];
            for (int q = 0; q < 4; ++q) {
              ra[q] = a[q * kLd + i];
              rb[q] = closed ? ra[q] : b[q * kLd + i];
            }
            PointResult want = point_result(c.f, ra, rb, k);
            const double lo = std::min(ra[0], rb[0]), hi = std::max(ra[0], rb[0]);
            const bool core = lo >= 36.0 * kCut && lo >= 1e-4 * hi && reduced_gradient(ra) < 10.0 &&
                              reduced_gradient(rb) < 10.0;
            core_points += core;
            const double rel = core ? 1e-11 : 1e-9;
            double slope_a[4], slope_b[4];
            xc_density_guard(ra[0], kCut, slope_a);
            xc_density_guard(rb[0], kCut, slope_b);
            const double e_size = 0.1 * (std::max(ra[0], 1e-16) + std::max(rb[0], 1e-16));
            const double d1_size = 0.1 * std::max(slope_a[0], slope_b[0]);
            expect_near(out.ex[i], want.v[0], rel, 0.0, "ex", c.label, k, closed, i, 0);
            expect_near(out.ec[i], want.v[1], rel, e_size, "ec", c.label, k, closed, i, 0);
            for (int blk = 0; blk < 9; ++blk)
              if (kBlockOrder[blk] <= k) {
                const double* w = want.block(blk);
                for (int e = 0; e < kBlockSize[blk]; ++e)
                  expect_near(out.blk[blk][e * kLd + i], w[e], rel, kBlockOrder[blk] == 1 ? d1_size : 0.0, "block",
                              c.label, k, closed, i, blk * 100 + e);
              }
          }
          EXPECT_GE(core_points, closed ? 100 : 30) << "too few points above the floor";
          // The stride's gap and the blocks above the order are not written.
          for (int i = kN; i < kLd; ++i) {
            EXPECT_TRUE(std::isnan(out.ex[i]) && std::isnan(out.ec[i])) << c.label;
            for (int blk = 0; blk < 9; ++blk)
              for (int e = 0; e < kBlockSize[blk]; ++e) EXPECT_TRUE(std::isnan(out.blk[blk][e * kLd + i])) << c.label;
          }
          for (int blk = 0; blk < 9; ++blk)
            if (kBlockOrder[blk] > k) {
              EXPECT_TRUE(std::isnan(out.blk[blk][0])) << c.label << " block " << blk;
            }
          if (::testing::Test::HasFailure()) {
            xc_batch_set_isa(-1);
            return;
          }
        }
  xc_batch_set_isa(-1);
}

TEST(XcBatch, ClosedShellWithoutBetaBlocks) {
  std::vector<double> a, b;
  make_points(a, b);
  // B88 + LYP/VWN RPA at orders 1 and 3; PBE at order 2 (its vector path).
  const Functional pbe = xc_cases()[1].f;
  ASSERT_EQ(pbe.exchange, XC_X_PBE);
  ASSERT_EQ(pbe.correlation, XC_C_PBE);
  for (int k = 1; k <= 3; ++k) {
    const Functional f = k == 2 ? pbe : xc_cases()[2].f;
    Outputs full, lean;
    const XcBatchOut vf = full.view(true), vl = lean.view(false);
    xc_functional_batch(&f, kN, kLd, a.data(), nullptr, 1, kCut, k, &vf);
    xc_functional_batch(&f, kN, kLd, a.data(), nullptr, 1, kCut, k, &vl);
    for (int blk = 0; blk < 9; ++blk) {
      if (kBlockOrder[blk] > k) continue;
      for (int e = 0; e < kBlockSize[blk]; ++e)
        for (int i = 0; i < kN; ++i) {
          if (kBetaOnly[blk]) {
            ASSERT_TRUE(std::isnan(lean.blk[blk][e * kLd + i]));
          } else {
            ASSERT_EQ(lean.blk[blk][e * kLd + i], full.blk[blk][e * kLd + i]);
          }
        }
    }
    // The passes of order 1 give a closed shell d1b = d1a exactly.
    if (k == 1) {
      for (int e = 0; e < 4; ++e)
        for (int i = 0; i < kN; ++i) ASSERT_EQ(full.blk[1][e * kLd + i], full.blk[0][e * kLd + i]);
    }
  }
}

}  // namespace

namespace {

// The vector path of order 2 with the two PBE records the case table lacks:
// PBE exchange at fraction 0.75 with PW92 + 0.81 of PBE's gradient
// correction, and with PBE correlation; open and closed shells, against the
// point evaluator at every level, at the points above the floor with
// moderate reduced gradients (the "core" points of EqualsThePointEvaluator).
TEST(XcBatch, WeightedPbeAtOrderTwo) {
  std::vector<double> a, b;
  make_points(a, b);
  for (const Functional& f : {make_functional(XC_X_PBE, XC_C_PW92_PBE, 0.75, 0.0, 0.0, 0.81),
                              make_functional(XC_X_PBE, XC_C_PBE, 0.75)})
    for (int level : isa_levels())
      for (int closed = 0; closed < 2; ++closed) {
        ASSERT_EQ(xc_batch_set_isa(level), level);
        Outputs out;
        const XcBatchOut view = out.view(true);
        xc_functional_batch(&f, kN, kLd, a.data(), closed ? nullptr : b.data(), closed, kCut, 2, &view);
        int core_points = 0;
        for (int i = 0; i < kN; ++i) {
          double ra[4], rb[4];
          for (int q = 0; q < 4; ++q) {
            ra[q] = a[q * kLd + i];
            rb[q] = closed ? ra[q] : b[q * kLd + i];
          }
          const double lo = std::min(ra[0], rb[0]), hi = std::max(ra[0], rb[0]);
          if (lo < 36.0 * kCut || lo < 1e-4 * hi || reduced_gradient(ra) >= 10.0 || reduced_gradient(rb) >= 10.0)
            continue;
          ++core_points;
          PointResult want = point_result(f, ra, rb, 2);
          expect_near(out.ex[i], want.v[0], 1e-11, 0.0, "ex", "weighted PBE", 2, closed, i, 0);
          expect_near(out.ec[i], want.v[1], 1e-11, 0.2 * (ra[0] + rb[0]), "ec", "weighted PBE", 2, closed, i, 0);
          for (int blk = 0; blk < 5; ++blk)
            for (int e = 0; e < kBlockSize[blk]; ++e)
              expect_near(out.blk[blk][e * kLd + i], want.block(blk)[e], 1e-11, 0.0, "block", "weighted PBE", 2,
                          closed, i, blk * 100 + e);
        }
        EXPECT_GE(core_points, 30);
      }
  xc_batch_set_isa(-1);
}

}  // namespace

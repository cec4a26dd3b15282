// The chunk products of the orbital-density pass against straightforward
// long-double loops over the same random blocks, on every instruction set the
// processor has: function counts that are no multiple of the vector width
// (and 0, 1), chunks shorter than a vector and than the register blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dft/grid_orbital_chunk.hpp"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

int round8(int x) { return (x + 7) / 8 * 8; }

struct IsaRestore {
  ~IsaRestore() { grid_orbital_chunk_set_isa(-1); }
};

std::vector<int> levels() {
  std::vector<int> l;
  for (int k = 0; k <= grid_orbital_chunk_set_isa(-1); ++k) l.push_back(k);
  return l;
}

// A chunk: X with G components per function at lx points per row (finite
// values up to nb rounded to 8, NaN beyond, which no kernel may read), a
// symmetric density Dc and potential factors a.
struct Case {
  int G, m, nb, lx, ld;
  std::vector<double> X, Dc, a;
  Case(int G_, int m_, int nb_, unsigned seed) : G(G_), m(m_), nb(nb_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    lx = round8(nb) + 8;
    ld = m + 3;
    X.assign(static_cast<size_t>(std::max(m, 1)) * G * lx, std::numeric_limits<double>::quiet_NaN());
    for (int f = 0; f < m; ++f)
      for (int c = 0; c < G; ++c)
        for (int p = 0; p < round8(nb); ++p) X[(f * G + c) * lx + p] = u(rng);
    Dc.assign(static_cast<size_t>(ld) * std::max(m, 1), std::numeric_limits<double>::quiet_NaN());
    for (int v = 0; v < m; ++v)
      for (int w = 0; w <= v; ++w) Dc[w + v * ld] = u(rng);  // the upper triangle; NaN below, never read
    a.assign(4 * static_cast<size_t>(lx), std::numeric_limits<double>::quiet_NaN());
    for (int c = 0; c < G; ++c)
      for (int p = 0; p < round8(nb); ++p) a[c * lx + p] = u(rng);
  }
  double x(int c, int f, int p) const { return X[(f * G + c) * lx + p]; }
  double d(int f, int g) const { return f <= g ? Dc[f + g * ld] : Dc[g + f * ld]; }
};

const int kShapes[][2] = {{0, 5}, {1, 1}, {1, 128}, {5, 3}, {7, 8}, {9, 33}, {13, 100}, {30, 128}, {61, 57}};

// Tolerance of a sum of n terms whose magnitudes add to scale, formed in
// any order with or without fused multiply-add: n rounding steps of at most
// eps of the running magnitude, so n eps scale (and a floor for zero sums).
double tol(int n, double scale) { return (n + 2) * kEps * scale + 1e-300; }

TEST(GridOrbitalChunk, DensityEqualsTripleLoop) {
  IsaRestore restore;
  for (int level : levels()) {
    ASSERT_EQ(grid_orbital_chunk_set_isa(level), level);
    for (int G : {1, 4})
      for (const auto& s : kShapes) {
        Case k(G, s[0], s[1], 17 + s[0] + 100 * s[1]);
        const int lo = round8(k.nb) + 16;
        std::vector<double> out(4 * lo, -7.0);
        grid_orbital_chunk_density(k.X.data(), k.lx, G, k.Dc.data(), k.ld, k.m, k.nb, out.data(), lo);
        for (int p = 0; p < k.nb; ++p)
          for (int c = 0; c < 4; ++c) {
            const auto at = testing::Message() << "level " << level << " G " << G << " m " << k.m << " nb "
                                               << k.nb << " point " << p << " component " << c;
            if (c >= G) {
              EXPECT_EQ(out[c * lo + p], -7.0) << at;  // untouched without gradient columns
              continue;
            }
            // rho = sum_uv X0(u) D(u, v) X0(v); grad_c = 2 sum_uv X_c(u) D(u, v) X0(v)
            long double s = 0.0L, scale = 0.0L;
            for (int f = 0; f < k.m; ++f)
              for (int g = 0; g < k.m; ++g) {
                const long double t = static_cast<long double>(k.x(c, f, p)) * k.d(f, g) * k.x(0, g, p);
                s += t;
                scale += std::fabs(t);
              }
            const double factor = c == 0 ? 1.0 : 2.0;
            EXPECT_NEAR(out[c * lo + p], factor * static_cast<double>(s),
                        factor * tol(2 * k.m, static_cast<double>(scale)))
                << at;
          }
      }
  }
}

TEST(GridOrbitalChunk, PotentialColumnsEqualTheirSums) {
  IsaRestore restore;
  for (int level : levels()) {
    ASSERT_EQ(grid_orbital_chunk_set_isa(level), level);
    for (int G : {1, 4})
      for (const auto& s : kShapes) {
        Case k(G, s[0], s[1], 5 + s[0] + 100 * s[1]);
        const int ldy = round8(k.m) + 8;
        std::vector<double> Yt(static_cast<size_t>(round8(k.nb)) * ldy, -7.0);
        grid_orbital_chunk_potential(k.X.data(), k.lx, G, k.a.data(), k.lx, k.m, k.nb, Yt.data(), ldy);
        for (int p = 0; p < round8(k.nb); ++p)
          for (int v = 0; v < ldy; ++v) {
            const auto at = testing::Message() << "level " << level << " G " << G << " m " << k.m << " nb "
                                               << k.nb << " point " << p << " function " << v;
            const double got = Yt[static_cast<size_t>(p) * ldy + v];
            if (v >= round8(k.m)) {
              EXPECT_EQ(got, -7.0) << at;  // beyond the rounding: untouched
            } else if (v >= k.m) {
              EXPECT_EQ(got, 0.0) << at;  // the rounding: zeros
            } else {
              long double y = 0.0L, scale = 0.0L;
              for (int c = 0; c < G; ++c) {
                const long double t = static_cast<long double>(k.a[c * k.lx + p]) * k.x(c, v, p);
                y += t;
                scale += std::fabs(t);
              }
              EXPECT_NEAR(got, static_cast<double>(y), tol(G, static_cast<double>(scale))) << at;
            }
          }
      }
  }
}

// add true: Fc += the product; add false: Fc = the product.
TEST(GridOrbitalChunk, FockAddsOrSetsTheProduct) {
  IsaRestore restore;
  for (int level : levels()) {
    ASSERT_EQ(grid_orbital_chunk_set_isa(level), level);
    for (bool add : {true, false}) {
        for (int G : {1, 4})
          for (const auto& s : kShapes) {
          Case k(G, s[0], s[1], 29 + s[0] + 100 * s[1]);
          const int ldy = round8(k.m), ldf = round8(k.m) + 8;
          // Yt: random over the m functions, zero in the rounding (as the
          // potential kernel leaves it), NaN past nb.
          std::mt19937 rng(3 + k.m);
          std::uniform_real_distribution<double> u(-1.0, 1.0);
          std::vector<double> Yt(static_cast<size_t>(round8(k.nb) + 8) * std::max(ldy, 1),
                                 std::numeric_limits<double>::quiet_NaN());
          for (int p = 0; p < k.nb; ++p)
            for (int v = 0; v < ldy; ++v) Yt[static_cast<size_t>(p) * ldy + v] = v < k.m ? u(rng) : 0.0;
          std::vector<double> F0(static_cast<size_t>(ldf) * (k.m + 1));
          for (double& f : F0) f = u(rng);
          std::vector<double> F = F0;
          grid_orbital_chunk_fock(k.X.data(), k.lx, G, Yt.data(), ldy, F.data(), ldf, k.m, k.nb, add);
          for (int r = 0; r <= k.m; ++r)
            for (int v = 0; v < ldf; ++v) {
              const auto at = testing::Message() << "level " << level << " add " << add << " G " << G << " m "
                                                 << k.m << " nb " << k.nb << " row " << r << " column " << v;
              const size_t i = static_cast<size_t>(r) * ldf + v;
              if (r >= k.m || v >= round8(k.m)) {
                EXPECT_EQ(F[i], F0[i]) << at;  // other rows and beyond the rounding: untouched
                continue;
              }
              if (v >= k.m) {
                EXPECT_EQ(F[i], add ? F0[i] : 0.0) << at;  // the rounding: zeros added or set
                continue;
              }
              // Fc(u, v) (+)= sum_p X0(p, u) Y(p, v)
              const double start = add ? F0[i] : 0.0;
              long double s = start, scale = std::fabs(start);
              for (int p = 0; p < k.nb; ++p) {
                const long double t = static_cast<long double>(k.x(0, r, p)) * Yt[static_cast<size_t>(p) * ldy + v];
                s += t;
                scale += std::fabs(t);
              }
              EXPECT_NEAR(F[i], static_cast<double>(s), tol(k.nb + 1, static_cast<double>(scale))) << at;
            }
        }
    }
  }
}

}  // namespace

// The exchange-type products of the AO ladder pass, one record at a time,
// against the eight statements of its definition in plain loops: the same
// values bit for bit (each position receives v X as one multiply and one
// add, the eight terms in their order), for records of four distinct
// shells and of equal pairs (a = b, c = d, where two of the eight blocks
// are one and the same), component counts below, at and above one vector
// of eight, and values under the 1e-10 cut that are skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "correlation/transform/transform.hpp"

namespace {

std::vector<double> values(int64_t n, double s) {
  std::vector<double> x(n);
  for (int64_t p = 0; p < n; ++p) x[p] = std::sin(s + 0.731 * static_cast<double>(p));
  return x;
}

TEST(LadderKernel, MatchesItsDefinitionBitForBit) {
  struct Case {
    int na, nb, nc, nd, m;
    bool pairs_equal;  // blocks of (a, b) and (c, d) shared: a = b, c = d
  };
  // m 15 runs every width of the vector tail (8, then 4, 2 and 1).
  for (const Case t : {Case{3, 1, 5, 3, 11, false}, Case{1, 3, 3, 6, 3, false}, Case{3, 3, 5, 5, 8, true},
                       Case{6, 6, 1, 1, 17, true}, Case{3, 5, 3, 1, 15, false}}) {
    auto v = values(int64_t{t.na} * t.nb * t.nc * t.nd, 1.0);
    for (size_t e = 0; e < v.size(); e += 7) v[e] = 1e-11;  // below the cut
    // One pair block per ordered pair of the four shells (x, y), x y at
    // (x * n_y + y) m; with pairs_equal, a and b are one shell, c and d too.
    const int n[4] = {t.na, t.nb, t.nc, t.nd};
    const int sh[4] = {0, t.pairs_equal ? 0 : 1, 2, t.pairs_equal ? 2 : 3};
    std::vector<std::vector<double>> X(16), Y(16), Yref(16);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y) {
        const int q = sh[x] * 4 + sh[y];
        if (!X[q].empty()) continue;
        X[q] = values(int64_t{n[x]} * n[y] * t.m, 10.0 + q);
        Y[q] = values(int64_t{n[x]} * n[y] * t.m, 30.0 + q);
        Yref[q] = Y[q];
      }
    auto blk = [&](std::vector<std::vector<double>>& B, int x, int y) { return B[sh[x] * 4 + sh[y]].data(); };
    const int a = 0, b = 1, c = 2, d = 3;
    tran_kernel_ladder_block(v.data(), blk(X, b, d), blk(X, d, b), blk(X, b, c), blk(X, c, b), blk(X, a, d),
                             blk(X, d, a), blk(X, a, c), blk(X, c, a), blk(Y, b, d), blk(Y, d, b), blk(Y, b, c),
                             blk(Y, c, b), blk(Y, a, d), blk(Y, d, a), blk(Y, a, c), blk(Y, c, a), t.nd, t.nc, t.nb,
                             t.na, t.m);
    int64_t e = 0;
    for (int64_t ia = 0; ia < t.na; ++ia)
      for (int64_t ib = 0; ib < t.nb; ++ib)
        for (int64_t ic = 0; ic < t.nc; ++ic)
          for (int64_t id = 0; id < t.nd; ++id, ++e) {
            const double w = v[e];
            if (std::fabs(w) < 1e-10) continue;
            const int64_t m = t.m;
            const int64_t bd = (ib * t.nd + id) * m, db = (id * t.nb + ib) * m, bc = (ib * t.nc + ic) * m,
                          cb = (ic * t.nb + ib) * m, ad = (ia * t.nd + id) * m, da = (id * t.na + ia) * m,
                          ac = (ia * t.nc + ic) * m, ca = (ic * t.na + ia) * m;
            for (int64_t k = 0; k < m; ++k) {
              blk(Yref, b, d)[bd + k] += w * blk(X, a, c)[ac + k];
              blk(Yref, d, b)[db + k] += w * blk(X, c, a)[ca + k];
              blk(Yref, b, c)[bc + k] += w * blk(X, a, d)[ad + k];
              blk(Yref, c, b)[cb + k] += w * blk(X, d, a)[da + k];
              blk(Yref, a, d)[ad + k] += w * blk(X, b, c)[bc + k];
              blk(Yref, d, a)[da + k] += w * blk(X, c, b)[cb + k];
              blk(Yref, a, c)[ac + k] += w * blk(X, b, d)[bd + k];
              blk(Yref, c, a)[ca + k] += w * blk(X, d, b)[db + k];
            }
          }
    for (int q = 0; q < 16; ++q) {
      ASSERT_EQ(Y[q].size(), Yref[q].size());
      for (size_t p = 0; p < Y[q].size(); ++p)
        ASSERT_EQ(std::memcmp(&Y[q][p], &Yref[q][p], 8), 0)
            << "block " << q << " at " << p << ": " << Y[q][p] << " vs " << Yref[q][p] << " (m " << t.m << ")";
    }
  }
}

}  // namespace

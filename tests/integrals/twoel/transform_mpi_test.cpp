// Orbital-pair stream: every record equals C^T (ERI) C of the reference
// integrals, and the records of all processes hold every significant
// (shell pair, orbital pair) once.
#include "integrals/twoel/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/plan.hpp"
#include "twoel_fixture.hpp"

namespace {

// Runs the pass on water, then walks this process's stream from start to end and recomputes each
// value by a direct double sum over the full integral tensor.
TEST(OrbitalPairStream, RecordsAreHalfTransformedIntegrals) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  const Basis* b = s.basis;
  const int n = b->nfunc, ns = b->S, Nat = b->N, m = 3;
  const double thr = 1e-12;
  // Orbital coefficients (N x m), and the estimates on every process.
  std::vector<double> C(static_cast<size_t>(n) * m);
  // The transform is linear in C, so the columns need not be orthonormal; values that vary with
  // both mu and o let a swapped index show up.
  for (int mu = 0; mu < n; ++mu)
    for (int o = 0; o < m; ++o) C[mu * m + o] = std::sin(0.3 * mu + 1.1 * o + 0.2);
  std::vector<double> E(int2e_pair_index(ns, 0));
  int2e_estimates(b, E.data(), thr);
  int2e_broadcast(E.data(), static_cast<int64_t>(E.size()), MSG_DOUBLE);
  // The transformation plan over atom pairs from column estimates.
  std::vector<double> col(static_cast<size_t>(ns) * m, 1.0);
  std::vector<int32_t> owner(int2e_pair_index(Nat, 0));
  std::vector<int64_t> rec(msg_nproc + 1), val(msg_nproc + 1);
  // Must come before the allocation: rec and val at this rank size the store entry, and the pass
  // has to write exactly those counts.
  int2e_plan_blocks_transform(col.data(), b->shell_first, b->atom_first_shell, owner.data(), rec.data(), val.data(), m,
                              ns, Nat, 0.5);
  // An upper bound in bytes. The header read below takes 28 + 4 ns + 8 m * m, for m = 3 that is
  // 100 + 4 ns against 184 + 8 ns reserved; each record adds one 8-byte label and its values.
  store_alloc("Ronon", 8 * (ns + 2 * m * m + 5 + rec[msg_rank] + val[msg_rank]));
  int2e_transform_pass("Ronon", b->atoms, b->xyz, C.data(), E.data(), b->shell_first, thr, b->atom_first_shell,
                       owner.data(), rec.data(), val.data(), Nat, ns, m);
  // Read this process's stream back: header, per-orbital-pair counts, records.
  int64_t R, V;
  int32_t L2, nsh;
  // Offset -1 goes on where the last read ended, so these reads must keep the order of the layout;
  // the last one leaves the position at the first record.
  store_read("Ronon", 0, &R, 8);
  store_read("Ronon", -1, &V, 8);
  store_read("Ronon", -1, &L2, 4);
  store_read("Ronon", -1, &nsh, 4);
  EXPECT_EQ(R, rec[msg_rank]);
  EXPECT_EQ(V, val[msg_rank]);
  EXPECT_EQ(L2, 25);
  ASSERT_EQ(nsh, ns);
  std::vector<int32_t> first(ns + 1), recs(m * m), vals(m * m);
  store_read("Ronon", -1, first.data(), 4 * (ns + 1));
  store_read("Ronon", -1, recs.data(), 4 * m * m);
  store_read("Ronon", -1, vals.data(), 4 * m * m);
  // Reference: (mu o1|l o2) from the full tensor.
  const std::vector<double> X = test_reference_supermatrix(b);
  std::vector<int32_t> seen_recs(m * m, 0);
  std::vector<int64_t> codes;
  int64_t values = 0;
  for (int64_t r = 0; r < R; ++r) {
    uint32_t w[2];
    store_read("Ronon", -1, w, 8);
    // Each label word packs two 16-bit indices, the first in the upper half: 0x00050002 gives a =
    // 5, c = 2.
    const int a = static_cast<int>(w[0] >> 16), c = static_cast<int>(w[0] & 0xffff);
    const int o1 = static_cast<int>(w[1] >> 16), o2 = static_cast<int>(w[1] & 0xffff);
    // Only shell pairs with c <= a are stored, but o1 and o2 take both orders, since o1 belongs to
    // the side of a and o2 to that of c.
    ASSERT_LE(c, a);
    const int na = b->shell_first[a + 1] - b->shell_first[a], nc = b->shell_first[c + 1] - b->shell_first[c];
    std::vector<double> v(static_cast<size_t>(na) * nc);
    store_read("Ronon", -1, v.data(), 8 * na * nc);
    for (int i = 0; i < na; ++i)
      for (int k = 0; k < nc; ++k) {
        const int mu = b->shell_first[a] + i, l = b->shell_first[c] + k;
        double ref = 0;
        for (int nu = 0; nu < n; ++nu)
          for (int sg = 0; sg < n; ++sg) ref += C[nu * m + o1] * C[sg * m + o2] * X[test_super_index(mu, nu, l, sg)];
        ASSERT_NEAR(v[i * nc + k], ref, 1e-10) << a << " " << c << " " << o1 << " " << o2;
      }
    seen_recs[o1 * m + o2] += 1;
    values += na * nc;
    // Sixteen bits per index make the code unique to its shell pair and orbital pair.
    codes.push_back((static_cast<int64_t>(a) << 48) | (static_cast<int64_t>(c) << 32) | (o1 << 16) | o2);
  }
  EXPECT_EQ(seen_recs, recs);
  EXPECT_EQ(values, V);
  // Every shell pair (a >= c) and orbital pair once over all processes.
  const std::vector<int64_t> all = test_gather(codes);
  if (msg_master) {
    std::set<int64_t> u(all.begin(), all.end());
    // Equal sizes rule out duplicates, the count below gaps: ns = 12 and m = 3 give 78 * 9 = 702.
    EXPECT_EQ(u.size(), all.size());
    EXPECT_EQ(static_cast<int64_t>(u.size()), int64_t{ns} * (ns + 1) / 2 * m * m);
  }
  store_free("Ronon");
}

TEST(OrbitalPairStream, QuarterKernelsContractTheRightIndices) {
  // One quartet of sizes (a, b, c, d) = (2, 3, 1, 2), m = 2.
  const int na = 2, nb = 3, nc = 1, nd = 2, m = 2;
  std::vector<double> W(na * nb * nc * nd), Cd(nd * m), Cb(nb * m);
  for (size_t e = 0; e < W.size(); ++e) W[e] = 0.1 * (e + 1);
  for (size_t e = 0; e < Cd.size(); ++e) Cd[e] = 1.0 + e;
  for (size_t e = 0; e < Cb.size(); ++e) Cb[e] = 0.5 - e;
  std::vector<double> H(na * nc * nb * m, 0.0), Q(na * nc * m * m, 0.0);
  // H carries the half-done result: d is replaced by an orbital index here, b in the second call.
  int2e_transform_first_quarter(H.data(), W.data(), Cd.data(), nd, nc, nb, na, m);
  int2e_transform_second_quarter(Q.data(), H.data(), Cb.data(), nc, nb, na, m);
  for (int ia = 0; ia < na; ++ia)
    for (int ic = 0; ic < nc; ++ic)
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
          double ref = 0;
          for (int ib = 0; ib < nb; ++ib)
            for (int id = 0; id < nd; ++id)
              ref += Cb[ib * m + j] * Cd[id * m + i] * W[((ia * nb + ib) * nc + ic) * nd + id];
          // The orbital from b runs slower than the one from d: ia = 1, ic = 0, j = 1, i = 0 is
          // element 6.
          EXPECT_NEAR(Q[((ia * nc + ic) * m + j) * m + i], ref, 1e-14);
        }
}

}  // namespace

// CAS-SCF passes over the integral stream against explicit contractions of
// the supermatrix. The stream is synthetic: a random tensor with the
// eight-fold symmetry of real integrals, stored quartet by quartet with the
// stream's weights and dealt over the processes record by record; with one
// process it spans two read chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "correlation/mcscf/mc_passes.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"
#include "correlation/mcscf/stream_model.hpp"

namespace {

using mc_test::Model;
using mc_test::orthonormal;
using mc_test::pk;
using mc_test::write_stream;

// The shells hold 26 functions in all, so a packed triangle over the basis has 26 * 27 / 2 = 351
// values.
const std::vector<int32_t> kSizes = {1, 1, 3, 5, 1, 3, 6, 1, 3, 1, 1};

Model make_model() { return mc_test::make_model(kSizes, 17); }

TEST(McPasses, FockCoulombExchangeBlocks) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int n = m.n, Ni = 2, No = 3, np = No * (No + 1) / 2;
  const int64_t nao = int64_t{n} * (n + 1) / 2;
  write_stream(m);
  std::mt19937 rng(23);
  // The seed is fixed, so every process draws the same orbitals without a broadcast. Orbitals are
  // rows of length n: the first Ni inactive, the next No active.
  const std::vector<double> C = orthonormal(n, Ni + No, rng);
  std::vector<double> Dp(nao, 0.0);
  // Density of the inactive orbitals without the occupation factor 2, lower triangle only; the
  // factor 2 on the Coulomb term of the reference below stands for the double occupation.
  for (int x = 0; x < n; ++x)
    for (int y = 0; y <= x; ++y)
      for (int i = 0; i < Ni; ++i) Dp[pk(x, y)] += C[i * n + x] * C[i * n + y];
  // Only the master creates the named inputs and outputs, and only it reads the results back; the
  // pass itself is called by every process because each holds a share of the stream.
  if (msg_master) {
    store_write("Ca", 0, C.data(), C.size() * 8);
    store_write("mc.Dnnc", 0, Dp.data(), nao * 8);
    store_alloc("mc.Fnnc", nao * 8);
    store_alloc("mc.Rnnoo", np * nao * 8);
    store_alloc("mc.Rnono", np * int64_t{n} * n * 8);
  }
  mc_integral_blocks_a("mc.Fnnc", "mc.Rnnoo", "mc.Rnono", "mc.Dnnc", "Ca", "VNNNN", n, Ni, No);
  if (msg_master) {
    std::vector<double> F(nao), R(np * nao), Q(np * int64_t{n} * n);
    store_read("mc.Fnnc", 0, F.data(), nao * 8);
    store_read("mc.Rnnoo", 0, R.data(), R.size() * 8);
    store_read("mc.Rnono", 0, Q.data(), Q.size() * 8);
    // Half-transformed (x y | c u) and (x c | y u) references.
    const double* Ct = &C[Ni * n];
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) {
        double f = 0.0;
        // The sum runs over the full square of c and d, so the packed density needs no extra
        // weight for off-diagonal elements. The result is 2J - K alone, with no one-electron part.
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d) f += (2.0 * m.eri(x, y, c, d) - m.eri(x, c, y, d)) * Dp[pk(c, d)];
        EXPECT_NEAR(F[pk(x, y)], f, 1e-10) << x << " " << y;
      }
    // Running index of the packed active pairs t >= u, that is k = t(t+1)/2 + u: (0,0), (1,0),
    // (1,1), (2,0) and so on, six pairs for No = 3.
    int k = 0;
    for (int t = 0; t < No; ++t)
      for (int u = 0; u <= t; ++u, ++k)
        for (int x = 0; x < n; ++x)
          for (int y = 0; y < n; ++y) {
            double r = 0.0, q = 0.0;
            for (int c = 0; c < n; ++c)
              for (int d = 0; d < n; ++d) {
                const double cc = Ct[t * n + c] * Ct[u * n + d];
                r += m.eri(x, y, c, d) * cc;
                q += m.eri(x, c, y, d) * cc;
              }
            // The Coulomb block is symmetric in x and y and stored as a triangle. The exchange
            // block is not when t differs from u, since swapping x and y there amounts to swapping
            // t and u, so its full square is checked.
            if (y <= x) {
              EXPECT_NEAR(R[k * nao + pk(x, y)], r, 1e-10) << k << " " << x << " " << y;
            }
            EXPECT_NEAR(Q[k * int64_t{n} * n + int64_t{x} * n + y], q, 1e-10) << k << " " << x << " " << y;
          }
    for (const char* s : {"mc.Rnono", "mc.Rnnoo", "mc.Fnnc", "mc.Dnnc", "Ca"}) store_free(s);
  }
  store_free("VNNNN");
}

TEST(McPasses, DensityRewrite) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int n = m.n, Ni = 1, No = 2, np = No * (No + 1) / 2;
  const int64_t nao = int64_t{n} * (n + 1) / 2;
  write_stream(m);
  // Each process later compares its own records with these local arrays, so all of them must draw
  // the same numbers in the same order.
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::vector<double> C = orthonormal(n, Ni + No, rng);
  std::vector<double> Dc(nao), D(nao), Poo(np * nao);
  for (double& v : Dc) v = u(rng);
  for (double& v : D) v = u(rng);
  for (double& v : Poo) v = u(rng);
  if (msg_master) {
    store_write("Ca", 0, C.data(), C.size() * 8);
    store_write("Dc", 0, Dc.data(), nao * 8);
    store_write("D", 0, D.data(), nao * 8);
    store_write("Poo", 0, Poo.data(), Poo.size() * 8);
  }
  // The pass has no output store: it replaces the integrals in the stream by density values and
  // leaves the stream marked as such.
  mc_integral_blocks_b("Dc", "D", "Poo", "Ca", "VNNNN", n, Ni, No);
  EXPECT_TRUE(int2e_stream_holds_density("VNNNN"));
  // Every value of the own records against the formula over dense matrices.
  auto X = [&](int i, int j) { return 2.0 * D[pk(i, j)] - Dc[pk(i, j)]; };
  // Active pair density k at (i, j), symmetrised over the two orbitals. The loop finds the largest
  // t with t(t+1)/2 <= k: k = 2 gives t = 1 and uu = 2 - 1 = 1, the pair (1,1).
  auto dk = [&](int k, int i, int j) {
    int t = 0;
    while ((t + 1) * (t + 2) / 2 <= k) ++t;
    const int uu = k - t * (t + 1) / 2;
    const double* Ct = &C[(Ni + t) * n];
    const double* Cu = &C[(Ni + uu) * n];
    return 0.5 * (Ct[i] * Cu[j] + Cu[i] * Ct[j]);
  };
  Int2eStreamReader rd;
  int2e_stream_open(&rd, "VNNNN", 1, n, m.first.data(), m.S);
  int a, b, c, d;
  int64_t cnt = 0, bad = 0, records = 0;
  const auto& f = m.first;
  while (int2e_stream_next(&rd, &a, &b, &c, &d, &cnt, 1)) {
    ++records;
    // Members of a record follow each other with l running fastest, so the pointer must advance
    // once for each pass of the innermost loop, whether or not the value agrees.
    const double* v = rd.record;
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[b]; j < f[b + 1]; ++j)
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l) {
            double s = 0.0;
            // Both assignments of the pair density to bra and ket are summed, which keeps the
            // value unchanged when (i,j) and (k,l) are exchanged.
            for (int q = 0; q < np; ++q) s += dk(q, k, l) * Poo[q * nao + pk(i, j)] + dk(q, i, j) * Poo[q * nao + pk(k, l)];
            const double ref = 2.0 * Dc[pk(k, l)] * X(i, j) + 2.0 * Dc[pk(i, j)] * X(k, l) -
                               0.5 * (Dc[pk(j, l)] * X(i, k) + Dc[pk(j, k)] * X(i, l) + Dc[pk(i, k)] * X(j, l) +
                                      Dc[pk(i, l)] * X(j, k)) +
                               4.0 * s;
            if (std::fabs(*v++ - ref) > 1e-12) ++bad;
          }
  }
  int2e_stream_close(&rd);
  EXPECT_EQ(bad, 0);
  // Without this check a process that read no records would pass with bad = 0.
  EXPECT_GT(records, 0);
  if (msg_master)
    for (const char* s : {"Poo", "D", "Dc", "Ca"}) store_free(s);
  store_free("VNNNN");
  // Cleared so that a later stream of the same name is not taken for a density, which
  // mc_integral_blocks_a refuses.
  int2e_stream_mark_density("VNNNN", 0);
}

// One record's digestion against the member-by-member rule, bit for bit,
// for 1, 2, 3 and 4 active orbitals (np = 1, 3, 6 take kernels of fixed
// size, np = 10 the loops of a read size) and shell sizes 1, 3 and 7 (7 x 7
// blocks at most). In half of the cases the ten blocks lie in three, as
// blocks of coinciding shells do, so that the order of the statements at
// one address is checked too; zero values are skipped by both.
TEST(McPasses, DigestBatchBitsOfTheMemberRule) {
  const int sizes[3] = {1, 3, 7};
  constexpr int kBlock = 49;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int No = 1; No <= 4; ++No)
    for (int shared = 0; shared < 2; ++shared)
      for (int qa = 0; qa < 3; ++qa)
        for (int qb = 0; qb < 3; ++qb)
          for (int qc = 0; qc < 3; ++qc)
            for (int qd = 0; qd < 3; ++qd) {
              // Each block element carries nvec values: column 0, then np Coulomb columns, then np
              // exchange columns. For No = 2, np = 3 and nvec = 7, with columns 1 to 3 and 4 to 6.
              const int np = No * (No + 1) / 2, nvec = 2 * np + 1;
              const int na = sizes[qa], nb = sizes[qb], nc = sizes[qc], nd = sizes[qd];
              std::vector<double> v(static_cast<size_t>(na) * nb * nc * nd), Pv(10 * kBlock * nvec),
                  Ov(10 * kBlock * nvec);
              // The first draw only decides on a zero, about one value in ten; a second,
              // independent draw gives the value.
              for (double& x : v) x = u(rng) < -0.4 ? 0.0 : u(rng);
              for (double& x : Pv) x = u(rng);
              for (double& x : Ov) x = u(rng);
              // Copied before the digestion, so both sides add to the same random start values.
              std::vector<double> ref = Ov;
              const double* P[10];
              double* O[10];
              double* R[10];
              for (int q = 0; q < 10; ++q) {
                // With shared set, output blocks 0, 3, 6 and 9 coincide, as do 1, 4, 7 and 2, 5,
                // 8. The input blocks stay separate.
                const size_t off = static_cast<size_t>(shared ? q % 3 : q) * kBlock * nvec;
                P[q] = Pv.data() + static_cast<size_t>(q) * kBlock * nvec;
                O[q] = Ov.data() + off;
                R[q] = ref.data() + off;
              }
              mc_digest_batch(v.data(), P, O, na, nb, nc, nd, np);
              // Blocks (c,d), (a,b), (b,d), (d,b), (b,c), (c,b), (a,d), (d,a), (a,c), (c,a).
              size_t e = 0;
              for (int a = 0; a < na; ++a)
                for (int b = 0; b < nb; ++b)
                  for (int c = 0; c < nc; ++c)
                    for (int d = 0; d < nd; ++d, ++e) {
                      const double g = v[e];
                      if (g == 0.0) continue;
                      // Row of this member in each of the ten blocks, in the order listed above;
                      // the second index of a block runs fastest.
                      const int i[10] = {c * nd + d, a * nb + b, b * nd + d, d * nb + b, b * nc + c,
                                         c * nb + b, a * nd + d, d * na + a, a * nc + c, c * na + a};
                      auto Pm = [&](int q, int k) { return P[q][i[q] * nvec + k]; };
                      auto Rm = [&](int q, int k) -> double& { return R[q][i[q] * nvec + k]; };
                      // The statement order is part of the rule, since floating-point sums depend
                      // on it. With shared blocks and a = c, for instance, blocks 0 and 6 meet at
                      // one address: the 4g term goes in first, the -g term after it.
                      Rm(0, 0) += 4.0 * g * Pm(1, 0);
                      Rm(1, 0) += 4.0 * g * Pm(0, 0);
                      // Column 0 takes exchange only in (b,d), (b,c), (a,d) and (a,c); the
                      // transposed blocks 3, 5, 7 and 9 are left alone there.
                      Rm(2, 0) -= g * Pm(8, 0);
                      Rm(4, 0) -= g * Pm(6, 0);
                      Rm(6, 0) -= g * Pm(4, 0);
                      Rm(8, 0) -= g * Pm(2, 0);
                      for (int k = 1; k <= np; ++k) {
                        Rm(0, k) += g * Pm(1, k);
                        Rm(1, k) += g * Pm(0, k);
                      }
                      // Exchange columns are not symmetric, so the transposed blocks are filled
                      // too, each from the transposed partner: (d,b) from (c,a), (c,b) from (d,a).
                      for (int k = np + 1; k < nvec; ++k) {
                        Rm(2, k) += g * Pm(8, k);
                        Rm(3, k) += g * Pm(9, k);
                        Rm(4, k) += g * Pm(6, k);
                        Rm(5, k) += g * Pm(7, k);
                        Rm(6, k) += g * Pm(4, k);
                        Rm(7, k) += g * Pm(5, k);
                        Rm(8, k) += g * Pm(2, k);
                        Rm(9, k) += g * Pm(3, k);
                      }
                    }
              // The whole buffer is compared, including rows beyond the current shell sizes, so a
              // stray write shows up as well.
              for (size_t q = 0; q < ref.size(); ++q)
                ASSERT_EQ(Ov[q], ref[q]) << "No " << No << " shared " << shared << " sizes " << na << nb << nc << nd
                                         << " at " << q;
            }
}

TEST(McPasses, RefusesBothOrdersAndDensityStreams) {
  if (msg_nproc > 1) GTEST_SKIP() << "death tests run on one process";
  test_runtime_init(64, 128);
  const Model m = make_model();
  write_stream(m);
  // Only the mark is set while the values remain integrals, so the refusal has to rest on the
  // mark.
  int2e_stream_mark_density("VNNNN", 1);
  // None of the named matrices exists in this test, so the check must come before they are used.
  EXPECT_FATAL(mc_integral_blocks_a("F", "R", "Q", "D", "C", "VNNNN", m.n, 0, 1), "holds a two-particle density");
  int2e_stream_mark_density("VNNNN", 0);
  store_write_int("v_typ", 2);
  EXPECT_FATAL(mc_integral_blocks_b("Dc", "D", "Poo", "Ca", "VNNNN", m.n, 0, 1), "both orders");
  // Removed so that passes in later tests are not refused for it.
  store_free("v_typ");
  store_free("VNNNN");
}

}  // namespace

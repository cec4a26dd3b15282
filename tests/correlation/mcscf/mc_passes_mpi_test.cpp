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

const std::vector<int32_t> kSizes = {1, 1, 3, 5, 1, 3, 6, 1, 3, 1, 1};

Model make_model() { return mc_test::make_model(kSizes, 17); }

TEST(McPasses, FockCoulombExchangeBlocks) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int n = m.n, Ni = 2, No = 3, np = No * (No + 1) / 2;
  const int64_t nao = int64_t{n} * (n + 1) / 2;
  write_stream(m);
  std::mt19937 rng(23);
  const std::vector<double> C = orthonormal(n, Ni + No, rng);
  std::vector<double> Dp(nao, 0.0);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y <= x; ++y)
      for (int i = 0; i < Ni; ++i) Dp[pk(x, y)] += C[i * n + x] * C[i * n + y];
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
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d) f += (2.0 * m.eri(x, y, c, d) - m.eri(x, c, y, d)) * Dp[pk(c, d)];
        EXPECT_NEAR(F[pk(x, y)], f, 1e-10) << x << " " << y;
      }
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
  mc_integral_blocks_b("Dc", "D", "Poo", "Ca", "VNNNN", n, Ni, No);
  EXPECT_TRUE(int2e_stream_holds_density("VNNNN"));
  // Every value of the own records against the formula over dense matrices.
  auto X = [&](int i, int j) { return 2.0 * D[pk(i, j)] - Dc[pk(i, j)]; };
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
    const double* v = rd.record;
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[b]; j < f[b + 1]; ++j)
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l) {
            double s = 0.0;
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
  EXPECT_GT(records, 0);
  if (msg_master)
    for (const char* s : {"Poo", "D", "Dc", "Ca"}) store_free(s);
  store_free("VNNNN");
  int2e_stream_mark_density("VNNNN", 0);
}

TEST(McPasses, RefusesBothOrdersAndDensityStreams) {
  if (msg_nproc > 1) GTEST_SKIP() << "death tests run on one process";
  test_runtime_init(64, 128);
  const Model m = make_model();
  write_stream(m);
  int2e_stream_mark_density("VNNNN", 1);
  EXPECT_FATAL(mc_integral_blocks_a("F", "R", "Q", "D", "C", "VNNNN", m.n, 0, 1), "holds a two-particle density");
  int2e_stream_mark_density("VNNNN", 0);
  store_write_int("v_typ", 2);
  EXPECT_FATAL(mc_integral_blocks_b("Dc", "D", "Poo", "Ca", "VNNNN", m.n, 0, 1), "both orders");
  store_free("v_typ");
  store_free("VNNNN");
}

}  // namespace

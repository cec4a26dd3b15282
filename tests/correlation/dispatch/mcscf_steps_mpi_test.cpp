// The MCSCF support steps against plain contractions of a random tensor
// with the 8-fold symmetry of two-electron integrals, its active blocks
// dealt out to the processes as the MCSCF code deals them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

// Entries in a packed lower triangle of n rows, which is also the offset of row n: row 2 starts at
// tri(2) = 3.
int64_t tri(int64_t n) { return n * (n + 1) / 2; }
// The larger index picks the row, so the order of p and q does not matter: pair(1, 2) = pair(2, 1)
// = 3 + 1 = 4.
int64_t pair(int p, int q) { return p >= q ? tri(p) + q : tri(q) + p; }

// Two-electron integrals (pq|rs) in charge-cloud order. Swaps within a pair are absorbed by
// pair(), the swap of the two pairs by the ordering of a and b, so the 8 equivalent index orders
// read one stored value.
struct Tensor {
  int n;
  Vec v;  // one value per canonical pair of pairs
  double operator()(int p, int q, int r, int s) const {
    const int64_t a = pair(p, q), b = pair(r, s);
    return v[a >= b ? tri(a) + b : tri(b) + a];
  }
};

// The seed is fixed, so the processes build the same tensor without communication. The blocks each
// one stores and the sums the master forms therefore agree. For n = 4 there are 10 pairs and
// tri(10) = 55 values.
Tensor random_tensor(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Tensor t{n, Vec(tri(tri(n)))};
  for (double& x : t.v) x = u(gen);
  return t;
}

Vec random_vec(int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec x(n);
  for (double& y : x) y = u(gen);
  return x;
}

// Every process: its blocks i (i mod P) of the No blocks, in slot order.
void put_blocks(const char* name, int No, int64_t bsize, const std::function<double(int, int64_t)>& value) {
  int nlocal = 0;
  for (int i = msg_rank; i < No; i += msg_nproc) ++nlocal;
  // A process without a block (more processes than No) still allocates room for one, so the entry
  // exists everywhere and can be freed everywhere.
  store_alloc(name, 8 * bsize * (nlocal > 0 ? nlocal : 1));
  Vec b(bsize);
  // i numbers the blocks globally, slot locally: with 3 processes and No = 5, rank 1 keeps blocks
  // 1 and 4 in slots 0 and 1.
  for (int i = msg_rank, slot = 0; i < No; i += msg_nproc, ++slot) {
    for (int64_t x = 0; x < bsize; ++x) b[x] = value(i, x);
    store_write(name, 8 * slot * bsize, b.data(), 8 * bsize);
  }
}

// Active orbital i is orbital a0 + i of the tensor.
struct Case {
  // Total, inactive and active orbital counts; Case{7, 1, 5} has orbital 0 inactive, 1 to 5 active
  // and 6 left over.
  int N, ni, No;
};

class McscfSteps : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    test_runtime_init(16, 16);
    store_close();
    store_open("", -16);
  }
};

TEST_P(McscfSteps, ActiveFockAndGeneralizedFockEqualPlainContractions) {
  const auto [N, ni, No] = GetParam();
  const Tensor V = random_tensor(N, 11 + N + No);
  const int a0 = ni;
  const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N, nt = tri(No), nr = static_cast<int64_t>(N) * No;
  const Vec D = random_vec(nt, 5);
  const Vec Gam = random_vec(No * No * nt, 6);  // Gamma(ij) packed, block i, matrix j

  // The order of creation is the reverse of the frees below.
  const int ncol = ni + No + 1;
  // One column lies beyond the active ones. The known random fill shows whether the step writes
  // outside columns ni to ni + No - 1.
  const Vec sentinel = random_vec(static_cast<int64_t>(N) * ncol, 7);
  if (msg_master) {
    store_write("ci.Dw", 0, D.data(), 8 * nt);
    store_alloc("mc.Fo", 8 * nn);
    store_write("mc.Gno", 0, sentinel.data(), 8 * static_cast<int64_t>(sentinel.size()));
  }
  put_blocks("Rnnoo", No, No * nn, [&](int i, int64_t x) {
    const int j = static_cast<int>(x / nn);
    const int64_t pq = x % nn;
    // Finds the row whose packed range holds pq: for pq = 4, tri(2) = 3 <= 4 < tri(3) = 6 gives p
    // = 2, q = 1.
    int p = 0;
    while (tri(p + 1) <= pq) ++p;
    const int q = static_cast<int>(pq - tri(p));
    return V(p, q, a0 + i, a0 + j);
  });
  // K(ij) full, element (p, q) at p + q N.
  put_blocks("Rnono", No, No * n2, [&](int i, int64_t x) {
    const int j = static_cast<int>(x / n2);
    const int p = static_cast<int>(x % n2 % N), q = static_cast<int>(x % n2 / N);
    return V(p, a0 + i, q, a0 + j);
  });
  // Each (i, j) holds an N by No matrix with the general index p running fastest, then the active
  // index u.
  put_blocks("Rnooo", No, No * nr, [&](int i, int64_t x) {
    const int j = static_cast<int>(x / nr);
    const int p = static_cast<int>(x % nr % N), u = static_cast<int>(x % nr / N);
    return V(p, a0 + u, a0 + i, a0 + j);
  });
  put_blocks("Poooo", No, No * nt, [&](int i, int64_t x) { return Gam[i * No * nt + x]; });

  mc_active_fock("mc.Fo", "Rnnoo", "Rnono", "ci.Dw", N, No);
  mc_active_generalized_fock("mc.Gno", "Rnooo", "Poooo", N, ni, No);

  if (msg_master) {
    Vec F(nn), G(static_cast<size_t>(N) * ncol);
    store_read("mc.Fo", 0, F.data(), 8 * nn);
    store_read("mc.Gno", 0, G.data(), 8 * static_cast<int64_t>(G.size()));
    const auto d = [&](int i, int j) { return D[pair(i, j)]; };
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        double f = 0.0;
        // The sum runs over both (i, j) and (j, i), so off-diagonal densities enter twice. The
        // exchange is averaged over p and q, which splits its factor 1/2 into two quarters.
        for (int i = 0; i < No; ++i)
          for (int j = 0; j < No; ++j)
            f += d(i, j) * (V(p, q, a0 + i, a0 + j) -
                            0.25 * (V(p, a0 + i, q, a0 + j) + V(q, a0 + i, p, a0 + j)));
        EXPECT_NEAR(F[tri(p) + q], f, 1e-12) << p << " " << q;
      }
    for (int p = 0; p < N; ++p)
      for (int c = 0; c < ncol; ++c) {
        const size_t at = p + static_cast<size_t>(c) * N;
        // Compared exactly, since untouched columns must keep their bits.
        if (c < ni || c >= ni + No) {
          EXPECT_EQ(G[at], sentinel[at]) << "column " << c << " touched";
          continue;
        }
        const int t = c - ni;
        double g = 0.0;
        // Gamma is packed only in (u, t); i and j run over the full square, hence the offset (i No
        // + j) nt.
        for (int i = 0; i < No; ++i)
          for (int j = 0; j < No; ++j)
            for (int u = 0; u < No; ++u)
              g += V(p, a0 + u, a0 + i, a0 + j) * Gam[(i * No + j) * nt + pair(u, t)];
        EXPECT_NEAR(G[at], g, 1e-12) << p << " " << t;
      }
  }
  for (const char* e : {"Poooo", "Rnooo", "Rnono", "Rnnoo"}) store_free(e);
  if (msg_master)
    for (const char* e : {"mc.Gno", "mc.Fo", "ci.Dw"}) store_free(e);
}

// One active orbital; fewer active orbitals than processes; a larger space.
INSTANTIATE_TEST_SUITE_P(Spaces, McscfSteps, testing::Values(Case{4, 1, 1}, Case{6, 2, 3}, Case{7, 1, 5}));

// One active orbital with D = 2 gives 2 J(00) - (K(00) + K(00)^T)/2.
TEST_F(McscfSteps, OneActiveOrbitalIsTwoJMinusK) {
  // There are no inactive orbitals here, so the active orbital is orbital 0 of the tensor.
  const int N = 5, No = 1;
  const Tensor V = random_tensor(N, 3);
  const int64_t nn = tri(N), n2 = N * N;
  const double two = 2.0;
  if (msg_master) {
    store_write("ci.Dw", 0, &two, 8);
    store_alloc("mc.Fo", 8 * nn);
  }
  put_blocks("Rnnoo", No, nn, [&](int, int64_t x) {
    int p = 0;
    while (tri(p + 1) <= x) ++p;
    return V(p, static_cast<int>(x - tri(p)), 0, 0);
  });
  // The full matrix is stored with p fastest: for N = 5, x = 7 is p = 2, q = 1.
  put_blocks("Rnono", No, n2, [&](int, int64_t x) { return V(static_cast<int>(x % N), 0, static_cast<int>(x / N), 0); });
  mc_active_fock("mc.Fo", "Rnnoo", "Rnono", "ci.Dw", N, No);
  if (msg_master) {
    Vec F(nn);
    store_read("mc.Fo", 0, F.data(), 8 * nn);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q)
        EXPECT_NEAR(F[tri(p) + q], 2.0 * V(p, q, 0, 0) - 0.5 * (V(p, 0, q, 0) + V(q, 0, p, 0)), 1e-13);
  }
  // Entries are freed in reverse order of creation, as in the test above; the master's own two
  // come last because they were made first.
  store_free("Rnono");
  store_free("Rnnoo");
  if (msg_master) {
    store_free("mc.Fo");
    store_free("ci.Dw");
  }
}

}  // namespace

// The master-only Fock and density steps of the transformations against
// plain loops over small arrays: F C, C^T X, the diagonal, the one-index
// back-transformation into a column range, and C D C^T added to a packed
// matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Runs the Fock and density steps on six-function arrays and compares what they leave in the store
// with sums written out as plain loops. The fixture puts a coefficient matrix and a packed matrix
// into the store, the steps find their inputs there by name, and the tests read the results back.
// Square and rectangular arrays are column-major, so element (p, c) sits at p + rows * c. The
// kernel test at the end needs no store: it passes plain buffers and demands equality to the last
// bit.
constexpr int kN = 6;

// Reads a symmetric matrix of which only the lower triangle is kept, row after row. An element
// above the diagonal is taken from its mirror image: (1, 3) becomes (3, 1), at 3 * 4 / 2 + 1 = 7.
double packed(const std::vector<double>& P, int p, int q) {
  return p >= q ? P[p * (p + 1) / 2 + q] : P[q * (q + 1) / 2 + p];
}

class Steps : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(16, 16);
    store_close();
    store_open("", -16);
    C = ta::values(70, kN * kN);
    F = ta::values(71, kN * (kN + 1) / 2);
    // Every process keeps C and F in memory because the Fock test compares on all of them, but
    // only the master writes the stored copies.
    if (msg_master) {
      store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
      store_write("Fa", 0, F.data(), 8 * static_cast<int64_t>(F.size()));
    }
  }
  std::vector<double> C, F;
};

TEST_F(Steps, FockBlocksAndDiagonal) {
  const int first = 2, count = 3;
  tc_create_array("ci.Fno", kN, count, 0, 0, 1);
  tc_create_array("ci.Foo", count, count, 0, 0, 1);
  tc_create_array("ci.eo", 1, count, 0, 0, 1);
  tran_fock_one_index("ci.Fno", "Fa", "Ca", kN, first, count);
  tran_fock_two_index("ci.Foo", "ci.Fno", "Ca", kN, first, count, count);
  tran_fock_diagonal("ci.eo", "ci.Foo", count);
  const std::vector<double> fc = ta::get("ci.Fno", {kN, count, 0, 0, 1}, 0),
                            foo = ta::get("ci.Foo", {count, count, 0, 0, 1}, 0),
                            eo = ta::get("ci.eo", {1, count, 0, 0, 1}, 0);
  for (int c = 0; c < count; ++c) {
    for (int p = 0; p < kN; ++p) {
      double s = 0.0;
      for (int t = 0; t < kN; ++t) s += packed(F, p, t) * C[t + kN * (first + c)];
      EXPECT_NEAR(fc[p + kN * c], s, 1e-14);
    }
    for (int r = 0; r < count; ++r) {
      double s = 0.0;
      // The reference starts from the stored fc, not from the sums above, so this checks the
      // second step on its own input.
      for (int t = 0; t < kN; ++t) s += C[t + kN * (first + r)] * fc[t + kN * c];
      EXPECT_NEAR(foo[r + count * c], s, 1e-14);
    }
    // Exact equality holds because the diagonal is copied, not computed again.
    EXPECT_EQ(eo[c], foo[c + count * c]);
  }
}

TEST_F(Steps, DensityBackTransformations) {
  if (!msg_master) return;  // master-only steps; the other processes return at once
  const int first = 1, m = 3;
  std::vector<double> D = ta::values(73, m * m);
  // P keeps one triangle only, and C D C^T is symmetric only if D is. Each element below the
  // diagonal is copied above it: k = 2, l = 0 sets D[6] from D[2].
  for (int k = 0; k < m; ++k)  // a symmetric density block
    for (int l = 0; l < k; ++l) D[l + m * k] = D[k + m * l];
  const std::vector<double> X = ta::values(72, kN * m), out0 = ta::values(74, kN * kN),
                            P0 = ta::values(75, kN * (kN + 1) / 2);
  store_write("X", 0, X.data(), 8 * X.size());
  store_write("D", 0, D.data(), 8 * D.size());
  // The targets start with nonzero values, so that the checks can tell overwriting, scaling and
  // leaving alone apart.
  store_write("out", 0, out0.data(), 8 * out0.size());
  store_write("P", 0, P0.data(), 8 * P0.size());
  tran_density_back_one_index("out", "X", "D", kN, first, m, 0.5);
  // The result is 2.0 times C D C^T plus -1.0 times the old P, whereas the step before replaces
  // its columns without adding to them.
  tran_density_back_two_index("P", "Ca", "D", kN, first, m, 2.0, -1.0);
  std::vector<double> out(kN * kN), P(P0.size());
  store_read("out", 0, out.data(), 8 * out.size());
  store_read("P", 0, P.data(), 8 * P.size());
  for (int c = 0; c < kN; ++c)
    for (int p = 0; p < kN; ++p) {
      // Columns 1 to 3 are written; 0, 4 and 5 must keep their old values exactly as far as the
      // tolerance shows.
      const bool in = c >= first && c < first + m;
      double s = 0.0;
      // Testing in within the loop condition keeps c - first from giving a negative index into D
      // when c is 0.
      for (int l = 0; in && l < m; ++l) s += X[p + kN * l] * D[l + m * (c - first)];
      EXPECT_NEAR(out[p + kN * c], in ? 0.5 * s : out0[p + kN * c], 1e-14) << p << " " << c;
    }
  // C D C^T, packed.
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int k = 0; k < m; ++k)
        for (int l = 0; l < m; ++l) s += C[p + kN * (first + k)] * D[k + m * l] * C[q + kN * (first + l)];
      EXPECT_NEAR(P[p * (p + 1) / 2 + q], -P0[p * (p + 1) / 2 + q] + 2.0 * s, 1e-13) << p << " " << q;
    }
}

// The back-transformation kernel of a record (two values at a time) against
// its plain sum, bit for bit: every value's terms added orbital by orbital
// in the scalar order. Shell sizes 1 to 6 (odd and even counts of the last
// position) and orbital counts 1 to 8 (odd and even).
TEST(BackBlockKernel, BitsOfThePlainSum) {
  uint64_t r = 97531;
  // The unsigned product wraps modulo 2^64; the top 53 bits, scaled by 2^-53 and shifted, give
  // values from -0.5 up to but excluding 0.5. The fixed seed repeats the same data in each run.
  auto next = [&r] {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(r >> 11) * 0x1.0p-53 - 0.5;
  };
  const int sizes[3] = {1, 2, 5};
  for (int m = 1; m <= 8; ++m)
    for (int q = 0; q < 81; ++q) {
      // The base-3 digits of q choose the sizes, and an odd q lengthens the last one by one. For q
      // = 23 the digits 0, 2, 1, 2 give 1, 5, 2 and 5 + 1 = 6, so n = 60.
      const int na = sizes[q / 27], nb = sizes[q / 9 % 3], nc = sizes[q / 3 % 3], nd = sizes[q % 3] + (q % 2);
      const int64_t n = static_cast<int64_t>(na) * nb * nc * nd;
      auto fill = [&](int64_t count) {
        std::vector<double> x(count);
        for (double& e : x) e = next();
        return x;
      };
      const std::vector<double> Cd = fill(nd * m), Cc = fill(nc * m), Cb = fill(nb * m), Ca = fill(na * m);
      const std::vector<double> Gabd = fill(na * nb * nd * m), Gabc = fill(na * nb * nc * m),
                                Gcdb = fill(nc * nd * nb * m), Gcda = fill(nc * nd * na * m);
      // Both buffers start from the same random values, since the kernel adds to its output.
      std::vector<double> out = fill(n), ref = out;
      tran_kernel_back_block(out.data(), Cd.data(), Cc.data(), Cb.data(), Ca.data(), Gabd.data(), Gabc.data(),
                             Gcdb.data(), Gcda.data(), nd, nc, nb, na, m);
      int64_t e = 0;
      for (int a = 0; a < na; ++a)
        for (int b = 0; b < nb; ++b)
          for (int c = 0; c < nc; ++c)
            for (int d = 0; d < nd; ++d, ++e) {
              // Rounding depends on the order of additions: the four products are summed first,
              // then join sum, and ref is touched once at the end. Regrouping any of this can
              // change the last bits.
              double sum = 0.0;
              for (int k = 0; k < m; ++k)
                sum += Cc[c * m + k] * Gabd[((a * nb + b) * nd + d) * m + k] +
                       Cd[d * m + k] * Gabc[((a * nb + b) * nc + c) * m + k] +
                       Ca[a * m + k] * Gcdb[((c * nd + d) * nb + b) * m + k] +
                       Cb[b * m + k] * Gcda[((c * nd + d) * na + a) * m + k];
              ref[e] += sum;
            }
      for (int64_t t = 0; t < n; ++t)
        ASSERT_EQ(out[t], ref[t]) << "m " << m << " sizes " << na << nb << nc << nd << " at " << t;
    }
}

}  // namespace

// The first-index transformation over a synthetic integral stream: a
// symmetric model tensor over an s and a p shell, its unique quartets
// written with the stream's weights and dealt out over the processes. The
// reference is the plain sum over the whole tensor. Chunk sizes that end a
// record exactly at a chunk's end, one-orbital batches, no orbitals; the
// active-space chain and its backward steps; and the refusals (on one
// process): a header that does not fit the basis, bad record words,
// negative counts, a size clash, an undefined level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kN = 4, kS = 2;
const int32_t kFirst[kS + 1] = {0, 1, 4};  // shell 0: s, shell 1: p

int64_t pair(int64_t p, int64_t q) { return p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// (pq|rs) of the model: symmetric under the eight index permutations.
double model(int p, int q, int r, int s) {
  const double x = static_cast<double>(pair(p, q)), y = static_cast<double>(pair(r, s));
  return 1.0 / (1.0 + x + y) + 0.1 * std::cos(0.7 * x * y) + 0.01 * (x + 1) * (y + 1);
}

// The unique shell quartets in the order that makes the second record end
// at word 109 on one process (81 values, then 27).
struct Quartet {
  int a, b, c, d;
};
const Quartet kQuartets[] = {{1, 1, 1, 1}, {1, 1, 1, 0}, {1, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}};

// Writes this process's records (quartet k on process k mod P); bad_word
// replaces the word of the first record.
void write_stream(const char* name, const uint64_t* bad_word = nullptr) {
  Int2eStreamWriter w;
  int2e_stream_begin(&w, name, kFirst, kS, 81, 6, 130, 1);
  std::vector<double> v;
  for (int k = 0; k < 6; ++k) {
    if (k % msg_nproc != msg_rank) continue;
    const Quartet& q = kQuartets[k];
    v.clear();
    const double wt = int2e_quartet_weight(q.a, q.b, q.c, q.d);
    for (int i = kFirst[q.a]; i < kFirst[q.a + 1]; ++i)
      for (int j = kFirst[q.b]; j < kFirst[q.b + 1]; ++j)
        for (int k2 = kFirst[q.c]; k2 < kFirst[q.c + 1]; ++k2)
          for (int l = kFirst[q.d]; l < kFirst[q.d + 1]; ++l) v.push_back(wt * model(i, j, k2, l));
    const uint64_t word = bad_word && k == 0 ? *bad_word : int2e_record_word(q.a, q.b, q.c, q.d);
    int2e_stream_append(&w, &word, v.data(), static_cast<int64_t>(v.size()));
  }
  int2e_stream_end(&w);
}

class Stream : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
  void TearDown() override { tran_set_stream_chunk(0); }
};

// Orbitals 1 .. 3 of a 4 x 5 coefficient array.
std::vector<double> coefficients() {
  std::vector<double> C = ta::values(60, kN * 5);
  if (msg_master) store_write("Cx", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  return C;
}

TEST_F(Stream, FirstIndexEqualsThePlainSum) {
  write_stream("VNNNN");
  const std::vector<double> C = coefficients();
  const int first = 1, count = 3;
  const int64_t NN = kN * (kN + 1) / 2;
  std::vector<double> ref(NN * kN * count);
  for (int b = 0; b < count; ++b)
    for (int r = 0; r < kN; ++r)
      for (int p = 0; p < kN; ++p)
        for (int q = 0; q <= p; ++q) {
          double s = 0.0;
          for (int t = 0; t < kN; ++t) s += model(p, q, r, t) * C[t + kN * (first + b)];
          ref[pair(p, q) + NN * (r + kN * b)] = s;
        }
  const TcShape sh{kN, -1, kN, count, 1};
  // Default chunks; a chunk of 109 words, which ends with the second record
  // on one process; the smallest chunk (L + 2 = 83 words).
  std::vector<std::vector<double>> got;
  int k = 0;
  for (int64_t chunk : {0, 109, 1}) {
    const std::string name = "ci.Rnnno" + std::to_string(k++);
    tran_set_stream_chunk(chunk);
    tran_first_index(name.c_str(), "VNNNN", "Cx", kN, first, count);
    got.push_back(ta::get(name.c_str(), sh, 0));
    for (int64_t e = 0; e < NN * kN * count; ++e) ASSERT_NEAR(got.back()[e], ref[e], 1e-13) << chunk << " " << e;
  }
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[2], got[0]);
  // One orbital per pass: the arena left too small for two. The fixed
  // blocks take 263040 bytes (shell tables 3 x 64, 81 values in 704, the
  // chunk of 32768 words); one orbital needs 52 + 12 doubles, two 116.
  tran_set_stream_chunk(0);
  tc_create_array("ci.Rone", kN, -1, kN, count, 1);
  void* hog = mem_alloc(mem_left() - 263040 - 8 * 100);
  tran_first_index("ci.Rone", "VNNNN", "Cx", kN, first, count);
  mem_free(hog);
  EXPECT_EQ(ta::get("ci.Rone", sh, 0), got[0]);
  // No orbitals: an empty output; the records are not read.
  tran_first_index("ci.Rnone", "VNNNN", "Cx", kN, first, 0);
  EXPECT_EQ(store_size("ci.Rnone"), 0);
  // The second half: (p r'|q s) and (pq|r' s) with r' from another range.
  tran_second_half("ci.RnnXX", "ci.RnnYY", "ci.Rnnno0", "Cx", kN, 0, count);
  const std::vector<double> A = ta::get("ci.RnnXX", {kN, kN, count, count, 1}, 0),
                            B = ta::get("ci.RnnYY", {kN, -1, count, count, 1}, 0);
  for (int b = 0; b < count; ++b)
    for (int r = 0; r < count; ++r)
      for (int q = 0; q < kN; ++q)
        for (int p = 0; p < kN; ++p) {
          double s = 0.0;  // (p r'|q s) = sum_t (p t|q s) C(t, r')
          for (int t = 0; t < kN; ++t) s += ref[pair(p, t) + NN * (q + kN * b)] * C[t + kN * r];
          EXPECT_NEAR(A[p + kN * (q + kN * (r + count * b))], s, 1e-13);
          if (q > p) continue;
          double u = 0.0;  // (pq|r' s)
          for (int t = 0; t < kN; ++t) u += ref[pair(p, q) + NN * (t + kN * b)] * C[t + kN * r];
          EXPECT_NEAR(B[pair(p, q) + NN * (r + count * b)], u, 1e-13);
        }
}

// The active-space chain (first index, second half, the two steps, the
// gather on the master) equals the plain four-fold sum over the model
// tensor, for three active orbitals (with four processes one holds no
// block) and for one.
TEST_F(Stream, ActiveSpaceIntegralsEqualThePlainSum) {
  write_stream("VNNNN");
  const std::vector<double> C = coefficients();
  for (const int m : {3, 1}) {
    const int f = 4 - m;  // the last m orbitals of the five
    const std::string t = std::to_string(m), Rnnnm = "ci.Rnnnm" + t, Rnnmm = "ci.Rnnmm" + t,
                      Rnmmm = "ci.Rnmmm" + t, Rmmmm = "ci.Rmmmm" + t, R = "ci.R" + t;
    tran_first_index(Rnnnm.c_str(), "VNNNN", "Cx", kN, f, m);
    tran_second_half(nullptr, Rnnmm.c_str(), Rnnnm.c_str(), "Cx", kN, f, m);
    tran_step_a(Rnmmm.c_str(), Rnnmm.c_str(), "Cx", kN, f, m);
    tran_step_b(Rmmmm.c_str(), Rnmmm.c_str(), "Cx", kN, f, m);
    tran_collect_blocks(R.c_str(), Rmmmm.c_str(), m);
    if (!msg_master) continue;
    const int64_t M = m * (m + 1) / 2, total = M * (M + 1) / 2;
    ASSERT_EQ(store_size(R.c_str()), 8 * total);
    std::vector<double> got(total);
    store_read(R.c_str(), 0, got.data(), 8 * total);
    auto c = [&](int mu, int k) { return C[mu + kN * (f + k)]; };
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q)
        for (int r = 0; r < m; ++r)
          for (int u = 0; u < m; ++u) {
            double ref = 0.0;
            for (int a = 0; a < kN; ++a)
              for (int b = 0; b < kN; ++b)
                for (int g = 0; g < kN; ++g)
                  for (int d = 0; d < kN; ++d) ref += c(a, p) * c(b, q) * c(g, r) * c(d, u) * model(a, b, g, d);
            EXPECT_NEAR(got[pair(pair(p, q), pair(r, u))], ref, 1e-12) << m << ": " << p << q << r << u;
          }
  }
}

// The backward chain, each step against its element formula on the
// gathered previous array: the scatter of vector 1 of two packed
// pair-of-pairs densities, then steps c, b (lower triangle not
// symmetrised) and a.
TEST_F(Stream, BackwardActiveStepsFollowTheirFormulas) {
  const std::vector<double> C = coefficients();
  const int m = 3, f = 1, M = m * (m + 1) / 2, total = M * (M + 1) / 2;
  const std::vector<double> P = ta::values(61, 2 * total);
  if (msg_master) store_write("ci.Pw", 0, P.data(), 8 * 2 * static_cast<int64_t>(total));
  auto c = [&](int mu, int k) { return C[mu + kN * (f + k)]; };
  tran_scatter_packed_pairs("ci.Pw", "ci.Pmmmm", 1, m);
  const std::vector<double> S = ta::get("ci.Pmmmm", {m, -1, m, m, 1}, 0);
  for (int j = 0; j < m; ++j)
    for (int r = 0; r < m; ++r)
      for (int pq = 0; pq < M; ++pq)
        EXPECT_EQ(S[pq + M * (r + m * j)], P[total + pair(pq, pair(j, r))]) << pq << " " << r << " " << j;
  tran_back_step_c("ci.Pmmmm", "ci.Pnmmm", "Cx", kN, f, m);
  const std::vector<double> X = ta::get("ci.Pnmmm", {kN, m, m, m, 1}, 0);
  for (int ts = 0; ts < m * m; ++ts)
    for (int q = 0; q < m; ++q)
      for (int mu = 0; mu < kN; ++mu) {
        double ref = 0.0;
        for (int p = 0; p < m; ++p) ref += c(mu, p) * S[pair(p, q) + M * ts];
        EXPECT_NEAR(X[mu + kN * (q + m * ts)], ref, 1e-14);
      }
  tran_back_step_b("ci.Pnmmm", "ci.Pnnmm", "Cx", kN, f, m);
  const int NN = kN * (kN + 1) / 2;
  const std::vector<double> Y = ta::get("ci.Pnnmm", {kN, -1, m, m, 1}, 0);
  for (int ts = 0; ts < m * m; ++ts)
    for (int mu = 0; mu < kN; ++mu)
      for (int nu = 0; nu <= mu; ++nu) {
        double ref = 0.0;  // in_t C_f^T, element (mu, nu) below the diagonal
        for (int k = 0; k < m; ++k) ref += X[mu + kN * (k + m * ts)] * c(nu, k);
        EXPECT_NEAR(Y[pair(mu, nu) + NN * ts], ref, 1e-14);
      }
  tran_back_step_a("ci.Pnnmm", "ci.Pnnnm", "Cx", kN, f, m);
  const std::vector<double> Z = ta::get("ci.Pnnnm", {kN, -1, kN, m, 1}, 0);
  for (int s = 0; s < m; ++s)
    for (int l = 0; l < kN; ++l)
      for (int e = 0; e < NN; ++e) {
        double ref = 0.0;
        for (int k = 0; k < m; ++k) ref += Y[e + NN * (k + m * s)] * c(l, k);
        EXPECT_NEAR(Z[e + NN * (l + kN * s)], ref, 1e-14);
      }
}

// Packing a square matrix keeps its lower triangle; unpacking fills both.
TEST_F(Stream, SquarePackingRoundTrip) {
  const int n = 4;
  const std::vector<double> A = ta::values(62, n * n);
  if (msg_master) store_write("ci.Sq", 0, A.data(), 8 * n * n);
  tran_pack_square("ci.Sp", "ci.Sq", n);
  tran_unpack_square("ci.Sp", "ci.Su", n);
  if (!msg_master) return;
  std::vector<double> p(n * (n + 1) / 2), u(n * n);
  store_read("ci.Sp", 0, p.data(), 8 * static_cast<int64_t>(p.size()));
  store_read("ci.Su", 0, u.data(), 8 * n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double low = i >= j ? A[i + n * j] : A[j + n * i];
      if (j <= i) EXPECT_EQ(p[pair(i, j)], low);
      EXPECT_EQ(u[i + n * j], low);
    }
}

class StreamRefusals : public Stream {
 protected:
  void SetUp() override {
    if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
    Stream::SetUp();
  }
};

TEST_F(StreamRefusals, HeaderAndRecordWords) {
  write_stream("VNNNN");
  coefficients();
  EXPECT_FATAL(tran_first_index("ci.Rnnno", "VNNNN", "Cx", 5, 0, 2),
               "corrupt integral stream 'VNNNN': its shell table \\(2 shells, 4 functions\\) does not fit the 5");
  store_free("Cx");
  store_free("VNNNN");
  const uint64_t swapped = int2e_record_word(0, 1, 1, 1);
  write_stream("VNNNN", &swapped);
  coefficients();
  EXPECT_FATAL(tran_first_index("ci.Rnnno", "VNNNN", "Cx", kN, 0, 2),
               "corrupt integral stream 'VNNNN': shell pair out of order \\(record 0\\)");
  store_free("Cx");
  store_free("VNNNN");
  const uint64_t beyond = int2e_record_word(7, 1, 1, 1);
  write_stream("VNNNN", &beyond);
  coefficients();
  EXPECT_FATAL(tran_first_index("ci.Rnnno", "VNNNN", "Cx", kN, 0, 2),
               "corrupt integral stream 'VNNNN': shell index beyond the shell table");
  // Count 0 reads no record: no refusal.
  tran_first_index("ci.Rnone", "VNNNN", "Cx", kN, 0, 0);
}

TEST_F(StreamRefusals, CountsSizesAndLevels) {
  write_stream("VNNNN");
  coefficients();
  EXPECT_FATAL(tran_first_index("ci.Rnnno", "VNNNN", "Cx", kN, 0, -1), "tran_first_index: negative dimension -1");
  tc_create_array("ci.Rnnno", kN, -1, kN, 3, 1);
  EXPECT_FATAL(tran_first_index("ci.Rnnno", "VNNNN", "Cx", kN, 0, 2), "size\\('ci.Rnnno'\\)=");
  const TranClosedNames n = tran_closed_default_names();
  EXPECT_FATAL(tran_closed_shell_integrals("VNNNN", "Fa", "Cx", n, kN, 0, 2, 2, 0, 5, 0),
               "tran_closed_shell_integrals: transformation level 5; levels 2 to 4 are defined");
  tc_create_array("ci.Rx", kN, 2, 1, 1, 1);
  tc_create_array("ci.Ry", 3, 2, 1, 1, 1);
  EXPECT_FATAL(tran_dist_step_antisym("ci.Ry", "ci.Rx", "Cx", kN, 0, 3, 2, 1, 1, -1),
               "antisymmetrised slices need as many rows as columns \\(3, 2\\)");
}

}  // namespace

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
#include "correlation/transform/model_stream.hpp"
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
      if (j <= i) {
        EXPECT_EQ(p[pair(i, j)], low);
      }
      EXPECT_EQ(u[i + n * j], low);
    }
}

constexpr int kN8 = model8::kN, kS8 = model8::kS;
const int32_t* const kFirst8 = model8::kFirst;
void write_stream8(const char* name) { model8::write_stream(name); }

// The classes of the second-order energy and the Fock blocks between the
// spaces against the plain four-fold sum over the model tensor: 1 core, 2
// doubly occupied, 3 active and 2 virtual orbitals of 8.
TEST_F(Stream, SecondOrderClassesEqualThePlainSum) {
  const int N = kN8, Nc = 1, Nd = 2, Na = 3, Nv = 2, o0 = Nc, f0 = Nc + Nd, v0 = Nc + Nd + Na;
  write_stream8("VNNNN");
  const std::vector<double> C = ta::values(64, N * N);
  std::vector<double> F = ta::values(65, N * (N + 1) / 2);
  if (msg_master) {
    store_write("Cm", 0, C.data(), 8 * N * N);
    store_write("mc.Fc", 0, F.data(), 8 * static_cast<int64_t>(F.size()));
  }
  tran_first_index("mc.Rnnnf", "VNNNN", "Cm", N, f0, Na);
  const TranPt2Names names = tran_pt2_default_names();
  tran_pt2_class_integrals(names, "mc.Hof", "mc.Hvf", "mc.Hvo", "mc.Rnnnf", "mc.Fc", "Cm", Nc, Nd, Na, N);
  // (xy|zw) over all orbitals, one index at a time.
  std::vector<double> T(N * N * N * N), U(T.size());
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b)
      for (int c = 0; c < N; ++c)
        for (int d = 0; d < N; ++d) T[a + N * (b + N * (c + N * d))] = model(a, b, c, d);
  for (int step = 0; step < 4; ++step) {  // index 0 to orbitals, then rotate the indices
    for (int a = 0; a < N; ++a)
      for (int r = 0; r < N * N * N; ++r) {
        double x = 0.0;
        for (int mu = 0; mu < N; ++mu) x += C[mu + N * a] * T[mu + N * r];
        U[r + N * N * N * a] = x;
      }
    T.swap(U);
  }
  auto mo = [&](int x, int y, int z, int w) { return T[x + N * (y + N * (z + N * w))]; };
  // Element (x, y, z, u) of a class: (x z|y u), or (x y|z u) for (v o|t u);
  // x, y, z from the orbitals r0, c0, s0 on.
  struct Class {
    const char* name;
    int r0, nr, c0, nc, s0, ns;
    bool coulomb;
  };
  const Class cls[8] = {{names.Rofof, o0, Nd, o0, Nd, f0, Na, false}, {names.Rvfvf, v0, Nv, v0, Nv, f0, Na, false},
                        {names.Rofff, o0, Nd, f0, Na, f0, Na, false}, {names.Rvfff, v0, Nv, f0, Na, f0, Na, false},
                        {names.Rvfof, v0, Nv, o0, Nd, f0, Na, false}, {names.Rvoff, v0, Nv, o0, Nd, f0, Na, true},
                        {names.Rvoof, v0, Nv, o0, Nd, o0, Nd, false}, {names.Rvovf, v0, Nv, v0, Nv, o0, Nd, false}};
  for (const Class& k : cls) {
    const std::vector<double> got = ta::get(k.name, {k.nr, k.nc, k.ns, Na, 1}, 0);
    for (int u = 0; u < Na; ++u)
      for (int z = 0; z < k.ns; ++z)
        for (int y = 0; y < k.nc; ++y)
          for (int x = 0; x < k.nr; ++x) {
            const int X = k.r0 + x, Y = k.c0 + y, Z = k.s0 + z, W = f0 + u;
            const double ref = k.coulomb ? mo(X, Y, Z, W) : mo(X, Z, Y, W);
            EXPECT_NEAR(got[x + k.nr * (y + k.nc * (z + k.ns * u))], ref, 1e-12) << k.name << x << y << z << u;
          }
  }
  if (!msg_master) return;
  auto fock = [&](int x, int z) {
    double s = 0.0;
    for (int a = 0; a < N; ++a)
      for (int b = 0; b < N; ++b) s += C[a + N * x] * F[pair(a, b)] * C[b + N * z];
    return s;
  };
  const struct {
    const char* name;
    int r0, nr, c0, nc;
  } H[3] = {{"mc.Hof", o0, Nd, f0, Na}, {"mc.Hvf", v0, Nv, f0, Na}, {"mc.Hvo", v0, Nv, o0, Nd}};
  for (const auto& h : H) {
    std::vector<double> got(h.nr * h.nc);
    ASSERT_EQ(store_size(h.name), 8 * static_cast<int64_t>(got.size()));
    store_read(h.name, 0, got.data(), 8 * static_cast<int64_t>(got.size()));
    for (int c = 0; c < h.nc; ++c)
      for (int r = 0; r < h.nr; ++r)
        EXPECT_NEAR(got[r + h.nr * c], fock(h.r0 + r, h.c0 + c), 1e-13) << h.name << r << c;
  }
}

// This process's stored values, record after record.
std::vector<double> own_values(const char* name) {
  Int2eStreamReader r;
  int2e_stream_open(&r, name, 1, kN8, kFirst8, kS8);
  std::vector<double> v;
  int a, b, c, d;
  int64_t n;
  while (int2e_stream_next(&r, &a, &b, &c, &d, &n, 1)) v.insert(v.end(), r.record, r.record + n);
  int2e_stream_close(&r);
  return v;
}

// The AO ladder pass over the model stream equals the plain sum
// Y_k(nu, s) = sum (mu nu|l s) X_k(mu, l) for two unsymmetric matrices, with
// the default chunk and with chunks of 100 words (records of 81 values move
// the chunk at almost every record); the query answers the free arena.
TEST_F(Stream, AoLadderPassEqualsThePlainSum) {
  const int N = kN8, n = 2, NN = N * N;
  write_stream8("VNNNN");
  const std::vector<double> X = ta::values(66, n * NN);
  if (msg_master) store_write("ci.Xnn", 0, X.data(), 8 * static_cast<int64_t>(X.size()));
  int32_t q = -1;
  const int64_t expect = mem_left() / 8 / (2 * NN);
  tran_ao_file_matrix_pass("ci.Ynn", "ci.Xnn", "VNNNN", &q, n);
  if (msg_master) {
    EXPECT_EQ(q, expect);
  }
  for (int64_t chunk : {0, 100}) {
    tran_set_stream_chunk(chunk);
    tran_ao_file_matrix_pass("ci.Ynn", "ci.Xnn", "VNNNN", nullptr, n);
    if (!msg_master) continue;
    std::vector<double> Y(n * NN);
    store_read("ci.Ynn", 0, Y.data(), 8 * static_cast<int64_t>(Y.size()));
    for (int k = 0; k < n; ++k)
      for (int nu = 0; nu < N; ++nu)
        for (int sg = 0; sg < N; ++sg) {
          double ref = 0.0;
          for (int mu = 0; mu < N; ++mu)
            for (int l = 0; l < N; ++l) ref += model(mu, nu, l, sg) * X[k * NN + mu * N + l];
          EXPECT_NEAR(Y[k * NN + nu * N + sg], ref, 1e-12) << chunk << " " << k << nu << sg;
        }
  }
}

// The density of amplitude pairs added to the stream: every stored value
// grows by the eight products of its formula, in its own place (chunks of
// 100 words move at almost every record); afterwards the stream is marked
// and the integral passes refuse it.
TEST_F(Stream, PairDensityAddedToEveryStoredValue) {
  const int N = kN8, n = 2, NN = N * N;
  write_stream8("VNNNN");
  const std::vector<double> before = own_values("VNNNN");
  const std::vector<double> TZ = ta::values(67, 2 * n * NN);
  if (msg_master) store_write("ci.TZnn", 0, TZ.data(), 8 * static_cast<int64_t>(TZ.size()));
  int32_t q = -1;
  const int64_t expect = (mem_left() / 8 - NN) / (2 * NN);
  tran_ao_file_matrix_pass_b("ci.TZnn", "VNNNN", &q, n);
  if (msg_master) {
    EXPECT_EQ(q, expect);
  }
  tran_set_stream_chunk(100);
  tran_ao_file_matrix_pass_b("ci.TZnn", "VNNNN", nullptr, n);
  EXPECT_TRUE(int2e_stream_holds_density("VNNNN"));
  int2e_stream_mark_density("VNNNN", 0);  // to read the values back
  const std::vector<double> after = own_values("VNNNN");
  ASSERT_EQ(after.size(), before.size());
  auto T = [&](int k, int x, int y) { return TZ[2 * k * NN + x * N + y]; };
  auto Z = [&](int k, int x, int y) { return TZ[(2 * k + 1) * NN + x * N + y]; };
  Int2eStreamReader r;
  int2e_stream_open(&r, "VNNNN", 1, kN8, kFirst8, kS8);
  int a, b, c, d;
  int64_t nv, e = 0;
  while (int2e_stream_next(&r, &a, &b, &c, &d, &nv, 1))
    for (int mu = kFirst8[a]; mu < kFirst8[a + 1]; ++mu)
      for (int nu = kFirst8[b]; nu < kFirst8[b + 1]; ++nu)
        for (int l = kFirst8[c]; l < kFirst8[c + 1]; ++l)
          for (int sg = kFirst8[d]; sg < kFirst8[d + 1]; ++sg, ++e) {
            double g = 0.0;
            for (int k = 0; k < n; ++k)
              g += T(k, mu, l) * Z(k, nu, sg) + T(k, l, mu) * Z(k, sg, nu) + T(k, mu, sg) * Z(k, nu, l) +
                   T(k, sg, mu) * Z(k, l, nu) + Z(k, mu, sg) * T(k, nu, l) + Z(k, sg, mu) * T(k, l, nu) +
                   Z(k, mu, l) * T(k, nu, sg) + Z(k, l, mu) * T(k, sg, nu);
            ASSERT_NEAR(after[e], before[e] + g, 1e-13) << e;
          }
  int2e_stream_close(&r);
  EXPECT_EQ(e, static_cast<int64_t>(before.size()));
}

// Pair-of-pairs packing of an exchange-kind array of the model tensor reads
// every unique (pq|rs) once; unpacking a density fills all index orders
// (n = 3, with four processes one holds no block).
TEST_F(Stream, PairOfPairsPackingOfIntegralsAndDensity) {
  const int n = 3, M = n * (n + 1) / 2, total = M * (M + 1) / 2;
  const TcShape sh{n, n, n, n, 1};
  std::vector<double> X(n * n * n * n);
  for (int s = 0; s < n; ++s)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int p = 0; p < n; ++p) X[p + n * (r + n * (q + n * s))] = model(p, q, r, s);
  tc_create_array("ci.Roooo", n, n, n, n, 1);
  ta::put("ci.Roooo", sh, 0, X);
  tran_pack_pair_integrals("ci.R", "ci.Roooo", n);
  if (msg_master) {
    ASSERT_EQ(store_size("ci.R"), 8 * total);
    std::vector<double> got(total);
    store_read("ci.R", 0, got.data(), 8 * total);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        for (int r = 0; r < n; ++r)
          for (int u = 0; u <= r; ++u) EXPECT_DOUBLE_EQ(got[pair(pair(p, q), pair(r, u))], model(p, q, r, u));
  }
  // A density without the pair symmetries: P(PQ, RS) for PQ <= RS only.
  const std::vector<double> P = ta::values(63, total);
  if (msg_master) store_write("ci.Pw", 0, P.data(), 8 * static_cast<int64_t>(total));
  tc_create_array("ci.Poooo", n, n, n, n, 1);
  tran_unpack_pair_density("ci.Pw", "ci.Poooo", n);
  const std::vector<double> D = ta::get("ci.Poooo", sh, 0);
  for (int s = 0; s < n; ++s)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int p = 0; p < n; ++p)
          EXPECT_EQ(D[p + n * (r + n * (q + n * s))], P[pair(pair(q, p), pair(s, r))]) << p << q << r << s;
}

// The block printer: the index order of each line follows the slice's place
// against the block index; the owner's block reaches the master.
TEST_F(Stream, PrintedBlockLines) {
  const int n = 2, k = 3, nb = 3, b = 1;
  tc_create_array("ci.Rpp", n, n, k, nb, 1);
  std::vector<double> v(n * n * k * nb);
  for (size_t e = 0; e < v.size(); ++e) v[e] = 0.25 * static_cast<double>(e);
  ta::put("ci.Rpp", {n, n, k, nb, 1}, 0, v);
  if (msg_master) testing::internal::CaptureStdout();
  tran_print_block("ci.Rpp", n, k, nb, b);
  if (!msg_master) return;
  const std::string out = testing::internal::GetCapturedStdout();
  // Block 1 starts at element 12: slice 0 (below), slice 1 (the block), slice 2 (above).
  const char* want =
      "  0  0  0  1   3.00000000\n  1  0  0  1   3.25000000\n  0  1  0  1   3.50000000\n  1  1  0  1   3.75000000\n"
      "  0  0  1  1   4.00000000\n  0  1  1  1   4.25000000\n  0  1  1  1   4.50000000\n  1  1  1  1   4.75000000\n"
      "  0  0  1  2   5.00000000\n  0  1  1  2   5.25000000\n  1  0  1  2   5.50000000\n  1  1  1  2   5.75000000\n";
  EXPECT_EQ(out, want);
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

// A stream that holds a density is no integral stream; a density is not
// added to integrals stored in both orders.
TEST_F(StreamRefusals, DensityStreams) {
  write_stream("VNNNN");
  coefficients();
  int2e_stream_mark_density("VNNNN", 1);
  EXPECT_FATAL(tran_first_index("ci.Rnnno", "VNNNN", "Cx", kN, 0, 2),
               "integral stream 'VNNNN' holds a two-particle density, not integrals");
  EXPECT_FATAL(tran_ao_file_matrix_pass("ci.Ynn", "Cx", "VNNNN", nullptr, 1),
               "tran_ao_file_matrix_pass: integral stream 'VNNNN' holds a two-particle density, not integrals");
  int2e_stream_mark_density("VNNNN", 0);
  store_write_int("v_typ", 2);
  EXPECT_FATAL(tran_ao_file_matrix_pass_b("Cx", "VNNNN", nullptr, 1),
               "the integral stream 'VNNNN' holds every quartet in both orders \\(storage 2\\)");
  store_free("v_typ");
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

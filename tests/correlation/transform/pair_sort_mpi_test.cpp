// The direct transformation of two occupied indices and the sort of its
// stream for water in cc-pVDZ: every record of the sorted stream lies in
// its pair's segment and equals C_k^T (ERI) C_l of the reference integrals,
// and the records of all processes hold every (shell pair, orbital pair)
// once; an orbital of zero coefficients leaves its pairs without records.
// Then the pair sort of a synthetic orbital-pair stream: every process writes its
// own records in a scrambled pair order, long enough (over 65536 words) that
// records run across the read chunks; one pair has no records. The sorted
// stream must hold, for every pair at the offset made from the process's own
// counts, exactly that pair's records in their input order, and the same
// header. Refusal of a stream whose counts do not match its records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "correlation/transform/transform.hpp"
#include "integrals/twoel/twoel_fixture.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kShells = 2, kM = 3, kMM = kM * kM, kEmpty = 4;  // pair (1, 1) gets no records
const int32_t kFirst[kShells + 1] = {0, 1, 4};                   // an s and a p shell

struct Rec {
  int x, y, k, l;
  std::vector<double> v;
};

// This process's records: count of them, pair and shells from a scramble.
std::vector<Rec> records(int count) {
  std::vector<Rec> recs;
  for (int i = 0; i < count; ++i) {
    const int h = (i * 7 + 3 * msg_rank) % 17;
    int kl = (i * 5 + msg_rank) % kMM;
    if (kl == kEmpty) kl = (kl + 3 + i % 2) % kMM;
    Rec r{h % 2, (h / 2) % 2, kl / kM, kl % kM, {}};
    const int n = (kFirst[r.x + 1] - kFirst[r.x]) * (kFirst[r.y + 1] - kFirst[r.y]);
    for (int e = 0; e < n; ++e) r.v.push_back(1e6 * msg_rank + i + 1e-3 * e);
    recs.push_back(r);
  }
  return recs;
}

uint64_t code(const Rec& r) {
  const uint32_t w[2] = {(static_cast<uint32_t>(r.y) << 16) + static_cast<uint32_t>(r.x),
                         (static_cast<uint32_t>(r.k) << 16) + static_cast<uint32_t>(r.l)};
  uint64_t c;
  std::memcpy(&c, w, 8);
  return c;
}

// Writes the stream; shift records are counted under pair 1 in place of pair 0.
void write_pairs(const char* name, const std::vector<Rec>& recs, int shift = 0) {
  int32_t A[kMM] = {}, B[kMM] = {};
  int64_t R = 0, V = 0;
  std::vector<double> words;
  for (const Rec& r : recs) {
    const int kl = r.k * kM + r.l;
    ++A[kl];
    B[kl] += static_cast<int32_t>(r.v.size());
    const uint64_t c = code(r);
    double d;
    std::memcpy(&d, &c, 8);
    words.push_back(d);
    words.insert(words.end(), r.v.begin(), r.v.end());
    ++R;
    V += static_cast<int64_t>(r.v.size());
  }
  A[0] -= shift;
  A[1] += shift;
  const int32_t LS[2] = {9, kShells};
  const int64_t RV[2] = {R, V};
  const int64_t hdr = 16 + 4 * (kShells + 3 + 2 * kMM);
  store_alloc(name, hdr + 8 * static_cast<int64_t>(words.size()));
  store_write(name, 0, RV, 16);
  store_write(name, -1, LS, 8);
  store_write(name, -1, kFirst, 4 * (kShells + 1));
  store_write(name, -1, A, 4 * kMM);
  store_write(name, -1, B, 4 * kMM);
  store_write(name, -1, words.data(), 8 * static_cast<int64_t>(words.size()));
}

class PairSort : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

TEST_F(PairSort, RecordsGroupedByPairInStreamOrder) {
  for (const int count : {15000, 40}) {  // 15000 records: about 75000 words, two chunks
    const std::vector<Rec> recs = records(count);
    const std::string in = "Ronon" + std::to_string(count), out = "Rnono" + std::to_string(count);
    write_pairs(in.c_str(), recs);
    tran_sort_pair_blocks(out.c_str(), in.c_str(), "Rscr", kM, 0);
    // Expected segments: the records of each pair in input order.
    std::vector<double> expect;
    std::vector<int64_t> off(kMM + 1, 0);
    for (int kl = 0; kl < kMM; ++kl) {
      for (const Rec& r : recs) {
        if (r.k * kM + r.l != kl) continue;
        const uint64_t c = code(r);
        double d;
        std::memcpy(&d, &c, 8);
        expect.push_back(d);
        expect.insert(expect.end(), r.v.begin(), r.v.end());
      }
      off[kl + 1] = static_cast<int64_t>(expect.size());
    }
    EXPECT_EQ(off[kEmpty + 1], off[kEmpty]);  // the pair without records
    const int64_t hdr = 16 + 4 * (kShells + 3 + 2 * kMM);
    std::vector<char> hin(hdr), hout(hdr);
    store_read(in.c_str(), 0, hin.data(), hdr);
    store_read(out.c_str(), 0, hout.data(), hdr);
    EXPECT_EQ(hout, hin);
    std::vector<double> got(expect.size());
    store_read(out.c_str(), hdr, got.data(), 8 * static_cast<int64_t>(got.size()));
    for (size_t e = 0; e < got.size(); ++e)
      ASSERT_EQ(std::memcmp(&got[e], &expect[e], 8), 0) << count << " word " << e << " rank " << msg_rank;
  }
}

TEST(DirectPairs, SortedBlocksAreHalfTransformedIntegrals) {
  store_close();
  store_open("", -64);
  TestSystem sys = test_system(test_water("cc-pvdz"));
  const Basis* b = sys.basis;
  const int N = b->nfunc, ns = b->S, m = 3, first = 1, zero = 1;  // orbital 1 of the three is zero
  const int mm = m * m;
  std::vector<double> C(static_cast<size_t>(N) * (first + m));
  for (int k = 0; k < first + m; ++k)
    for (int mu = 0; mu < N; ++mu) C[mu + N * k] = k == first + zero ? 0.0 : std::sin(0.3 * mu + 1.1 * k + 0.2);
  std::vector<double> E(int2e_pair_index(ns, 0));
  int2e_estimates(b, E.data(), 1e-12);
  int2e_broadcast(E.data(), static_cast<int64_t>(E.size()), MSG_DOUBLE);
  if (msg_master) {
    store_write("Cocc", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
    store_write("Epairs", 0, E.data(), 8 * static_cast<int64_t>(E.size()));
  }
  std::vector<int64_t> A(msg_nproc + 1), V(msg_nproc + 1);
  tran_direct_ij_front("Molecule", "Basis", "Ronon", "Cocc", "Epairs", A.data(), V.data(), first, m, 1e-12);
  tran_sort_pair_blocks("Rnono", "Ronon", "Rscr", m, 0);
  // The sorted header: this process's counts, per pair.
  int64_t R, Vn;
  int32_t L2, nsh;
  store_read("Rnono", 0, &R, 8);
  store_read("Rnono", -1, &Vn, 8);
  store_read("Rnono", -1, &L2, 4);
  store_read("Rnono", -1, &nsh, 4);
  ASSERT_EQ(nsh, ns);
  std::vector<int32_t> fst(ns + 1), recs(mm), vals(mm);
  store_read("Rnono", -1, fst.data(), 4 * (ns + 1));
  store_read("Rnono", -1, recs.data(), 4 * mm);
  store_read("Rnono", -1, vals.data(), 4 * mm);
  const int64_t hdr = 16 + 4 * (ns + 3 + 2 * mm);
  const std::vector<double> X = test_reference_supermatrix(b);
  auto c = [&](int mu, int k) { return C[mu + N * (first + k)]; };
  std::vector<int64_t> codes, mine{R, Vn};
  int64_t off = 0;
  for (int kl = 0; kl < mm; ++kl) {
    const int64_t end = off + recs[kl] + vals[kl];
    if (kl / m == zero || kl % m == zero) {
      EXPECT_EQ(recs[kl], 0) << kl;
    }
    int64_t pos = off;
    for (int r = 0; r < recs[kl]; ++r) {
      uint32_t w[2];
      store_read("Rnono", hdr + 8 * pos, w, 8);
      const int a = static_cast<int>(w[0] >> 16), cc = static_cast<int>(w[0] & 0xffff);
      const int k = static_cast<int>(w[1] >> 16), l = static_cast<int>(w[1] & 0xffff);
      ASSERT_EQ(k * m + l, kl);
      ASSERT_LE(cc, a);
      const int na = fst[a + 1] - fst[a], nc = fst[cc + 1] - fst[cc];
      ASSERT_LE(pos + 1 + na * nc, end);
      std::vector<double> v(static_cast<size_t>(na) * nc);
      store_read("Rnono", -1, v.data(), 8 * na * nc);
      for (int i = 0; i < na; ++i)
        for (int j = 0; j < nc; ++j) {
          const int mu = fst[a] + i, lam = fst[cc] + j;
          double ref = 0.0;  // (mu k|lam l)
          for (int nu = 0; nu < N; ++nu)
            for (int sg = 0; sg < N; ++sg) ref += c(nu, k) * c(sg, l) * X[test_super_index(mu, nu, lam, sg)];
          ASSERT_NEAR(v[i * nc + j], ref, 1e-10) << a << " " << cc << " " << k << " " << l;
        }
      pos += 1 + na * nc;
      codes.push_back((static_cast<int64_t>(a) << 32) | (static_cast<int64_t>(cc) << 16) | kl);
    }
    EXPECT_EQ(pos, end) << kl;
    off = end;
  }
  EXPECT_EQ(off, R + Vn);
  const std::vector<int64_t> all = test_gather(codes), counts = test_gather(mine);
  if (msg_master) {
    const std::set<int64_t> u(all.begin(), all.end());
    EXPECT_EQ(u.size(), all.size());
    EXPECT_EQ(static_cast<int64_t>(u.size()), int64_t{ns} * (ns + 1) / 2 * (m - 1) * (m - 1));
    // The master's counts: every process's records and values, and the totals.
    for (int p = 0; p < msg_nproc; ++p) {
      EXPECT_EQ(A[p], counts[2 * p]) << p;
      EXPECT_EQ(V[p], counts[2 * p + 1]) << p;
    }
    EXPECT_EQ(A[msg_nproc], static_cast<int64_t>(all.size()));
  }
  test_free_entries({"Rnono", "Ronon", "Epairs", "Cocc"});
}

TEST_F(PairSort, CountsThatDoNotMatchTheRecordsAreRefused) {
  if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
  write_pairs("Ronon", records(40), 1);
  EXPECT_FATAL(tran_sort_pair_blocks("Rnono", "Ronon", "Rscr", kM, 0),
               "corrupt pair stream 'Ronon': pair \\(0, 0\\) holds more than its counts \\(record [0-9]+\\)");
}

}  // namespace

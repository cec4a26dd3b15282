// The pair sort of a synthetic orbital-pair stream: every process writes its
// own records in a scrambled pair order, long enough (over 65536 words) that
// records run across the read chunks; one pair has no records. The sorted
// stream must hold, for every pair at the offset made from the process's own
// counts, exactly that pair's records in their input order, and the same
// header. Refusal of a stream whose counts do not match its records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "correlation/transform/transform.hpp"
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

TEST_F(PairSort, CountsThatDoNotMatchTheRecordsAreRefused) {
  if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
  write_pairs("Ronon", records(40), 1);
  EXPECT_FATAL(tran_sort_pair_blocks("Rnono", "Ronon", "Rscr", kM, 0),
               "corrupt pair stream 'Ronon': pair \\(0, 0\\) holds more than its counts \\(record [0-9]+\\)");
}

}  // namespace

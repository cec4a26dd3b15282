// The stored stream's framing: records split across the buffer end or
// filling it exactly, the empty entry, the header check and the shell limit;
// the stream held in memory.
#include "integrals/twoel/stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Two shells: an s shell (function 0) and a g shell (functions 1..9).
const int32_t kFirst[3] = {0, 1, 10};

struct Rec {
  int a, b, c, d;
  int64_t m;
};

// Writes the records with values tag + e / 1e4 (record k's tag is k).
void write(const char* name, const std::vector<Rec>& recs, int64_t Rp, int64_t Vp) {
  Int2eStreamWriter w;
  int2e_stream_begin(&w, name, kFirst, 2, 6561, Rp, Vp, 1);
  std::vector<double> v;
  for (size_t k = 0; k < recs.size(); ++k) {
    v.resize(recs[k].m);
    for (int64_t e = 0; e < recs[k].m; ++e) v[e] = static_cast<double>(k) + e / 1e4;
    const uint64_t word = int2e_record_word(recs[k].a, recs[k].b, recs[k].c, recs[k].d);
    int2e_stream_append(&w, &word, v.data(), recs[k].m);
  }
  int2e_stream_end(&w);
}

// W: the buffer units the reader must use (32768 from the store; R + V + 1
// for a held stream, every record then read in place).
void expect_reads_back(const char* name, const std::vector<Rec>& recs, int64_t W = 32768) {
  Int2eStreamReader r;
  int2e_stream_open(&r, name, 1, 10, kFirst, 2);
  EXPECT_EQ(r.R, static_cast<int64_t>(recs.size()));
  EXPECT_EQ(r.W, W);
  int a, b, c, d;
  int64_t m;
  for (size_t k = 0; k < recs.size(); ++k) {
    ASSERT_EQ(int2e_stream_next(&r, &a, &b, &c, &d, &m, 1), 1) << k;
    ASSERT_EQ(a, recs[k].a);
    ASSERT_EQ(b, recs[k].b);
    ASSERT_EQ(c, recs[k].c);
    ASSERT_EQ(d, recs[k].d);
    ASSERT_EQ(m, recs[k].m);
    for (int64_t e = 0; e < m; ++e) ASSERT_EQ(r.record[e], static_cast<double>(k) + e / 1e4) << k << " " << e;
    if (W != 32768) ASSERT_NE(r.record, r.storage) << k;
  }
  EXPECT_EQ(int2e_stream_next(&r, &a, &b, &c, &d, &m, 1), 0);
  int2e_stream_close(&r);
}

TEST(Stream, RecordsSplitAcrossAndFillingTheBufferReadBack) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  // (00|00) takes 2 units, (11|11) 1 + 6561, (10|00) 1 + 9. The buffer holds
  // W = 32768 units: 13103 records (00|00) leave 6562 units, which the
  // (11|11) record fills exactly; then (10|00) records run over the next
  // buffer end, one of them split; then a (11|11) split.
  std::vector<Rec> recs(13103, Rec{0, 0, 0, 0, 1});
  recs.push_back({1, 1, 1, 1, 6561});
  for (int k = 0; k < 3300; ++k) recs.push_back({1, 0, 0, 0, 9});
  recs.push_back({1, 1, 1, 1, 6561});
  recs.push_back({1, 1, 1, 0, 729});
  int64_t R = 0, V = 0;
  for (const Rec& x : recs) {
    ++R;
    V += x.m;
  }
  write("Vsplit", recs, R + 5, V + 7);
  // Created with S + 5 + Rp + Vp words; the header then holds R and V.
  int64_t head[2];
  store_read("Vsplit", 0, head, 16);
  EXPECT_EQ(head[0], R);
  EXPECT_EQ(head[1], V);
  expect_reads_back("Vsplit", recs);
  // The used part ends 4S + 12 bytes (and the planned surplus) before the
  // entry's end: one more word beyond the last record can be read.
  double beyond;
  store_read("Vsplit", 28 + 4 * 2 + 8 * (R + V), &beyond, 8);
  store_free("Vsplit");
  mem_free(mark);
}

// Held: the same records from the arena, the last one included, until the
// entry is written again; refused beside a reserve the arena cannot give,
// and for a second name while one is held.
TEST(Stream, HeldStreamReadsTheSameRecordsUntilTheEntryIsWritten) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  std::vector<Rec> recs(13103, Rec{0, 0, 0, 0, 1});
  for (int k = 0; k < 3300; ++k) recs.push_back({1, 0, 0, 0, 9});
  recs.push_back({1, 1, 1, 1, 6561});
  int64_t V = 0;
  for (const Rec& x : recs) V += x.m;
  const int64_t R = static_cast<int64_t>(recs.size());
  write("Vheld", recs, R, V);
  write("Vother", {{1, 0, 1, 0, 81}}, 1, 81);
  EXPECT_EQ(int2e_stream_hold("Vheld", mem_left()), 0);
  expect_reads_back("Vheld", recs);
  ASSERT_EQ(int2e_stream_hold("Vheld", 0), 1);
  EXPECT_EQ(int2e_stream_hold("Vother", 0), 0);
  expect_reads_back("Vheld", recs, R + V + 1);
  expect_reads_back("Vheld", recs, R + V + 1);
  expect_reads_back("Vother", {{1, 0, 1, 0, 81}});
  // Rewriting the header with its own count changes the entry's stamp.
  store_write("Vheld", 0, &R, 8);
  expect_reads_back("Vheld", recs);
  int2e_stream_release("Vheld");
  ASSERT_EQ(int2e_stream_hold("Vother", 0), 1);
  expect_reads_back("Vother", {{1, 0, 1, 0, 81}}, 1 + 81 + 1);
  int2e_stream_release("Vother");
  expect_reads_back("Vother", {{1, 0, 1, 0, 81}});
  store_free("Vother");
  store_free("Vheld");
  mem_free(mark);
}

TEST(Stream, EmptyEntryIsTheHeaderAndReadsNothing) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  write("Vempty", {}, 0, 0);
  expect_reads_back("Vempty", {});
  // One s shell: the header is 32 bytes, M = 1, W = 32768.
  const int32_t first[2] = {0, 1};
  Int2eStreamWriter w;
  int2e_stream_begin(&w, "Vone", first, 1, 1, 0, 0, 1);
  int2e_stream_end(&w);
  int32_t head[8];
  store_read("Vone", 0, head, 32);
  EXPECT_EQ(head[4], 1);  // M
  EXPECT_EQ(head[5], 1);  // S
  EXPECT_EQ(head[6], 0);
  EXPECT_EQ(head[7], 1);
  Int2eStreamReader r;
  int2e_stream_open(&r, "Vone", 1, 1, first, 1);
  EXPECT_EQ(r.W, 32768);
  int2e_stream_close(&r);
  store_free("Vone");
  store_free("Vempty");
  mem_free(mark);
}

// On scratch files nothing lies past what was written: a stream without
// records (what a process that owns no integral blocks writes) must be
// read without touching the bytes after its header.
TEST(Stream, EmptyStreamOnScratchFilesReadsNothing) {
  test_runtime_init();
  char dir[] = "/tmp/vendrel_stream_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  store_close();
  store_open(dir, 1);
  write("Vnone", {}, 0, 0);
  expect_reads_back("Vnone", {});
  write("Vsome", {{1, 0, 1, 0, 81}}, 1, 81);
  expect_reads_back("Vsome", {{1, 0, 1, 0, 81}});
  store_free("Vsome");
  store_free("Vnone");
  store_close();
  rmdir(dir);
  store_open("", -64);  // the in-memory store of the other tests
}

TEST(Stream, RecordWordsAndWeights) {
  const uint64_t w = int2e_record_word(65535, 7, 300, 299);
  EXPECT_EQ(static_cast<uint32_t>(w), (300u << 16) + 299u);  // lower half: ket
  EXPECT_EQ(static_cast<uint32_t>(w >> 32), (65535u << 16) + 7u);
  int a, b, c, d;
  int2e_record_shells(w, &a, &b, &c, &d);
  EXPECT_EQ(a, 65535);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 300);
  EXPECT_EQ(d, 299);
  EXPECT_EQ(int2e_quartet_weight(3, 3, 3, 3), 0.125);
  EXPECT_EQ(int2e_quartet_weight(4, 2, 4, 2), 0.5);
  EXPECT_EQ(int2e_quartet_weight(4, 4, 2, 2), 0.25);
  EXPECT_EQ(int2e_quartet_weight(4, 3, 2, 1), 1.0);
}

TEST(StreamDeathTest, HeaderMismatchAndTooManyShellsEndTheRun) {
  test_runtime_init();
  write("Vcheck", {{1, 0, 0, 0, 9}}, 1, 9);
  EXPECT_FATAL(
      {
        Int2eStreamReader r;
        int2e_stream_open(&r, "Vcheck", 1, 11, nullptr, 0);
      },
      "integral stream 'Vcheck' does not match the basis it is read with \\(2 shells, 10 functions in the "
      "stream; 11 functions expected\\)");
  const int32_t other[3] = {0, 3, 10};
  EXPECT_FATAL(
      {
        Int2eStreamReader r;
        int2e_stream_open(&r, "Vcheck", 1, 10, other, 2);
      },
      "does not match the basis");
  EXPECT_FATAL(int2e_check_shell_count(65537, "int2e_store_write"),
               "int2e_store_write: the basis has 65537 shells; the integral stream holds at most 65536");
  int2e_check_shell_count(65536, "int2e_store_write");
  store_free("Vcheck");
}

}  // namespace

// Shared reads of the store: every process receives the master's bytes, and
// the bytes cross again only after the master has changed the array.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// A byte pattern that differs with the seed and along the array.
std::vector<char> pattern(int64_t n, int seed) {
  std::vector<char> b(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return b;
}

int received_messages() {
  MsgStats s{};
  msg_op(&s, 0, 0, 0, 'i');
  return s.recv_msgs;
}

// Reads [offset, offset + size) of name shared; returns the messages this
// process received meanwhile.
int shared_read(const char* name, int64_t offset, std::vector<char>* out, int64_t size) {
  out->assign(static_cast<size_t>(size), 0);
  const int before = received_messages();
  store_read_shared(name, offset, out->data(), size);
  return received_messages() - before;
}

std::vector<char> slice(const std::vector<char>& b, int64_t offset, int64_t size) {
  return std::vector<char>(b.begin() + offset, b.begin() + offset + size);
}

// Messages a worker receives for a shared read: the master's stamp, and the
// bytes when they cross. The master receives none; one process, none.
int expected_messages(bool bytes_cross) {
  if (msg_nproc == 1 || msg_master) return 0;
  return bytes_cross ? 2 : 1;
}

TEST(StoreShared, BytesCrossOnlyWhenTheMasterChangedTheArray) {
  test_runtime_init();
  // Larger than one 64-KiB message chunk, so the range crosses in pieces.
  const int64_t n = 200000, off = 1000, size = 150001;
  std::vector<char> stored = pattern(n, 1);
  if (msg_master) store_write("shared.a", 0, stored.data(), n);

  std::vector<char> got;
  EXPECT_EQ(shared_read("shared.a", off, &got, size), expected_messages(true));
  EXPECT_EQ(got, slice(stored, off, size)) << "rank " << msg_rank;

  // Unchanged: only the stamp crosses, and the copy is whole.
  EXPECT_EQ(shared_read("shared.a", off, &got, size), expected_messages(false));
  EXPECT_EQ(got, slice(stored, off, size)) << "rank " << msg_rank;

  // Another range of the same array is a copy of its own.
  EXPECT_EQ(shared_read("shared.a", 0, &got, 16), expected_messages(true));
  EXPECT_EQ(got, slice(stored, 0, 16));

  // A write, even of one byte outside the range read, makes the range cross
  // again; the changed byte inside a range is seen everywhere.
  stored[n - 1] ^= 0x5a;
  stored[off + 77] ^= 0x33;
  if (msg_master) {
    store_write("shared.a", n - 1, &stored[n - 1], 1);
    store_write("shared.a", off + 77, &stored[off + 77], 1);
  }
  EXPECT_EQ(shared_read("shared.a", off, &got, size), expected_messages(true));
  EXPECT_EQ(got, slice(stored, off, size)) << "rank " << msg_rank;

  // Freed and made again with other bytes of the same size: new bytes.
  stored = pattern(n, 2);
  if (msg_master) {
    store_free("shared.a");
    store_write("shared.a", 0, stored.data(), n);
  }
  EXPECT_EQ(shared_read("shared.a", off, &got, size), expected_messages(true));
  EXPECT_EQ(got, slice(stored, off, size)) << "rank " << msg_rank;
  if (msg_master) store_free("shared.a");
}

TEST(StoreShared, ArrayFromAnOffsetCarriesItsSize) {
  test_runtime_init();
  std::vector<char> stored = pattern(70000, 4);
  if (msg_master) store_write("shared.c", 0, stored.data(), 70000);
  std::vector<char> got(3, 'x');
  auto read_from = [&got](int64_t offset) {
    const int before = received_messages();
    store_read_shared_from("shared.c", offset, &got);
    return received_messages() - before;
  };
  EXPECT_EQ(read_from(4), expected_messages(true));
  EXPECT_EQ(got, slice(stored, 4, 70000 - 4)) << "rank " << msg_rank;
  EXPECT_EQ(read_from(4), expected_messages(false));
  EXPECT_EQ(got, slice(stored, 4, 70000 - 4)) << "rank " << msg_rank;
  // Made again shorter: every process gets the new size and bytes.
  stored = pattern(5000, 5);
  if (msg_master) {
    store_free("shared.c");
    store_write("shared.c", 0, stored.data(), 5000);
  }
  EXPECT_EQ(read_from(4), expected_messages(true));
  EXPECT_EQ(got, slice(stored, 4, 5000 - 4)) << "rank " << msg_rank;
  EXPECT_EQ(read_from(5000), expected_messages(false));  // empty: the stamp and size alone
  EXPECT_TRUE(got.empty());
  if (msg_master) store_free("shared.c");
}

TEST(StoreShared, ManyRangesStayCorrectWhenCopiesAreDropped) {
  test_runtime_init();
  // More ranges than copies are kept: the oldest are dropped and cross
  // again when read, the rest are taken from the copies; the contents are
  // right either way.
  const int ranges = 80;
  const int64_t len = 512;
  std::vector<char> stored = pattern(ranges * len, 3);
  if (msg_master) store_write("shared.b", 0, stored.data(), ranges * len);
  std::vector<char> got;
  for (int round = 0; round < 2; ++round)
    for (int r = 0; r < ranges; ++r) {
      EXPECT_EQ(shared_read("shared.b", r * len, &got, len), expected_messages(true));
      ASSERT_EQ(got, slice(stored, r * len, len)) << "range " << r << " round " << round;
    }
  // The most recent ranges are kept: read again, only stamps cross.
  for (int r = ranges - 8; r < ranges; ++r) {
    EXPECT_EQ(shared_read("shared.b", r * len, &got, len), expected_messages(false));
    EXPECT_EQ(got, slice(stored, r * len, len));
  }
  if (msg_master) store_free("shared.b");
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

uintptr_t addr(void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(MemArena, RoundsToSixtyFourBytesAndStacks) {
  test_runtime_init();
  void* a = mem_alloc(1);
  void* b = mem_alloc(64);
  void* c = mem_alloc(65);
  void* d = mem_alloc(0);
  EXPECT_EQ(addr(a) % 64, 0u);
  EXPECT_EQ(addr(b) - addr(a), 64u);
  EXPECT_EQ(addr(c) - addr(b), 64u);
  EXPECT_EQ(addr(d) - addr(c), 128u);
  // A zero-byte block takes no room: the next block has its address.
  void* e = mem_alloc(8);
  EXPECT_EQ(addr(e), addr(d));
  mem_free(e);  // the most recent block at that address
  mem_free(d);  // then the earlier one
  mem_free(a);  // releases b and c with it
  EXPECT_EQ(addr(mem_alloc(8)), addr(a));
  mem_free(a);
}

TEST(MemArena, LeftIsExactlyAllocatable) {
  test_runtime_init();
  const int64_t left = mem_left();
  void* p = mem_alloc(left);
  EXPECT_EQ(mem_left(), 0);
  mem_free(p);
  EXPECT_FATAL(mem_alloc(left + 1),
               "we need [0-9]+ bytes of memory...\n this process has [0-9]+ MB: raise memory \\(MB per process\\) in "
               "the system group");
}

TEST(MemArena, NegativeSizeIsRefused) {
  test_runtime_init();
  EXPECT_FATAL(mem_alloc(-128), "mem_alloc: negative size -128");
}

TEST(MemArena, PeakSurvivesFrees) {
  test_runtime_init();
  void* p = mem_alloc(1 << 20);
  mem_free(p);
  void* q = mem_alloc(64);
  EXPECT_GE(mem_peak(), 1 << 20);
  mem_free(q);
}

// The watch gives the highest use since its last reading, freed blocks
// included, and then starts again from the present use.
TEST(MemArena, WatchGivesTheHighestUseSinceItsLastReading) {
  test_runtime_init();
  void* base = mem_alloc(0);
  const int64_t start = mem_capacity() - mem_left() - 64;
  mem_watch();
  void* p = mem_alloc(1000);  // 1024 bytes after rounding
  mem_free(p);
  void* q = mem_alloc(64);
  EXPECT_EQ(mem_watch(), start + 1024);
  EXPECT_EQ(mem_watch(), start + 64);
  mem_free(q);
  EXPECT_EQ(mem_watch(), start + 64);
  EXPECT_EQ(mem_watch(), start);
  mem_free(base);
}

TEST(MemArena, FreeingAReleasedBlockIsFatal) {
  test_runtime_init();
  void* a = mem_alloc(10);
  void* b = mem_alloc(10);
  mem_alloc(10);
  mem_free(a);
  EXPECT_FATAL(mem_free(b), "freemem\\.\\.\\.");
}

TEST(MemArena, AtMost65536LiveBlocks) {
  test_runtime_init();
  void* first = mem_alloc(0);
  for (int i = 1; i < 65536; ++i) mem_alloc(0);
  EXPECT_FATAL(mem_alloc(0), "memory!");
  mem_free(first);
}

}  // namespace

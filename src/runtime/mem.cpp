#include "runtime/mem.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/msg.hpp"

namespace {

constexpr int kMaxBlocks = 65536;
constexpr int64_t kAlign = 64;

struct MemArena {
  char* raw = nullptr;      // heap block of size + 64 bytes
  char* base = nullptr;     // raw rounded up to 64
  char* limit = nullptr;    // base + size
  char* top = nullptr;      // start of the next block
  char* marks[kMaxBlocks];  // top before each live block (= its address)
  int depth = 0;
  int64_t peak = 0;
  int64_t watch = 0;  // highest use since the last 'h'
};

MemArena arena;

// Asks the kernel to back the whole pages of [p, p + n) with transparent
// huge pages before they are first touched: first touch of a large arena
// then faults in 2 MB at a time rather than 4 KB. Only a hint: where huge
// pages are unavailable or disabled the call fails and nothing changes.
void advise_huge_pages(char* p, int64_t n) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) / kPage * kPage;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(n)) / kPage * kPage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

int64_t mem_op(void** ptr_ptr, int64_t size, int op) {
  switch (op) {
    case 0: {
      arena.raw = static_cast<char*>(std::malloc(static_cast<size_t>(size + kAlign)));
      if (arena.raw == nullptr) {
        // The processes other than the master take the second memory value
        // when one is given: lowering the first would not help them.
        if (msg_master) {
          std::printf("\n malloc(%ld) failed.\n", static_cast<long>(size));
          std::printf(" the machine does not give this process %ld MB: lower memory (MB per process) in the system "
                      "group\n",
                      static_cast<long>(size / 1048576));
        } else {
          std::printf("\n%d: malloc(%ld) failed.\n", msg_rank, static_cast<long>(size));
          std::printf(" the machine does not give process %d %ld MB: lower memory (MB per process) in the system "
                      "group, its second value when one is given (the size of the processes other than the master)\n",
                      msg_rank, static_cast<long>(size / 1048576));
        }
        msg_abort();
      }
      advise_huge_pages(arena.raw, size + kAlign);
      auto addr = reinterpret_cast<uintptr_t>(arena.raw);
      arena.base = arena.raw + ((kAlign - addr % kAlign) % kAlign);
      arena.top = arena.base;
      arena.limit = arena.base + size;
      arena.depth = 0;
      arena.peak = 0;
      arena.watch = 0;
      return 0;
    }
    case 1: {
      if (arena.depth >= kMaxBlocks) {
        std::printf("\n memory!\n");
        msg_abort();
      }
      if (size < 0) {
        // A negative size would move the top back over live blocks.
        std::printf("\n mem_alloc: negative size %ld\n", static_cast<long>(size));
        msg_abort();
      }
      const int64_t r = mem_block_bytes(size);
      arena.marks[arena.depth] = arena.top;
      if (arena.base == nullptr || r >= arena.limit - arena.top) {
        std::printf("\n we need %ld bytes of memory...\n",
                    static_cast<long>(arena.top - arena.base + r));
        // The processes other than the master take the second memory value
        // when one is given: raising the first would not help them.
        if (msg_master)
          std::printf(" this process has %ld MB: raise memory (MB per process) in the system group\n",
                      static_cast<long>((arena.limit - arena.base) / 1048576));
        else
          std::printf(" process %d has %ld MB: raise memory (MB per process) in the system group, its second value "
                      "when one is given (the size of the processes other than the master)\n",
                      msg_rank, static_cast<long>((arena.limit - arena.base) / 1048576));
        msg_abort();
      }
      *ptr_ptr = arena.top;
      arena.top += r;
      arena.depth += 1;
      if (arena.top - arena.base > arena.peak) arena.peak = arena.top - arena.base;
      if (arena.top - arena.base > arena.watch) arena.watch = arena.top - arena.base;
      return 0;
    }
    case -1: {
      char* p = static_cast<char*>(*ptr_ptr);
      for (int i = arena.depth - 1; i >= 0; --i) {
        if (arena.marks[i] == p) {
          arena.top = p;
          arena.depth = i;
          return 0;
        }
      }
      std::printf("\n freemem...\n");
      msg_abort();
    }
    case 'l':
      return arena.limit - arena.top - kAlign;
    case 'u':
      return arena.peak;
    case 'h': {
      const int64_t high = arena.watch;
      arena.watch = arena.top - arena.base;
      return high;
    }
    case 'c':
      return arena.limit - arena.base;
    case 'b':
      return kMaxBlocks - arena.depth;
    default:
      return 0;
  }
}

void mem_init(int64_t size) { mem_op(nullptr, size, 0); }

void* mem_alloc(int64_t size) {
  void* p = nullptr;
  mem_op(&p, size, 1);
  return p;
}

void mem_free(void* ptr) { mem_op(&ptr, 0, -1); }

int64_t mem_left() { return mem_op(nullptr, 0, 'l'); }

int64_t mem_block_bytes(int64_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

int64_t mem_watch() { return mem_op(nullptr, 0, 'h'); }

int64_t mem_peak() { return mem_op(nullptr, 0, 'u'); }

void mem_advise_small_pages(void* p, int64_t n) {
#ifdef MADV_NOHUGEPAGE
  constexpr uintptr_t kPage = 4096;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = (at + kPage - 1) / kPage * kPage, end = (at + static_cast<uintptr_t>(n)) / kPage * kPage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_NOHUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

int64_t mem_capacity() { return mem_op(nullptr, 0, 'c'); }

int64_t mem_blocks_left() { return mem_op(nullptr, 0, 'b'); }

void mem_report() {
  int64_t kb = mem_peak() / 1024;
  if (!msg_master) {
    msg_op(&kb, 1, MSG_INT64, 0, 's');
    return;
  }
  std::printf(" Memory used = %8lld KB\n", static_cast<long long>(kb));
  for (int p = 1; p < msg_nproc; ++p) {
    int64_t other = 0;
    msg_op(&other, 1, MSG_INT64, p, 'r');
    std::printf(" Memory used = %8lld KB\n", static_cast<long long>(other));
  }
}

void mem_print_beside_arena() {
  std::printf(" the machine gives this process no more memory beside its arena of %lld MB: lower memory (MB per process)"
              " in the system group to leave more of it to the rest of the run, or give the process more (ulimit -v)\n",
              static_cast<long long>(mem_capacity() / 1048576));
}

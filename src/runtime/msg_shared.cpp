#include "runtime/msg_shared.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

static_assert(std::atomic_ref<int64_t>::is_always_lock_free,
              "claims on node-shared memory need lock-free 64-bit atomics");

// Counters one cache line apart, so that the two rounds never share a line.
constexpr int kCounterStride = 8;

// A mapping of a node-shared segment in this process. A segment that may
// grow sits at the start of a reserved range of addresses (reserved bytes,
// inaccessible beyond the segment) and keeps its file open (fd), so that it
// can be extended where it is.
struct Segment {
  void* base = nullptr;
  size_t bytes = 0;
  size_t reserved = 0;
  int fd = -1;
  bool alone = false;  // a process alone: private memory, no file
};

struct SharedState {
  bool decided = false;  // ready is known
  bool ready = false;    // every process on one node, more than one process
  bool enabled = true;   // msg_shared_set_enabled
  Segment counter_seg;
  int64_t* counters = nullptr;  // [2 kCounterStride]
  int64_t round = 0;            // rounds started so far (equal on every process)
  Segment array_seg;
  double* array = nullptr;
  int64_t capacity = 0;  // doubles of array
  int64_t generation = 0;  // calls of msg_shared_doubles
  Segment sum_seg;
  double* sum_slots = nullptr;  // msg_nproc slots of sum_stride doubles (msg_shared_sum)
  int64_t sum_stride = 0;
};

SharedState shared;
int64_t segments_made = 0;  // names of the master's segments: one number each, never reused

// What the master tells the others about a new segment: its name, a value it
// wrote at the segment's start (a process that maps another file under the
// same name, on another node, reads something else there) and the errno of
// its making (0: made).
struct SegmentNote {
  int32_t error;
  int32_t pad;
  int64_t token;
  char name[48];
};

void unmap(Segment* seg) {
  if (seg->base != nullptr) munmap(seg->base, seg->reserved > 0 ? seg->reserved : seg->bytes);
  if (seg->fd >= 0) close(seg->fd);
  *seg = Segment{};
}

// Maps a POSIX shared-memory object of `bytes` bytes, at `at` (the start of a
// reserved range, the file then kept open) or where the system puts it;
// errno value or 0.
int map_segment(const char* name, size_t bytes, bool create, Segment* seg, void* at = nullptr) {
  const int fd = create ? shm_open(name, O_CREAT | O_EXCL | O_RDWR, 0600) : shm_open(name, O_RDWR, 0);
  if (fd < 0) return errno;
  int err = 0;
  if (create) {
    // Reserved now, so that a full /dev/shm is an error here and not a bus
    // error at the first touch of a page.
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) err = errno;
    if (err == 0) err = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0) err = errno;
    else if (static_cast<size_t>(st.st_size) < bytes) err = EINVAL;
  }
  void* base = MAP_FAILED;
  if (err == 0) {
    base = mmap(at, bytes, PROT_READ | PROT_WRITE, at != nullptr ? MAP_SHARED | MAP_FIXED : MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) err = errno;
  }
  if (err != 0 || at == nullptr) close(fd);
  if (err != 0) {
    if (create) shm_unlink(name);
    return err;
  }
  seg->base = base;
  seg->bytes = bytes;
  if (at != nullptr) seg->fd = fd;
  return 0;
}

// Addresses for a segment that may grow: as many bytes as the machine has
// memory (inaccessible and uncommitted until the segment covers them), or
// none when they cannot be had.
void* reserve_addresses(size_t* bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  *bytes = 0;
  if (pages <= 0 || page <= 0) return nullptr;
  const size_t want = static_cast<size_t>(pages) * static_cast<size_t>(page);
  void* r = mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (r == MAP_FAILED) return nullptr;
  *bytes = want;
  return r;
}

// Reserved addresses for a growable segment of at least `bytes` bytes, or
// null.
void* reserve_for(size_t bytes, size_t* reserved) {
  void* at = reserve_addresses(reserved);
  if (at != nullptr && *reserved < bytes) {
    munmap(at, *reserved);
    return nullptr;
  }
  return at;
}

// make_segment for a process alone (not collective).
bool make_private(int64_t bytes_wanted, bool fatal, Segment* seg, bool growable) {
  const size_t bytes = static_cast<size_t>(std::max<int64_t>(bytes_wanted, 64));
  size_t reserved = 0;
  void* at = growable ? reserve_for(bytes, &reserved) : nullptr;
  void* base = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (at != nullptr ? MAP_FIXED : 0),
                    -1, 0);
  if (base == MAP_FAILED) {
    const int error = errno;
    if (at != nullptr) munmap(at, reserved);
    if (fatal) {
      std::printf("\n msg_shared: no memory of %lld bytes for the shared array\n %s\n", static_cast<long long>(bytes),
                  std::strerror(error));
      if (error == ENOMEM) mem_print_beside_arena();
      msg_abort();
    }
    return false;
  }
  seg->base = base;
  seg->bytes = bytes;
  seg->reserved = at != nullptr ? reserved : 0;
  seg->alone = true;
  return true;
}

// Collective: a segment of `bytes` bytes made by the master and mapped by
// every process, its name unlinked before the return (nothing is left behind
// when the run ends, however it ends). On failure: with `fatal` the run ends
// with a message; else every process gets false and maps nothing.
// MPI's shared windows would do the same, but on a node of 8 processes each
// of them took 40 to 100 ms (and the node communicator they need as much),
// against well below a millisecond here.
bool make_segment(int64_t bytes_wanted, bool fatal, Segment* seg, bool growable = false) {
  // A process alone needs no file: private memory of the same layout, which
  // counts against the process's memory and not against /dev/shm (small in
  // some containers).
  if (msg_nproc == 1) return make_private(bytes_wanted, fatal, seg, growable);
  const size_t bytes = static_cast<size_t>(std::max<int64_t>(bytes_wanted, 64));
  size_t reserved = 0;
  void* at = growable ? reserve_for(bytes, &reserved) : nullptr;
  auto map_at = [&](const char* name, bool create) {
    const int e = map_segment(name, bytes, create, seg, at);
    if (e == 0 && at != nullptr) seg->reserved = reserved;
    if (e != 0 && at != nullptr) munmap(at, reserved);
    return e;
  };
  SegmentNote note{};
  if (msg_master) {
    std::snprintf(note.name, sizeof note.name, "/vendrel.%ld.%lld", static_cast<long>(getpid()),
                  static_cast<long long>(segments_made));
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    note.token = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    note.error = map_at(note.name, true);
    if (note.error == 0) std::memcpy(seg->base, &note.token, sizeof note.token);
  }
  ++segments_made;
  msg_op(&note, sizeof note, MSG_BYTE, 0, 'b');
  int error = note.error;
  if (!msg_master && error == 0) {
    error = map_at(note.name, false);
    int64_t seen = 0;
    if (error == 0) std::memcpy(&seen, seg->base, sizeof seen);
    if (error == 0 && seen != note.token) error = ENOENT;  // another node's file of that name
  }
  // Every process has mapped the segment or failed to: the name can go. The
  // outcome goes back to all, so that none returns (and may write into the
  // segment) before every process has read the token.
  int worst = error;
  msg_op(&worst, 1, MSG_INT, 0, '>');
  if (msg_master && note.error == 0) shm_unlink(note.name);
  msg_op(&worst, 1, MSG_INT, 0, 'b');
  if (worst == 0) return true;
  if (fatal) {
    if (msg_master) {
      std::printf("\n msg_shared: no node-shared segment %s of %lld bytes on every process\n %s\n", note.name,
                  static_cast<long long>(bytes), std::strerror(worst));
      if (worst == ENOMEM) mem_print_beside_arena();
    }
    msg_abort();
  }
  unmap(seg);
  return false;
}

// Collective: the segment extended in place to `bytes` bytes (its contents
// kept), when every process holds it growable with room enough; false, with
// the segment as it was, otherwise. Each process maps only the new tail, so
// the pages it touched before stay mapped: a first touch of a page of a new
// mapping costs each process a fault, and on some virtual machines about as
// much as the products of a whole step.
bool grow_segment(Segment* seg, size_t bytes) {
  const size_t old = seg->bytes;
  void* tail = static_cast<char*>(seg->base) + old;
  if (seg->alone) {
    if (seg->reserved < bytes || bytes <= old ||
        mmap(tail, bytes - old, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      return false;
    seg->bytes = bytes;
    return true;
  }
  int bad = seg->fd < 0 || seg->reserved < bytes || bytes <= old ? 1 : 0;
  msg_op(&bad, 1, MSG_INT, 0, '>');
  msg_op(&bad, 1, MSG_INT, 0, 'b');
  if (bad != 0) return false;
  int error = 0;
  if (msg_master) {
    if (ftruncate(seg->fd, static_cast<off_t>(bytes)) != 0) error = errno;
    if (error == 0) error = posix_fallocate(seg->fd, static_cast<off_t>(old), static_cast<off_t>(bytes - old));
  }
  msg_op(&error, 1, MSG_INT, 0, 'b');
  if (error != 0) return false;
  if (mmap(tail, bytes - old, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, seg->fd, static_cast<off_t>(old)) ==
      MAP_FAILED)
    error = errno;
  msg_op(&error, 1, MSG_INT, 0, '>');
  msg_op(&error, 1, MSG_INT, 0, 'b');
  if (error != 0) return false;  // the caller replaces the segment
  seg->bytes = bytes;
  return true;
}

// Bytes of the shared array for n doubles: whole megabytes, so that a
// growth starts on a page boundary.
size_t array_bytes(int64_t n) {
  constexpr size_t kMiB = size_t{1} << 20;
  return (8 * static_cast<size_t>(std::max<int64_t>(n, 1)) + kMiB - 1) / kMiB * kMiB;
}

}  // namespace

namespace {

// Sharing switched on and the node's segments made by every process (one
// alone included).
bool segments_ready() {
  // Asked anew each time: a test may let a process of a larger group run
  // alone for a while (the group's segments are not its own then).
  if (!shared.enabled || msg_nproc != msg_group_size()) return false;
  if (shared.decided) return shared.ready;
  shared.decided = true;
  // The processes share memory exactly when each of them maps the master's
  // first segment (the counters) and finds there what the master wrote.
  shared.ready = make_segment(2 * kCounterStride * 8, false, &shared.counter_seg);
  if (shared.ready) {
    shared.counters = static_cast<int64_t*>(shared.counter_seg.base);
    if (msg_master)
      for (int i = 0; i < 2 * kCounterStride; ++i) std::atomic_ref<int64_t>(shared.counters[i]).store(0);
    msg_barrier();
  }
  return shared.ready;
}

// Ends the run unless the segments are there.
void need_segments(const char* routine) {
  if (segments_ready()) return;
  if (msg_master) std::printf("\n %s: the processes share no memory\n", routine);
  msg_abort();
}

}  // namespace

bool msg_shared_ready() { return msg_nproc > 1 && segments_ready(); }

bool msg_shared_claims() { return segments_ready(); }

void msg_shared_set_enabled(bool on) { shared.enabled = on; }

double* msg_shared_doubles(int64_t n) {
  need_segments("msg_shared_doubles");
  shared.generation += 1;
  if (n <= shared.capacity) return shared.array;
  const size_t bytes = array_bytes(n);
  if (shared.array == nullptr || !grow_segment(&shared.array_seg, bytes)) {
    unmap(&shared.array_seg);
    make_segment(static_cast<int64_t>(bytes), true, &shared.array_seg, true);
  }
  shared.array = static_cast<double*>(shared.array_seg.base);
  shared.capacity = static_cast<int64_t>(bytes / 8);
  return shared.array;
}

int64_t msg_shared_generation() { return shared.generation; }

void msg_shared_add_slots(const double* slots, int64_t slot, int64_t count, int64_t n, double* x) {
  msg_barrier();  // every slot is written
  const int64_t e0 = n * msg_rank / msg_nproc, e1 = n * (msg_rank + 1) / msg_nproc;
  if (e1 <= e0) return;
  double* run = mem_alloc_n<double>(e1 - e0);
  std::fill(run, run + (e1 - e0), 0.0);
  for (int64_t u = 0; u < count; ++u) {
    const double* from = slots + u * slot + e0;
    for (int64_t e = 0; e < e1 - e0; ++e) run[e] += from[e];
  }
  for (int64_t e = 0; e < e1 - e0; ++e) x[e0 + e] += run[e];
  mem_free(run);
}

void msg_shared_sum(double* x, int64_t n, int node) {
  need_segments("msg_shared_sum");
  if (n < 1) return;
  const int P = msg_nproc;
  if (n > shared.sum_stride) {
    // Collective like the call. A process that unmaps the old slots
    // leaves them to the others until they unmap them too.
    unmap(&shared.sum_seg);
    make_segment(8 * n * P, true, &shared.sum_seg);
    shared.sum_slots = static_cast<double*>(shared.sum_seg.base);
    shared.sum_stride = n;
  }
  const int64_t stride = shared.sum_stride;
  // Slots keep their place from call to call (the stride changes only with
  // a new segment): slot p is written by process p alone, and what the last
  // call left for node to read lies in node's slot, which no other process
  // writes.
  std::copy(x, x + n, shared.sum_slots + msg_rank * stride);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  msg_barrier();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const int64_t lo = n * msg_rank / P, hi = n * (msg_rank + 1) / P;
  double* out = shared.sum_slots + node * stride;
  for (int64_t i = lo; i < hi; ++i) {
    double s = shared.sum_slots[i];
    for (int p = 1; p < P; ++p) s += shared.sum_slots[p * stride + i];
    out[i] = s;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  msg_barrier();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (msg_rank == node) std::copy(out, out + n, x);
}

int64_t* msg_shared_claim_round() {
  need_segments("msg_shared_claim_round");
  int64_t* counter = shared.counters + (shared.round % 2) * kCounterStride;
  int64_t* next = shared.counters + ((shared.round + 1) % 2) * kCounterStride;
  ++shared.round;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  msg_barrier();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Every process has left the previous round (it used `next`), and none
  // touches `next` before the barrier of the following round.
  if (msg_master) std::atomic_ref<int64_t>(*next).store(0, std::memory_order_release);
  return counter;
}

int64_t msg_shared_claim(int64_t* counter, int64_t count) {
  return std::atomic_ref<int64_t>(*counter).fetch_add(count, std::memory_order_acq_rel);
}

int64_t msg_shared_peek(const int64_t* counter) {
  return std::atomic_ref<int64_t>(*const_cast<int64_t*>(counter)).load(std::memory_order_relaxed);
}

void msg_shared_close() {
  unmap(&shared.sum_seg);
  unmap(&shared.array_seg);
  unmap(&shared.counter_seg);
  const int64_t generation = shared.generation;  // never handed out twice
  shared = SharedState{};
  shared.generation = generation;
}

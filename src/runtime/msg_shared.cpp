#include "runtime/msg_shared.hpp"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "runtime/msg.hpp"

namespace {

static_assert(std::atomic_ref<int64_t>::is_always_lock_free,
              "claims on node-shared memory need lock-free 64-bit atomics");

// Counters one cache line apart, so that the two rounds never share a line.
constexpr int kCounterStride = 8;

struct SharedState {
  bool decided = false;  // ready is known
  bool ready = false;    // every process on one node, more than one process
  bool enabled = true;   // msg_shared_set_enabled
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Win counter_win = MPI_WIN_NULL;
  int64_t* counters = nullptr;  // [2 kCounterStride] in the master's segment
  int64_t round = 0;            // rounds started so far (equal on every process)
  MPI_Win array_win = MPI_WIN_NULL;
  double* array = nullptr;
  int64_t capacity = 0;  // doubles of array
  int64_t generation = 0;  // calls of msg_shared_doubles
  MPI_Win sum_win = MPI_WIN_NULL;
  double* sum_slots = nullptr;  // msg_nproc slots of sum_stride doubles (msg_shared_sum)
  int64_t sum_stride = 0;
};

SharedState shared;

// A window of bytes held by the master (the others hold none) and the
// master's segment as every process sees it.
void* allocate_on_master(int64_t bytes, MPI_Win* win) {
  void* own = nullptr;
  const MPI_Aint size = msg_master ? static_cast<MPI_Aint>(bytes) : 0;
  if (MPI_Win_allocate_shared(size, 8, MPI_INFO_NULL, shared.node, &own, win) != MPI_SUCCESS) {
    if (msg_master) std::printf("\n msg_shared: no node-shared window of %lld bytes\n", static_cast<long long>(bytes));
    msg_abort();
  }
  MPI_Aint got = 0;
  int unit = 0;
  void* base = nullptr;
  MPI_Win_shared_query(*win, 0, &got, &unit, &base);
  return base;
}

void free_window(MPI_Win* win) {
  if (*win != MPI_WIN_NULL) MPI_Win_free(win);
  *win = MPI_WIN_NULL;
}

}  // namespace

bool msg_shared_ready() {
  // Asked anew each time: a test may let a process run alone for a while.
  if (msg_nproc == 1 || !shared.enabled) return false;
  if (shared.decided) return shared.ready;
  shared.decided = true;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &shared.node);
  int size = 0;
  MPI_Comm_size(shared.node, &size);
  // A node communicator is made of consecutive processes of the world only by
  // chance; the shared paths assume all of them, so decide on the world.
  int all = size == msg_nproc ? 1 : 0;
  msg_op(&all, 1, MSG_INT, 0, '<');
  msg_op(&all, 1, MSG_INT, 0, 'b');
  shared.ready = all == 1;
  if (shared.ready && shared.counters == nullptr) {
    shared.counters = static_cast<int64_t*>(allocate_on_master(2 * kCounterStride * 8, &shared.counter_win));
    if (msg_master)
      for (int i = 0; i < 2 * kCounterStride; ++i) std::atomic_ref<int64_t>(shared.counters[i]).store(0);
    msg_barrier();
  }
  return shared.ready;
}

void msg_shared_set_enabled(bool on) { shared.enabled = on; }

double* msg_shared_doubles(int64_t n) {
  if (!msg_shared_ready()) {
    if (msg_master) std::printf("\n msg_shared_doubles: the processes share no memory\n");
    msg_abort();
  }
  shared.generation += 1;
  if (n <= shared.capacity) return shared.array;
  free_window(&shared.array_win);
  const int64_t want = std::max<int64_t>(n, 1);
  shared.array = static_cast<double*>(allocate_on_master(8 * want, &shared.array_win));
  shared.capacity = want;
  return shared.array;
}

int64_t msg_shared_generation() { return shared.generation; }

void msg_shared_sum(double* x, int64_t n, int node) {
  if (!msg_shared_ready()) {
    if (msg_master) std::printf("\n msg_shared_sum: the processes share no memory\n");
    msg_abort();
  }
  if (n < 1) return;
  const int P = msg_nproc;
  if (n > shared.sum_stride) {
    // Collective like the call; freeing the old window waits for every
    // process, so nobody still reads the old slots.
    free_window(&shared.sum_win);
    shared.sum_slots = static_cast<double*>(allocate_on_master(8 * n * P, &shared.sum_win));
    shared.sum_stride = n;
  }
  const int64_t stride = shared.sum_stride;
  // Slots keep their place from call to call (the stride changes only with
  // a new window): slot p is written by process p alone, and what the last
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
  if (!msg_shared_ready()) {
    if (msg_master) std::printf("\n msg_shared_claim_round: the processes share no memory\n");
    msg_abort();
  }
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
  free_window(&shared.sum_win);
  free_window(&shared.array_win);
  free_window(&shared.counter_win);
  if (shared.node != MPI_COMM_NULL) MPI_Comm_free(&shared.node);
  const int64_t generation = shared.generation;  // never handed out twice
  shared = SharedState{};
  shared.generation = generation;
}

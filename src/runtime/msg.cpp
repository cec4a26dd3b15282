#include "runtime/msg.hpp"
#include "runtime/fail.hpp"

#include <mpi.h>
#include <sys/prctl.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/msg_shared.hpp"

int msg_nproc = 1;
int msg_rank = 0;
int msg_master = 1;

namespace {

int group_size = 1;  // msg_group_size

// The socket on which the process manager (MPICH's hydra) serves this
// process, from PMI_FD in the environment it starts the process with; -1
// without one. msg_signal_abort sends its abort request there.
int manager_fd = -1;

// Before a process ends the job, the process manager still has to pass on
// what the process wrote through its pipes: it ends the job as soon as it
// reads the abort request, and a line it has not yet read is lost (a
// signal's line written just before MPI_Abort was lost in about 1 run in
// 60 on two processes).
constexpr long kPassOnNs = 300000000;

constexpr int kChunkBytes = 65536;

struct Stats {
  int32_t sent_msgs = 0;
  int32_t recv_msgs = 0;
  int64_t sent_bytes = 0;
  int64_t recv_bytes = 0;
  double sent_cpu = 0;
  double recv_cpu = 0;
};

Stats stats;
alignas(64) unsigned char scratch[kChunkBytes];
double wall_origin = 0;
bool wall_origin_taken = false;

MPI_Datatype mpi_type(int type) {
  switch (type) {
    case MSG_INT: return MPI_INT;
    case MSG_DOUBLE: return MPI_DOUBLE;
    case MSG_INT64: return MPI_LONG_LONG_INT;
    default: return MPI_CHAR;
  }
}

int type_size(int type) {
  switch (type) {
    case MSG_INT: return 4;
    case MSG_DOUBLE:
    case MSG_INT64: return 8;
    default: return 1;
  }
}

// Waiting for a transfer: MPI's blocking calls poll without pause, and a
// polling process keeps its core from the processes that still compute
// (with more processes than free cores, other programs' or our own, a run
// slows down many times over). A napping process, on the other hand, wakes
// late for each stage of a collective's tree. So a wait polls alone for up
// to kSpinSeconds, which covers the waits of a balanced exchange and many
// waits for a late process, and then naps kNapNs between polls. When the
// scheduler takes the core from a polling process (an involuntary context
// switch: another task wants this core), the process is short of cores; its
// waits then give the core away (sched_yield) between polls, for up to
// kSpinSeconds before napping, until kContendedSeconds have passed without
// such a switch: a process waiting on a partner that shares its core lets
// that partner run at once instead of holding the core for a poll or a nap
// (a water MCSCF of 190,000 messages on 4 processes and 2 cores took 148 s
// with the short poll, 21 s yielding). The timer slack of the process is cut
// to 1 us in msg_start so that a nap lasts about what it asks for.
constexpr double kSpinSeconds = 5e-3;
constexpr double kContendedSeconds = 0.1;
constexpr long kNapNs = 20000;

double contended_until = -1;  // MPI_Wtime up to which waits yield between polls

long involuntary_switches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nivcsw;
}

void wait_all(int count, MPI_Request* reqs) {
  int done = 0;
  MPI_Testall(count, reqs, &done, MPI_STATUSES_IGNORE);
  if (done) return;
  const double t0 = MPI_Wtime();
  const bool contended = t0 < contended_until;
  const long switches = involuntary_switches();
  for (int polls = 1;; ++polls) {
    MPI_Testall(count, reqs, &done, MPI_STATUSES_IGNORE);
    if (done) return;
    if (contended) sched_yield();
    if (polls % 32 == 0) {
      const double t = MPI_Wtime();
      if (t - t0 > kSpinSeconds) break;
      if (involuntary_switches() != switches) {
        contended_until = t + kContendedSeconds;
        if (!contended) break;
      }
    }
  }
  const timespec nap{0, kNapNs};
  for (;;) {
    MPI_Testall(count, reqs, &done, MPI_STATUSES_IGNORE);
    if (done) return;
    nanosleep(&nap, nullptr);
  }
}

void wait_one(MPI_Request* req) { wait_all(1, req); }

// 64-bit sums go point to point so that no value passes through floating
// point: node receives every other rank's chunk in rank order and adds it.
void sum_int64_chunk(int64_t* chunk, int len, int node) {
  if (msg_rank != node) {
    msg_mpi_send(chunk, len, MSG_INT64, node);
    return;
  }
  auto* part = reinterpret_cast<int64_t*>(scratch);
  for (int p = 0; p < msg_nproc; ++p) {
    if (p == node) continue;
    msg_mpi_recv(part, len, MSG_INT64, p);
    for (int i = 0; i < len; ++i) chunk[i] += part[i];
  }
}

// A send, receive or broadcast moves the whole buffer as one MPI message
// or collective: the transport then picks its own way for a long array (a
// broadcast scatters it and gathers it back on every process, a receive
// copies it in one piece), where chunks of kChunkBytes cost a tree stage and
// a wait each (a broadcast of 10.8 MB went in 165 of them). Moving the bytes
// does not change them, so the result is the same in any pieces.
void transfer_whole(unsigned char* bytes, int n, int type, int node, int op) {
  const MPI_Datatype mtype = mpi_type(type);
  MPI_Request req;
  switch (op) {
    case 's': MPI_Isend(bytes, n, mtype, node, 0, MPI_COMM_WORLD, &req); break;
    case 'r': MPI_Irecv(bytes, n, mtype, node, 0, MPI_COMM_WORLD, &req); break;
    default: MPI_Ibcast(bytes, n, mtype, node, MPI_COMM_WORLD, &req);
  }
  wait_one(&req);
}

// A reduction keeps its chunks of kChunkBytes: the transport adds the
// contributions of a chunk in an order of its own choice for that length,
// so the chunks fix which numbers are added in which order, the same for
// every run with the same number of processes. Every chunk of one call is
// started at once (up to kWindow in flight) and the chunks are waited for
// together: a long array then costs one wait, not one per chunk and tree
// stage. The result process reduces in place, so the chunks in flight need
// no scratch space.
constexpr int kWindow = 64;

// Sums of doubles from this length on go through node-shared memory when
// the processes share one node (msg_shared_sum), in pieces of at most
// kSharedSumPiece elements, so that its slots stay a few MiB. There every
// element is added in rank order, the same for every run with the same
// number of processes, as the chunks fix it here; the packed matrices that
// the SCF passes sum onto the master every build then cost a fraction of a
// millisecond instead of several (tree stages of 64 KiB chunks that wait for
// one another and for the slowest process each).
constexpr int kSharedSumMin = 1024;
constexpr int64_t kSharedSumPiece = int64_t{1} << 18;

void reduce_chunks(unsigned char* bytes, int n, int type, int node, int op) {
  const int size = type_size(type);
  const int chunk = kChunkBytes / size;
  const MPI_Datatype mtype = mpi_type(type);
  const MPI_Op mop = op == '>' ? MPI_MAX : op == '<' ? MPI_MIN : MPI_SUM;
  MPI_Request reqs[kWindow];
  int64_t done = 0;
  while (done < n) {
    int k = 0;
    for (; k < kWindow && done < n; ++k, done += chunk) {
      const int len = static_cast<int>(std::min<int64_t>(chunk, n - done));
      unsigned char* p = bytes + done * size;
      MPI_Ireduce(msg_rank == node ? MPI_IN_PLACE : p, p, len, mtype, mop, node, MPI_COMM_WORLD, &reqs[k]);
    }
    wait_all(k, reqs);
  }
}

}  // namespace

void msg_mpi_init(int* argc, char*** argv) { MPI_Init(argc, argv); }
void msg_mpi_size(int* n) { MPI_Comm_size(MPI_COMM_WORLD, n); }
void msg_mpi_rank(int* r) { MPI_Comm_rank(MPI_COMM_WORLD, r); }
void msg_mpi_send(void* buf, int n, int type, int node) {
  MPI_Request req;
  MPI_Isend(buf, n, mpi_type(type), node, 0, MPI_COMM_WORLD, &req);
  wait_one(&req);
}
void msg_mpi_recv(void* buf, int n, int type, int node) {
  MPI_Request req;
  MPI_Irecv(buf, n, mpi_type(type), node, 0, MPI_COMM_WORLD, &req);
  wait_one(&req);
}
void msg_mpi_bcast(void* buf, int n, int type, int root) {
  MPI_Request req;
  MPI_Ibcast(buf, n, mpi_type(type), root, MPI_COMM_WORLD, &req);
  wait_one(&req);
}
void msg_mpi_reduce(void* send, void* recv, int n, int type, int op, int root) {
  MPI_Op mop = op == '>' ? MPI_MAX : op == '<' ? MPI_MIN : MPI_SUM;
  MPI_Request req;
  MPI_Ireduce(send, recv, n, mpi_type(type), mop, root, MPI_COMM_WORLD, &req);
  wait_one(&req);
}
void msg_mpi_barrier() {
  MPI_Request req;
  MPI_Ibarrier(MPI_COMM_WORLD, &req);
  wait_one(&req);
}
void msg_mpi_finalize() { MPI_Finalize(); }
void msg_mpi_abort() {
  MPI_Abort(MPI_COMM_WORLD, 1);
  _exit(1);  // MPI_Abort does not return; this satisfies [[noreturn]]
}
double msg_mpi_wtime() { return MPI_Wtime(); }

int msg_group_size() { return group_size; }

void msg_start(int* argc, char*** argv) {
  // MPI start-up reads the machine's topology; its I/O-device part (PCI
  // configuration space, read through the kernel one word at a time) is the
  // slowest step of MPI_Init with several processes on a node, and nothing
  // here places processes by device. A setting of the user's own wins.
  setenv("HWLOC_COMPONENTS", "-pci,-linuxio,-opencl,-cuda,-nvml,-rsmi,-levelzero,-gl", 0);
  if (const char* fd = std::getenv("PMI_FD")) {
    char* end = nullptr;
    const long value = std::strtol(fd, &end, 10);
    if (end != fd && *end == '\0' && value >= 0 && value <= 65535) manager_fd = static_cast<int>(value);
  }
  msg_mpi_init(argc, argv);
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  msg_mpi_size(&msg_nproc);
  group_size = msg_nproc;
  msg_mpi_rank(&msg_rank);
  msg_master = msg_rank == 0;
  if (!wall_origin_taken) {
    wall_origin = msg_mpi_wtime();
    wall_origin_taken = true;
  }
  msg_op(nullptr, 0, 0, 0, 0);
}

void msg_op(void* buf, int n, int type, int node, int op) {
  if (msg_nproc == 1) return;
  if (op == 'i') {
    MsgStats* out = static_cast<MsgStats*>(buf);
    out->sent_msgs = stats.sent_msgs;
    out->recv_msgs = stats.recv_msgs;
    out->sent_kb = stats.sent_bytes / 1024;
    out->recv_kb = stats.recv_bytes / 1024;
    out->sent_cpu = stats.sent_cpu;
    out->recv_cpu = stats.recv_cpu;
    return;
  }
  if (op == 0) {
    stats = Stats{};
    return;
  }
  if (op != 's' && op != 'r' && op != 'b' && op != '+' && op != '>' && op != '<') return;

  const int size = type_size(type);
  const int chunk = kChunkBytes / size;
  auto* bytes = static_cast<unsigned char*>(buf);
  const double cpu0 = timer_cpu_time();
  if (op == '+' && type == MSG_INT64) {
    for (int64_t done = 0; done < n; done += chunk) {
      const int len = static_cast<int>(std::min<int64_t>(chunk, n - done));
      sum_int64_chunk(reinterpret_cast<int64_t*>(bytes + done * size), len, node);
    }
  } else if (op == 's' || op == 'r' || op == 'b') {
    transfer_whole(bytes, n, type, node, op);
  } else if (op == '+' && type == MSG_DOUBLE && n >= kSharedSumMin && msg_shared_ready()) {
    auto* x = reinterpret_cast<double*>(bytes);
    for (int64_t done = 0; done < n; done += kSharedSumPiece)
      msg_shared_sum(x + done, std::min<int64_t>(kSharedSumPiece, n - done), node);
  } else {
    reduce_chunks(bytes, n, type, node, op);
  }
  const double cpu = timer_cpu_time() - cpu0;
  const int64_t moved = static_cast<int64_t>(n) * size;
  bool sent;
  if (op == 's') sent = true;
  else if (op == 'r') sent = false;
  else if (op == 'b') sent = msg_rank == node;
  else sent = msg_rank != node;
  if (sent) {
    stats.sent_msgs += 1;
    stats.sent_bytes += moved;
    stats.sent_cpu += cpu;
  } else {
    stats.recv_msgs += 1;
    stats.recv_bytes += moved;
    stats.recv_cpu += cpu;
  }
}

namespace {

static_assert(sizeof(MPI_Request) <= sizeof(std::intptr_t), "MsgPending keeps MPI requests as integers");

// Pieces of 2^27 elements keep MPI's int counts and byte offsets small.
constexpr int64_t kPieceElems = int64_t{1} << 27;

template <typename Start>
void start_pieces(int64_t n, int type, MsgPending& pending, Start start) {
  const int64_t size = type_size(type);
  for (int64_t s = 0; s < n; s += kPieceElems) {
    MPI_Request req;
    start(s * size, static_cast<int>(std::min(kPieceElems, n - s)), &req);
    std::intptr_t slot = 0;
    std::memcpy(&slot, &req, sizeof req);
    pending.requests.push_back(slot);
  }
}

}  // namespace

void msg_start_send(const void* buf, int64_t n, int type, int node, MsgPending& pending) {
  if (msg_nproc == 1 || n < 1) return;
  const auto* bytes = static_cast<const unsigned char*>(buf);
  start_pieces(n, type, pending, [&](int64_t off, int len, MPI_Request* req) {
    MPI_Isend(bytes + off, len, mpi_type(type), node, 0, MPI_COMM_WORLD, req);
  });
  stats.sent_msgs += 1;
  stats.sent_bytes += n * type_size(type);
}

void msg_start_recv(void* buf, int64_t n, int type, int node, MsgPending& pending) {
  if (msg_nproc == 1 || n < 1) return;
  auto* bytes = static_cast<unsigned char*>(buf);
  start_pieces(n, type, pending, [&](int64_t off, int len, MPI_Request* req) {
    MPI_Irecv(bytes + off, len, mpi_type(type), node, 0, MPI_COMM_WORLD, req);
  });
  stats.recv_msgs += 1;
  stats.recv_bytes += n * type_size(type);
}

void msg_wait(MsgPending& pending) {
  if (pending.requests.empty()) return;
  std::vector<MPI_Request> reqs(pending.requests.size());
  for (size_t i = 0; i < reqs.size(); ++i) std::memcpy(&reqs[i], &pending.requests[i], sizeof reqs[i]);
  wait_all(static_cast<int>(reqs.size()), reqs.data());
  pending.requests.clear();
}

void msg_barrier() { msg_mpi_barrier(); }

double msg_wall_time() {
  if (!wall_origin_taken) {
    wall_origin = msg_mpi_wtime();
    wall_origin_taken = true;
    return 0;
  }
  return msg_mpi_wtime() - wall_origin;
}

void msg_fail(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  msg_abort();
}

void msg_abort() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Alone, the process just ends: MPI_Abort would add a line of its own.
  if (msg_nproc == 1) _exit(1);
  // The process manager forwards our output through a pipe; give it a moment
  // to pass the last message on before the abort tears the job down.
  usleep(kPassOnNs / 1000);
  msg_mpi_abort();
}

void msg_signal_abort() {
  // Once the message layer is shutting down there is no job left to abort
  // (and its socket to the process manager may be closed).
  if (msg_nproc == 1 || msg_finalizing) _exit(1);
  const timespec pass_on{0, kPassOnNs};
  nanosleep(&pass_on, nullptr);
  if (manager_fd >= 0) {
    // The request MPI_Abort(MPI_COMM_WORLD, 1) sends (the process manager's
    // line protocol, PMI-1); MPI_Abort itself formats and flushes through
    // the C library's streams, which a signal may have interrupted half
    // way. The manager then ends every process and the job with code 1.
    static const char request[] = "cmd=abort exitcode=1\n";
    const ssize_t sent = write(manager_fd, request, sizeof request - 1);
    // Wait to be ended, so that the job's code is the one asked for.
    const timespec grace{5, 0};
    if (sent == static_cast<ssize_t>(sizeof request - 1)) nanosleep(&grace, nullptr);
  }
  // Without the socket (another launcher) the process ends alone; a process
  // manager ends the others when one of them dies.
  _exit(1);
}

volatile sig_atomic_t msg_finalizing = 0;

void msg_finalize() {
  msg_finalizing = 1;
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (finalized) return;
  msg_shared_close();
  msg_mpi_finalize();
}

void msg_report() {
  if (msg_nproc == 1) return;
  MsgStats own{};
  msg_op(&own, 0, 0, 0, 'i');
  if (!msg_master) {
    msg_op(&own, sizeof own, MSG_BYTE, 0, 's');
    return;
  }
  std::printf(" Message passing statistics:\n");
  std::printf(" node     sent KB   # msg    time          received      time\n");
  for (int p = 0; p < msg_nproc; ++p) {
    MsgStats s = own;
    if (p > 0) msg_op(&s, sizeof s, MSG_BYTE, p, 'r');
    std::printf(" %4d  %10lld %7d %7.1lf  %10lld %7d %7.1lf\n", p, static_cast<long long>(s.sent_kb), s.sent_msgs,
                s.sent_cpu, static_cast<long long>(s.recv_kb), s.recv_msgs, s.recv_cpu);
  }
}

double timer_cpu_time() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec * 1e-6 +
         static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec * 1e-6;
}

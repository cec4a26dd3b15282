// The message layer, run alone and under mpiexec with 2 and 4 processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

// The result process of the reductions: the last rank, so that a layer that
// always reduces onto rank 0 is caught.
int result_node() { return msg_nproc - 1; }

TEST(Msg, SumOfDoublesOverSeveralChunksLandsOnTheNamedNodeOnly) {
  // 100000 doubles go in chunks of 8192: 12 full chunks and one of 1696.
  const int n = 100000;
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = (msg_rank + 1) * 0.5 + i;
  msg_op(v.data(), n, MSG_DOUBLE, result_node(), '+');
  // Closed form: sum over r of ((r + 1) / 2 + i) = P(P + 1) / 4 + P i.
  const double P = msg_nproc;
  for (int i = 0; i < n; i += 997) {
    const double own = (msg_rank + 1) * 0.5 + i;
    const double expect = msg_rank == result_node() ? P * (P + 1) / 4 + P * i : own;
    ASSERT_EQ(v[i], expect) << "element " << i;
  }
  EXPECT_EQ(v[n - 1], msg_rank == result_node() ? P * (P + 1) / 4 + P * (n - 1)
                                                  : (msg_rank + 1) * 0.5 + n - 1);
}

// Reductions and broadcasts of arrays longer than the 64 chunks the layer
// keeps in flight at once, for each kind of element: the result process's own
// values must take part (it reduces in place) and every chunk must land in
// its own place. Values are small integers, so every sum is exact in any
// order: element i of rank r is (i % 1000) + 3 r + 1 for the sum, and the
// maximum and minimum carry the rank in a place that differs per element.
TEST(Msg, ReductionsAndBroadcastBeyondOneWindowOfChunks) {
  struct Case {
    int type;
    int n;
    int op;
  };
  const Case cases[] = {
      {MSG_DOUBLE, 65 * 8192 + 3, '+'},  // 66 chunks: a second window of two
      {MSG_INT, 130 * 16384 + 1, '+'},   // three windows
      {MSG_DOUBLE, 70 * 8192, '>'},
      {MSG_INT, 70 * 16384 + 5, '<'},
      {MSG_BYTE, 64 * 65536 + 100, 'b'},
  };
  const int P = msg_nproc, node = result_node();
  auto own = [&](int i, int op) -> long long {
    if (op == '+') return (i % 1000) + 3 * msg_rank + 1;
    if (op == 'b') return msg_rank == node ? (i * 7 + 3) % 127 : 0;
    return (i + msg_rank) % P * 10 + i % 7;  // the rank with (i + r) % P largest wins '>'
  };
  auto expect = [&](int i, int op) -> long long {
    if (op == '+') return static_cast<long long>(P) * ((i % 1000) + 1) + 3LL * P * (P - 1) / 2;
    if (op == 'b') return (i * 7 + 3) % 127;
    return (op == '>' ? P - 1 : 0) * 10 + i % 7;
  };
  for (const Case& c : cases) {
    std::vector<double> d(c.type == MSG_DOUBLE ? c.n : 0);
    std::vector<int> k(c.type == MSG_INT ? c.n : 0);
    std::vector<char> b(c.type == MSG_BYTE ? c.n : 0);
    for (int i = 0; i < c.n; ++i) {
      if (c.type == MSG_DOUBLE) d[i] = static_cast<double>(own(i, c.op));
      if (c.type == MSG_INT) k[i] = static_cast<int>(own(i, c.op));
      if (c.type == MSG_BYTE) b[i] = static_cast<char>(own(i, c.op));
    }
    void* buf = c.type == MSG_DOUBLE ? static_cast<void*>(d.data())
                : c.type == MSG_INT  ? static_cast<void*>(k.data())
                                     : static_cast<void*>(b.data());
    msg_op(buf, c.n, c.type, node, c.op);
    const bool result = c.op == 'b' || msg_rank == node;
    for (int i = 0; i < c.n; ++i) {
      const long long want = result ? expect(i, c.op) : own(i, c.op);
      const long long got = c.type == MSG_DOUBLE ? static_cast<long long>(d[i])
                            : c.type == MSG_INT  ? k[i]
                                                 : b[i];
      if (c.type == MSG_DOUBLE) {
        ASSERT_EQ(d[i], static_cast<double>(want)) << "op " << char(c.op) << " element " << i;
      }
      ASSERT_EQ(got, want) << "type " << c.type << " op " << char(c.op) << " element " << i;
    }
  }
}

TEST(Msg, MaximumAndMinimumOfIntegers) {
  int hi[3] = {msg_rank, -msg_rank, 7};
  int lo[3] = {msg_rank, -msg_rank, 7};
  msg_op(hi, 3, MSG_INT, result_node(), '>');
  msg_op(lo, 3, MSG_INT, result_node(), '<');
  if (msg_rank == result_node()) {
    EXPECT_EQ(hi[0], msg_nproc - 1);
    EXPECT_EQ(hi[1], 0);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(lo[1], -(msg_nproc - 1));
    EXPECT_EQ(hi[2], 7);
  } else {
    EXPECT_EQ(hi[0], msg_rank);
    EXPECT_EQ(lo[1], -msg_rank);
  }
}

TEST(Msg, SixtyFourBitSumIsExact) {
  // 2^53 + 1 + rank is not representable as a double: a sum that went
  // through floating point would lose the low bits. 10000 values span two
  // chunks of 8192.
  const int n = 10000;
  std::vector<int64_t> v(n);
  const int64_t big = (int64_t{1} << 53) + 1;
  for (int i = 0; i < n; ++i) v[i] = big + msg_rank + i;
  msg_op(v.data(), n, MSG_INT64, 0, '+');
  if (msg_master) {
    const int64_t P = msg_nproc;
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], P * (big + i) + P * (P - 1) / 2) << i;
  }
}

TEST(Msg, BroadcastLargerThanOneChunkArrivesWhole) {
  const int n = 3 * 65536 + 17;  // bytes: three full chunks and a bit
  std::vector<char> v(n, 0);
  const int root = result_node();
  if (msg_rank == root)
    for (int i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + 3) % 251);
  msg_op(v.data(), n, MSG_BYTE, root, 'b');
  for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], static_cast<char>((i * 7 + 3) % 251)) << i;
}

TEST(Msg, SendAndReceiveAroundARing) {
  if (msg_nproc == 1) GTEST_SKIP() << "needs two processes";
  double out[2] = {1.5 * msg_rank, -2.0};
  double in[2] = {0, 0};
  const int next = (msg_rank + 1) % msg_nproc;
  const int prev = (msg_rank + msg_nproc - 1) % msg_nproc;
  if (msg_rank % 2 == 0) {
    msg_op(out, 2, MSG_DOUBLE, next, 's');
    msg_op(in, 2, MSG_DOUBLE, prev, 'r');
  } else {
    msg_op(in, 2, MSG_DOUBLE, prev, 'r');
    msg_op(out, 2, MSG_DOUBLE, next, 's');
  }
  EXPECT_EQ(in[0], 1.5 * prev);
  EXPECT_EQ(in[1], -2.0);
}

TEST(Msg, NonblockingBlocksArriveWholeAndInOrder) {
  // Two blocks to the next rank around a ring, started before either is
  // received: the larger spans many 64 KiB, the second
  // must not overtake it. Each counts as one message.
  if (msg_nproc == 1) GTEST_SKIP() << "needs two processes";
  const int n = 100000;
  const int next = (msg_rank + 1) % msg_nproc;
  const int prev = (msg_rank + msg_nproc - 1) % msg_nproc;
  std::vector<double> big(n), small = {-1.0 - msg_rank, 2.5};
  for (int i = 0; i < n; ++i) big[i] = msg_rank * 1e6 + i;
  std::vector<double> big_in(n, 0.0), small_in(2, 0.0);
  msg_op(nullptr, 0, 0, 0, 0);  // reset statistics
  MsgPending pending;
  msg_start_recv(big_in.data(), n, MSG_DOUBLE, prev, pending);
  msg_start_recv(small_in.data(), 2, MSG_DOUBLE, prev, pending);
  msg_start_send(big.data(), n, MSG_DOUBLE, next, pending);
  msg_start_send(small.data(), 2, MSG_DOUBLE, next, pending);
  msg_wait(pending);
  EXPECT_TRUE(pending.requests.empty());
  for (int i = 0; i < n; i += 991) ASSERT_EQ(big_in[i], prev * 1e6 + i) << i;
  EXPECT_EQ(big_in[n - 1], prev * 1e6 + n - 1);
  EXPECT_EQ(small_in[0], -1.0 - prev);
  EXPECT_EQ(small_in[1], 2.5);
  MsgStats st{};
  msg_op(&st, 0, 0, 0, 'i');
  EXPECT_EQ(st.sent_msgs, 2);
  EXPECT_EQ(st.recv_msgs, 2);
  EXPECT_EQ(st.sent_kb, (8 * (n + 2)) / 1024);
}

TEST(Msg, LongSendsAndReceivesAreSingleMessages) {
  // A send or receive of msg_op moves its whole buffer as one message, so it
  // pairs with a nonblocking transfer of the same length (one message for
  // fewer than 2^27 elements) far beyond 64 KiB, in both directions.
  if (msg_nproc == 1) GTEST_SKIP() << "needs two processes";
  const int n = 300001;
  std::vector<double> v(n, 0.0);
  auto value = [](int i, int from) { return from * 1e7 + 0.5 * i; };
  if (msg_rank == 0) {
    for (int i = 0; i < n; ++i) v[i] = value(i, 0);
    msg_op(v.data(), n, MSG_DOUBLE, 1, 's');
    MsgPending pending;
    msg_start_recv(v.data(), n, MSG_DOUBLE, 1, pending);
    msg_wait(pending);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], value(i, 1)) << i;
  } else if (msg_rank == 1) {
    MsgPending pending;
    msg_start_recv(v.data(), n, MSG_DOUBLE, 0, pending);
    msg_wait(pending);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], value(i, 0)) << i;
    for (int i = 0; i < n; ++i) v[i] = value(i, 1);
    msg_start_send(v.data(), n, MSG_DOUBLE, 0, pending);
    msg_wait(pending);
  }
}

TEST(Msg, StatisticsCountMessagesAndSides) {
  MsgStats before{}, after{};
  msg_op(nullptr, 0, 0, 0, 0);  // reset
  msg_op(&before, 0, 0, 0, 'i');
  char buf[2048] = {};
  msg_op(buf, 0, MSG_DOUBLE, 0, 'b');     // n = 0 still counts one message
  msg_op(buf, 2048, MSG_BYTE, 0, 'b');    // 2 KB
  msg_op(&after, 0, 0, 0, 'i');
  if (msg_nproc == 1) {
    // One process: nothing is counted at all.
    EXPECT_EQ(after.sent_msgs, 0);
    EXPECT_EQ(after.recv_msgs, 0);
    return;
  }
  EXPECT_EQ(before.sent_msgs, 0);
  EXPECT_EQ(before.recv_msgs, 0);
  if (msg_master) {
    EXPECT_EQ(after.sent_msgs, 2);
    EXPECT_EQ(after.sent_kb, 2);
    EXPECT_EQ(after.recv_msgs, 0);
  } else {
    EXPECT_EQ(after.recv_msgs, 2);
    EXPECT_EQ(after.recv_kb, 2);
    EXPECT_EQ(after.sent_msgs, 0);
  }
}

// A process that waits long in an exchange must not keep its core busy: on
// a machine with more processes than free cores that core belongs to the
// process being waited for. The master joins each exchange 0.3 s late; the
// others spend that time in the call and must use well under half of it as
// CPU time (a polling wait uses all of it).
TEST(Msg, LongWaitsLeaveTheCoreFree) {
  if (msg_nproc == 1) GTEST_SKIP() << "needs two processes";
  const char* names[] = {"broadcast", "barrier", "receive"};
  for (int kind = 0; kind < 3; ++kind) {
    msg_barrier();
    double x[4] = {1.0, 2.0, 3.0, 4.0};
    const double wall0 = msg_wall_time(), cpu0 = timer_cpu_time();
    if (msg_master) usleep(300000);
    if (kind == 0) msg_op(x, 4, MSG_DOUBLE, 0, 'b');
    if (kind == 1) msg_barrier();
    if (kind == 2) {
      if (msg_master)
        for (int p = 1; p < msg_nproc; ++p) msg_op(x, 4, MSG_DOUBLE, p, 's');
      else
        msg_op(x, 4, MSG_DOUBLE, 0, 'r');
    }
    const double wall = msg_wall_time() - wall0, cpu = timer_cpu_time() - cpu0;
    // The workers' shortest wait and largest CPU share, onto the master.
    double shortest = msg_master ? 1e9 : wall, share = msg_master ? 0.0 : cpu / wall;
    msg_op(&shortest, 1, MSG_DOUBLE, 0, '<');
    msg_op(&share, 1, MSG_DOUBLE, 0, '>');
    if (!msg_master) continue;
    // The master sleeps 0.3 s; a worker leaves the barrier later than the
    // master when the machine is busy, so its wait can be shorter.
    EXPECT_GE(shortest, 0.15) << names[kind];
    // Polling through the whole wait takes nearly all of it (0.9 and more,
    // also on a busy machine); a napping wait about a third or less, more when
    // other processes delay its wake-ups.
    EXPECT_LT(share, 0.7) << names[kind] << ": CPU share of the wait " << share;
  }
}

// Run only as the child of the next test: many short exchanges, with
// every process computing in turn, at twice as many processes as cores.
TEST(MsgOversubscribedChild, ManyShortExchanges) {
  if (std::getenv("VENDREL_OVERSUB_CHILD") == nullptr) GTEST_SKIP() << "child of OversubscribedRunFinishes";
  double acc = 0;
  for (int k = 0; k < 400; ++k) {
    if (k % msg_nproc == msg_rank)
      for (int i = 0; i < 20000; ++i) acc += 1e-9 * i;  // the late process of this round
    double x[2] = {1.0 * k, 1.0};
    msg_op(x, 2, MSG_DOUBLE, 0, '+');
    msg_op(x, 2, MSG_DOUBLE, 0, 'b');
    ASSERT_EQ(x[0], 1.0 * k * msg_nproc);
    ASSERT_EQ(x[1], 1.0 * msg_nproc);
  }
  EXPECT_GT(acc, 0.0);
}

// More processes than cores: the waits of the processes that share a core
// must leave it to the one still working, or the job crawls (the timeout
// below is far above the second or so that it takes).
TEST(Msg, OversubscribedRunFinishes) {
  if (msg_nproc != 1) GTEST_SKIP() << "launches its own job";
  if (std::getenv("VENDREL_OVERSUB_CHILD") != nullptr) GTEST_SKIP();
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const long n = std::min(2 * std::max(cores, 1L), 16L);
  std::string out;
  char self[4096] = {};
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  const std::string run = std::string("env -i PATH=\"$PATH\" VENDREL_OVERSUB_CHILD=1 timeout 120 ") +
                          test_mpiexec() + " -n " + std::to_string(n) + " " + self +
                          " --gtest_filter=MsgOversubscribedChild.*";
  const int rc = test_run_command(run, &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(Msg, WallClockAdvances) {
  const double t0 = msg_wall_time();
  EXPECT_GE(t0, 0.0);
  EXPECT_GE(msg_wall_time(), t0);
  EXPECT_GT(timer_cpu_time(), 0.0);
}

// Run only as the child of the next test: a worker aborts while the master
// waits in a barrier; every process must end with status 1.
TEST(MsgAbortChild, WorkerAborts) {
  if (std::getenv("VENDREL_ABORT_CHILD") == nullptr) GTEST_SKIP() << "child of AbortOnAWorker";
  if (msg_rank == msg_nproc - 1 && msg_nproc > 1) {
    std::printf("%d: worker gives up\n", msg_rank);
    msg_abort();
  }
  msg_barrier();
}

TEST(Msg, AbortOnAWorkerEndsEveryProcess) {
  if (msg_nproc != 1) GTEST_SKIP() << "launches its own two-process job";
  if (std::getenv("VENDREL_ABORT_CHILD") != nullptr) GTEST_SKIP();
  std::string out;
  char self[4096] = {};
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  // A clean environment: this process's own MPI variables would mislead the
  // inner mpiexec.
  const std::string run = std::string("env -i PATH=\"$PATH\" VENDREL_ABORT_CHILD=1 timeout 60 ") +
                          test_mpiexec() + " -n 2 " + self + " --gtest_filter=MsgAbortChild.*";
  const int rc = test_run_command(run, &out);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("1: worker gives up"), std::string::npos) << out;
}

}  // namespace

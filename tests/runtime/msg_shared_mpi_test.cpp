// Node-shared memory of the message layer, alone and under mpiexec with 2 to
// 4 processes (the test processes all run on this one node).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"

namespace {

// A process-dependent delay, so that the processes claim at different rates
// and their claims interleave.
double busy(int64_t unit) {
  volatile double x = 0.0;
  for (int i = 0; i < 200 * (msg_rank + 1); ++i) x = x + 1e-9 * static_cast<double>(unit + i);
  return x;
}

// Sums across processes (msg_shared_ready) need several; the claims and the
// array (msg_shared_claims) serve one process alone as well, so that the
// passes that claim units sum them in the same order at every count.
TEST(MsgShared, ReadyOnlyWithSeveralProcessesClaimsAlsoAlone) {
  EXPECT_EQ(msg_shared_ready(), msg_nproc > 1);
  EXPECT_TRUE(msg_shared_claims());
  msg_shared_set_enabled(false);
  EXPECT_FALSE(msg_shared_ready());  // the fallback the callers take
  EXPECT_FALSE(msg_shared_claims());
  msg_shared_set_enabled(true);
  EXPECT_EQ(msg_shared_ready(), msg_nproc > 1);
  EXPECT_TRUE(msg_shared_claims());
}

TEST(MsgShared, EveryUnitOfEveryRoundIsClaimedExactlyOnce) {
  if (!msg_shared_claims()) GTEST_SKIP() << "no shared memory";
  // Rounds of different sizes one after another: a claim of one round must
  // never reach the next (the counters alternate and are reset in between).
  for (int units : {1000, 0, 1, 7, 2500, 3}) {
    int64_t* counter = msg_shared_claim_round();
    std::vector<int> seen(units + 1, 0);  // last slot: claims past the end
    int64_t last = -1;
    for (int64_t claim = 0;; ++claim) {
      // Claims of 1, 2 and 3 units in turn, as the passes claim shares.
      const int64_t count = 1 + (claim + msg_rank) % 3;
      const int64_t u = msg_shared_claim(counter, count);
      ASSERT_GT(u, last) << "claims of one process ascend";
      last = u;
      if (u >= units) {
        seen[units] += 1;
        break;
      }
      for (int64_t v = u; v < std::min<int64_t>(u + count, units); ++v) {
        seen[v] += 1;
        busy(v);
      }
      EXPECT_GE(msg_shared_peek(counter), u + count);
    }
    msg_op(seen.data(), units + 1, MSG_INT, 0, '+');
    if (msg_master) {
      for (int u = 0; u < units; ++u) ASSERT_EQ(seen[u], 1) << "unit " << u << " of " << units;
      EXPECT_EQ(seen[units], msg_nproc) << "each process stops at its first claim past the end";
    }
  }
}

TEST(MsgShared, ArrayWrittenByEachProcessIsSeenByAll) {
  if (!msg_shared_claims()) GTEST_SKIP() << "no shared memory";
  for (int64_t n : {int64_t{1000}, int64_t{300000}, int64_t{500}}) {  // grows, then a smaller request
    double* a = msg_shared_doubles(n);
    msg_shared_claim_round();  // every process is done with the array's old contents
    for (int64_t i = msg_rank; i < n; i += msg_nproc) a[i] = 0.25 * static_cast<double>(i) + n;
    msg_shared_claim_round();  // publishes the writes
    int64_t wrong = 0;
    for (int64_t i = 0; i < n; ++i) wrong += a[i] != 0.25 * static_cast<double>(i) + n;
    EXPECT_EQ(wrong, 0) << "n " << n;
  }
  // A smaller request keeps the array and its contents.
  double* a = msg_shared_doubles(300000);
  msg_shared_claim_round();
  if (msg_master) a[123] = -7.5;
  msg_shared_claim_round();
  EXPECT_EQ(msg_shared_doubles(10)[123], -7.5);
  msg_shared_claim_round();
}

TEST(MsgShared, NewArrayMayBeWrittenAtOnce) {
  if (!msg_shared_claims()) GTEST_SKIP() << "no shared memory";
  // Each request is larger than the last and than those of the tests above,
  // so each makes a new array; every process writes its elements, and the
  // first one (the same value from all), as soon as the call returns, while
  // a slower process may still be taking the new array up or reading the old
  // one.
  for (int64_t n = int64_t{1} << 19; n <= int64_t{1} << 21; n *= 2) {
    double* a = msg_shared_doubles(n);
    a[0] = -0.5 * n;
    for (int64_t i = msg_rank; i < n; i += msg_nproc) a[i] = static_cast<double>(i) - 0.5 * n;
    msg_shared_claim_round();  // publishes the writes
    int64_t wrong = 0;
    for (int64_t i = 0; i < n; ++i) wrong += a[i] != static_cast<double>(i) - 0.5 * n;
    EXPECT_EQ(wrong, 0) << "n " << n;
  }
  msg_shared_claim_round();
}

TEST(MsgShared, GrownArrayStaysInPlaceWithItsContents) {
  if (!msg_shared_claims()) GTEST_SKIP() << "no shared memory";
  // Larger than every array of the tests above, so that the first request
  // makes or grows the array; the later ones extend it where it is, so the
  // pages each process touched stay mapped (and what they hold stays).
  const int64_t n0 = int64_t{3} << 20;
  double* a = msg_shared_doubles(n0);
  msg_shared_claim_round();
  for (int64_t i = msg_rank; i < n0; i += msg_nproc) a[i] = 0.5 * static_cast<double>(i);
  msg_shared_claim_round();
  for (int64_t n : {n0 + 1, int64_t{5} << 20, int64_t{9} << 20}) {
    double* b = msg_shared_doubles(n);
    EXPECT_EQ(b, a) << "n " << n;
    for (int64_t i = n0 + msg_rank; i < n; i += msg_nproc) b[i] = -static_cast<double>(i);
    msg_shared_claim_round();
    int64_t wrong = 0;
    for (int64_t i = 0; i < n0; ++i) wrong += b[i] != 0.5 * static_cast<double>(i);
    for (int64_t i = n0; i < n; ++i) wrong += b[i] != -static_cast<double>(i);
    EXPECT_EQ(wrong, 0) << "n " << n;
    msg_shared_claim_round();
  }
}

// A value whose sums depend on the order of the additions (no common
// exponent), the same on every process for a given element and rank.
double summand(int64_t i, int p) { return (1.0 + 1e-3 * static_cast<double>(i % 97)) * std::ldexp(1.0 + p / 7.0, (p * 13 + static_cast<int>(i % 11)) % 40 - 20); }

TEST(MsgShared, SumsAddEveryElementInRankOrderOntoTheNode) {
  if (!msg_shared_ready()) GTEST_SKIP() << "needs two processes";
  // Growing, then smaller lengths (the slots keep their larger stride), and
  // results on the master and on the last process in turn, so that a node
  // reads its slot while the others already write theirs for the next sum.
  int call = 0;
  for (int64_t n : {int64_t{1}, int64_t{1000}, int64_t{300001}, int64_t{4097}, int64_t{77}}) {
    for (int node : {0, msg_nproc - 1, 0}) {
      std::vector<double> x(n);
      for (int64_t i = 0; i < n; ++i) x[i] = summand(i + call, msg_rank);
      const std::vector<double> before = x;
      msg_shared_sum(x.data(), n, node);
      int64_t wrong = 0;
      for (int64_t i = 0; i < n; ++i) {
        if (msg_rank != node) {
          wrong += x[i] != before[i];  // the other processes' arrays stay as they were
          continue;
        }
        double s = summand(i + call, 0);
        for (int p = 1; p < msg_nproc; ++p) s += summand(i + call, p);
        wrong += x[i] != s;  // bit for bit: ranks 0 .. P-1 in order
      }
      EXPECT_EQ(wrong, 0) << "n " << n << " node " << node;
      ++call;
    }
  }
}

TEST(MsgShared, LongSumsOfMsgOpTakeTheSharedPathWithTheSameResult) {
  if (!msg_shared_ready()) GTEST_SKIP() << "needs two processes";
  // msg_op sums of doubles long enough for the shared path (in pieces of
  // 2^18 elements beyond that) and the MPI reduction it replaces give the
  // same exact sums of small integers.
  const int n = (1 << 18) + 5000;
  for (bool shared : {true, false}) {
    msg_shared_set_enabled(shared);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<double>(i % 1000 + 3 * msg_rank + 1);
    msg_op(x.data(), n, MSG_DOUBLE, msg_nproc - 1, '+');
    if (msg_rank == msg_nproc - 1) {
      const int P = msg_nproc;
      int wrong = 0;
      for (int i = 0; i < n; ++i) wrong += x[i] != static_cast<double>(P * (i % 1000 + 1) + 3 * P * (P - 1) / 2);
      EXPECT_EQ(wrong, 0) << (shared ? "shared" : "MPI");
    }
  }
  msg_shared_set_enabled(true);
}

}  // namespace

// Parallel multiplication, run alone and under mpiexec with 2, 3 and 4
// processes: the master's result must be the serial kernel's bit for bit on
// every path and for every number of processes (so the runs on different
// process counts agree with each other), and the workers never see the
// operands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <regex>
#include <string>
#include <limits>
#include <vector>

#include "runtime/linalg/linalg_ref.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

using namespace linalg_ref;

struct Case {
  int n, k, m, codeA, codeB, codeC;
  double alpha, beta;
  const char* what;
};

// Most cases below reach the split path with small operands: the master
// works alone below a work value of 16 here, as in a one-process run.
const int kDefaultAlone = mat_mult_set_alone(kMatMultAloneOne);
int alone_now = kMatMultAloneOne;

int alone_limit() { return msg_nproc == 1 ? kMatMultAloneOne : alone_now; }

// Work value n k m / (k (n + m) + n m), the quantity that picks the path.
int64_t work_value(const Case& c) {
  return int64_t{c.n} * c.k * c.m / (int64_t{c.k} * (c.n + c.m) + int64_t{c.n} * c.m);
}

void run_case(const Case& c) {
  test_runtime_init();
  // Packed operands are square; a packed C (code 0) needs a symmetric
  // product: there B is the array of A read transposed (codeB = -codeA).
  const bool sym = c.codeC == 0;
  std::vector<double> A, B, C, Cref;
  if (msg_master) {
    A = random_storage(c.codeA, c.n, c.k, 11 + c.n);
    B = sym ? A : random_storage(c.codeB, c.k, c.m, 23 + c.m);
    C = random_vector(storage_size(c.codeC, c.n, c.m), 37);
    Cref = C;
    mat_mult_kernel(A.data(), B.data(), Cref.data(), c.n, c.k, c.m, c.codeA, c.codeB, c.codeC, c.alpha, c.beta);
  }
  mat_mult(msg_master ? A.data() : nullptr, msg_master ? B.data() : nullptr, msg_master ? C.data() : nullptr, c.n, c.k,
           c.m, c.codeA, c.codeB, c.codeC, c.alpha, c.beta);
  if (!msg_master) return;
  const bool alone = c.k < 1 || work_value(c) < alone_limit();
  for (size_t i = 0; i < C.size(); ++i)
    ASSERT_TRUE(std::memcmp(&C[i], &Cref[i], 8) == 0)
        << c.what << (alone ? " (alone)" : " (split)") << " element " << i << ": " << C[i] << " vs " << Cref[i];
}

TEST(MatMult, ProductsOnBothSidesOfTheMasterOnlyRule) {
  const Case cases[] = {
      // 27000 / (30 60 + 900) = 10 < 16: the master alone.
      {30, 30, 30, 1, 1, 1, 1.0, 0.0, "n=k=m=30"},
      // k < 16 keeps any product on the master.
      {500, 15, 500, 1, -1, -1, 1.0, 1.0, "k=15"},
      // 200^3 / (200 400 + 40000) = 66: split; alpha and beta both act.
      {200, 200, 200, 1, 1, 1, 0.5, 2.0, "n=k=m=200"},
      // Row-major operands and a row-major result, 130 x 170 by 170 x 90.
      {130, 170, 90, -1, -1, -1, -1.0, 0.0, "codes -1"},
      // Packed symmetric A and antisymmetric B (square).
      {150, 150, 150, 0, 2, 1, 1.0, 1.0, "codes 0, 2"},
      // 300 18 300 / (18 600 + 90000) = 16: split, with a short inner
      // dimension.
      {300, 18, 300, 1, 1, 1, 1.0, 0.0, "k=18"},
      // k = 3000: several packed blocks of the inner index in each chain.
      {40, 3000, 40, -1, 1, 1, 1.0, -1.0, "k=3000"},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(MatMult, DefaultRuleKeepsProductsBelowItsWorkValueOnTheMaster) {
  EXPECT_EQ(kDefaultAlone, kMatMultAlone);
  alone_now = mat_mult_set_alone(kDefaultAlone) == kMatMultAloneOne ? kDefaultAlone : -1;
  ASSERT_EQ(alone_now, kMatMultAlone);
  // 381 / 3 = 127: the master alone, bit for bit the kernel's product (with
  // several processes), and a worker receives nothing; 384 / 3 = 128:
  // split, and every worker receives its blocks.
  auto received = [] {
    MsgStats s{};
    msg_op(&s, 0, 0, 0, 'i');
    return s.recv_msgs;
  };
  const bool worker = msg_nproc > 1 && !msg_master;
  int before = received();
  run_case({381, 381, 381, 1, 1, 1, 1.0, 0.5, "n=k=m=381"});
  if (worker) {
    EXPECT_EQ(received() - before, 0) << "rank " << msg_rank;
  }
  before = received();
  run_case({384, 384, 384, -1, 1, 1, 2.0, 0.0, "n=k=m=384"});
  if (worker) {
    EXPECT_GT(received() - before, 0) << "rank " << msg_rank;
  }
  alone_now = kMatMultAloneOne;
  mat_mult_set_alone(alone_now);
}

TEST(MatMult, PackedResultEqualsTheFullProductsTriangle) {
  // C = X X^T (B is X read as its transpose): symmetric, stored packed;
  // 130 700 130 / (700 260 + 16900) = 59, several tiles across the
  // diagonal.
  run_case({130, 700, 130, 1, -1, 0, 1.0, 0.0, "packed X X^T"});
  run_case({130, 700, 130, 1, -1, 0, 2.0, 1.0, "packed, accumulate"});
}

TEST(MatMult, PackedAntisymmetricResult) {
  // S I with S packed antisymmetric (code 2) is S itself: the result in code
  // 2 must be beta C + alpha S position by position.
  test_runtime_init();
  const int n = 130;  // work value 130 / 3 = 43: split
  std::vector<double> S, I, C, C0;
  if (msg_master) {
    S = random_storage(2, n, n, 3);
    I.assign(n * n, 0.0);
    for (int i = 0; i < n; ++i) I[i + i * n] = 1.0;
    C = random_storage(2, n, n, 4);
    C0 = C;
  }
  mat_mult(S.data(), I.data(), C.data(), n, n, n, 2, 1, 2, -2.0, 0.5);
  if (!msg_master) return;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i)  // diagonal positions of code 2 carry no value
      ASSERT_NEAR(C[tri(j) + i], 0.5 * C0[tri(j) + i] - 2.0 * S[tri(j) + i], 1e-14) << i << "," << j;
}

TEST(MatMult, InnerDimensionZeroScalesByBeta) {
  test_runtime_init();
  const int n = 7, m = 5;
  std::vector<double> C = random_vector(n * m, 4), Cp = random_vector(tri(n), 5);
  const auto C0 = C, Cp0 = Cp;
  mat_mult(nullptr, nullptr, msg_master ? C.data() : nullptr, n, 0, m, 1, 1, 1, 1.0, 3.0);
  mat_mult(nullptr, nullptr, msg_master ? Cp.data() : nullptr, n, 0, n, 1, 1, 0, 1.0, -0.5);
  if (!msg_master) return;
  for (int i = 0; i < n * m; ++i) EXPECT_EQ(C[i], 3.0 * C0[i]);
  for (int i = 0; i < tri(n); ++i) EXPECT_EQ(Cp[i], -0.5 * Cp0[i]);
}

TEST(MatMult, AlphaZeroGivesBetaCOnEveryPath) {
  test_runtime_init();
  for (int n : {30, 200}) {  // master alone (work 10) and split (work 66)
    std::vector<double> A, B, C, C0;
    if (msg_master) {
      A = random_vector(n * n, 1);
      B = random_vector(n * n, 2);
      C = random_vector(n * n, 3);
      C0 = C;
    }
    mat_mult(A.data(), B.data(), C.data(), n, n, n, 1, 1, 1, 0.0, 3.0);
    if (msg_master) {
      for (int i = 0; i < n * n; ++i) ASSERT_EQ(C[i], 3.0 * C0[i]) << n;
    }
    // beta = 0 as well: zeros.
    mat_mult(A.data(), B.data(), C.data(), n, n, n, 1, 1, 1, 0.0, 0.0);
    if (msg_master) {
      for (int i = 0; i < n * n; ++i) ASSERT_EQ(C[i], 0.0) << n;
    }
  }
}

TEST(MatMult, BetaZeroIgnoresNonFiniteC) {
  test_runtime_init();
  const int n = 200;
  std::vector<double> A, B, C, Cref;
  if (msg_master) {
    A = random_vector(n * n, 8);
    B = random_vector(n * n, 9);
    C.assign(n * n, std::numeric_limits<double>::quiet_NaN());
    C[5] = std::numeric_limits<double>::infinity();
    Cref.assign(n * n, 0.0);
    mat_mult_kernel(A.data(), B.data(), Cref.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
  }
  mat_mult(A.data(), B.data(), C.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    for (int i = 0; i < n * n; ++i) ASSERT_NEAR(C[i], Cref[i], 1e-12) << i;
  }
}

TEST(MatMult, RepeatsItsBits) {
  // The split path twice on the same operands: the same bits.
  // 300^3 / (300 * 600 + 300^2) = 100 >= 16.
  test_runtime_init();
  const int n = 300;
  std::vector<double> A, B, C1, C2;
  if (msg_master) {
    A = random_vector(n * n, 41);
    B = random_vector(n * n, 42);
    C1.assign(n * n, 0.0);
    C2.assign(n * n, 0.0);
  }
  mat_mult(A.data(), B.data(), C1.data(), n, n, n, 1, -1, 1, 0.75, 0.0);
  mat_mult(A.data(), B.data(), C2.data(), n, n, n, 1, -1, 1, 0.75, 0.0);
  if (msg_master) {
    EXPECT_EQ(C1, C2);
  }
}

// Column blocks of every kind of operand, on each instruction-set level:
// the master's result is the serial kernel's, bit for bit. A packed C need
// not hold a symmetric product here (both sides keep the same element of a
// pair), and 300 columns make five tiles, cut differently on 2, 3 and 4
// processes.
TEST(MatMult, SplitResultHasTheKernelsBitsOnEveryLevel) {
  test_runtime_init();
  struct BitCase {
    int n, k, m, codeA, codeB, codeC;
    double alpha, beta;
  };
  const BitCase cases[] = {
      {200, 200, 150, 1, 1, 1, 0.5, 2.0},   {130, 170, 90, -1, -1, -1, -1.0, 0.0},
      {120, 120, 120, 0, 2, 1, 1.0, 1.0},   {300, 18, 300, 1, -1, 1, 1.0, 0.0},
      {40, 1100, 70, -1, 1, -1, 1.5, -1.0}, {96, 96, 96, -2, 0, 1, 1.0, 0.0},
      {300, 300, 300, 1, 1, 0, 0.7, 0.5},   {300, 300, 300, 2, -1, 2, -1.0, 1.0},
      {301, 301, 301, -1, -2, 0, 1.0, 0.0},
  };
  const int top = mat_mult_set_isa(-1);
  for (int level = 0; level <= top; ++level) {
    ASSERT_EQ(mat_mult_set_isa(level), level);
    for (const BitCase& c : cases) {
      std::vector<double> A, B, C, Cref;
      if (msg_master) {
        A = random_storage(c.codeA, c.n, c.k, 5 + c.k);
        B = random_storage(c.codeB, c.k, c.m, 6 + c.m);
        C = random_vector(storage_size(c.codeC, c.n, c.m), 7);
        Cref = C;
        mat_mult_kernel(A.data(), B.data(), Cref.data(), c.n, c.k, c.m, c.codeA, c.codeB, c.codeC, c.alpha, c.beta);
      }
      mat_mult(A.data(), B.data(), C.data(), c.n, c.k, c.m, c.codeA, c.codeB, c.codeC, c.alpha, c.beta);
      if (!msg_master) continue;
      for (size_t e = 0; e < C.size(); ++e)
        ASSERT_EQ(std::memcmp(&C[e], &Cref[e], 8), 0)
            << "codes " << c.codeA << c.codeB << c.codeC << " k=" << c.k << " isa " << level << " element " << e
            << ": " << C[e] << " vs " << Cref[e];
    }
  }
  mat_mult_set_isa(-1);
}

TEST(MatMult, SliceProductMatchesNaiveSum) {
  test_runtime_init();
  // 70 inner values: a 64-wide piece and a 6-wide one.
  const int ni = 5, kc = 70, nj = 3;
  const auto As = random_vector(ni * kc, 1), Bs = random_vector(nj * kc, 2);
  std::vector<double> T = random_vector(ni * nj, 3);
  const auto T0 = T;
  mat_mult_slice(As.data(), Bs.data(), T.data(), ni, kc, nj);
  for (int p = 0; p < ni; ++p)
    for (int q = 0; q < nj; ++q) {
      double s = T0[p + q * ni];
      for (int l = 0; l < kc; ++l) s += As[p * kc + l] * Bs[q * kc + l];
      EXPECT_NEAR(T[p + q * ni], s, 1e-13);
    }
  mat_mult_slice(As.data(), Bs.data(), T.data(), ni, 0, nj);  // kc = 0 adds nothing
}

TEST(MatMult, MultiplyTestRunsOnEveryProcess) {
  // Only the master's sizes count: the workers pass zeros and must receive
  // the master's, or their blocks of the split path (100^3 / 30000 = 33)
  // would not match the master's messages.
  test_runtime_init();
  int nabc[96] = {};
  if (msg_master) {
    nabc[0] = nabc[1] = nabc[2] = 100;
    testing::internal::CaptureStdout();
  }
  mat_mult_test(nabc, msg_master ? 1 : 0);  // M = 1e6 / 1e6 = 1
  if (!msg_master) return;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(
      out, std::regex("NA= 100, NB= 100, NC= 100, M=    1:  t= *[0-9]+\\.[0-9], f= *([0-9]+\\.[0-9]|inf)\n")))
      << out;
}

}  // namespace

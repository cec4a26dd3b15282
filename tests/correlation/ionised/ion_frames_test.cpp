// The per-state DIIS frame on a small symmetric eigenproblem: with a ring
// of two pairs (so that it wraps after the second step) it converges to the
// lowest eigenvalue; a start vector that is already an eigenvector ends
// after one iteration without a DIIS step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "correlation/ionised/frames.hpp"
#include "runtime/linalg/eig.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kN = 6;

struct Toy {
  double A[kN * kN];
};

void toy_sigma(void* c, double* S, const double* X) {
  const Toy& t = *static_cast<Toy*>(c);
  for (int i = 0; i < kN; ++i) {
    S[i] = 0.0;
    for (int j = 0; j < kN; ++j) S[i] += t.A[i * kN + j] * X[j];
  }
}
const double* toy_self(void*, const double* X) { return X; }
double toy_dot(void*, const double* x, const double* y) {
  double s = 0.0;
  for (int i = 0; i < kN; ++i) s += x[i] * y[i];
  return s;
}
void toy_pre(void* c, double* X, const double* S) {
  const Toy& t = *static_cast<Toy*>(c);
  for (int i = 0; i < kN; ++i) X[i] += S[i] / (0.9 - t.A[i * kN + i]);
}

TEST(IonFrames, DiisRingWrapsAndConverges) {
  test_runtime_init();
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  Toy t;
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j <= i; ++j) t.A[i * kN + j] = t.A[j * kN + i] = (i == j ? 1.0 + i : u(rng));
  std::vector<double> P(kN * (kN + 1) / 2), V(kN * kN), e(kN);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = t.A[i * kN + j];
  eig_sym(P.data(), V.data(), e.data(), kN);
  StateDiisLoop F;
  F.method = "test";
  F.len = kN;
  F.m = 2;
  F.max_iterations = 40;
  F.threshold = 1e-9;
  F.ctx = &t;
  F.sigma = toy_sigma;
  F.quotient = toy_self;
  F.dot = toy_dot;
  F.precondition = toy_pre;
  std::vector<double> ring(ion_diis_ring_size(F)), X(kN, 0.0), S(kN);
  X[0] = 1.0;
  testing::internal::CaptureStdout();
  const double E = ion_diis_state(F, X.data(), S.data(), ring.data());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(E, e[0], 1e-12) << out;
  EXPECT_NE(out.find("iter= 3"), std::string::npos) << out;  // the ring wrapped
  EXPECT_EQ(out.find("no convergence"), std::string::npos);
  // An eigenvector: g = 0 at once, no weights line.
  for (int i = 0; i < kN; ++i) X[i] = V[i];
  testing::internal::CaptureStdout();
  const double E0 = ion_diis_state(F, X.data(), S.data(), ring.data());
  const std::string one = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(E0, e[0], 1e-13);
  EXPECT_EQ(one.find("w:"), std::string::npos) << one;
  EXPECT_EQ(one.find("iter= 1"), std::string::npos) << one;
  // Too few iterations: the run ends naming the state's step, the limit and
  // the residual.
  F.max_iterations = 2;
  X.assign(kN, 0.0);
  X[0] = 1.0;
  EXPECT_FATAL(ion_diis_state(F, X.data(), S.data(), ring.data()),
               "did not converge in 2 iterations: residual norm [0-9.e+-]+ above the threshold [0-9.e+-]+; no energy "
               "of the state");
}

}  // namespace

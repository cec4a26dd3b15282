// The contraction passes over the work plan against plain contractions of
// the reference tensor, and their adjointness, on 1 to 4 processes.
#include <gtest/gtest.h>

#include <string>

#include "fit_fixture.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "ref3c.hpp"

namespace {

// Two waters 16 bohr apart (some pairs screened).
const char* kTwoWaters =
    "$molecule units=bohr cartesian\n 8 0.0 0.0 0.0\n 1 0.0 1.43 -1.1\n 1 0.1 -1.43 -1.0\n"
    " 8 0.3 0.2 16.0\n 1 0.2 1.5 17.1\n 1 0.1 -1.4 17.0\n$end\n";
constexpr double kThr = 1e-8;
constexpr int kCols = 3, kFirst = 1;

// Walks this process's half array: visit(a, i, K, position) for every
// stored value (function a of an owned shell, column i, auxiliary K) at its
// byte position in the entry.
template <class Visit>
void walk(const ft::System& s, const char* array, Visit visit) {
  const int S = s.orb->S, S2 = s.aux->S;
  std::vector<int32_t> head(2 * S + S2 + 5), rec(S2 + 1);
  store_read(array, 0, head.data(), 4 * static_cast<int64_t>(head.size()));
  int64_t pos = 4 * static_cast<int64_t>(head.size());
  for (int k = 0; k < head[S + S2 + 4]; ++k) {
    const int a = head[S + S2 + 5 + k];
    store_read(array, pos, rec.data(), 4 * (S2 + 1));
    pos += 4 * (S2 + 1);
    std::vector<int> K;
    for (int j = 0; j < rec[0]; ++j)
      for (int f = s.aux->shell_first[rec[1 + j]]; f < s.aux->shell_first[rec[1 + j] + 1]; ++f) K.push_back(f);
    for (int f = s.orb->shell_first[a]; f < s.orb->shell_first[a + 1]; ++f)
      for (int i = 0; i < kCols; ++i)
        for (int kk : K) {
          visit(f, i, kk, pos);
          pos += 8;
        }
  }
}

TEST(Fit3cPasses, ForwardReverseAndAdjointness) {
  ft::System s = ft::load(kTwoWaters, 1);
  const int n = s.n(), naux = s.naux();
  ::testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0, 0, kThr, 1e-10);
  ::testing::internal::GetCapturedStdout();
  // Coefficient columns 1 .. 3 of a four-column matrix.
  std::vector<double> C(static_cast<size_t>(n) * (kCols + kFirst));
  for (size_t k = 0; k < C.size(); ++k) C[k] = std::cos(0.37 * k + 0.2);
  if (msg_master) store_write("Cmat", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  fit_3c_pass_front("Vh", "Cmat", "Molecule", "Basis", "Basis2", "Kpr", "Krr", kFirst, kCols, 1, 0, kThr);
  // Dense V and W (W: V reweighted in place in the array) with the mask.
  const size_t nV = static_cast<size_t>(n) * kCols * naux;
  std::vector<double> V(nV, 0.0), W(nV, 0.0), mask(nV, 0.0);
  walk(s, "Vh", [&](int a, int i, int K, int64_t pos) {
    double v;
    store_read("Vh", pos, &v, 8);
    const size_t e = (static_cast<size_t>(a) * kCols + i) * naux + K;
    V[e] = v;
    W[e] = v * (1.0 + 0.3 * std::sin(K + 3.0 * i + 0.5 * a)) + 0.01 * std::cos(a + K);
    mask[e] = 1.0;
    store_write("Vh", pos, &W[e], 8);
  });
  msg_op(V.data(), static_cast<int>(nV), MSG_DOUBLE, 0, '+');
  msg_op(W.data(), static_cast<int>(nV), MSG_DOUBLE, 0, '+');
  msg_op(mask.data(), static_cast<int>(nV), MSG_DOUBLE, 0, '+');
  fit_3c_pass_front("Vh", "Xmat", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, kCols, 0, 0, kThr);
  if (msg_master) {
    std::vector<double> X(static_cast<size_t>(n) * kCols);
    store_read("Xmat", 0, X.data(), 8 * static_cast<int64_t>(X.size()));
    const std::vector<double> T = ft::ref_tensor(s);
    // Forward: V(a, i, K) = sum_b (ab|K) C(b, 1 + i) where stored; the
    // orbital shells left out hold values below the threshold.
    double csum[kCols] = {0, 0, 0};
    for (int b = 0; b < n; ++b)
      for (int i = 0; i < kCols; ++i) csum[i] += std::fabs(C[b + static_cast<size_t>(n) * (kFirst + i)]);
    for (int a = 0; a < n; ++a)
      for (int i = 0; i < kCols; ++i)
        for (int K = 0; K < naux; ++K) {
          double ref = 0;
          for (int b = 0; b < n; ++b)
            ref += T[(static_cast<size_t>(a) * n + b) * naux + K] * C[b + static_cast<size_t>(n) * (kFirst + i)];
          const size_t e = (static_cast<size_t>(a) * kCols + i) * naux + K;
          ASSERT_LE(mask[e], 1.0);
          if (mask[e] == 1.0) {
            ASSERT_NEAR(V[e], ref, 1e-12 + kThr * csum[i]) << a << " " << i << " " << K;
          } else {
            ASSERT_LE(std::fabs(ref), kThr * csum[i]) << a << " " << i << " " << K;
          }
        }
    // Reverse: X(b, i) = sum_{a,K} (ab|K) W(a, i, K) over what is stored.
    double adj_fwd = 0, adj_rev = 0;
    for (int b = 0; b < n; ++b)
      for (int i = 0; i < kCols; ++i) {
        double ref = 0, wsum = 0;
        for (int a = 0; a < n; ++a)
          for (int K = 0; K < naux; ++K) {
            const double w = W[(static_cast<size_t>(a) * kCols + i) * naux + K];
            ref += T[(static_cast<size_t>(a) * n + b) * naux + K] * w;
            wsum += std::fabs(w);
          }
        ASSERT_NEAR(X[b + static_cast<size_t>(n) * i], ref, 1e-12 + kThr * wsum) << b << " " << i;
        adj_rev += X[b + static_cast<size_t>(n) * i] * C[b + static_cast<size_t>(n) * (kFirst + i)];
      }
    for (size_t e = 0; e < nV; ++e) adj_fwd += W[e] * V[e];
    // <W, forward C> = <reverse W, C>: the same integrals over the same shells.
    EXPECT_NEAR(adj_fwd, adj_rev, 1e-12 * std::fabs(adj_fwd));
  }
  mem_free(s.mol);
}

}  // namespace

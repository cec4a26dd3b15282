// The Davidson iteration of the CI-singles driver before any SCF: on
// arbitrary orthonormal orbitals with made-up orbital energies the driver's
// operator is still the symmetric matrix de + 2(ai|bj) - (ab|ij), built
// densely here from the reference integrals; the driver must find its
// lowest eigenvalues, also when its subspace restarts and with more states
// requested than the space holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "correlation/dispatch/cis/cis.hpp"
#include "correlation/response/response_fixture.hpp"
#include "runtime/linalg/eig.hpp"

namespace {

using rt::tri;
using rt::Vec;

class CisDavidson : public rt::Response {
 protected:
  void SetUp() override {
    test_runtime_init(256, 256);
    load(rt::water_input());
    const int n = N_;
    // Orthonormal orbitals: the eigenvectors of a random symmetric matrix.
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec A(tri(n)), e(n);
    for (double& x : A) x = u(gen);
    C_.assign(static_cast<size_t>(n) * n, 0.0);
    eig_sym(A.data(), C_.data(), e.data(), n);
    // Orbital energies: occupied -2 .. -0.5, virtual 0.2 .. 3, with two
    // equal virtual energies.
    e_.resize(n);
    for (int p = 0; p < n; ++p) e_[p] = p < no_ ? -2.0 + 0.3 * p : 0.2 + 0.2 * (p - no_);
    e_[no_ + 2] = e_[no_ + 1];
    const Vec V = mo_eri(C_, C_, C_, C_);
    const int nv = n - no_, nvo = no_ * nv;
    dense_.assign(static_cast<size_t>(nvo) * nvo, 0.0);
    const auto v = [&](int p, int q, int r, int s) { return V[((static_cast<size_t>(p) * n + q) * n + r) * n + s]; };
    for (int i = 0; i < no_; ++i)
      for (int a = 0; a < nv; ++a)
        for (int j = 0; j < no_; ++j)
          for (int b = 0; b < nv; ++b) {
            double x = 2.0 * v(no_ + a, i, no_ + b, j) - v(no_ + a, no_ + b, i, j);
            if (i == j && a == b) x += e_[no_ + a] - e_[i];
            dense_[(i * nv + a) * static_cast<size_t>(nvo) + j * nv + b] = x;
          }
  }

  // The driver with NE states and the subspace bound it; the master's
  // excitation energies and printed report.
  Vec run(int NE, int it, std::string* out) {
    const int n = N_;
    const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
    put("Sxyz", dip_);
    put("Ca", C_);
    put("ea", e_);
    room("D", nn);
    room("DaT", n2 * NE);
    room("DbT", n2 * NE);
    room("DaN", nn * NE);
    room("DbN", nn * NE);
    room("WaCIS", nn * NE);
    room("WbCIS", nn * NE);
    Vec E(2 * NE + 2, 0.0);
    E[NE + 2] = 1.0;
    if (msg_master) testing::internal::CaptureStdout();
    corr_cis(1e-8, "VNNNN", "Sxyz", "Ca", "Ca", "ea", "ea", "D", "DaT", "DbT", "DaN", "DbN", "WaCIS", "WbCIS", "FaT",
             "FbT", "DaX", "DbX", "TCIS", "YCIS", "XCIS", "TCISM", "YCISM", E.data(), E.data() + NE + 1, no_, no_, n, 1,
             NE, it);
    if (msg_master) *out = testing::internal::GetCapturedStdout();
    return Vec(E.begin() + 1, E.begin() + 1 + std::min(NE, no_ * (n - no_)));
  }

  // Lowest eigenvalues of the dense matrix restricted to the index set.
  Vec eigenvalues(const std::vector<int>& idx) const {
    const int m = static_cast<int>(idx.size()), nvo = no_ * (N_ - no_);
    Vec A(tri(m)), U(static_cast<size_t>(m) * m), e(m);
    for (int r = 0; r < m; ++r)
      for (int c = 0; c <= r; ++c) A[tri(r) + c] = dense_[static_cast<size_t>(idx[r]) * nvo + idx[c]];
    eig_sym(A.data(), U.data(), e.data(), m);
    return e;
  }

  const int no_ = 5;
  Vec C_, e_, dense_;
};

TEST_F(CisDavidson, LowestEigenvaluesOfTheDenseMatrix) {
  std::string out;
  const Vec w = run(3, 40, &out);
  if (!msg_master) return;
  const int nvo = no_ * (N_ - no_);
  std::vector<int> all(nvo);
  for (int k = 0; k < nvo; ++k) all[k] = k;
  const Vec ref = eigenvalues(all);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], ref[k], 1e-9) << k;
  EXPECT_NE(out.find(" iteration  3:"), std::string::npos) << out;
  EXPECT_EQ(out.find("subspace limit"), std::string::npos) << out;
}

// Two states start from nstart = 4 unit vectors; their subspace of 24
// vectors fills, restarts from the Ritz vectors and still converges both.
TEST_F(CisDavidson, RestartedSubspaceConverges) {
  std::string out;
  const Vec w = run(2, 80, &out);
  if (!msg_master) return;
  const int nvo = no_ * (N_ - no_);
  std::vector<int> all(nvo);
  for (int k = 0; k < nvo; ++k) all[k] = k;
  const Vec ref = eigenvalues(all);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(w[k], ref[k], 1e-9) << k;
  // The subspace sizes of the excitation-energy passes (up to the closing
  // pass): the subspace of 6 nstart = 24 vectors fills and shrinks.
  std::vector<int> sizes;
  for (size_t p = out.find(" iteration "); p != std::string::npos; p = out.find(" iteration ", p + 1)) {
    int it = 0, nb = 0;
    if (std::sscanf(out.c_str() + p, " iteration %d: subspace = %d", &it, &nb) != 2) break;
    if (it < static_cast<int>(sizes.size())) break;  // the relaxation starts again from 0
    sizes.push_back(nb);
  }
  ASSERT_GE(sizes.size(), 3u) << out;
  EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 24) << out;
  bool restarted = false;
  for (size_t k = 1; k + 1 < sizes.size(); ++k) restarted = restarted || sizes[k] < sizes[k - 1];
  EXPECT_TRUE(restarted) << out;
}

// More states than single substitutions: the first pass spans the whole
// space and converges every state, no vector is added, and the closing pass
// follows.
TEST_F(CisDavidson, MoreStatesThanTheSpace) {
  const int nvo = no_ * (N_ - no_);
  std::string out;
  const Vec w = run(nvo + 4, 2, &out);
  if (!msg_master) return;
  std::vector<int> all(nvo);
  for (int k = 0; k < nvo; ++k) all[k] = k;
  const Vec ref = eigenvalues(all);
  ASSERT_EQ(static_cast<int>(w.size()), nvo);
  for (int k = 0; k < nvo; ++k) EXPECT_NEAR(w[k], ref[k], 1e-9) << k;
  EXPECT_NE(out.find(" iteration  1:"), std::string::npos) << out;
  EXPECT_EQ(out.find(" iteration  2:"), std::string::npos) << out;
}

}  // namespace

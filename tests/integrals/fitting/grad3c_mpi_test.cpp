// Gradients over the work plan: with a three-index density Gamma written
// into the stored file, the three schedules agree with each other and with
// central differences of sum Gamma (ab|K); the direct pass with Gamma =
// V C from a half-transformed array equals the stored pass with the same
// Gamma. 1 to 4 processes (water: 4 leave one without an atom).
#include <gtest/gtest.h>

#include <string>

#include "fit_fixture.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "ref3c.hpp"

namespace {

constexpr double kThr = 1e-12;
constexpr int kOcc = 5;

// Walks this process's stored file: visit(a, b, K, byte position in data)
// for every stored value.
template <class Visit>
void walk_file(const ft::System& s, Visit visit) {
  const int S = s.orb->S, S2 = s.aux->S;
  std::vector<int32_t> head(2 * S + S2 + 5), rec(S + S2 + 2);
  store_read("IMNN", 0, head.data(), 4 * static_cast<int64_t>(head.size()));
  int64_t pos = 0;
  for (int k = 0; k < head[S + S2 + 4]; ++k) {
    const int a = head[S + S2 + 5 + k];
    store_read("IMNN", -1, rec.data(), 4 * static_cast<int64_t>(rec.size()));
    std::vector<int> J, K;
    for (int j = 0; j < rec[0]; ++j)
      for (int f = s.orb->shell_first[rec[1 + j]]; f < s.orb->shell_first[rec[1 + j] + 1]; ++f) J.push_back(f);
    for (int j = 0; j < rec[S + 1]; ++j)
      for (int f = s.aux->shell_first[rec[S + 2 + j]]; f < s.aux->shell_first[rec[S + 2 + j] + 1]; ++f)
        K.push_back(f);
    for (int f = s.orb->shell_first[a]; f < s.orb->shell_first[a + 1]; ++f)
      for (int b : J)
        for (int kk : K) {
          visit(f, b, kk, pos);
          pos += 8;
        }
  }
}

struct Plan {
  std::vector<int32_t> owner, partners;
};
Plan read_plan(int N) {
  Plan p{std::vector<int32_t>(N), std::vector<int32_t>(static_cast<size_t>(N) * N)};
  if (msg_master) {
    store_read("Kpr", 0, p.owner.data(), 4 * N);
    store_read("Krr", 0, p.partners.data(), 4 * static_cast<int64_t>(N) * N);
  }
  msg_op(p.owner.data(), N, MSG_INT, 0, 'b');
  msg_op(p.partners.data(), N * N, MSG_INT, 0, 'b');
  return p;
}

TEST(Fit3cGradient, SchedulesAgreeWithCentralDifferencesAndTheDirectPass) {
  ft::System s = ft::load(ft::kWater);
  const int n = s.n(), naux = s.naux(), N = s.N();
  ::testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", nullptr, nullptr, nullptr, "IMNN",
                              "VMNN", nullptr, nullptr, 0, 0, kThr, 1e-10);
  ::testing::internal::GetCapturedStdout();
  const Plan plan = read_plan(N);
  // A synthetic Gamma, not symmetric in a and b, in place of the integrals.
  const size_t nT = static_cast<size_t>(n) * n * naux;
  std::vector<double> Gam(nT, 0.0);
  walk_file(s, [&](int a, int b, int K, int64_t pos) {
    const double g = std::cos(0.3 * a + 0.17 * b + 0.05 * K) * std::exp(-0.02 * K);
    Gam[(static_cast<size_t>(a) * n + b) * naux + K] = g;
    store_write("VMNN", pos, &g, 8);
  });
  msg_op(Gam.data(), static_cast<int>(nT), MSG_DOUBLE, 0, '+');
  std::vector<double> G1(3 * N, 0.0), G2(3 * N, 0.0), G3(3 * N, 0.0);
  ri_3c_gradient_stored("VMNN", "IMNN", s.orb, s.aux, msg_master ? G1.data() : nullptr, plan.owner.data(),
                        plan.partners.data(), 0, kThr);
  ri_3c_gradient_alt("VMNN", "IMNN", s.orb, s.aux, msg_master ? G2.data() : nullptr, plan.owner.data(),
                     plan.partners.data(), 0, kThr);
  ri_3c_gradient_alt_atom("VMNN", "IMNN", s.orb, s.aux, msg_master ? G3.data() : nullptr, plan.owner.data(),
                          plan.partners.data(), 0, kThr);
  // The stored-mode front end with a zero metric density adds the same.
  if (msg_master) {
    store_write("PMM", 0, std::vector<double>(static_cast<size_t>(naux) * (naux + 1) / 2, 0.0).data(),
                8 * static_cast<int64_t>(naux) * (naux + 1) / 2);
    store_write("Gradient", 0, std::vector<double>(3 * N, 0.5).data(), 8 * 3 * N);
  }
  ::testing::internal::CaptureStdout();
  fit_coulomb_gradient_front("Molecule", "Basis", "Basis2", "Kpr", "Krr", nullptr, nullptr, "IMNN", "VMNN", "PMM",
                             "Gradient", 0, 1, kThr, 1e-10);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (msg_master) {
    std::vector<double> Gf(3 * N);
    store_read("Gradient", 0, Gf.data(), 8 * 3 * N);
    for (int q = 0; q < 3 * N; ++q) EXPECT_NEAR(Gf[q] - 0.5, G2[q], 1e-12) << q;
    EXPECT_NE(out.find("Coulomb-type Gradient"), std::string::npos) << out;
    ft::expect_close(G2.data(), G1.data(), 3 * N, 1e-12, 1e-11, "alt vs stored");
    ft::expect_close(G3.data(), G1.data(), 3 * N, 1e-12, 1e-11, "alt_atom vs stored");
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(G1[x] + G1[3 + x] + G1[6 + x], 0.0, 1e-11);
    // Central differences of E = sum Gamma (ab|K) with Gamma held fixed.
    const double h = 1e-4;
    for (int q = 0; q < 3 * N; ++q) {
      const double x0 = s.mol->xyz[q];
      double e[2];
      for (int side = 0; side < 2; ++side) {
        s.mol->xyz[q] = x0 + (side == 0 ? h : -h);
        const std::vector<double> T = ft::ref_tensor(s);
        e[side] = 0;
        for (size_t k = 0; k < nT; ++k) e[side] += Gam[k] * T[k];
      }
      s.mol->xyz[q] = x0;
      EXPECT_NEAR(G1[q], (e[0] - e[1]) / (2 * h), 1e-7) << q;
      EXPECT_GT(std::fabs(G1[q]), 1e-3) << q;  // no coordinate trivially zero
    }
  }

  // Direct mode: V = (m|nn) C over kOcc columns, then Gamma = V C^T both as
  // the direct pass builds it and written into the stored file.
  std::vector<double> C(static_cast<size_t>(n) * kOcc);
  for (size_t k = 0; k < C.size(); ++k) C[k] = 0.3 * std::sin(0.7 * k + 0.1);
  if (msg_master) store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  fit_3c_pass_front("VmnoA", "Ca", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, kOcc, 1, 0, kThr);
  // V densely on every process.
  const size_t nV = static_cast<size_t>(n) * kOcc * naux;
  std::vector<double> V(nV, 0.0);
  {
    const int S = s.orb->S, S2 = s.aux->S;
    std::vector<int32_t> head(2 * S + S2 + 5), rec(S2 + 1);
    store_read("VmnoA", 0, head.data(), 4 * static_cast<int64_t>(head.size()));
    for (int k = 0; k < head[S + S2 + 4]; ++k) {
      const int a = head[S + S2 + 5 + k];
      store_read("VmnoA", -1, rec.data(), 4 * (S2 + 1));
      std::vector<int> K;
      for (int j = 0; j < rec[0]; ++j)
        for (int f = s.aux->shell_first[rec[1 + j]]; f < s.aux->shell_first[rec[1 + j] + 1]; ++f) K.push_back(f);
      std::vector<double> row(static_cast<size_t>(kOcc) * K.size());
      for (int f = s.orb->shell_first[a]; f < s.orb->shell_first[a + 1]; ++f) {
        store_read("VmnoA", -1, row.data(), 8 * static_cast<int64_t>(row.size()));
        for (int i = 0; i < kOcc; ++i)
          for (size_t kk = 0; kk < K.size(); ++kk)
            V[(static_cast<size_t>(f) * kOcc + i) * naux + K[kk]] = row[i * K.size() + kk];
      }
    }
  }
  msg_op(V.data(), static_cast<int>(nV), MSG_DOUBLE, 0, '+');
  msg_op(V.data(), static_cast<int>(nV), MSG_DOUBLE, 0, 'b');
  walk_file(s, [&](int a, int b, int K, int64_t pos) {
    double g = 0;
    for (int i = 0; i < kOcc; ++i) g += V[(static_cast<size_t>(a) * kOcc + i) * naux + K] * C[b + static_cast<size_t>(n) * i];
    store_write("VMNN", pos, &g, 8);
  });
  std::vector<double> Gs(3 * N, 0.0);
  ri_3c_gradient_stored("VMNN", "IMNN", s.orb, s.aux, msg_master ? Gs.data() : nullptr, plan.owner.data(),
                        plan.partners.data(), 0, kThr);
  if (msg_master) store_write("Gradient", 0, std::vector<double>(3 * N, 0.0).data(), 8 * 3 * N);
  ::testing::internal::CaptureStdout();
  fit_3c_gradient_front("VmnoA", "Ca", "Gradient", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, kOcc, 0, kThr);
  ::testing::internal::GetCapturedStdout();
  if (msg_master) {
    std::vector<double> Gd(3 * N);
    store_read("Gradient", 0, Gd.data(), 8 * 3 * N);
    ft::expect_close(Gd.data(), Gs.data(), 3 * N, 1e-12, 1e-10, "direct vs stored");
  }
  mem_free(s.mol);
}

}  // namespace

// The closed-shell RI-MP2 energy kernel on distributed slots (slot k on
// process k mod P at position k div P), against the closed formulas written
// out here: E2, the diagonal estimates, the three-index density H_i =
// 2 invV G_i of every active slot (zero in the core slot) and the two-index
// density. Seven active orbitals: at two and three processes the pair loop
// takes whole groups of P orbitals and then a group of one, at four one
// whole group and a group of three; one process runs the loop without
// shared memory.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rihf/mp2.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kAux = 4, kVir = 3, kCore = 1, kActive = 7, kOcc = kCore + kActive;
const double kMetric[kAux] = {2.0, 1.0, 0.5, 1.5};  // V diagonal

// (K|a i) of occupied orbital i, deterministic values.
double value(int i, int a, int K) { return 0.1 * std::cos(1.3 * i + 0.7 * a + 0.45 * K + 0.2) + 0.02 * (a == K); }

// Orbital energies: core, the active orbitals, the virtual orbitals.
double energy(int p) { return p < kCore ? -20.0 : p < kOcc ? -1.4 + 0.11 * p : 0.3 + 0.25 * (p - kOcc); }

// (ia|jb) = sum_K (K|a i) invV_K (K|b j).
double pair(int i, int a, int j, int b) {
  double s = 0.0;
  for (int K = 0; K < kAux; ++K) s += value(i, a, K) * value(j, b, K) / kMetric[K];
  return s;
}

double denominator(int i, int j, int a, int b) {
  return energy(i) + energy(j) - energy(kOcc + a) - energy(kOcc + b);
}

// tt_ab of the pair (i, j): (2 (ia|jb) - (ib|ja)) / D.
double amplitude(int i, int j, int a, int b) {
  return (2.0 * pair(i, a, j, b) - pair(i, b, j, a)) / denominator(i, j, a, b);
}

struct Reference {
  double e2 = 0.0;
  std::vector<double> d = std::vector<double>(kActive + kVir, 0.0);  // occupied, then virtual estimates
  std::vector<double> H = std::vector<double>(kOcc * kVir * kAux, 0.0);  // [k][a][K]
  std::vector<double> Pmm = std::vector<double>(kAux * (kAux + 1) / 2, 0.0);
};

// The kernel's formulas over the active orbitals, written out.
Reference reference() {
  Reference r;
  for (int i = kCore; i < kOcc; ++i)
    for (int j = kCore; j < kOcc; ++j)
      for (int a = 0; a < kVir; ++a)
        for (int b = 0; b < kVir; ++b) {
          const double D = denominator(i, j, a, b), t = pair(i, a, j, b) / D;
          const double u = (pair(i, a, j, b) - pair(i, b, j, a)) / D, w = t * t + 0.5 * u * u;
          r.e2 += pair(i, a, j, b) * (t + u);
          r.d[i - kCore] -= w;
          r.d[j - kCore] -= w;
          r.d[kActive + a] += w;
          r.d[kActive + b] += w;
        }
  for (int i = kCore; i < kOcc; ++i)
    for (int a = 0; a < kVir; ++a)
      for (int K = 0; K < kAux; ++K) {
        double g = 0.0;  // G_i[a][K] = 2 sum_j,b (K|b j) tt_ab
        for (int j = kCore; j < kOcc; ++j)
          for (int b = 0; b < kVir; ++b) g += 2.0 * value(j, b, K) * amplitude(i, j, a, b);
        r.H[(i * kVir + a) * kAux + K] = 2.0 * g / kMetric[K];
      }
  // Pmm = -1/4 sum_i (H_i Q_i^T + Q_i H_i^T), Q_i[a][K] = (K|a i) / V_K.
  for (int K = 0; K < kAux; ++K)
    for (int L = 0; L <= K; ++L) {
      double s = 0.0;
      for (int i = kCore; i < kOcc; ++i)
        for (int a = 0; a < kVir; ++a) {
          const double* h = &r.H[(i * kVir + a) * kAux];
          s += h[K] * value(i, a, L) / kMetric[L] + h[L] * value(i, a, K) / kMetric[K];
        }
      r.Pmm[K * (K + 1) / 2 + L] = -0.25 * s;
    }
  return r;
}

TEST(RiMp2KernelsDistributed, ClosedShellSlotsOnEveryProcessCount) {
  test_runtime_init();
  const int P = msg_nproc, per = kVir * kAux, mm = kAux * (kAux + 1) / 2;
  const int mine = (kOcc - msg_rank + P - 1) / P;
  // The metric record (V^-1, V^-1/2, V, packed) and the energies, on the master.
  if (msg_master) {
    std::vector<double> rec(3 * mm, 0.0), e(kOcc + kVir);
    for (int K = 0; K < kAux; ++K) {
      const int d = K * (K + 3) / 2;
      rec[d] = 1.0 / kMetric[K];
      rec[mm + d] = 1.0 / std::sqrt(kMetric[K]);
      rec[2 * mm + d] = kMetric[K];
    }
    store_write("tVMM", 0, rec.data(), 8 * 3 * mm);
    store_alloc("tPMM", 8 * mm);
    for (int p = 0; p < kOcc + kVir; ++p) e[p] = energy(p);
    store_write("te", 0, e.data(), 8 * static_cast<int64_t>(e.size()));
    store_alloc("tp", 8 * static_cast<int64_t>(e.size()));
  }
  std::vector<double> slots(static_cast<size_t>(mine) * per + 1);
  for (int k = msg_rank; k < kOcc; k += P)
    for (int a = 0; a < kVir; ++a)
      for (int K = 0; K < kAux; ++K) slots[static_cast<size_t>(k / P) * per + a * kAux + K] = value(k, a, K);
  store_write("tR", 0, slots.data(), 8 * static_cast<int64_t>(mine) * per);

  double e2 = 0.0;
  ri_mp2_energy_closed("tR", "tP", "tQ", "tVMM", "tPMM", "te", "tp", &e2, kCore, kActive, kVir, kAux);
  const Reference r = reference();
  // Values of order 0.1 to 10 summed over a few hundred terms: 1e-13.
  store_read("tP", 0, slots.data(), 8 * static_cast<int64_t>(mine) * per);
  for (int k = msg_rank; k < kOcc; k += P)
    for (int x = 0; x < per; ++x)
      EXPECT_NEAR(slots[static_cast<size_t>(k / P) * per + x], r.H[k * per + x], 1e-13) << "slot " << k << " " << x;
  if (msg_master) {
    EXPECT_NEAR(e2, r.e2, 1e-13);
    std::vector<double> d(kOcc + kVir), Pmm(mm);
    store_read("tp", 0, d.data(), 8 * static_cast<int64_t>(d.size()));
    store_read("tPMM", 0, Pmm.data(), 8 * mm);
    for (int x = 0; x < kActive + kVir; ++x) EXPECT_NEAR(d[kCore + x], r.d[x], 1e-13) << "estimate " << x;
    for (int x = 0; x < mm; ++x) EXPECT_NEAR(Pmm[x], r.Pmm[x], 1e-13) << "Pmm " << x;
  }
}

}  // namespace

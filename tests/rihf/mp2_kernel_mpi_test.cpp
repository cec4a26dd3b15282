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
#include <cstring>
#include <string>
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

// What the kernel leaves: E2, the estimates and Pmm on the master (zero
// elsewhere), and this process's slots of the three-index density.
struct KernelOut {
  double e2 = 0.0;
  std::vector<double> slots, d, Pmm;
};

// The kernel on nc + no slots of nv x naux values of value() with the
// diagonal metric 0.5 + K / naux and the energies of energy(), in store
// entries named after tag.
KernelOut run_kernel(const std::string& tag, int nc, int no, int nv, int naux) {
  const int P = msg_nproc, nocc = nc + no, mine = (nocc - msg_rank + P - 1) / P;
  const int64_t per = static_cast<int64_t>(nv) * naux, mm = static_cast<int64_t>(naux) * (naux + 1) / 2;
  const std::string V = tag + "V", Pmm = tag + "M", e = tag + "e", p = tag + "p", R = tag + "R";
  if (msg_master) {
    std::vector<double> rec(3 * mm, 0.0), ev(nocc + nv);
    for (int K = 0; K < naux; ++K) {
      const int64_t d = static_cast<int64_t>(K) * (K + 3) / 2;
      const double v = 0.5 + static_cast<double>(K) / naux;
      rec[d] = 1.0 / v;
      rec[mm + d] = 1.0 / std::sqrt(v);
      rec[2 * mm + d] = v;
    }
    store_write(V.c_str(), 0, rec.data(), 8 * 3 * mm);
    store_alloc(Pmm.c_str(), 8 * mm);
    for (int q = 0; q < nocc; ++q) ev[q] = -1.4 + 0.11 * q;
    for (int a = 0; a < nv; ++a) ev[nocc + a] = 0.3 + 0.05 * a;
    store_write(e.c_str(), 0, ev.data(), 8 * static_cast<int64_t>(ev.size()));
    store_alloc(p.c_str(), 8 * static_cast<int64_t>(ev.size()));
  }
  KernelOut out;
  out.slots.assign(static_cast<size_t>(mine * per + 1), 0.0);
  for (int k = msg_rank; k < nocc; k += P)
    for (int a = 0; a < nv; ++a)
      for (int K = 0; K < naux; ++K) out.slots[(k / P) * per + a * naux + K] = value(k, a, K);
  store_write(R.c_str(), 0, out.slots.data(), 8 * mine * per);
  ri_mp2_energy_closed(R.c_str(), (tag + "P").c_str(), (tag + "Q").c_str(), V.c_str(), Pmm.c_str(), e.c_str(),
                       p.c_str(), &out.e2, nc, no, nv, naux);
  store_read((tag + "P").c_str(), 0, out.slots.data(), 8 * mine * per);
  out.d.assign(nocc + nv, 0.0);
  out.Pmm.assign(mm, 0.0);
  if (msg_master) {
    store_read(p.c_str(), 0, out.d.data(), 8 * static_cast<int64_t>(out.d.size()));
    store_read(Pmm.c_str(), 0, out.Pmm.data(), 8 * mm);
  }
  return out;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), 8 * x.size()) == 0;
}

TEST(RiMp2KernelsDistributed, PackedSlotsGiveTheBitsOfThePlainSlots) {
  // The shared pair loop with the slots R_j packed for the products and
  // with the slots as they stand: the same bits of E2, the estimates, the
  // three-index density and Pmm. 300 auxiliary functions cross the products'
  // inner blocks of 256 and their row blocks of 192, 30 virtual orbitals the
  // micro-panel edges; five active orbitals give whole groups of P and then
  // the rest (one process runs the loop without shared memory both times).
  test_runtime_init();
  const int nc = 1, no = 5, nv = 30, naux = 300;
  ri_mp2_set_packed_pairs(1);
  const KernelOut packed = run_kernel("pk", nc, no, nv, naux);
  ri_mp2_set_packed_pairs(0);
  const KernelOut plain = run_kernel("pl", nc, no, nv, naux);
  ri_mp2_set_packed_pairs(1);
  EXPECT_TRUE(same_bits(packed.slots, plain.slots));
  if (msg_master) {
    EXPECT_LT(packed.e2, -1e-3);  // a real energy, not an empty loop
    EXPECT_EQ(std::memcmp(&packed.e2, &plain.e2, 8), 0) << packed.e2 << " " << plain.e2;
    EXPECT_TRUE(same_bits(packed.d, plain.d));
    EXPECT_TRUE(same_bits(packed.Pmm, plain.Pmm));
  }
}

}  // namespace

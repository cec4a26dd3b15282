// The RI-MP2 energy kernels on small synthetic (K|a i) arrays with a
// diagonal fitting metric, against the closed formulas written out here:
// the closed-shell energy with a frozen core slot, the same reference
// through the two spin kernels, the spin kernel with unequal virtual
// counts of the two spins, the one-orbital reduction, and the refusal
// of a reference with a virtual orbital below an occupied one; the density
// blocks of the Lagrangian on a synthetic Y with degenerate active orbitals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rihf/mp2.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kAux = 3, kVir = 3;
const double kMetric[kAux] = {2.0, 1.0, 0.5};  // V diagonal

// (K|a i) of occupied orbital i, deterministic values.
double value(int i, int a, int K) { return 0.1 * std::cos(1.3 * i + 0.7 * a + 0.45 * K + 0.2) + 0.02 * (a == K); }

// The metric record: V^-1, V^-1/2, V (packed, diagonal here).
void write_metric() {
  const int mm = kAux * (kAux + 1) / 2;
  std::vector<double> rec(3 * mm, 0.0);
  for (int K = 0; K < kAux; ++K) {
    const int d = K * (K + 3) / 2;
    rec[d] = 1.0 / kMetric[K];
    rec[mm + d] = 1.0 / std::sqrt(kMetric[K]);
    rec[2 * mm + d] = kMetric[K];
  }
  store_write("tVMM", 0, rec.data(), 8 * static_cast<int64_t>(rec.size()));
  store_write("tPMM", 0, rec.data(), 8 * mm);
}

// Slot array of nocc orbitals (one process: slot i at i).
void write_slots(const char* name, int nocc) {
  std::vector<double> v(static_cast<size_t>(nocc) * kVir * kAux);
  for (int i = 0; i < nocc; ++i)
    for (int a = 0; a < kVir; ++a)
      for (int K = 0; K < kAux; ++K) v[(static_cast<size_t>(i) * kVir + a) * kAux + K] = value(i, a, K);
  store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}

// (ia|jb) = sum_K (K|a i) invV_K (K|b j).
double pair(int i, int a, int j, int b) {
  double s = 0.0;
  for (int K = 0; K < kAux; ++K) s += value(i, a, K) * value(j, b, K) / kMetric[K];
  return s;
}

// Closed-shell E2 over active i, j (from nc on), energies e.
double closed_form(const std::vector<double>& e, int nc, int nocc) {
  double e2 = 0.0;
  for (int i = nc; i < nocc; ++i)
    for (int j = nc; j < nocc; ++j)
      for (int a = 0; a < kVir; ++a)
        for (int b = 0; b < kVir; ++b) {
          const double D = e[i] + e[j] - e[nocc + a] - e[nocc + b];
          e2 += pair(i, a, j, b) * (2.0 * pair(i, a, j, b) - pair(i, b, j, a)) / D;
        }
  return e2;
}

void setup(const std::vector<double>& e, int nocc) {
  test_runtime_init();
  store_close();
  store_open("", -64);
  write_metric();
  write_slots("tR", nocc);
  store_write("te", 0, e.data(), 8 * static_cast<int64_t>(e.size()));
  store_alloc("tp", 8 * static_cast<int64_t>(e.size()));
}

TEST(RiMp2Kernels, ClosedShellWithFrozenCoreAndSpinPath) {
  const std::vector<double> e = {-20.0, -1.2, -0.6, 0.3, 0.5, 0.9};  // core, 2 active, 3 virtual
  setup(e, 3);
  double e2 = 0.0;
  ri_mp2_energy_closed("tR", "tP", "tQ", "tVMM", "tPMM", "te", "tp", &e2, 1, 2, kVir, kAux);
  EXPECT_NEAR(e2, closed_form(e, 1, 3), 1e-14);
  // The core slot of the three-index density is zero, the others are not.
  std::vector<double> P(3 * kVir * kAux);
  store_read("tP", 0, P.data(), 8 * static_cast<int64_t>(P.size()));
  double core = 0.0, active = 0.0;
  for (int x = 0; x < kVir * kAux; ++x) core += std::fabs(P[x]);
  for (int x = kVir * kAux; x < 3 * kVir * kAux; ++x) active += std::fabs(P[x]);
  EXPECT_EQ(core, 0.0);
  EXPECT_GT(active, 0.0);
  // Both spins of the same orbitals: two equal opposite-spin halves and
  // E2aa + E2bb + E2ab = E2.
  store_write("te2", 0, e.data(), 8 * static_cast<int64_t>(e.size()));
  store_alloc("tp2", 8 * static_cast<int64_t>(e.size()));
  double osa = 0.0, osb = 0.0, aa = 0.0, bb = 0.0;
  ri_mp2_energy_spin("tR", "tR", "tPa", "tQa", "tVMM", "tPMM", "te", "te", "tp", &osa, &aa, 1, 2, 2, kVir, kVir,
                     kAux, 0);
  ri_mp2_energy_spin("tR", "tR", "tPb", "tQb", "tVMM", "tPMM", "te2", "te2", "tp2", &osb, &bb, 1, 2, 2, kVir, kVir,
                     kAux, 1);
  EXPECT_NEAR(osa, osb, 1e-15);
  EXPECT_NEAR(aa, bb, 1e-15);
  EXPECT_NEAR(aa + bb + osa + osb, e2, 1e-14);
}

TEST(RiMp2Kernels, SpinKernelWithUnequalVirtualSpaces) {
  // One spin s with three active orbitals and two virtual ones against the
  // other spin o with two and three (a core orbital each): the opposite-spin
  // half 1/2 sum (ia|jb)^2 / D and the same-spin energy
  // 1/2 sum (ia|jb) [(ia|jb) - (ib|ja)] / D written out, so that the pair
  // blocks of unequal virtual counts are read the right way round.
  const int nc = 1, nos = 3, nvs = 2, noo = 2, nvo = 3, Ns = nc + nos, No = nc + noo;
  const std::vector<double> es = {-20.0, -1.3, -0.9, -0.5, 0.4, 0.8}, eo = {-20.0, -1.2, -0.7, 0.3, 0.6, 1.0};
  setup(es, 1);
  auto vs = [](int i, int a, int K) { return value(i, a, K); };
  auto vo = [](int i, int a, int K) { return value(i + 7, a, K); };
  auto slots = [](const char* name, int nocc, int nv, auto v) {
    std::vector<double> x(static_cast<size_t>(nocc) * nv * kAux);
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a)
        for (int K = 0; K < kAux; ++K) x[(static_cast<size_t>(i) * nv + a) * kAux + K] = v(i, a, K);
    store_write(name, 0, x.data(), 8 * static_cast<int64_t>(x.size()));
  };
  slots("tRs", Ns, nvs, vs);
  slots("tRo", No, nvo, vo);
  store_write("tes", 0, es.data(), 8 * static_cast<int64_t>(es.size()));
  store_write("teo", 0, eo.data(), 8 * static_cast<int64_t>(eo.size()));
  store_alloc("tps", 8 * static_cast<int64_t>(es.size()));
  double eos = 0.0, ess = 0.0;
  ri_mp2_energy_spin("tRo", "tRs", "tPs", "tQs", "tVMM", "tPMM", "teo", "tes", "tps", &eos, &ess, nc, noo, nos, nvo,
                     nvs, kAux, 0);
  // (ia|jb) with i, a of spin x and j, b of spin y.
  auto g = [](auto vx, int i, int a, auto vy, int j, int b) {
    double s = 0.0;
    for (int K = 0; K < kAux; ++K) s += vx(i, a, K) * vy(j, b, K) / kMetric[K];
    return s;
  };
  double want_os = 0.0, want_ss = 0.0;
  for (int i = nc; i < Ns; ++i) {
    for (int j = nc; j < No; ++j)
      for (int a = 0; a < nvs; ++a)
        for (int b = 0; b < nvo; ++b) {
          const double k = g(vs, i, a, vo, j, b);
          want_os += 0.5 * k * k / (es[i] + eo[j] - es[Ns + a] - eo[No + b]);
        }
    for (int j = nc; j < Ns; ++j)
      for (int a = 0; a < nvs; ++a)
        for (int b = 0; b < nvs; ++b) {
          const double k = g(vs, i, a, vs, j, b), kx = g(vs, i, b, vs, j, a);
          want_ss += 0.5 * k * (k - kx) / (es[i] + es[j] - es[Ns + a] - es[Ns + b]);
        }
  }
  EXPECT_LT(want_os, -1e-4);  // terms of order 1e-4 summed: a real energy
  EXPECT_LT(want_ss, -1e-6);
  EXPECT_NEAR(eos, want_os, 1e-15);
  EXPECT_NEAR(ess, want_ss, 1e-15);
}

TEST(RiMp2Kernels, OneOrbitalReducesToItsPairSum) {
  const std::vector<double> e = {-0.7, 0.2, 0.4, 1.1};
  setup(e, 1);
  double e2 = 0.0;
  ri_mp2_energy_closed("tR", "tP", "tQ", "tVMM", "tPMM", "te", "tp", &e2, 0, 1, kVir, kAux);
  double ref = 0.0;
  for (int a = 0; a < kVir; ++a)
    for (int b = 0; b < kVir; ++b) ref += pair(0, a, 0, b) * pair(0, a, 0, b) / (2 * e[0] - e[1 + a] - e[1 + b]);
  EXPECT_NEAR(e2, ref, 1e-15);
}

TEST(RiMp2Kernels, VirtualBelowOccupiedIsRefused) {
  const std::vector<double> e = {-0.7, -0.9, 0.4, 1.1};  // virtual orbital 0 below the occupied one
  setup(e, 1);
  double e2 = 0.0;
  EXPECT_FATAL(ri_mp2_energy_closed("tR", "tP", "tQ", "tVMM", "tPMM", "te", "tp", &e2, 0, 1, kVir, kAux),
               "RI-MP2: [0-9]+ pair denominators .* are not negative");
}

// The unrelaxed density, its energy-weighted part and the CPHF right-hand
// side from a synthetic Lagrangian Y and non-orthogonal coefficients, against
// the pair formulas with A(p, q) = f sum_mu C(mu, p) Y(mu, q) written out:
// one core, three active orbitals (the last two degenerate: no pair density,
// but their energy-weighted element), two virtual orbitals; all three
// results scale with f.
TEST(RiMp2Kernels, DensityBlocksOfTheLagrangian) {
  const int n = 6, nc = 1, no = 3, No = nc + no, nv = n - No;
  const std::vector<double> e = {-20.0, -1.1, -0.5, -0.5, 0.4, 0.8};
  setup(e, 1);
  std::vector<double> C(n * n), Y(n * n), pd(n);
  for (int p = 0; p < n; ++p) {
    pd[p] = 0.01 * (p + 1) * (p % 2 == 0 ? 1 : -1);
    for (int mu = 0; mu < n; ++mu) {
      C[p * n + mu] = (p == mu ? 1.0 : 0.0) + 0.1 * std::sin(0.7 * p + 1.3 * mu);
      Y[p * n + mu] = 0.2 * std::cos(0.9 * p - 0.4 * mu + 0.1);
    }
  }
  store_write("tC", 0, C.data(), 8 * n * n);
  store_write("tY", 0, Y.data(), 8 * n * n);
  store_write("tpd", 0, pd.data(), 8 * n);
  const int nn = n * (n + 1) / 2;
  std::vector<double> D1(nn), W1(nn), Z1(nv * No), D2(nn), W2(nn), Z2(nv * No);
  for (double f : {1.0, 0.5}) {
    ri_mp2_density_blocks("tD", "tW", "tZ", "tY", "tpd", "tC", "te", n, nc, no, 0, f);
    store_read("tD", 0, (f == 1.0 ? D1 : D2).data(), 8 * nn);
    store_read("tW", 0, (f == 1.0 ? W1 : W2).data(), 8 * nn);
    store_read("tZ", 0, (f == 1.0 ? Z1 : Z2).data(), 8 * nv * No);
  }
  auto A = [&](int p, int q) {
    double s = 0.0;
    for (int mu = 0; mu < n; ++mu) s += C[p * n + mu] * Y[q * n + mu];
    return s;
  };
  auto at = [](int i, int j) { return i * (i + 1) / 2 + j; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const bool ci = i < nc, oi = i >= nc && i < No, vi = i >= No;
      const bool cj = j < nc, oj = j >= nc && j < No, vj = j >= No;
      double d = 0.0, w = 0.0;
      if (i == j && !ci) {
        d = pd[i];
        w = -0.5 * A(i, i);
      } else if ((oi && oj) || (vi && vj)) {
        d = i == 3 && j == 2 ? 0.0 : (A(i, j) - A(j, i)) / (2 * (e[j] - e[i]));
        w = -0.25 * (A(i, j) + A(j, i));
      } else if (oi && cj) {
        d = A(j, i) / (2 * (e[i] - e[j]));
        w = -0.25 * A(j, i);
      } else if (vi && !vj) {
        w = -0.5 * A(j, i);
      }
      EXPECT_NEAR(D1[at(i, j)], d, 1e-14) << i << " " << j;
      EXPECT_NEAR(W1[at(i, j)], w, 1e-14) << i << " " << j;
      EXPECT_NEAR(D2[at(i, j)], 0.5 * D1[at(i, j)], 1e-15) << i << " " << j;
      EXPECT_NEAR(W2[at(i, j)], 0.5 * W1[at(i, j)], 1e-15) << i << " " << j;
    }
  EXPECT_NE(W1[at(3, 2)], 0.0);
  for (int k = 0; k < No; ++k)
    for (int a = 0; a < nv; ++a) {
      const double z = k < nc ? 0.5 * A(k, No + a) : 0.5 * (A(k, No + a) - A(No + a, k));
      EXPECT_NEAR(Z1[k * nv + a], z, 1e-14) << k << " " << a;
      EXPECT_NEAR(Z2[k * nv + a], 0.5 * z, 1e-15) << k << " " << a;
    }
}

}  // namespace

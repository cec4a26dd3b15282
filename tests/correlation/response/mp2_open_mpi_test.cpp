// Restricted open-shell second-order pass on water (6-31g*, frozen oxygen
// 1s, psi4's closed-shell orbitals): without singly occupied orbitals it is
// the closed-shell pass with spin-summed densities; with one, its six pair
// classes are the unrestricted pass over the same orbitals with the spin
// energies e_t +- d_t of the singly occupied orbital, and the singles class
// the closed form 1/2 sum v_ia^2 / (e_i - e_a), v_ia = (a t|t i). Runs on
// any number of processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "correlation/response/response.hpp"
#include "response_fixture.hpp"

namespace {

using rt::from;
using rt::max_diff;
using rt::tri;
using rt::Vec;

constexpr int kNc = 1;

class OpenPass : public rt::Response {
 protected:
  void SetUp() override {
    load(rt::water_input());
    C_ = from(kWaterRhfCa, N_ * N_);
    e_ = from(kWaterRhfEa, N_);
    put("Ca", C_);
    put("ea", e_);
  }
  // Packed AO matrix S C M C^T S of an MO matrix M(p, q).
  template <class F>
  Vec ao(F M) const {
    const int N = N_;
    Vec SC(N * N, 0.0), out(tri(N), 0.0);
    for (int m = 0; m < N; ++m)
      for (int p = 0; p < N; ++p)
        for (int v = 0; v < N; ++v) SC[m + p * N] += at(S_, m, v) * C_[v + p * N];
    for (int m = 0; m < N; ++m)
      for (int v = 0; v <= m; ++v)
        for (int p = 0; p < N; ++p)
          for (int q = 0; q < N; ++q) {
            const double x = M(p, q);
            if (x != 0.0) out[tri(m) + v] += SC[m + p * N] * x * SC[v + q * N];
          }
    return out;
  }
  Vec C_, e_, g_;
  std::deque<std::string> names_keep_;  // store names of a loop, alive to the end
};

TEST_F(OpenPass, WithoutSinglyOccupiedOrbitalsIsTheClosedShellPass) {
  const int N = N_;
  put_blocks("Rnnna", blocks_of(C_, kNc, 4));
  put_blocks("Rnnnc", blocks_of(C_, kNc, 4));
  room("Da", tri(N));
  room("Ya", N * N);
  double Ec[4];
  resp_mp2_density_pass_a("Rnnna", "Ca", "ea", "Da", "Ya", Ec, kNc, 4, N);
  const Vec F = ao([&](int p, int q) { return p == q ? e_[p] : 0.0; });
  put("Fa", F);
  put("Fb", F);
  room("D", tri(N));
  room("Yo", N * N);
  put("lzab", Vec(N, 1.0));  // overwritten
  double E[8];
  resp_mp2_density_pass_c("Rnnnc", "Fa", "Fb", "Ca", "ea", "D", "Yo", "lzab", E, kNc, 4, 4, N);
  EXPECT_NEAR(E[0], Ec[0], 1e-13);
  EXPECT_NEAR(E[2], Ec[0], 1e-13);
  for (int c : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(E[c], 0.0) << "class " << c;
  Vec P2 = get("Da", tri(N)), Y2 = get("Ya", N * N);
  for (auto& v : P2) v *= 2.0;
  for (auto& v : Y2) v *= 2.0;
  EXPECT_LT(max_diff(get("D", tri(N)), P2), 1e-13);
  EXPECT_LT(max_diff(get("Yo", N * N), Y2), 1e-12);
  EXPECT_LT(max_diff(get("lzab", N), Vec(N, 0.0)), 1e-15);
  const int64_t bsize = tri(N) * N;
  Vec a(bsize), c(bsize);
  for (int i = msg_rank; i < 4; i += msg_nproc) {
    store_read("Rnnna", 8 * (i / msg_nproc) * bsize, a.data(), 8 * bsize);
    store_read("Rnnnc", 8 * (i / msg_nproc) * bsize, c.data(), 8 * bsize);
    EXPECT_LT(max_diff(a, c), 1e-13) << "block " << i;
  }
  // The energy-only pass over fresh blocks.
  put_blocks("Rnnnd", blocks_of(C_, kNc, 4));
  double Eo = 0.0;
  resp_mp2_energy_open("Rnnnd", "Ca", "ea", "lzab", &Eo, kNc, 4, 4, N);
  EXPECT_NEAR(Eo, Ec[0], 1e-13);
}

TEST_F(OpenPass, PairClassesAreTheUnrestrictedPassWithSpinEnergies) {
  const int N = N_;
  // ns = 1: orbital 4 singly occupied (alpha 4, beta 3 correlated
  // electrons); ns = 2: orbitals 3 and 4 (alpha 4, beta 2). Spin shifts d_t
  // from F^a - F^b = 2 sum_t d_t C_t C_t^T in the MO basis. Orbitals 4 (the
  // one antisymmetric under the molecular plane) and 5 exchanged, so that
  // the occupied orbitals of the pairs are all symmetric and (s j|s' i)
  // does not vanish.
  for (int m = 0; m < N; ++m) std::swap(C_[m + 4 * N], C_[m + 5 * N]);
  std::swap(e_[4], e_[5]);
  put("Cq", C_);
  put("eq", e_);
  for (int ns = 1; ns <= 2; ++ns) {
    SCOPED_TRACE("singly occupied orbitals: " + std::to_string(ns));
    const int nbc = 4 - ns, nd = kNc + nbc, v0 = nd + ns, nv = N - v0;
    const std::string tag = std::to_string(ns);
    auto name = [&](const char* base) {
      names_keep_.push_back(base + tag);
      return names_keep_.back().c_str();
    };
    Vec dshift(N, 0.0);
    dshift[nd] = 0.03;
    if (ns == 2) dshift[nd + 1] = -0.02;
    const Vec Fa = ao([&](int p, int q) { return p == q ? e_[p] + dshift[p] : 0.0; });
    const Vec Fb = ao([&](int p, int q) { return p == q ? e_[p] - dshift[p] : 0.0; });
    put(name("Fa"), Fa);
    put(name("Fb"), Fb);
    put_blocks(name("Rnnna"), blocks_of(C_, kNc, 4));
    room(name("D"), tri(N));
    room(name("Yo"), N * N);
    room(name("lzab"), N);
    double E[8];
    resp_mp2_density_pass_c(name("Rnnna"), name("Fa"), name("Fb"), "Cq", "eq", name("D"), name("Yo"), name("lzab"),
                            E, kNc, 4, nbc, N);
    double Eo = 0.0;
    put(name("dshift"), dshift);
    put_blocks(name("Rnnnx"), blocks_of(C_, kNc, 4));
    resp_mp2_energy_open(name("Rnnnx"), "Cq", "eq", name("dshift"), &Eo, kNc, 4, nbc, N);
    // Unrestricted pass: the same orbitals for both spins, alpha energies
    // e_t + d_t and beta energies e_t - d_t of the singly occupied orbitals.
    Vec ea = e_, eb = e_;
    for (int p = 0; p < N; ++p) {
      ea[p] += dshift[p];
      eb[p] -= dshift[p];
    }
    put(name("Cb"), C_);
    put(name("eua"), ea);
    put(name("eub"), eb);
    put_blocks(name("Rua"), blocks_of(C_, kNc, 4));
    put_blocks(name("Rub"), blocks_of(C_, kNc, nbc));
    room(name("Pa"), tri(N));
    room(name("Pb"), tri(N));
    room(name("Yua"), N * N);
    room(name("Yub"), N * N);
    double Eu[4];
    resp_mp2_energy_density(name("Rua"), name("Rub"), "Cq", name("Cb"), name("eua"), name("eub"), name("Pa"),
                            name("Pb"), name("Yua"), name("Yub"), Eu, kNc, 4, nbc, N);
    // Singles: v_ia = sum_t (a t|t i), X_ai = v_ia / (e_i - e_a).
    if (g_.empty()) g_ = mo_eri(C_, C_, C_, C_);
    auto G = [&](int p, int q, int r, int t) { return g_[((static_cast<size_t>(p) * N + q) * N + r) * N + t]; };
    double Es = 0.0;
    Vec X(nv * nbc, 0.0);
    for (int i = kNc; i < nd; ++i)
      for (int a = v0; a < N; ++a) {
        double v = 0.0;
        for (int t = nd; t < v0; ++t) v += G(a, t, t, i);
        X[(a - v0) + (i - kNc) * nv] = v / (e_[i] - e_[a]);
        Es += 0.5 * v * v / (e_[i] - e_[a]);
      }
    EXPECT_NEAR(E[1], Es, 1e-14);
    EXPECT_LT(E[1], -1e-5);
    double pair = 0.0;
    for (int c = 2; c < 8; ++c) pair += E[c];
    EXPECT_NEAR(pair, Eu[0], 1e-13);
    EXPECT_NEAR(E[0], Es + Eu[0], 1e-13);
    EXPECT_NEAR(Eo, E[0], 1e-13);
    for (int c : {2, 3, 4, 5}) EXPECT_LT(E[c], -1e-6) << "class " << c;
    // The pairs within s (beta pair into s, alpha pair out of s) need two.
    for (int c : {6, 7}) {
      if (ns == 2) {
        EXPECT_LT(E[c], -1e-7) << "class " << c;
      } else {
        EXPECT_NEAR(E[c], 0.0, 1e-15) << "class " << c;
      }
    }
    if (!msg_master) continue;
    // Densities: the unrestricted spin densities summed plus the singles in
    // the d and v blocks; the ss diagonal and l from the spin densities.
    const Vec P = get(name("D"), tri(N)), Pa = get(name("Pa"), tri(N)), Pb = get(name("Pb"), tri(N)),
              l = get(name("lzab"), N);
    double dev = 0.0;
    for (int p = kNc; p < N; ++p)
      for (int q = kNc; q <= p; ++q) {
        const bool both_d = p < nd, both_v = q >= v0, ss_diag = p == q && p >= nd && p < v0;
        if (!both_d && !both_v && !ss_diag) continue;
        double want = Pa[tri(p) + q] + Pb[tri(p) + q];
        if (both_d)
          for (int k = 0; k < nv; ++k) want -= 0.5 * X[k + (p - kNc) * nv] * X[k + (q - kNc) * nv];
        if (both_v)
          for (int i = 0; i < nbc; ++i) want += 0.5 * X[(p - v0) + i * nv] * X[(q - v0) + i * nv];
        dev = std::max(dev, std::fabs(P[tri(p) + q] - want));
      }
    EXPECT_LT(dev, 1e-13);
    for (int t = nd; t < v0; ++t) {
      EXPECT_NEAR(l[t], Pa[tri(t) + t] - Pb[tri(t) + t], 1e-12);
      EXPECT_GT(std::fabs(l[t]), 1e-4);
    }
    for (int p = 0; p < N; ++p) {
      if (p < nd || p >= v0) {
        EXPECT_EQ(l[p], 0.0) << "orbital " << p;
      }
    }
  }
}

TEST_F(OpenPass, RelaxedDipoleOfTheOpenShellModelFromTheZVector) {
  // H2O+ (doublet) at psi4's ROHF: the pass and the restricted open-shell
  // Z-vector solver give the relaxed density whose dipole is the field
  // derivative of SCF plus second-order energy (tools/resp_psi4_ref.py).
  const int N = N_;
  put("Cr", from(kWaterCationRohfCa, N * N));
  put("er", from(kWaterCationRohfEa, N));
  put("Far", from(kWaterCationRohfFa, tri(N)));
  put("Fbr", from(kWaterCationRohfFb, tri(N)));
  put_blocks("Rnnnr", blocks_of(from(kWaterCationRohfCa, N * N), kNc, 4));
  room("Dr", tri(N));
  room("Yr", N * N);
  room("lr", N);
  double E[8];
  resp_mp2_density_pass_c("Rnnnr", "Far", "Fbr", "Cr", "er", "Dr", "Yr", "lr", E, kNc, 4, 3, N);
  EXPECT_NEAR(E[0], kWaterCationRohfE2, 1e-10);
  for (const char* name : {"Dr0a", "Dr0b", "Dra", "Drb", "Wr"}) room(name, tri(N));
  if (msg_master) ::testing::internal::CaptureStdout();
  resp_zvector_solve_open("Dr0a", "Dr0b", "Dra", "Drb", "Dr", "Wr", "Cr", "er", "Far", "Fbr", "Yr", "lr", "VNNNN", kNc,
                          4, 3, N, 1e-10);
  const std::string report = msg_master ? ::testing::internal::GetCapturedStdout() : std::string();
  if (!msg_master) return;
  EXPECT_EQ(report.find("not converged"), std::string::npos) << report;
  const Vec mu = dipole(get("Dr", tri(N)));
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(mu[k], kWaterCationRohfRelaxedDipole[k], 1e-6) << "component " << k << "\n" << report;
  // Nine electrons (the correlation part of the doubly occupied and virtual
  // blocks is shared evenly by the spins, so only the sum is exact).
  EXPECT_NEAR(trace(get("Dr", tri(N)), S_.data(), N), 9.0, 1e-9);
  EXPECT_NEAR(trace(get("Dr0a", tri(N)), S_.data(), N), 5.0, 1e-9);
  EXPECT_NEAR(trace(get("Dr0b", tri(N)), S_.data(), N), 4.0, 1e-9);

  // The energy-weighted density from the invariance under chi -> chi (1 + A):
  //   sum_s [F_s D_s + G_s(P) D0_s] + N2 + N1 + S W = 0,
  // F_s the reference Fock matrices, D_s, D0_s the relaxed and SCF spin
  // densities, P_s = D_s - D0_s, G_s(P) = J(P_a + P_b) - K(P_s); N2 the
  // doubles part of the unrestricted form over the one set of orbitals with
  // the spin energies e_t +- d_t; N1 the singles, 1/2 sum_ait X_ai
  // [(k t|t i) C_ma + (k a|t i) C_mt + (k i|a t) C_mt + (k t|a t) C_mi],
  // X_ai = v_ia / (e_i - e_a).
  {
    const Vec C = from(kWaterCationRohfCa, N * N), e = from(kWaterCationRohfEa, N);
    const Vec Fs[2] = {from(kWaterCationRohfFa, tri(N)), from(kWaterCationRohfFb, tri(N))};
    const Vec Dsp[2] = {get("Dra", tri(N)), get("Drb", tri(N))};
    const Vec D0[2] = {get("Dr0a", tri(N)), get("Dr0b", tri(N))};
    const Vec Wao = get("Wr", tri(N));
    const int nd = 4, v0 = 5, occ[2] = {5, 4};
    // Spin energies of the model: d_t = (F^a - F^b)_tt / 2 of the singly occupied orbital.
    double dt = 0.0;
    for (int m = 0; m < N; ++m)
      for (int v = 0; v < N; ++v) dt += 0.5 * C[m + nd * N] * (at(Fs[0], m, v) - at(Fs[1], m, v)) * C[v + nd * N];
    Vec es[2] = {e, e};
    es[0][nd] += dt;
    es[1][nd] -= dt;
    Vec I(N * N, 0.0);
    for (int k = 0; k < N; ++k) I[k + k * N] = 1.0;
    auto idx = [&](int p, int q, int r, int t) { return ((static_cast<size_t>(p) * N + q) * N + r) * N + t; };
    Vec M(N * N, 0.0);
    for (int sp = 0; sp < 2; ++sp) {
      Vec G(N * N, 0.0);
      for (int m = 0; m < N; ++m)
        for (int v = 0; v < N; ++v)
          for (int l = 0; l < N; ++l)
            for (int t = 0; t < N; ++t) {
              const double Pt = at(Dsp[0], l, t) - at(D0[0], l, t) + at(Dsp[1], l, t) - at(D0[1], l, t);
              const double Ps = at(Dsp[sp], l, t) - at(D0[sp], l, t);
              G[m + v * N] += eri(m, v, l, t) * Pt - eri(m, l, v, t) * Ps;
            }
      for (int k = 0; k < N; ++k)
        for (int m = 0; m < N; ++m)
          for (int v = 0; v < N; ++v)
            M[k + m * N] += at(Fs[sp], k, v) * at(Dsp[sp], v, m) + G[k + v * N] * at(D0[sp], v, m);
    }
    for (int k = 0; k < N; ++k)
      for (int m = 0; m < N; ++m)
        for (int v = 0; v < N; ++v) M[k + m * N] += at(S_, k, v) * at(Wao, v, m);
    const Vec g = mo_eri(C, C, C, C), h = mo_eri(I, C, C, C);
    for (int s = 0; s < 2; ++s)
      for (int u = s; u < 2; ++u)
        for (int i = kNc; i < occ[s]; ++i)
          for (int j = kNc; j < occ[u]; ++j)
            for (int a = occ[s]; a < N; ++a)
              for (int b = occ[u]; b < N; ++b) {
                const double d = es[s][i] + es[u][j] - es[s][a] - es[u][b];
                const double t = g[idx(i, a, j, b)] / d;
                const double w = s == u ? t - g[idx(i, b, j, a)] / d : t;
                for (int k = 0; k < N; ++k) {
                  const double x1 = w * h[idx(k, a, j, b)], x2 = w * h[idx(k, i, j, b)];
                  const double x3 = s == u ? 0.0 : w * h[idx(k, b, i, a)];
                  const double x4 = s == u ? 0.0 : w * h[idx(k, j, i, a)];
                  for (int m = 0; m < N; ++m)
                    M[k + m * N] += x1 * C[m + i * N] + x2 * C[m + a * N] + x3 * C[m + j * N] + x4 * C[m + b * N];
                }
              }
    for (int i = kNc; i < nd; ++i)
      for (int a = v0; a < N; ++a) {
        const int t = nd;
        const double X = g[idx(a, t, t, i)] / (e[i] - e[a]);
        for (int k = 0; k < N; ++k) {
          const double y1 = 0.5 * X * h[idx(k, t, t, i)], y2 = 0.5 * X * h[idx(k, a, t, i)],
                       y3 = 0.5 * X * h[idx(k, i, a, t)], y4 = 0.5 * X * h[idx(k, t, a, t)];
          for (int m = 0; m < N; ++m)
            M[k + m * N] += y1 * C[m + a * N] + (y2 + y3) * C[m + t * N] + y4 * C[m + i * N];
        }
      }
    double dev = 0.0;
    for (double x : M) dev = std::max(dev, std::fabs(x));
    EXPECT_LT(dev, 1e-8);
  }
}

}  // namespace

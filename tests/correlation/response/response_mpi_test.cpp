// Second-order passes, pair quantities and Z-vector solvers on water and OH
// (6-31g*, frozen oxygen 1s) with psi4's SCF orbitals; references: psi4's
// MP2 energies and finite-field relaxed MP2 dipoles (tools/resp_psi4_ref.py),
// dense solves and invariances. Runs on any number of processes.
#include "correlation/response/response.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "response_fixture.hpp"
#include "runtime/linalg/solve.hpp"

namespace {

using rt::from;
using rt::max_diff;
using rt::tri;
using rt::Vec;

constexpr int kNc = 1;  // frozen oxygen 1s
// psi4's energies converged to 1e-12 and its orbitals printed to 12 digits.
constexpr double kEnergyTol = 1e-10;
// Finite-field dipoles: five-point differences of energies converged to
// 1e-12 (the same formula reproduces psi4's SCF dipole to 2e-10).
constexpr double kDipoleTol = 1e-6;

class Mp2Response : public rt::Response {
 protected:
  // Closed-shell water: orbitals, blocks and the pass.
  void water_closed_pass(double* E) {
    load(rt::water_input());
    C_ = from(kWaterRhfCa, N_ * N_);
    e_ = from(kWaterRhfEa, N_);
    put("Ca", C_);
    put("ea", e_);
    put_blocks("Rnnna", blocks_of(C_, kNc, 4));
    room("Da", tri(N_));
    room("Ya", N_ * N_);
    resp_mp2_density_pass_a("Rnnna", "Ca", "ea", "Da", "Ya", E, kNc, 4, N_);
  }
  // Runs the closed-shell solver on the named P and Y; returns its report.
  std::string solve_closed(const char* P, const char* Y, const char* D, const char* W, double thr) {
    const std::string d0 = std::string(P) + "0", w = std::string(P) + "w";
    room(d0.c_str(), tri(N_));
    room(w.c_str(), tri(N_));
    room(D, tri(N_));
    room(W, tri(N_));
    if (msg_master) ::testing::internal::CaptureStdout();
    resp_zvector_solve(d0.c_str(), d0.c_str(), P, P, D, w.c_str(), w.c_str(), W, Y, Y, "Ca", "Ca", "ea", "ea",
                       "VNNNN", kNc, 4, 4, N_, 1, thr);
    return msg_master ? ::testing::internal::GetCapturedStdout() : std::string();
  }
  Vec C_, e_;
};

TEST_F(Mp2Response, ClosedShellEnergyRelaxedDipoleAndDenseSolve) {
  double E[4];
  water_closed_pass(E);
  const int N = N_, o = kNc + 4, nv = N - o;
  // psi4's orbitals are orthonormal over this program's functions (same
  // functions in the same order).
  if (msg_master) {
    double dev = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) {
        double s = 0.0;
        for (int m = 0; m < N; ++m)
          for (int v = 0; v < N; ++v) s += C_[m + p * N] * at(S_, m, v) * C_[v + q * N];
        dev = std::max(dev, std::fabs(s - (p == q)));
      }
    ASSERT_LT(dev, 1e-9);
  }
  EXPECT_NEAR(E[1], kWaterRhfE2aa, kEnergyTol);
  EXPECT_NEAR(E[2], kWaterRhfE2bb, kEnergyTol);
  EXPECT_NEAR(E[3], kWaterRhfE2ab, kEnergyTol);
  EXPECT_NEAR(E[0], kWaterRhfMp2 - kWaterRhfScf, kEnergyTol);
  EXPECT_NEAR(E[0], 2.0 * E[1] + E[3], 1e-14);

  const Vec P = get("Da", tri(N)), Y = get("Ya", N * N);
  const std::string report = solve_closed("Da", "Ya", "D", "W", 1e-11);
  const Vec D = get("D", tri(N)), Pa = get("Da", tri(N));
  if (!msg_master) return;
  EXPECT_NE(report.find(" iter  0: g = "), std::string::npos) << report;
  EXPECT_EQ(report.find("not converged"), std::string::npos) << report;
  const Vec mu = dipole(D);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mu[k], kWaterRhfRelaxedDipole[k], kDipoleTol) << "component " << k;

  // Dense reference: L = C^T Y, the core-active block, the right-hand side
  // R_ai = (L_ia - L_ai)/2 - sum_pq P_pq [2(ai|pq) - (ap|iq)] and the
  // orbital Hessian 4(ai|bj) - (ab|ij) - (aj|ib) + (e_a - e_i), solved by
  // LDL^T.
  Vec L(N * N, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int m = 0; m < N; ++m) L[p + q * N] += C_[m + p * N] * Y[m + q * N];
  Vec Pf(N * N, 0.0);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) Pf[r + c * N] = at(P, r, c);
  for (int j = kNc; j < o; ++j)
    for (int c = 0; c < kNc; ++c)
      Pf[j + c * N] = Pf[c + j * N] = (L[j + c * N] + L[c + j * N]) / (2.0 * (e_[j] - e_[c]));
  const Vec g = mo_eri(C_, C_, C_, C_);
  auto G = [&](int p, int q, int r, int s) { return g[((static_cast<size_t>(p) * N + q) * N + r) * N + s]; };
  const int nrot = nv * o;
  Vec A(tri(nrot), 0.0), R(nrot, 0.0), x(nrot, 0.0);
  for (int i = 0; i < o; ++i)
    for (int a = o; a < N; ++a) {
      const int I = (a - o) + i * nv;
      double r = 0.5 * (L[i + a * N] - L[a + i * N]);
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) r -= Pf[p + q * N] * (2.0 * G(a, i, p, q) - G(a, p, i, q));
      R[I] = r;
      for (int j = 0; j < o; ++j)
        for (int b = o; b < N; ++b) {
          const int J = (b - o) + j * nv;
          if (J > I) continue;
          A[tri(I) + J] = 4.0 * G(a, i, b, j) - G(a, b, i, j) - G(a, j, i, b) + (I == J ? e_[a] - e_[i] : 0.0);
        }
    }
  la_cholesky(A.data(), nrot);
  la_cholesky_solve(A.data(), x.data(), R.data(), nrot, 1);
  const Vec Pmo = to_mo(Pa, C_);
  double dx = 0.0, xmax = 0.0;
  for (int i = 0; i < o; ++i)
    for (int a = o; a < N; ++a) {
      dx = std::max(dx, std::fabs(Pmo[a + i * N] - x[(a - o) + i * nv]));
      xmax = std::max(xmax, std::fabs(x[(a - o) + i * nv]));
    }
  EXPECT_LT(dx, 1e-8) << "largest x element " << xmax;
  EXPECT_GT(xmax, 1e-3);
  // The rest of the relaxed spin density: the reference occupation, the
  // unrelaxed blocks and the core-active block.
  double dp = 0.0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      if (p >= o && q < o) continue;
      dp = std::max(dp, std::fabs(Pmo[p + q * N] - Pf[p + q * N] - (p == q && p < o)));
    }
  EXPECT_LT(dp, 1e-9);

  // The energy-weighted density from the invariance of the energy under a
  // change of basis chi -> chi (1 + A): with the relaxed density D, the SCF
  // density D0 = 2 C_o C_o^T, P = D - D0, the Fock matrix F = S C e C^T S,
  // G(X) = J(X) - K(X)/2 and the second-order amplitudes T~ = 2t - t^T,
  // t_iajb = (ia|jb) / (e_i + e_j - e_a - e_b), every A gives
  //   F D + G(P) D0 + 2 sum_ijab T~_iajb [(k a|jb) C_mi + (k i|jb) C_ma] + S W = 0
  // (row k, column m), W with this program's sign (-2 sum_i e_i C_i C_i^T for
  // the reference).
  {
    const Vec Wao = get("W", tri(N));
    Vec I(N * N, 0.0);
    for (int k = 0; k < N; ++k) I[k + k * N] = 1.0;
    const Vec h = mo_eri(I, C_, C_, C_);  // (k q|r s)
    auto H = [&](int k, int q, int r, int t) { return h[((static_cast<size_t>(k) * N + q) * N + r) * N + t]; };
    Vec SC(N * N, 0.0);
    for (int m = 0; m < N; ++m)
      for (int p = 0; p < N; ++p)
        for (int v = 0; v < N; ++v) SC[m + p * N] += at(S_, m, v) * C_[v + p * N];
    Vec F(N * N, 0.0), Dr(N * N), D0(N * N, 0.0), Pr(N * N), GP(N * N, 0.0), M(N * N, 0.0);
    for (int m = 0; m < N; ++m)
      for (int v = 0; v < N; ++v) {
        for (int p = 0; p < N; ++p) F[m + v * N] += SC[m + p * N] * e_[p] * SC[v + p * N];
        for (int i = 0; i < o; ++i) D0[m + v * N] += 2.0 * C_[m + i * N] * C_[v + i * N];
        Dr[m + v * N] = at(D, m, v);
        Pr[m + v * N] = Dr[m + v * N] - D0[m + v * N];
      }
    for (int m = 0; m < N; ++m)
      for (int v = 0; v < N; ++v)
        for (int l = 0; l < N; ++l)
          for (int t = 0; t < N; ++t)
            GP[m + v * N] += (eri(m, v, l, t) - 0.5 * eri(m, l, v, t)) * Pr[l + t * N];
    for (int k = 0; k < N; ++k)
      for (int m = 0; m < N; ++m) {
        double x = 0.0;
        for (int v = 0; v < N; ++v) x += F[k + v * N] * Dr[v + m * N] + GP[k + v * N] * D0[v + m * N];
        for (int v = 0; v < N; ++v) x += at(S_, k, v) * at(Wao, v, m);
        M[k + m * N] = x;
      }
    for (int i = kNc; i < o; ++i)
      for (int j = kNc; j < o; ++j)
        for (int a = o; a < N; ++a)
          for (int b = o; b < N; ++b) {
            const double d1 = e_[i] + e_[j] - e_[a] - e_[b];
            const double tt = (2.0 * G(i, a, j, b) - G(i, b, j, a)) / d1;
            for (int k = 0; k < N; ++k) {
              const double ka = 2.0 * tt * H(k, a, j, b), ki = 2.0 * tt * H(k, i, j, b);
              for (int m = 0; m < N; ++m) M[k + m * N] += ka * C_[m + i * N] + ki * C_[m + a * N];
            }
          }
    double dev = 0.0, scale = 0.0;
    for (int k = 0; k < N * N; ++k) {
      dev = std::max(dev, std::fabs(M[k]));
      scale = std::max(scale, std::fabs(at(Wao, k % N, k / N)));
    }
    EXPECT_LT(dev, 1e-8) << "largest |W| " << scale;
  }
}

TEST_F(Mp2Response, UnrestrictedWithEqualSpinsEqualsClosedShell) {
  double Ec[4];
  water_closed_pass(Ec);
  const int N = N_;
  const Vec Pc = get("Da", tri(N)), Yc = get("Ya", N * N);
  put("Cb", C_);
  put("eb", e_);
  put_blocks("Rnnnb", blocks_of(C_, kNc, 4));
  put_blocks("Rnnnc", blocks_of(C_, kNc, 4));
  room("Pa", tri(N));
  room("Pb", tri(N));
  room("Yaa", N * N);
  room("Ybb", N * N);
  double Eu[4];
  resp_mp2_energy_density("Rnnnb", "Rnnnc", "Ca", "Cb", "ea", "eb", "Pa", "Pb", "Yaa", "Ybb", Eu, kNc, 4, 4, N);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(Eu[k], Ec[k], 1e-13) << "energy " << k;
  EXPECT_LT(max_diff(get("Pa", tri(N)), Pc), 1e-13);
  EXPECT_LT(max_diff(get("Pb", tri(N)), Pc), 1e-13);
  EXPECT_LT(max_diff(get("Yaa", N * N), Yc), 1e-12);
  EXPECT_LT(max_diff(get("Ybb", N * N), Yc), 1e-12);
  // The rewritten blocks: the closed-shell pass keeps twice the block of one spin.
  {
    const int64_t bsize = tri(N) * N;
    Vec bc(bsize), bu(bsize);
    for (int i = msg_rank; i < 4; i += msg_nproc) {
      store_read("Rnnna", 8 * (i / msg_nproc) * bsize, bc.data(), 8 * bsize);
      store_read("Rnnnb", 8 * (i / msg_nproc) * bsize, bu.data(), 8 * bsize);
      for (auto& v : bu) v *= 2.0;
      EXPECT_LT(max_diff(bc, bu), 1e-13) << "block " << i;
    }
  }

  solve_closed("Da", "Ya", "D", "W", 1e-11);
  for (const char* name : {"Ua0", "Ub0", "UWa", "UWb", "Du", "Wu"}) room(name, tri(N));
  if (msg_master) ::testing::internal::CaptureStdout();
  resp_zvector_solve("Ua0", "Ub0", "Pa", "Pb", "Du", "UWa", "UWb", "Wu", "Yaa", "Ybb", "Ca", "Cb", "ea", "eb", "VNNNN",
                     kNc, 4, 4, N, 0, 1e-11);
  if (msg_master) ::testing::internal::GetCapturedStdout();
  EXPECT_LT(max_diff(get("Du", tri(N)), get("D", tri(N))), 1e-9);
  EXPECT_LT(max_diff(get("Wu", tri(N)), get("W", tri(N))), 1e-9);
  EXPECT_LT(max_diff(get("Pa", tri(N)), get("Pb", tri(N))), 1e-12);
  EXPECT_LT(max_diff(get("Ub0", tri(N)), get("Da0", tri(N))), 1e-15);
}

TEST_F(Mp2Response, UnrestrictedHydroxylEnergyAndRelaxedDipole) {
  load(rt::hydroxyl_input());
  const int N = N_;
  ASSERT_EQ(N * N, static_cast<int>(std::size(kHydroxylUhfCa)));
  const Vec Ca = from(kHydroxylUhfCa, N * N), Cb = from(kHydroxylUhfCb, N * N);
  put("Ca", Ca);
  put("Cb", Cb);
  put("ea", from(kHydroxylUhfEa, N));
  put("eb", from(kHydroxylUhfEb, N));
  // 5 alpha and 4 beta electrons, the oxygen 1s frozen.
  put_blocks("Rnnna", blocks_of(Ca, kNc, 4));
  put_blocks("Rnnnb", blocks_of(Cb, kNc, 3));
  for (const char* name : {"Da", "Db"}) room(name, tri(N));
  for (const char* name : {"Ya", "Yb"}) room(name, N * N);
  double E[4];
  resp_mp2_energy_density("Rnnna", "Rnnnb", "Ca", "Cb", "ea", "eb", "Da", "Db", "Ya", "Yb", E, kNc, 4, 3, N);
  EXPECT_NEAR(E[1], kHydroxylUhfE2aa, kEnergyTol);
  EXPECT_NEAR(E[2], kHydroxylUhfE2bb, kEnergyTol);
  EXPECT_NEAR(E[3], kHydroxylUhfE2ab, kEnergyTol);
  EXPECT_NEAR(E[0], kHydroxylUhfMp2 - kHydroxylUhfScf, kEnergyTol);

  for (const char* name : {"Da0", "Db0", "D", "Wa", "Wb", "W"}) room(name, tri(N));
  if (msg_master) ::testing::internal::CaptureStdout();
  resp_zvector_solve("Da0", "Db0", "Da", "Db", "D", "Wa", "Wb", "W", "Ya", "Yb", "Ca", "Cb", "ea", "eb", "VNNNN", kNc,
                     4, 3, N, 0, 1e-10);
  const std::string report = msg_master ? ::testing::internal::GetCapturedStdout() : std::string();
  if (!msg_master) return;
  EXPECT_EQ(report.find("not converged"), std::string::npos) << report;
  const Vec mu = dipole(get("D", tri(N)));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mu[k], kHydroxylUhfRelaxedDipole[k], kDipoleTol) << "component " << k;
  // Spin densities: 5 and 4 electrons.
  EXPECT_NEAR(trace(get("Da", tri(N)), S_.data(), N), 5.0, 1e-9);
  EXPECT_NEAR(trace(get("Db", tri(N)), S_.data(), N), 4.0, 1e-9);

  // The energy-weighted density from the invariance under chi -> chi (1 + A)
  // (as for the closed shell, per spin): with F_s = S C_s e_s C_s^T S, the
  // relaxed spin densities D_s, the SCF ones D0_s, P_s = D_s - D0_s and
  // G_s(P) = J(P_a + P_b) - K(P_s),
  //   sum_s [F_s D_s + G_s(P) D0_s] + N2 + S W = 0,
  // N2 the amplitude part: same spin (t - t^T) [(k a|jb) C_mi + (k i|jb) C_ma]
  // per spin, opposite spin t [(k a|jb) C_mi + (k i|jb) C_ma + (k b|ia) C_mj
  // + (k j|ia) C_mb] (i, a alpha; j, b beta), t = (ia|jb) / D.
  {
    const Vec C[2] = {Ca, Cb};
    const Vec e[2] = {from(kHydroxylUhfEa, N), from(kHydroxylUhfEb, N)};
    const int occ[2] = {5, 4};
    const Vec Dsp[2] = {get("Da", tri(N)), get("Db", tri(N))};
    const Vec D0[2] = {get("Da0", tri(N)), get("Db0", tri(N))};
    const Vec Wao = get("W", tri(N));
    Vec I(N * N, 0.0);
    for (int k = 0; k < N; ++k) I[k + k * N] = 1.0;
    auto idx = [&](int p, int q, int r, int t) { return ((static_cast<size_t>(p) * N + q) * N + r) * N + t; };
    Vec M(N * N, 0.0);
    // sum_s F_s D_s + G_s(P) D0_s, and S W.
    for (int s = 0; s < 2; ++s) {
      Vec SC(N * N, 0.0), F(N * N, 0.0), G(N * N, 0.0);
      for (int m = 0; m < N; ++m)
        for (int p = 0; p < N; ++p)
          for (int v = 0; v < N; ++v) SC[m + p * N] += at(S_, m, v) * C[s][v + p * N];
      for (int m = 0; m < N; ++m)
        for (int v = 0; v < N; ++v)
          for (int p = 0; p < N; ++p) F[m + v * N] += SC[m + p * N] * e[s][p] * SC[v + p * N];
      for (int m = 0; m < N; ++m)
        for (int v = 0; v < N; ++v)
          for (int l = 0; l < N; ++l)
            for (int t = 0; t < N; ++t) {
              const double Pt = at(Dsp[0], l, t) - at(D0[0], l, t) + at(Dsp[1], l, t) - at(D0[1], l, t);
              const double Ps = at(Dsp[s], l, t) - at(D0[s], l, t);
              G[m + v * N] += eri(m, v, l, t) * Pt - eri(m, l, v, t) * Ps;
            }
      for (int k = 0; k < N; ++k)
        for (int m = 0; m < N; ++m)
          for (int v = 0; v < N; ++v)
            M[k + m * N] += F[k + v * N] * at(Dsp[s], v, m) + G[k + v * N] * at(D0[s], v, m);
    }
    for (int k = 0; k < N; ++k)
      for (int m = 0; m < N; ++m)
        for (int v = 0; v < N; ++v) M[k + m * N] += at(S_, k, v) * at(Wao, v, m);
    // Amplitude part.
    for (int s = 0; s < 2; ++s)
      for (int u = s; u < 2; ++u) {
        const Vec g = mo_eri(C[s], C[s], C[u], C[u]);    // (ia|jb)
        const Vec hs = mo_eri(I, C[s], C[u], C[u]);      // (k a|jb)
        const Vec hu = mo_eri(I, C[u], C[s], C[s]);      // (k b|ia)
        for (int i = kNc; i < occ[s]; ++i)
          for (int j = kNc; j < occ[u]; ++j)
            for (int a = occ[s]; a < N; ++a)
              for (int b = occ[u]; b < N; ++b) {
                const double d = e[s][i] + e[u][j] - e[s][a] - e[u][b];
                const double t = g[idx(i, a, j, b)] / d;
                const double w = s == u ? t - g[idx(i, b, j, a)] / d : t;
                for (int k = 0; k < N; ++k) {
                  const double x1 = w * hs[idx(k, a, j, b)], x2 = w * hs[idx(k, i, j, b)];
                  const double x3 = s == u ? 0.0 : w * hu[idx(k, b, i, a)];
                  const double x4 = s == u ? 0.0 : w * hu[idx(k, j, i, a)];
                  for (int m = 0; m < N; ++m)
                    M[k + m * N] += x1 * C[s][m + i * N] + x2 * C[s][m + a * N] + x3 * C[u][m + j * N] +
                                    x4 * C[u][m + b * N];
                }
              }
      }
    double dev = 0.0;
    for (double x : M) dev = std::max(dev, std::fabs(x));
    EXPECT_LT(dev, 1e-8);
  }
}

TEST_F(Mp2Response, ZeroRightHandSideLeavesTheReference) {
  load(rt::water_input());
  const int N = N_, o = kNc + 4;
  C_ = from(kWaterRhfCa, N * N);
  e_ = from(kWaterRhfEa, N);
  put("Ca", C_);
  put("ea", e_);
  // A virtual-occupied block on input is the solver's to replace: ignored.
  Vec P0(tri(N), 0.0);
  for (int a = o; a < N; ++a)
    for (int i = 0; i < o; ++i) P0[tri(a) + i] = 0.3;
  put("P0", P0);
  room("Y0", N * N);
  const std::string report = solve_closed("P0", "Y0", "D", "W", 1e-10);
  if (!msg_master) return;
  EXPECT_NE(report.find(" iter  0: g = 0.0000000000"), std::string::npos) << report;
  EXPECT_EQ(report.find(" iter  1"), std::string::npos) << report;
  Vec D0(tri(N), 0.0), W0(tri(N), 0.0);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c <= r; ++c)
      for (int i = 0; i < o; ++i) {
        D0[tri(r) + c] += 2.0 * C_[r + i * N] * C_[c + i * N];
        W0[tri(r) + c] -= 2.0 * e_[i] * C_[r + i * N] * C_[c + i * N];
      }
  EXPECT_LT(max_diff(get("D", tri(N)), D0), 1e-13);
  EXPECT_LT(max_diff(get("W", tri(N)), W0), 1e-12);
  for (auto& v : D0) v *= 0.5;
  EXPECT_LT(max_diff(get("P00", tri(N)), D0), 1e-13);
}

TEST_F(Mp2Response, RestrictedOpenShellWithoutOpenShellsIsClosedShell) {
  double E[4];
  water_closed_pass(E);
  const int N = N_;
  const Vec Pc = get("Da", tri(N)), Yc = get("Ya", N * N);
  solve_closed("Da", "Ya", "D", "W", 1e-11);
  // The same problem as a restricted open shell with no singly occupied
  // orbital: spin-summed density and Y twice the closed-shell ones, no spin
  // difference, both Fock matrices S C diag(e) C^T S.
  Vec Po = Pc, Yo = Yc, F(tri(N), 0.0);
  for (auto& v : Po) v *= 2.0;
  for (auto& v : Yo) v *= 2.0;
  if (msg_master) {
    Vec SC(N * N, 0.0);
    for (int m = 0; m < N; ++m)
      for (int p = 0; p < N; ++p)
        for (int v = 0; v < N; ++v) SC[m + p * N] += at(S_, m, v) * C_[v + p * N];
    for (int m = 0; m < N; ++m)
      for (int v = 0; v <= m; ++v)
        for (int p = 0; p < N; ++p) F[tri(m) + v] += SC[m + p * N] * e_[p] * SC[v + p * N];
  }
  put("Po", Po);
  put("Yo", Yo);
  put("lzab", Vec(N, 0.0));
  put("Fa", F);
  put("Fb", F);
  for (const char* name : {"Oa0", "Ob0", "Oa", "Ob", "Ow"}) room(name, tri(N));
  if (msg_master) ::testing::internal::CaptureStdout();
  resp_zvector_solve_open("Oa0", "Ob0", "Oa", "Ob", "Po", "Ow", "Ca", "ea", "Fa", "Fb", "Yo", "lzab", "VNNNN", kNc, 4,
                          4, N, 1e-11);
  const std::string report = msg_master ? ::testing::internal::GetCapturedStdout() : std::string();
  if (!msg_master) return;
  // Iteration lines with eight decimals.
  EXPECT_NE(report.find(" iter  0: g = 0.00"), std::string::npos) << report;
  EXPECT_EQ(report.find("not converged"), std::string::npos) << report;
  const size_t line = report.find(" iter  0: g = ");
  EXPECT_EQ(report.find('\n', line) - line, std::string(" iter  0: g = ").size() + 10) << report;
  EXPECT_LT(max_diff(get("Po", tri(N)), get("D", tri(N))), 1e-9);
  EXPECT_LT(max_diff(get("Ow", tri(N)), get("W", tri(N))), 1e-9);
  EXPECT_LT(max_diff(get("Oa", tri(N)), get("Da", tri(N))), 1e-9);
  EXPECT_LT(max_diff(get("Ob", tri(N)), get("Da", tri(N))), 1e-9);
  EXPECT_LT(max_diff(get("Oa0", tri(N)), get("Da0", tri(N))), 1e-14);
  EXPECT_LT(max_diff(get("Ob0", tri(N)), get("Da0", tri(N))), 1e-14);
}

TEST_F(Mp2Response, RestrictedOpenShellResponseIsSymmetric) {
  // Water's orbitals with orbital 5 singly occupied (alpha 6, beta 5) and
  // spin-split Fock matrices S C (diag(e) +- Delta) C^T S, Delta zero on
  // the s-d and v-s blocks (a converged reference: F^b_sd = F^a_vs = 0 and
  // the average F~_vd = 0; the orbital Hessian is symmetric only there).
  // With P = 0 and Y = S C M the right-hand side is a unit vector of the
  // rotation space (L = M), so the solution is a column of the inverse
  // orbital Hessian.
  load(rt::water_input());
  const int N = N_, s = 5;
  C_ = from(kWaterRhfCa, N * N);
  e_ = from(kWaterRhfEa, N);
  put("Ca", C_);
  put("ea", e_);
  Vec SC(N * N, 0.0), Fa(tri(N), 0.0), Fb(tri(N), 0.0);
  for (int m = 0; m < N; ++m)
    for (int p = 0; p < N; ++p)
      for (int v = 0; v < N; ++v) SC[m + p * N] += at(S_, m, v) * C_[v + p * N];
  auto delta = [&](int p, int q) {
    if ((p == s) != (q == s)) return 0.0;
    return 0.02 * std::cos(0.7 * (p + q)) * (p == q ? 2.0 : 1.0);
  };
  for (int m = 0; m < N; ++m)
    for (int v = 0; v <= m; ++v)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) {
          const double f = SC[m + p * N] * SC[v + q * N];
          const double d = (p == q ? e_[p] : 0.0);
          Fa[tri(m) + v] += f * (d + delta(p, q));
          Fb[tri(m) + v] += f * (d - delta(p, q));
        }
  put("Fa", Fa);
  put("Fb", Fb);
  put("lzab", Vec(N, 0.0));
  // Unit right-hand sides: (p, q) with M_pq = 2 gives R = 1 at one element
  // of the sd, vd and vs blocks; the solution read back from the densities.
  struct Unit {
    int p, q;  // M element
    int r, c;  // rotation element (row, column) and its spin density (1 beta, 0 alpha)
    int beta;
  };
  const Unit units[3] = {{2, s, s, 2, 1}, {1, 7, 7, 1, 0}, {s, 9, 9, s, 0}};
  double X[3][3];
  for (int u = 0; u < 3; ++u) {
    const std::string tag = std::to_string(u);
    const std::string names[7] = {"Ya" + tag, "Pz" + tag, "Oa0" + tag, "Ob0" + tag, "Oa" + tag, "Ob" + tag, "Ow" + tag};
    Vec Y(N * N, 0.0);
    for (int m = 0; m < N; ++m) Y[m + units[u].q * N] = 2.0 * SC[m + units[u].p * N];
    put(names[0].c_str(), Y);
    put(names[1].c_str(), Vec(tri(N), 0.0));
    for (int k = 2; k < 7; ++k) room(names[k].c_str(), tri(N));
    if (msg_master) ::testing::internal::CaptureStdout();
    resp_zvector_solve_open(names[2].c_str(), names[3].c_str(), names[4].c_str(), names[5].c_str(),
                            names[1].c_str(), names[6].c_str(), "Ca", "ea", "Fa", "Fb", names[0].c_str(), "lzab",
                            "VNNNN", kNc, 5, 4, N, 1e-11);
    const std::string report = msg_master ? ::testing::internal::GetCapturedStdout() : std::string();
    if (!msg_master) continue;
    EXPECT_EQ(report.find("not converged"), std::string::npos) << report;
    const Vec Pa = to_mo(get(names[4].c_str(), tri(N)), C_), Pb = to_mo(get(names[5].c_str(), tri(N)), C_);
    for (int v = 0; v < 3; ++v) X[u][v] = (units[v].beta ? Pb : Pa)[units[v].r + units[v].c * N];
    // The singly occupied orbital holds one alpha electron; s-d rotations
    // leave the alpha density, v-s rotations the beta density alone.
    EXPECT_NEAR(Pa[s + s * N], 1.0, 1e-10);  // C orthonormal to 1e-12
    EXPECT_NEAR(Pb[s + s * N], 0.0, 1e-10);
    EXPECT_NEAR(Pa[s + 2 * N], 0.0, 1e-10);
    EXPECT_NEAR(Pb[9 + s * N], 0.0, 1e-10);
  }
  if (!msg_master) return;
  for (int u = 0; u < 3; ++u) {
    EXPECT_GT(X[u][u], 0.1) << "diagonal of the inverse Hessian " << u;
    for (int v = 0; v < u; ++v) {
      EXPECT_NEAR(X[u][v], X[v][u], 1e-9) << u << ", " << v;
      EXPECT_GT(std::fabs(X[u][v]), 1e-6) << u << ", " << v;
    }
  }
}

TEST_F(Mp2Response, UnreachableThresholdAndZeroGapsEndTheRun) {
  double E[4];
  water_closed_pass(E);
  const int N = N_;
  const Vec P = get("Da", tri(N)), Y = get("Ya", N * N);
  put("Pc", P);
  put("Yc", Y);
  // The open-shell solver with the closed-shell problem.
  Vec P2 = P, Y2 = Y, F(tri(N), 0.0);
  for (auto& v : P2) v *= 2.0;
  for (auto& v : Y2) v *= 2.0;
  put("Po", P2);
  put("Yo", Y2);
  put("lzab", Vec(N, 0.0));
  {
    Vec SC(N * N, 0.0);
    for (int m = 0; m < N; ++m)
      for (int p = 0; p < N; ++p)
        for (int v = 0; v < N; ++v) SC[m + p * N] += at(S_, m, v) * C_[v + p * N];
    for (int m = 0; m < N; ++m)
      for (int v = 0; v <= m; ++v)
        for (int p = 0; p < N; ++p) F[tri(m) + v] += SC[m + p * N] * e_[p] * SC[v + p * N];
  }
  put("Fa", F);
  put("Fb", F);
  for (const char* name : {"Oa0", "Ob0", "Oa", "Ob", "Ow"}) room(name, tri(N));
  if (msg_nproc > 1) return;
  // A threshold of 0 is never met: no relaxed density is built on the last
  // iterate; the run ends with the size of the residual.
  for (const char* name : {"Pc0", "Pcw", "Dc", "Wc"}) room(name, tri(N));
  EXPECT_FATAL(resp_zvector_solve("Pc0", "Pc0", "Pc", "Pc", "Dc", "Pcw", "Pcw", "Wc", "Yc", "Yc", "Ca", "Ca", "ea", "ea",
                                  "VNNNN", kNc, 4, 4, N, 1, 0.0),
               "The Z-vector equations did not converge: largest residual .* above the threshold 0.000e\\+00");
  EXPECT_FATAL(resp_zvector_solve_open("Oa0", "Ob0", "Oa", "Ob", "Po", "Ow", "Ca", "ea", "Fa", "Fb", "Yo", "lzab",
                                       "VNNNN", kNc, 4, 4, N, 0.0),
               "The Z-vector equations did not converge: largest residual");
  // An occupied and a virtual orbital of the same energy end the run.
  Vec e = e_;
  e[5] = e[4];
  put("ebad", e);
  room("Pz", tri(N));
  room("Yz", N * N);
  for (const char* name : {"Pz0", "Pzw", "Dz", "Wz"}) room(name, tri(N));
  EXPECT_FATAL(resp_zvector_solve("Pz0", "Pz0", "Pz", "Pz", "Dz", "Pzw", "Pzw", "Wz", "Yz", "Yz", "Ca", "Cb", "ebad",
                                  "ebad", "VNNNN", kNc, 4, 4, N, 1, 1e-10),
               "Z-vector equations: orbitals 6 and 5 have the energies .* cannot be divided by");
  EXPECT_FATAL(resp_zvector_solve_open("Pz0", "Pz0", "Pz", "Pz", "Dz", "Wz", "Ca", "ebad", "Fa", "Fb", "Yz", "lzab",
                                       "VNNNN", kNc, 4, 4, N, 1e-10),
               "Z-vector equations: orbitals 6 and 5 have the energies");
}

}  // namespace

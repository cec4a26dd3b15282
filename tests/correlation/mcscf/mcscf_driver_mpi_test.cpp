// The MCSCF driver. Water 6-31G from psi4's integrals (tools/mcscf_psi4_ref.py):
// with the complete excitation level, CASSCF(4,4) from the RHF orbitals
// equals psi4's; with level 2 psi4's RASSCF orbitals are a stationary
// point, found to be a saddle point and left downhill, and from the RHF
// orbitals level 2 converges within the default iteration limit; final
// energies equal a dense determinant CI on the final orbitals. On a synthetic integral stream: the state-averaged
// complete-space energy is stationary where the CAS-SCF driver converges,
// and one or two passes take no step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/stream_model.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/mcscf/mcscf_psi4_ref.inc"
#include "correlation/mcscf/mcscf_ras_saddle_ref.inc"

using Vec = std::vector<double>;
using mc_test::pk;

struct McRun {
  std::string out;
  Vec C, E;
};

struct Spaces {
  int Nc, No, na, nb, L, Nst;
  Vec w;
};

McRun mcscf(int N, const Vec& S, const Vec& H, const Vec& C, double Enn, const Spaces& sp, int maxit, double conv,
            int ao_density = 0) {
  const int64_t nn = int64_t{N} * (N + 1) / 2;
  if (msg_master) {
    store_write("S", 0, S.data(), 8 * nn);
    store_write("H", 0, H.data(), 8 * nn);
    store_write("Ca", 0, C.data(), 8 * C.size());
    store_alloc("ea", 8 * int64_t{N});
    for (const char* s : {"Da", "Db", "D", "W"}) store_alloc(s, 8 * nn);
    testing::internal::CaptureStdout();
  }
  McRun r;
  r.E.assign(sp.Nst, 0.0);
  corr_mcscf("S", "H", "VNNNN", "Ca", "ea", "Da", "Db", "D", "W", "Rnnno", "Rnnoo", "Rnono", "Rnooo", "Roooo",
             "Poooo", &Enn, r.E.data(), sp.w.data(), sp.Nc, sp.No, sp.na, sp.nb, N, sp.L, sp.Nst, maxit, ao_density, conv);
  if (msg_master) {
    r.out = testing::internal::GetCapturedStdout();
    r.C.resize(C.size());
    store_read("Ca", 0, r.C.data(), 8 * C.size());
    for (const char* s : {"W", "D", "Db", "Da", "ea", "Ca", "H", "S"}) store_free(s);
  }
  return r;
}

int count(const std::string& t, const char* w) {
  int n = 0;
  for (size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) ++n;
  return n;
}

// Gradient and energy of the last iteration line.
double last_g(const std::string& t) { return std::stod(t.substr(t.rfind("g = ") + 4)); }
// Gradient of every pass, in order.
Vec pass_gradients(const std::string& t) {
  Vec g;
  for (size_t at = t.find("ITERATION"); at != std::string::npos; at = t.find("ITERATION", at + 1))
    g.push_back(std::stod(t.substr(t.find("g = ", at) + 4)));
  return g;
}
Vec pass_energies(const std::string& t) {
  Vec e;
  for (size_t at = t.find("ITERATION"); at != std::string::npos; at = t.find("ITERATION", at + 1))
    e.push_back(std::stod(t.substr(t.find("E =", at) + 3)));
  return e;
}

// Lowest eigenvalue of the determinant CI of na alpha and nb beta electrons
// in the active orbitals Nc .. Nc+No-1 of C (AO metric S), at most L
// electrons outside the lowest na (nb) active orbitals, built by dense sums
// from the AO integrals: frozen inactive core (Fc = H + 2J - K of the first
// Nc orbitals), H = sum h_pq E_pq + 1/2 sum (pq|rs) a+_p a+_r a_s a_q applied
// to occupation bit strings (alpha bits 0..No-1, beta No..2No-1).
double dense_ci(const mc_test::Model& m, const Vec& H, const Vec& C, double Enn, int Nc, int No, int na, int nb,
                int L) {
  const int n = m.n;
  Vec Dc(n * n, 0.0), Fc(n * n);
  for (int c = 0; c < Nc; ++c)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) Dc[i * n + j] += C[c * n + i] * C[c * n + j];
  double ecore = Enn;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double f = H[pk(i, j)];
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) f += Dc[k * n + l] * (2.0 * m.eri(i, j, k, l) - m.eri(i, k, j, l));
      Fc[i * n + j] = f;
      ecore += Dc[i * n + j] * (H[pk(i, j)] + f);
    }
  const double* Co = &C[Nc * n];
  Vec h(No * No, 0.0);
  for (int t = 0; t < No; ++t)
    for (int u = 0; u < No; ++u)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) h[t * No + u] += Co[t * n + i] * Fc[i * n + j] * Co[u * n + j];
  // (tu|vw) by four quarter transformations.
  Vec A(n * n * n * n), B(A.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) A[((i * n + j) * n + k) * n + l] = m.eri(i, j, k, l);
  // Each step replaces the first AO index by an active one and moves it last.
  int dims[4] = {n, n, n, n};
  for (int step = 0; step < 4; ++step) {
    const int d1 = dims[1], d2 = dims[2], d3 = dims[3];
    std::fill(B.begin(), B.end(), 0.0);
    for (int p = 0; p < n; ++p)
      for (int x = 0; x < d1 * d2 * d3; ++x)
        for (int t = 0; t < No; ++t) B[x * No + t] += Co[t * n + p] * A[p * d1 * d2 * d3 + x];
    std::swap(A, B);
    dims[0] = d1, dims[1] = d2, dims[2] = d3, dims[3] = No;
  }
  auto g = [&](int t, int u, int v, int w) { return A[((t * No + u) * No + v) * No + w]; };
  // Determinants of the space.
  std::vector<unsigned> dets;
  std::map<unsigned, int> index;
  for (unsigned b = 0; b < (1u << (2 * No)); ++b) {
    const unsigned a = b & ((1u << No) - 1), be = b >> No;
    if (__builtin_popcount(a) != na || __builtin_popcount(be) != nb) continue;
    const int level = __builtin_popcount(a >> na) + __builtin_popcount(be >> nb);
    if (level > L) continue;
    index[b] = static_cast<int>(dets.size());
    dets.push_back(b);
  }
  const int nd = static_cast<int>(dets.size());
  Vec Hm(nd * nd, 0.0);
  // a_q then a+_p on a bit string with the sign of the orbitals passed.
  auto move = [](unsigned d, int q, int p, double* sign) -> long {
    if (!(d >> q & 1u)) return -1;
    if (__builtin_popcount(d & ((1u << q) - 1)) & 1) *sign = -*sign;
    d &= ~(1u << q);
    if (d >> p & 1u) return -1;
    if (__builtin_popcount(d & ((1u << p) - 1)) & 1) *sign = -*sign;
    return d | (1u << p);
  };
  for (int J = 0; J < nd; ++J)
    for (int s1 = 0; s1 < 2; ++s1)
      for (int p = 0; p < No; ++p)
        for (int q = 0; q < No; ++q) {
          double sg = 1.0;
          const long d1 = move(dets[J], q + s1 * No, p + s1 * No, &sg);
          if (d1 >= 0) {
            auto it = index.find(static_cast<unsigned>(d1));
            if (it != index.end()) Hm[it->second * nd + J] += sg * h[p * No + q];
          }
          // a+_p a+_r a_s a_q = a+_p a_q a+_r a_s - delta_qr a+_p a_s:
          // a+_r a_s first, then a+_p a_q (the delta term below).
          for (int s2 = 0; s2 < 2; ++s2)
            for (int r = 0; r < No; ++r)
              for (int s = 0; s < No; ++s) {
                double sg2 = 1.0;
                const long d2 = move(dets[J], s + s2 * No, r + s2 * No, &sg2);
                if (d2 < 0) continue;
                const long d3 = move(static_cast<unsigned>(d2), q + s1 * No, p + s1 * No, &sg2);
                if (d3 < 0) continue;
                auto it2 = index.find(static_cast<unsigned>(d3));
                if (it2 != index.end()) Hm[it2->second * nd + J] += 0.5 * sg2 * g(p, q, r, s);
              }
        }
  // - 1/2 sum delta_qr (pq|rs) a+_p a_s = - 1/2 sum_pqs (pq|qs) E_ps (same spin).
  for (int J = 0; J < nd; ++J)
    for (int s1 = 0; s1 < 2; ++s1)
      for (int p = 0; p < No; ++p)
        for (int s = 0; s < No; ++s) {
          double sg = 1.0;
          const long d = move(dets[J], s + s1 * No, p + s1 * No, &sg);
          if (d < 0) continue;
          auto it = index.find(static_cast<unsigned>(d));
          if (it == index.end()) continue;
          double k = 0.0;
          for (int q = 0; q < No; ++q) k += g(p, q, q, s);
          Hm[it->second * nd + J] -= 0.5 * sg * k;
        }
  Vec P(nd * (nd + 1) / 2), V(nd * nd), e(nd);
  for (int i = 0; i < nd; ++i)
    for (int j = 0; j <= i; ++j) P[pk(i, j)] = Hm[i * nd + j];
  eig_sym(P.data(), V.data(), e.data(), nd);
  return ecore + e[0];
}

mc_test::Model water_model() {
  mc_test::Model m;
  m.S = static_cast<int>(kMcShells.size());
  m.first.assign(1, 0);
  for (int s : kMcShells) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  m.X.assign(std::begin(kMcEri), std::end(kMcEri));
  return m;
}

TEST(Mcscf, WaterMatchesPsi4) {
  test_runtime_init(64, 128);
  const mc_test::Model m = water_model();
  ASSERT_EQ(m.n, kMcN);
  mc_test::write_stream(m);
  const Vec C(std::begin(kMcC), std::end(kMcC)), Cras(std::begin(kMcRasC), std::end(kMcRasC)),
      H(std::begin(kMcH), std::end(kMcH)), S(std::begin(kMcS), std::end(kMcS));
  const double conv = 1e-6;
  const McRun full = mcscf(kMcN, S, H, C, kMcEnn, {3, 4, 2, 2, 4, 1, {1.0}}, 300, conv);
  // Level 2 from the RHF orbitals within the default limit of 32 passes.
  const McRun ras = mcscf(kMcN, S, H, C, kMcEnn, {3, 4, 2, 2, 2, 1, {1.0}}, 32, conv);
  // From psi4's RASSCF orbitals, three passes.
  const McRun saddle = mcscf(kMcN, S, H, Cras, kMcEnn, {3, 4, 2, 2, 2, 1, {1.0}}, 3, conv);
  if (msg_master) {
    for (const McRun* r : {&full, &ras}) {
      EXPECT_EQ(count(r->out, "not converged in"), 0);
      // The threshold holds for the pass that met it, the second-to-last:
      // the last pass only turns the active orbitals into natural orbitals
      // and solves the CI again. For the complete space that rotation among
      // the four active orbitals is redundant: it keeps each row's norm of
      // the gradient and so may raise its largest element by up to
      // sqrt(4) = 2 (the sums over the processes make the path, and so
      // where the threshold is crossed, differ with their number). Both
      // limits come from the threshold; the table prints g with 8 decimals,
      // so they allow half of its last digit (a gradient of 0.996e-6 prints
      // as 0.00000100).
      const double digit = 0.5e-8;
      const Vec g = pass_gradients(r->out);
      ASSERT_GE(g.size(), 2u);
      EXPECT_LT(g[g.size() - 2], conv + digit) << r->out;
      EXPECT_LT(g.back(), 2 * conv + digit) << r->out;
    }
    EXPECT_NEAR(full.E[0], kMcCasEnergy, 1e-7);
    // psi4's RASSCF orbitals are stationary (the first pass meets the
    // threshold) but a saddle point of the level-2 energy: the orbital
    // Hessian there has four negative eigenvalues, the lowest
    // kMcRasSaddleCurvature (tools/mcscf_ras_saddle.py). The gradient
    // elements are a quarter of the energy's derivatives, and a Ritz value
    // is never below the lowest eigenvalue, so the printed lowest curvature
    // lies between a quarter of it and 0; the next pass is below psi4's
    // energy.
    const Vec gs = pass_gradients(saddle.out), es = pass_energies(saddle.out);
    ASSERT_EQ(gs.size(), 3u) << saddle.out;
    EXPECT_LT(gs[0], conv);
    EXPECT_NEAR(es[0], kMcRasEnergy, 1e-9);
    const size_t at = saddle.out.find("lowest curvature");
    ASSERT_NE(at, std::string::npos) << saddle.out;
    const double lowest = std::stod(saddle.out.substr(at + 16));
    EXPECT_LT(lowest, -1e-3) << saddle.out;
    EXPECT_GT(lowest, 0.25 * kMcRasSaddleCurvature - 1e-4) << saddle.out;
    EXPECT_LT(es[1], kMcRasEnergy - 1e-4) << saddle.out;
    // The way down from the RHF orbitals ends at a minimum far below
    // psi4's saddle point and, the level-2 determinants being some of the
    // complete space's, above the CAS-SCF minimum.
    EXPECT_LT(ras.E[0], kMcRasEnergy - 0.03);
    EXPECT_GT(ras.E[0], kMcCasEnergy);
    // The dense CI of the reference determinant alone on the RHF orbitals
    // is the RHF energy; on the final orbitals the dense CI of each level
    // is the final energy.
    EXPECT_NEAR(dense_ci(m, H, C, kMcEnn, 3, 4, 2, 2, 0), kMcScfEnergy, 1e-9);
    EXPECT_NEAR(full.E[0], dense_ci(m, H, full.C, kMcEnn, 3, 4, 2, 2, 4), 1e-9);
    EXPECT_NEAR(ras.E[0], dense_ci(m, H, ras.C, kMcEnn, 3, 4, 2, 2, 2), 1e-9);
    // Orthonormal final orbitals in the AO metric.
    double orth = 0.0;
    const int n = kMcN;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) s += full.C[p * n + i] * S[pk(i, j)] * full.C[q * n + j];
        orth = std::max(orth, std::abs(s - (p == q ? 1.0 : 0.0)));
      }
    EXPECT_LT(orth, 1e-9);
  }
  store_free("VNNNN");
}

// Every value of this process's records of the stream "VNNNN".
Vec stream_values(const mc_test::Model& m) {
  Int2eStreamReader rd;
  int2e_stream_open(&rd, "VNNNN", 1, m.n, m.first.data(), m.S);
  int a, b, c, d;
  int64_t cnt = 0;
  Vec v;
  while (int2e_stream_next(&rd, &a, &b, &c, &d, &cnt, 1)) v.insert(v.end(), rd.record, rd.record + cnt);
  int2e_stream_close(&rd);
  return v;
}

// Random supermatrix over shells {1, 3, 1, 3, 1} in an orthonormal basis,
// random one-electron matrix with a rising diagonal; one inactive orbital,
// two alpha and two beta electrons in three active orbitals.
struct Synthetic {
  mc_test::Model m;
  Vec S, H, C;
};

Synthetic synthetic() {
  Synthetic s{mc_test::make_model({1, 3, 1, 3, 1}, 5), {}, {}, {}};
  const int N = s.m.n;
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  s.C = mc_test::orthonormal(N, N, rng);
  s.H.resize(int64_t{N} * (N + 1) / 2);
  for (double& x : s.H) x = u(rng);
  for (int p = 0; p < N; ++p) s.H[pk(p, p)] += 4.0 * p;
  s.S.assign(s.H.size(), 0.0);
  for (int p = 0; p < N; ++p) s.S[pk(p, p)] = 1.0;
  return s;
}

// Two states averaged 0.6/0.4 with the complete active space, at the
// orbitals the CAS-SCF driver converges to (Davidson CI, lowest roots of
// any spin, second-order steps): the gradient vanishes there too, so only
// the natural-orbital pass follows, the averaged energy is the same, and so
// is the AO two-particle density both write over the integral stream.
// (From the start orbitals the two drivers reach different stationary
// points of this random model.)
TEST(Mcscf, StateAveragedStationaryAtCasScf) {
  test_runtime_init(64, 128);
  const Synthetic s = synthetic();
  const int N = s.m.n, No = 3;
  const int64_t nn = int64_t{N} * (N + 1) / 2, p1 = No * (No + 1) / 2;
  mc_test::write_stream(s.m);
  const Vec w = {0.6, 0.4};
  Vec E(2, 0.0), Ccas(s.C.size());
  if (msg_master) {
    store_write("S", 0, s.S.data(), 8 * nn);
    store_write("H", 0, s.H.data(), 8 * nn);
    store_write("Ca", 0, s.C.data(), 8 * s.C.size());
    for (const char* x : {"ea", "D", "W", "Dc"}) store_alloc(x, 8 * nn);
    store_alloc("Poo", 8 * nn * p1);
    testing::internal::CaptureStdout();
  }
  cas_scf_driver("mol", "basis", "S", "H", "VNNNN", "none", "Ca", "ea", "Da", "Db", "D", "W", "Dc", "Poo", E.data(),
                 w.data(), N, 1, No, 2, 2, 2, 0, 60, 0, 1, 0, 0.25, 1e-8);
  std::string out;
  if (msg_master) {
    out = testing::internal::GetCapturedStdout();
    store_read("Ca", 0, Ccas.data(), 8 * Ccas.size());
    for (const char* x : {"Poo", "Dc", "W", "D", "ea", "Ca", "H", "S"}) store_free(x);
  }
  const Vec dcas = stream_values(s.m);
  store_free("VNNNN");
  int2e_stream_mark_density("VNNNN", 0);
  mc_test::write_stream(s.m);
  msg_op(Ccas.data(), static_cast<int>(Ccas.size()), MSG_DOUBLE, 0, 'b');
  const McRun mc = mcscf(N, s.S, s.H, Ccas, 0.25, {1, No, 2, 2, -1, 2, w}, 300, 1e-6, 1);
  EXPECT_TRUE(int2e_stream_holds_density("VNNNN"));
  const Vec dmc = stream_values(s.m);
  ASSERT_EQ(dmc.size(), dcas.size());
  double big = 0.0, diff = 0.0;
  for (size_t k = 0; k < dmc.size(); ++k) {
    big = std::max(big, std::abs(dcas[k]));
    diff = std::max(diff, std::abs(dmc[k] - dcas[k]));
  }
  EXPECT_LT(diff, 1e-6 * std::max(big, 1.0));
  if (msg_master) {
    ASSERT_NE(out.find(" converged."), std::string::npos);
    EXPECT_EQ(count(mc.out, "ITERATION"), 2);
    EXPECT_EQ(count(mc.out, "not converged in"), 0);
    EXPECT_NEAR(0.6 * mc.E[0] + 0.4 * mc.E[1], 0.6 * E[0] + 0.4 * E[1], 1e-9);
    // The printed averaged energy is that of the returned states.
    EXPECT_NEAR(pass_energies(mc.out).back(), 0.6 * mc.E[0] + 0.4 * mc.E[1], 1e-9);
  }
  store_free("VNNNN");
  int2e_stream_mark_density("VNNNN", 0);
}

// maxit = 1: one pass, which is the last (no natural orbitals, no step),
// and the not-converged line. maxit = 2: the first pass is marked for the
// last one, so the natural orbitals are formed and no step is taken: the
// second pass repeats the first energy. Level 2 of the three-orbital space
// is incomplete, so the natural orbitals come in three blocks.
TEST(Mcscf, OneAndTwoPasses) {
  test_runtime_init(64, 128);
  const Synthetic s = synthetic();
  const int N = s.m.n;
  mc_test::write_stream(s.m);
  const McRun one = mcscf(N, s.S, s.H, s.C, 0.25, {1, 3, 2, 1, 1, 1, {1.0}}, 1, 1e-7);
  const McRun two = mcscf(N, s.S, s.H, s.C, 0.25, {1, 3, 2, 1, 1, 1, {1.0}}, 2, 1e-7);
  if (msg_master) {
    EXPECT_EQ(count(one.out, "ITERATION"), 1);
    EXPECT_EQ(count(one.out, "o:"), 0);
    EXPECT_EQ(count(one.out, "not converged in 1 iterations"), 1);
    EXPECT_EQ(count(one.out, "CI State"), 1);
    EXPECT_EQ(count(two.out, "ITERATION"), 2);
    EXPECT_EQ(count(two.out, "o:"), 1);
    EXPECT_EQ(count(two.out, "not converged in 2 iterations"), 1);
    const Vec e1 = pass_energies(one.out), e2 = pass_energies(two.out);
    ASSERT_EQ(e2.size(), 2u);
    EXPECT_NEAR(e2[0], e1[0], 1e-9);
    EXPECT_NEAR(e2[1], e2[0], 1e-7);
    EXPECT_GT(last_g(two.out), 1e-3);
  }
  store_free("VNNNN");
}

// The integrals over the correlated orbitals equal a plain transformation:
// Hm = C_m^T Fc C_m, Rmm = (pq|rs) over the orbitals after the frozen core,
// Ecore = the given energy plus the frozen-core energy; with no frozen core
// Hm = C^T H C and Ecore is unchanged.
TEST(Mcscf, CorrelatedOrbitalIntegrals) {
  test_runtime_init(64, 128);
  const Synthetic s = synthetic();
  const mc_test::Model& m = s.m;
  const int N = m.n;
  const int64_t nn = int64_t{N} * (N + 1) / 2;
  mc_test::write_stream(m);
  if (msg_master) {
    store_write("H", 0, s.H.data(), 8 * nn);
    store_write("Ca", 0, s.C.data(), 8 * s.C.size());
  }
  for (int Nc : {2, 0}) {
    const int M = N - Nc;
    const int64_t pm = int64_t{M} * (M + 1) / 2;
    double Ecore = msg_master ? 0.75 : 0.0;
    mc_correlated_integrals("H", "VNNNN", "Ca", &Ecore, Nc, N);
    if (msg_master) {
      Vec h(pm), R(pm * (pm + 1) / 2);
      store_read("mc.Hm", 0, h.data(), 8 * pm);
      store_read("mc.Rmm", 0, R.data(), 8 * R.size());
      const double* C = s.C.data();
      Vec Fc(N * N);
      double e = 0.75;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
          double f = s.H[pk(i, j)];
          for (int c = 0; c < Nc; ++c)
            for (int k = 0; k < N; ++k)
              for (int l = 0; l < N; ++l)
                f += C[c * N + k] * C[c * N + l] * (2.0 * m.eri(i, j, k, l) - m.eri(i, k, j, l));
          Fc[i * N + j] = f;
          for (int c = 0; c < Nc; ++c) e += C[c * N + i] * C[c * N + j] * (s.H[pk(i, j)] + f);
        }
      EXPECT_NEAR(Ecore, e, 1e-10);
      double dh = 0.0, dr = 0.0;
      for (int p = 0; p < M; ++p)
        for (int q = 0; q <= p; ++q) {
          const double* cp = &C[(Nc + p) * N];
          const double* cq = &C[(Nc + q) * N];
          double x = 0.0;
          for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) x += cp[i] * Fc[i * N + j] * cq[j];
          dh = std::max(dh, std::abs(h[pk(p, q)] - x));
        }
      // (pq|rs) for every packed pair of pairs, one quarter at a time.
      Vec A(N * N * N * N);
      for (int p = 0; p < M; ++p)
        for (int q = 0; q <= p; ++q) {
          const double* cp = &C[(Nc + p) * N];
          const double* cq = &C[(Nc + q) * N];
          Vec pq(N * N, 0.0);
          for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
              for (int k = 0; k < N; ++k)
                for (int l = 0; l < N; ++l) pq[k * N + l] += cp[i] * cq[j] * m.eri(i, j, k, l);
          for (int r = 0; r < M; ++r)
            for (int t = 0; t <= r; ++t) {
              if (pk(r, t) > pk(p, q)) continue;
              const double* cr = &C[(Nc + r) * N];
              const double* ct = &C[(Nc + t) * N];
              double x = 0.0;
              for (int k = 0; k < N; ++k)
                for (int l = 0; l < N; ++l) x += cr[k] * ct[l] * pq[k * N + l];
              dr = std::max(dr, std::abs(R[pk(pk(p, q), pk(r, t))] - x));
            }
        }
      EXPECT_LT(dh, 1e-10) << Nc;
      EXPECT_LT(dr, 1e-10) << Nc;
    }
    mc_correlated_integrals_free();
  }
  if (msg_master)
    for (const char* x : {"Ca", "H"}) store_free(x);
  store_free("VNNNN");
}

// Water: the CI with second-order corrections on the RHF orbitals with one
// frozen core orbital prints the RHF energy as its reference energy; the
// multireference set-up on psi4's RASSCF orbitals (one frozen, two further
// doubly occupied, 2 + 2 electrons in 4 active orbitals) prints the CAS-CI
// energy of the dense determinant CI on those orbitals.
TEST(Mcscf, WaterMultireferenceSetUp) {
  test_runtime_init(64, 128);
  const mc_test::Model m = water_model();
  const int N = kMcN;
  const int64_t nn = int64_t{N} * (N + 1) / 2;
  mc_test::write_stream(m);
  const Vec C(std::begin(kMcC), std::end(kMcC)), Cras(std::begin(kMcRasC), std::end(kMcRasC)),
      H(std::begin(kMcH), std::end(kMcH));
  auto run = [&](const Vec& Cs, bool mrci) {
    if (msg_master) {
      store_write("H", 0, H.data(), 8 * nn);
      store_write("Ca", 0, Cs.data(), 8 * Cs.size());
      testing::internal::CaptureStdout();
    }
    double E[1] = {0.0};
    if (mrci)
      corr_mrcisd("H", "VNNNN", "Ca", &kMcEnn, E, 1, 2, 4, 2, 2, N, 1, 10);
    else
      corr_cispt2("H", "VNNNN", "Ca", &kMcEnn, E, 1, 4, 4, N, 1);
    std::string out;
    if (msg_master) {
      out = testing::internal::GetCapturedStdout();
      for (const char* x : {"Ca", "H"}) store_free(x);
    }
    return out;
  };
  const std::string pt2 = run(C, false);
  const std::string mr = run(Cras, true);
  if (msg_master) {
    ASSERT_NE(pt2.find(" E0 = "), std::string::npos);
    EXPECT_NEAR(std::stod(pt2.substr(pt2.find(" E0 = ") + 6)), kMcScfEnergy, 2e-8);
    ASSERT_NE(mr.find("E:\n"), std::string::npos);
    EXPECT_NEAR(std::stod(mr.substr(mr.find("E:\n") + 3)), dense_ci(m, H, Cras, kMcEnn, 3, 4, 2, 2, 4), 2e-8);
  }
  store_free("VNNNN");
}

}  // namespace

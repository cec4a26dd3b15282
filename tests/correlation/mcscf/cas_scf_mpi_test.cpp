// The CAS-SCF driver on a synthetic integral stream (random tensor with the
// eight-fold symmetry, records dealt over the processes) and a random
// one-electron matrix in an orthonormal basis: the orbitals converge to a
// stationary state-averaged energy (a start a small rotation away reaches
// the same averaged energy; energy below the start), the Davidson variant
// converges too, and one or two iterations take no or one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

const std::vector<int32_t> kSizes = {1, 3, 1, 3, 1};

struct Model {
  int S, n;
  std::vector<int32_t> first;
  std::vector<double> X;  // supermatrix (ij|kl) at pk(pk(i,j), pk(k,l))
  double eri(int i, int j, int k, int l) const { return X[pk(pk(i, j), pk(k, l))]; }
};

Model make_model() {
  Model m;
  m.S = static_cast<int>(kSizes.size());
  m.first.assign(1, 0);
  for (int s : kSizes) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  const int64_t np = int64_t{m.n} * (m.n + 1) / 2;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  m.X.resize(np * (np + 1) / 2);
  for (double& v : m.X) v = u(rng);
  return m;
}

// Writes the own records (record r to process r mod P) to "VNNNN".
void write_stream(const Model& m) {
  const auto& f = m.first;
  std::vector<std::array<int, 4>> quartets;
  for (int a = 0; a < m.S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d)
          if (pk(c, d) <= pk(a, b)) quartets.push_back({a, b, c, d});
  int64_t R = 0, V = 0;
  int32_t M = 0;
  for (size_t q = 0; q < quartets.size(); ++q) {
    const auto [a, b, c, d] = quartets[q];
    auto sz = [&](int x) { return f[x + 1] - f[x]; };
    const int32_t len = sz(a) * sz(b) * sz(c) * sz(d);
    M = std::max(M, len);
    if (static_cast<int>(q % msg_nproc) != msg_rank) continue;
    ++R;
    V += len;
  }
  Int2eStreamWriter w;
  int2e_stream_begin(&w, "VNNNN", f.data(), m.S, M, R, V, 1);
  std::vector<double> vals;
  for (size_t q = 0; q < quartets.size(); ++q) {
    if (static_cast<int>(q % msg_nproc) != msg_rank) continue;
    const auto [a, b, c, d] = quartets[q];
    const double wt = int2e_quartet_weight(a, b, c, d);
    vals.clear();
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[b]; j < f[b + 1]; ++j)
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l) vals.push_back(wt * m.eri(i, j, k, l));
    const uint64_t word = int2e_record_word(a, b, c, d);
    int2e_stream_append(&w, &word, vals.data(), static_cast<int64_t>(vals.size()));
  }
  int2e_stream_end(&w);
}

// Random orthonormal columns (Gram-Schmidt), orbital j at j n.
std::vector<double> orthonormal(int n, int m, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> C(int64_t{n} * m);
  for (int j = 0; j < m; ++j) {
    double* c = &C[int64_t{j} * n];
    for (int i = 0; i < n; ++i) c[i] = u(rng);
    for (int k = 0; k < j; ++k) {
      const double* e = &C[int64_t{k} * n];
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += e[i] * c[i];
      for (int i = 0; i < n; ++i) c[i] -= s * e[i];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += c[i] * c[i];
    for (int i = 0; i < n; ++i) c[i] /= std::sqrt(s);
  }
  return C;
}


#include "correlation/mcscf/casscf_psi4_ref.inc"

using Vec = std::vector<double>;

// Spaces and states of one run.
struct Spaces {
  int Nc, No, na, nb, Nst;
  std::vector<double> w;
  double Enn;
  Vec S;  // packed overlap (empty: unit)
};
const Spaces kRandom = {1, 3, 2, 2, 2, {0.6, 0.4}, 0.25, {}};

struct CasRun {
  std::string out;
  Vec C, E;
};

CasRun cas(const Model& m, const Vec& C, const Vec& H, int maxit, int diag, const Spaces& sp = kRandom,
           bool capture = true) {
  const int N = m.n, No = sp.No;
  const int64_t nn = int64_t{N} * (N + 1) / 2, p1 = No * (No + 1) / 2;
  Vec S = sp.S;
  if (S.empty()) {
    S.assign(nn, 0.0);
    for (int p = 0; p < N; ++p) S[pk(p, p)] = 1.0;
  }
  if (msg_master) {
    store_write("S", 0, S.data(), 8 * nn);
    store_write("H", 0, H.data(), 8 * nn);
    store_write("Ca", 0, C.data(), 8 * C.size());
    for (const char* s : {"ea", "D", "W", "Dc"}) store_alloc(s, 8 * nn);
    store_alloc("Poo", 8 * nn * p1);
    if (capture) testing::internal::CaptureStdout();
  }
  CasRun r;
  r.E.assign(sp.Nst, 0.0);
  cas_scf_driver("mol", "basis", "S", "H", "VNNNN", "none", "Ca", "ea", "Da", "Db", "D", "W", "Dc", "Poo", r.E.data(),
                 sp.w.data(), N, sp.Nc, No, sp.na, sp.nb, sp.Nst, 0, maxit, diag, 0, 0, sp.Enn, 1e-7);
  if (msg_master) {
    if (capture) r.out = testing::internal::GetCapturedStdout();
    r.C.resize(C.size());
    store_read("Ca", 0, r.C.data(), 8 * C.size());
    for (const char* s : {"Poo", "Dc", "W", "D", "ea", "Ca", "H", "S"}) store_free(s);
  }
  return r;
}

TEST(CasScf, ConvergesToAStationaryEnergy) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int N = m.n;
  write_stream(m);
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Vec C = orthonormal(N, N, rng);
  Vec H(int64_t{N} * (N + 1) / 2);
  for (double& x : H) x = u(rng);
  for (int p = 0; p < N; ++p) H[pk(p, p)] += 4.0 * p;
  // A start a small rotation away reaches the same stationary point.
  Vec C2 = C;
  for (int k = 0; k < N; ++k) {
    const double c = std::cos(0.02), s = std::sin(0.02);
    const double x = C[0 * N + k], y = C[5 * N + k];
    C2[0 * N + k] = c * x - s * y;
    C2[5 * N + k] = c * y + s * x;
  }
  const CasRun a = cas(m, C, H, 40, 1);
  const CasRun b = cas(m, C2, H, 40, 1);
  // The Davidson CI of every iteration ends at its own threshold, so the
  // orbital steps take longer to settle than with the full diagonalisation.
  const CasRun d = cas(m, C, H, 80, 0);
  if (msg_master) {
    auto count = [](const std::string& t, const char* w) {
      int n = 0;
      for (size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) ++n;
      return n;
    };
    auto last_g = [](const std::string& t) { return std::stod(t.substr(t.rfind("G = ") + 4)); };
    for (const CasRun* r : {&a, &b, &d}) {
      EXPECT_NE(r->out.find(" converged."), std::string::npos);
      EXPECT_LT(last_g(r->out), 1e-5);
    }
    // The averaged energy fell from the start (first iteration line).
    const size_t e0 = a.out.find(" E = ");
    const double s0 = 0.6 * std::stod(a.out.substr(e0 + 5, 15)) + 0.4 * std::stod(a.out.substr(e0 + 20, 15));
    EXPECT_LT(0.6 * a.E[0] + 0.4 * a.E[1], s0 - 1.0);
    // Only the averaged energy is stationary (the states' own energies
    // move at first order along the optimum).
    EXPECT_NEAR(0.6 * b.E[0] + 0.4 * b.E[1], 0.6 * a.E[0] + 0.4 * a.E[1], 1e-9);
    // The Davidson CI takes the lowest roots of any spin (the full
    // diagonalisation the lowest spin first), so it reaches the same or a
    // lower averaged energy (to the convergence of both); it converges
    // without the CI response.
    EXPECT_LE(0.6 * d.E[0] + 0.4 * d.E[1], 0.6 * a.E[0] + 0.4 * a.E[1] + 1e-8);
  }
  // One pass (no step) and two passes (one step) stop above the threshold:
  // the run ends with status 1 naming the CAS-SCF, the passes and the
  // gradient (one process: the check is a death test).
  if (msg_nproc == 1)
    for (int maxit : {1, 2})
      EXPECT_FATAL(cas(m, C, H, maxit, 1, kRandom, false),
                   " Iteration.*The CAS-SCF did not converge in " + std::to_string(maxit) +
                       " iterations: orbital gradient [0-9.]+e[-+][0-9]+ above the threshold 1.000e-07; no results");
  store_free("VNNNN");
}

// Water 6-31G from psi4's integrals and RHF orbitals: CASSCF(2,2) with four
// inactive orbitals, two singlets averaged 0.6/0.4 against psi4's CASSCF
// (tools/casscf_psi4_ref.py), and one state.
TEST(CasScf, WaterMatchesPsi4) {
  test_runtime_init(64, 128);
  Model m;
  m.S = static_cast<int>(kCasShells.size());
  m.first.assign(1, 0);
  for (int s : kCasShells) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  ASSERT_EQ(m.n, kCasN);
  m.X.assign(std::begin(kCasEri), std::end(kCasEri));
  write_stream(m);
  const Vec C(std::begin(kCasC), std::end(kCasC)), H(std::begin(kCasH), std::end(kCasH)),
      S(std::begin(kCasS), std::end(kCasS));
  const Spaces one = {4, 2, 1, 1, 1, {1.0}, kCasEnn, S};
  const Spaces avg = {4, 2, 1, 1, 2, {0.6, 0.4}, kCasEnn, S};
  const CasRun a = cas(m, C, H, 50, 1, one);
  const CasRun b = cas(m, C, H, 50, 1, avg);
  if (msg_master) {
    EXPECT_NE(a.out.find(" converged."), std::string::npos);
    EXPECT_LT(std::stod(a.out.substr(a.out.rfind("G = ") + 4)), 1e-5);
    // psi4's one-state CASSCF(2,2) from the RHF orbitals stops 0.02 Eh
    // higher (kCasEnergy, a stationary point the Newton steps leave along
    // negative curvature); started from the orbitals found
    // here it keeps them and reports the same energy. So the final energy
    // is checked against the singlet CAS-CI on the final orbitals, built
    // here by dense sums: orthonormal orbitals in the AO metric, frozen
    // doubly occupied core (Fc = H + 2J - K), active h = Ca^T Fc Ca and
    // (tu|vw), and the three singlet functions |tt>, |uu>, (|tu> + |ut>)/sqrt2.
    const int n = kCasN;
    const Vec& Cf = a.C;
    double orth = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) s += Cf[p * n + i] * S[pk(i, j)] * Cf[q * n + j];
        orth = std::max(orth, std::abs(s - (p == q ? 1.0 : 0.0)));
      }
    EXPECT_LT(orth, 1e-9);
    Vec Dc(n * n, 0.0), Fc(n * n);
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) Dc[i * n + j] += Cf[c * n + i] * Cf[c * n + j];
    double ecore = kCasEnn;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double f = H[pk(i, j)];
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l) f += Dc[k * n + l] * (2.0 * m.eri(i, j, k, l) - m.eri(i, k, j, l));
        Fc[i * n + j] = f;
        ecore += Dc[i * n + j] * (H[pk(i, j)] + f);
      }
    const double* ct[2] = {&Cf[4 * n], &Cf[5 * n]};
    double h[2][2] = {}, g[2][2][2][2] = {};
    for (int t = 0; t < 2; ++t)
      for (int u = 0; u < 2; ++u)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) h[t][u] += ct[t][i] * Fc[i * n + j] * ct[u][j];
    for (int t = 0; t < 2; ++t)
      for (int u = 0; u < 2; ++u)
        for (int v = 0; v < 2; ++v)
          for (int w = 0; w < 2; ++w)
            for (int i = 0; i < n; ++i)
              for (int j = 0; j < n; ++j) {
                const double cij = ct[t][i] * ct[u][j];
                for (int k = 0; k < n; ++k)
                  for (int l = 0; l < n; ++l) g[t][u][v][w] += cij * ct[v][k] * ct[w][l] * m.eri(i, j, k, l);
              }
    const double r2 = std::sqrt(2.0);
    double A[6] = {2.0 * h[0][0] + g[0][0][0][0],
                   g[0][1][0][1], 2.0 * h[1][1] + g[1][1][1][1],
                   r2 * (h[0][1] + g[0][0][0][1]), r2 * (h[0][1] + g[1][1][0][1]),
                   h[0][0] + h[1][1] + g[0][0][1][1] + g[0][1][0][1]};
    double V[9], e[3];
    eig_sym(A, V, e, 3);
    EXPECT_NEAR(a.E[0], ecore + e[0], 1e-9);
    EXPECT_LT(a.E[0], kCasEnergy - 1e-3);
    EXPECT_LT(a.E[0], kCasScfEnergy);
    EXPECT_NEAR(0.6 * b.E[0] + 0.4 * b.E[1], kCasSaEnergy, 1e-7);
    EXPECT_NEAR(b.E[0], kCasSaStates[0], 1e-6);
    EXPECT_NEAR(b.E[1], kCasSaStates[1], 1e-6);
  }
  store_free("VNNNN");
}

}  // namespace

// The second-order energy on a multiconfigurational reference, water 6-31G
// from psi4's integrals and RHF orbitals (tools/mcscf_psi4_ref.py): with the
// active orbitals all doubly occupied, or all empty, the reference is the
// RHF determinant and the total second-order energy is the MP2 energy with
// the oxygen 1s frozen (psi4). The filled active space exercises the
// classes f -> v, ff -> vv and of -> vv, the empty one o -> f, oo -> ff and
// oo -> fv, both o -> v (zero for RHF orbitals) and the closed-shell pairs.
// A two-determinant reference is checked against a sum over determinants
// built here from the AO integrals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/stream_model.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/mcscf/mcscf_psi4_ref.inc"

using Vec = std::vector<double>;
using mc_test::pk;

// The value printed after a label line.
double after(const std::string& out, const char* label) {
  const size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + std::string(label).size()));
}

// Orbitals and energies the driver leaves ("Ca", "ea", "eb"), read by the
// master before the entries are freed.
Vec g_C, g_e, g_d;

std::string caspt2(int Nc, int Nd, int No, int na, int nb, int Nst = 1) {
  const int N = kMcN;
  const int64_t nn = int64_t{N} * (N + 1) / 2;
  const Vec C(std::begin(kMcC), std::end(kMcC)), H(std::begin(kMcH), std::end(kMcH));
  // RHF spin density of the five doubly occupied orbitals.
  Vec Dm(nn, 0.0);
  for (int i = 0; i < 5; ++i)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) Dm[pk(p, q)] += C[i * N + p] * C[i * N + q];
  if (msg_master) {
    store_write("H", 0, H.data(), 8 * nn);
    store_write("Ca", 0, C.data(), 8 * C.size());
    store_alloc("ea", 8 * N);
    store_alloc("eb", 8 * N);
    store_write("Da", 0, Dm.data(), 8 * nn);
    store_write("Db", 0, Dm.data(), 8 * nn);
    for (const char* s : {"D", "Fa", "Fb"}) store_alloc(s, 8 * nn);
    testing::internal::CaptureStdout();
  }
  const double w[2] = {1.0 / Nst, 1.0 / Nst};
  corr_caspt2("H", "VNNNN", "Ca", "ea", "eb", "Da", "Db", "D", "Fa", "Fb", &kMcEnn, w, Nc, Nd, No, na, nb, N, Nst,
              1e-10);
  std::string out;
  if (msg_master) {
    out = testing::internal::GetCapturedStdout();
    g_C.resize(C.size()), g_e.resize(N), g_d.resize(N);
    store_read("Ca", 0, g_C.data(), 8 * C.size());
    store_read("ea", 0, g_e.data(), 8 * N);
    store_read("eb", 0, g_d.data(), 8 * N);
    for (const char* s : {"Fb", "Fa", "D", "Db", "Da", "eb", "ea", "Ca", "H"}) store_free(s);
  }
  return out;
}

void write_water_stream() {
  mc_test::Model m;
  m.S = static_cast<int>(kMcShells.size());
  m.first.assign(1, 0);
  for (int s : kMcShells) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  m.X.assign(std::begin(kMcEri), std::end(kMcEri));
  mc_test::write_stream(m);
}

TEST(Caspt2, SingleDeterminantReferenceIsFrozenCoreMp2) {
  test_runtime_init(64, 128);
  write_water_stream();
  const std::string filled = caspt2(1, 2, 2, 2, 2);
  const std::string empty = caspt2(1, 4, 2, 0, 0);
  // Three frozen orbitals: no correlated doubly occupied orbital (no pair
  // energy E2(vvoo)) or one, the same MP2.
  const std::string nd0 = caspt2(3, 0, 2, 2, 2);
  const std::string nd1 = caspt2(3, 1, 1, 1, 1);
  if (msg_master) {
    for (const std::string* o : {&filled, &empty}) {
      EXPECT_NEAR(after(*o, "H2:\n"), kMcMp2Energy, 1e-7);
      EXPECT_NEAR(after(*o, "  o ->  v :\n"), 0.0, 1e-9);
    }
    EXPECT_NEAR(after(nd0, "E2(vvoo) = "), 0.0, 1e-12);
    EXPECT_NEAR(after(nd0, "H2:\n"), after(nd1, "H2:\n"), 1e-8);
    EXPECT_GT(after(nd0, "H2:\n"), kMcMp2Energy);
    EXPECT_LT(after(nd0, "H2:\n"), kMcScfEnergy - 1e-3);
    // Each arrangement has its own non-zero classes.
    EXPECT_LT(after(filled, " ff -> vv :\n"), -1e-3);
    EXPECT_LT(after(filled, " of -> vv :\n"), -1e-3);
    EXPECT_NEAR(after(filled, " oo -> ff :\n"), 0.0, 1e-12);
    EXPECT_LT(after(empty, " oo -> ff :\n"), -1e-3);
    EXPECT_LT(after(empty, " oo -> fv :\n"), -1e-3);
    EXPECT_NEAR(after(empty, " ff -> vv :\n"), 0.0, 1e-12);
  }
  store_free("VNNNN");
}

// Two electrons in the highest occupied and lowest virtual RHF orbitals: a
// two-determinant reference, every class with active orbitals at work. The
// element of the first state does not depend on the other states computed
// beside it (its perturbers, numerators and denominators are its own).
TEST(Caspt2, FirstStateAloneOrWithASecond) {
  test_runtime_init(64, 128);
  write_water_stream();
  const std::string one = caspt2(1, 3, 2, 1, 1, 1);
  const std::string two = caspt2(1, 3, 2, 1, 1, 2);
  if (msg_master) {
    EXPECT_NEAR(after(two, "H2:\n"), after(one, "H2:\n"), 1e-8);
    for (const char* c : {"  f ->  v :\n", "  o ->  f :\n", " ff -> vv :\n", " of -> vv :\n", " oo -> fv :\n",
                          " of -> fv :\n", " oo -> ff :\n"}) {
      EXPECT_NEAR(after(two, c), after(one, c), 1e-9) << c;
      // The singles into the active space nearly vanish on RHF orbitals.
      if (std::string(c) != "  o ->  f :\n") {
        EXPECT_LT(after(one, c), -1e-5) << c;
      }
    }
    // Between RHF and MP2: a small correction to the frozen-core MP2.
    EXPECT_NEAR(after(one, "H2:\n"), kMcMp2Energy, 0.05);
  }
  store_free("VNNNN");
}

// The whole second-order energy of one state by determinants: the
// lowest CAS-CI state Psi over the orbitals the driver left, and every
// determinant P outside the active space that H reaches from it, with
// H2 = E_CI + sum_P <P|H|Psi>^2 / D_P. D_P: holes minus particles in the
// inactive and virtual orbitals, plus E0 - E(m) when P's active part m has
// other electron counts than the reference (E0 the reference's zeroth-order
// energy, E(m) that of m; active spin orbitals e +- d). Orbitals after the
// Nc frozen ones: Nd doubly occupied, No active, the rest virtual; spin
// orbital p + s M of the M correlated orbitals (bit strings).
double dense_second_order(const mc_test::Model& m, const Vec& H, double Enn, int Nc, int Nd, int No, int na, int nb) {
  const int n = m.n, M = n - Nc;
  const Vec& C = g_C;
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
  const double* Cm = &C[Nc * n];
  Vec h(M * M, 0.0);
  for (int t = 0; t < M; ++t)
    for (int u = 0; u < M; ++u)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) h[t * M + u] += Cm[t * n + i] * Fc[i * n + j] * Cm[u * n + j];
  Vec A(n * n * n * n), B(A.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) A[((i * n + j) * n + k) * n + l] = m.eri(i, j, k, l);
  int dims[4] = {n, n, n, n};
  for (int step = 0; step < 4; ++step) {
    const int d1 = dims[1], d2 = dims[2], d3 = dims[3];
    std::fill(B.begin(), B.end(), 0.0);
    for (int p = 0; p < n; ++p)
      for (int x = 0; x < d1 * d2 * d3; ++x)
        for (int t = 0; t < M; ++t) B[x * M + t] += Cm[t * n + p] * A[p * d1 * d2 * d3 + x];
    std::swap(A, B);
    dims[0] = d1, dims[1] = d2, dims[2] = d3, dims[3] = M;
  }
  auto g = [&](int t, int u, int v, int w) { return A[((t * M + u) * M + v) * M + w]; };
  using Det = uint32_t;
  auto move = [](Det d, int q, int p, double* sign) -> int64_t {
    if (!(d >> q & 1u)) return -1;
    if (__builtin_popcount(d & ((1u << q) - 1)) & 1) *sign = -*sign;
    d &= ~(1u << q);
    if (d >> p & 1u) return -1;
    if (__builtin_popcount(d & ((1u << p) - 1)) & 1) *sign = -*sign;
    return d | (1u << p);
  };
  // H|J> as a map over determinants.
  auto apply = [&](Det J, double cJ, std::map<Det, double>& out) {
    for (int s1 = 0; s1 < 2; ++s1)
      for (int p = 0; p < M; ++p)
        for (int q = 0; q < M; ++q) {
          double sg = 1.0;
          const int64_t d1 = move(J, q + s1 * M, p + s1 * M, &sg);
          if (d1 >= 0) {
            double k = h[p * M + q];
            for (int r = 0; r < M; ++r) k -= 0.5 * g(p, r, r, q);
            out[static_cast<Det>(d1)] += cJ * sg * k;
          }
          for (int s2 = 0; s2 < 2; ++s2)
            for (int r = 0; r < M; ++r)
              for (int t = 0; t < M; ++t) {
                const double v = g(p, q, r, t);
                if (v == 0.0) continue;
                double sg2 = 1.0;
                const int64_t d2 = move(J, t + s2 * M, r + s2 * M, &sg2);
                if (d2 < 0) continue;
                const int64_t d3 = move(static_cast<Det>(d2), q + s1 * M, p + s1 * M, &sg2);
                if (d3 < 0) continue;
                out[static_cast<Det>(d3)] += 0.5 * cJ * sg2 * v;
              }
        }
  };
  // Reference space: the Nd orbitals doubly occupied, na and nb active.
  const Det docc = ((1u << Nd) - 1) | (((1u << Nd) - 1) << M);
  std::vector<Det> cas;
  for (unsigned a = 0; a < (1u << No); ++a)
    for (unsigned b = 0; b < (1u << No); ++b)
      if (__builtin_popcount(a) == na && __builtin_popcount(b) == nb)
        cas.push_back(docc | (Det{a} << Nd) | (Det{b} << (Nd + M)));
  const int nc = static_cast<int>(cas.size());
  Vec Hc(nc * (nc + 1) / 2), V(nc * nc), ev(nc);
  for (int J = 0; J < nc; ++J) {
    std::map<Det, double> col;
    apply(cas[J], 1.0, col);
    for (int I = J; I < nc; ++I) Hc[pk(I, J)] = col.count(cas[I]) ? col[cas[I]] : 0.0;
  }
  eig_sym(Hc.data(), V.data(), ev.data(), nc);
  const double Eci = ecore + ev[0];
  // Zeroth-order energies: spin orbital p + s M.
  auto eps = [&](int so) {
    const int p = so % M, s = so / M;
    const double e = g_e[Nc + p];
    const bool act = p >= Nd && p < Nd + No;
    return act ? e + (s == 0 ? g_d[Nc + p] : -g_d[Nc + p]) : e;
  };
  const Det amask = (((1u << No) - 1) << Nd) | ((((1u << No) - 1) << Nd) << M);
  auto active_energy = [&](Det d) {
    double E = 0.0;
    for (int so = 0; so < 2 * M; ++so)
      if ((d & amask) >> so & 1u) E += eps(so);
    return E;
  };
  double E0 = 0.0;
  std::map<Det, double> sigma;
  for (int J = 0; J < nc; ++J) {
    E0 += V[J] * V[J] * active_energy(cas[J]);
    apply(cas[J], V[J], sigma);
  }
  double e2 = 0.0;
  for (const auto& [P, x] : sigma) {
    if ((P & docc) == docc && (P & ~(docc | amask)) == 0) continue;  // inside the active space
    double D = 0.0;
    for (int so = 0; so < 2 * M; ++so) {
      const bool in = P >> so & 1u, ref = docc >> so & 1u;
      const bool ext = !(amask >> so & 1u);
      if (ext && ref && !in) D += eps(so);
      if (ext && !ref && in) D -= eps(so);
    }
    const Det act = P & amask;
    const int pa = __builtin_popcount(act & ((1u << M) - 1)), pb = __builtin_popcount(act >> M);
    if (pa != na || pb != nb) D += E0 - active_energy(P);
    e2 += x * x / D;
  }
  return Eci + e2;
}

// The two-determinant case (2 electrons in the HOMO and LUMO) against the
// sum over determinants; its o -> v class is not zero, and the other
// pairing of the exchange term there misses the sum by 2 mEh.
TEST(Caspt2, TwoDeterminantReferenceEqualsDeterminantSum) {
  test_runtime_init(64, 128);
  write_water_stream();
  mc_test::Model m;
  m.S = static_cast<int>(kMcShells.size());
  m.first.assign(1, 0);
  for (int s : kMcShells) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  m.X.assign(std::begin(kMcEri), std::end(kMcEri));
  const std::string out = caspt2(1, 3, 2, 1, 1, 1);
  if (msg_master) {
    const Vec H(std::begin(kMcH), std::end(kMcH));
    EXPECT_NEAR(after(out, "H2:\n"), dense_second_order(m, H, kMcEnn, 1, 3, 2, 1, 1), 1e-8);
  }
  // The sum over determinants itself: on the RHF determinant (filled
  // active space) it is the frozen-core MP2 energy.
  caspt2(1, 2, 2, 2, 2, 1);
  if (msg_master) {
    const Vec H(std::begin(kMcH), std::end(kMcH));
    EXPECT_NEAR(dense_second_order(m, H, kMcEnn, 1, 2, 2, 2, 2), kMcMp2Energy, 1e-8);
  }
  store_free("VNNNN");
}

}  // namespace

// Two-electron gradients: the passes over a stream of two-particle density
// coefficients against central differences of their energy twin, every
// member against the per-record one, and the direct gradient from density
// matrices against the stored pass over the two-particle density its kernel
// describes, against differences of the Hartree-Fock two-electron energy
// and against the Fock pass.
#include "integrals/twoel/gradient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <functional>
#include <vector>

#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/fock.hpp"
#include "integrals/twoel/gradient_contract.hpp"
#include "integrals/twoel/pair_cache.hpp"
#include "integrals/twoel/quartet.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/msg_shared.hpp"
#include "twoel_fixture.hpp"
#include "psi4_eri_deriv_ref.inc"

namespace {

using Gamma = std::function<double(int, int, int, int)>;

// Replaces the values of this process's entry of the stream by Gamma of
// their function quartets (the record words stay).
void overwrite_stream(const char* name, const Basis* b, const Gamma& gamma) {
  int64_t R = 0, V = 0;
  int32_t S = 0;
  store_read(name, 0, &R, 8);
  store_read(name, 8, &V, 8);
  store_read(name, 20, &S, 4);
  ASSERT_EQ(S, b->S);
  const int64_t start = 28 + 4 * static_cast<int64_t>(S);
  std::vector<double> area(R + V);
  if (R + V > 0) store_read(name, start, area.data(), 8 * (R + V));
  const int32_t* f = b->shell_first;
  int64_t p = 0;
  for (int64_t r = 0; r < R; ++r) {
    uint64_t word;
    std::memcpy(&word, &area[p++], 8);
    int a, bb, c, d;
    int2e_record_shells(word, &a, &bb, &c, &d);
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[bb]; j < f[bb + 1]; ++j)
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l) area[p++] = gamma(i, j, k, l);
  }
  ASSERT_EQ(p, R + V);
  if (R + V > 0) store_write(name, start, area.data(), 8 * (R + V));
}

using Pass = void (*)(const char*, double*, const Basis*, double);

std::vector<double> stored_gradient(Pass pass, const Basis* b, double thr) {
  std::vector<double> g(3 * b->N, 0.0);
  pass("VNNNN", g.data(), b, thr);
  return g;
}

double twin(const Basis* b, double thr) {
  double e = -1.0;
  int2e_energy_stored("VNNNN", &e, b, thr);
  return e;
}

// Central differences of the energy twin, the Molecule's coordinates moved
// in place (the Basis record reads them).
std::vector<double> twin_differences(Molecule* mol, const Basis* b, double thr, double h) {
  std::vector<double> g(3 * b->N);
  for (int x = 0; x < 3 * b->N; ++x) {
    const double x0 = mol->xyz[x];
    mol->xyz[x] = x0 + h;
    const double ep = twin(b, thr);
    mol->xyz[x] = x0 - h;
    const double em = twin(b, thr);
    mol->xyz[x] = x0;
    g[x] = (ep - em) / (2 * h);
  }
  return g;
}

void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol, const char* what) {
  if (!msg_master) return;
  ASSERT_EQ(a.size(), b.size());
  for (size_t e = 0; e < a.size(); ++e) EXPECT_NEAR(a[e], b[e], tol) << what << " " << e;
}

void expect_translation_free(const std::vector<double>& g, double tol) {
  if (!msg_master) return;
  for (int k = 0; k < 3; ++k) {
    double s = 0.0, m = 0.0;
    for (size_t A = 0; A < g.size() / 3; ++A) {
      s += g[3 * A + k];
      m = std::fmax(m, std::fabs(g[3 * A + k]));
    }
    EXPECT_GT(m, 1e-3);
    EXPECT_NEAR(s, 0.0, tol) << k;
  }
}

void write_front(double thr, int routine = 0) {
  if (msg_master) ::testing::internal::CaptureStdout();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, routine, thr);
  if (msg_master) ::testing::internal::GetCapturedStdout();
}

// A two-particle density without any symmetry, so that a value that lands
// on the wrong function quartet shows.
double synthetic(int i, int j, int k, int l) {
  return 0.2 * std::cos(0.3 * i + 0.7 * j + 1.1 * k + 0.5 * l + 0.1) + 0.05 * std::sin(0.011 * i * j * k + 0.4 * l);
}

TEST(StoredGradient, EqualsCentralDifferencesOfTheEnergyTwin) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  const Basis* b = s.basis;
  const double thr = 1e-12;
  write_front(thr);
  overwrite_stream("VNNNN", b, synthetic);
  const std::vector<double> g = stored_gradient(int2e_gradient_stored, b, thr);
  // h = 1e-4 bohr: the difference error h^2/6 E''' stays near 1e-9.
  expect_near(g, twin_differences(s.mol, b, thr, 1e-4), 1e-7, "differences");
  expect_translation_free(g, 1e-9);
  // The block members on the same records (consecutive records of one
  // l-block quartet are contracted together) give the same gradient.
  expect_near(stored_gradient(int2e_gradient_stored_general, b, thr), g, 1e-10, "general");
  expect_near(stored_gradient(int2e_gradient_stored_general_shell, b, thr), g, 1e-10, "general_shell");
  // The two-set members combine c1 with half of c2: with c2 cleared, the
  // plain gradient.
  for (int A = 0; A < b->N; ++A)
    for (int k = 0; k < b->atoms[A]->E * b->atoms[A]->S; ++k) b->atoms[A]->c2[k] = 0.0;
  expect_near(stored_gradient(int2e_gradient_stored_option, b, thr), g, 1e-10, "option");
  expect_near(stored_gradient(int2e_gradient_stored_option_shell, b, thr), g, 1e-10, "option_shell");
  // The master's buffer is added to.
  std::vector<double> g1(3 * b->N, 1.0);
  int2e_gradient_stored("VNNNN", g1.data(), b, thr);
  for (int x = 0; x < 3 * b->N; ++x) g1[x] -= 1.0;
  expect_near(g1, g, 1e-13, "added");
  test_free_entries({"VNNNN", "QNN"});
}

// The derivative integrals against psi4's ao_tei_deriv1
// (tools/twoel_deriv_psi4_ref.py). The stream holds the canonical quartets
// with their weights, so a pass over a density G with the symmetry of the
// integrals gives 1/8 of the sum over every index quadruple: with the
// fixture's G, 1/8 of its g_X (and the twin 1/8 of its E); with G the
// indicator of the m distinct images of one quartet, m/8 of that quartet's
// nine derivatives.
double psi4_gamma(int i, int j, int k, int l) {
  return 0.2 * std::cos(0.3 * (i + j + k + l) + 0.1) +
         0.05 * std::sin(0.011 * (i * j + k * l) + 0.07 * (i + j) * (k + l) + 0.2);
}

TEST(StoredGradient, DerivativeIntegralsMatchPsi4) {
  namespace ref = psi4_eri_deriv_ref;
  struct Set {
    const char* name;
    int n, samples;
    const int (*idx)[4];
    const double *deriv, *grad;
    double energy;
  } sets[] = {{"cc-pvdz", ref::kDzN, 20, ref::kDzIdx, ref::kDzDeriv, ref::kDzGrad, ref::kDzEnergy},
              {"cc-pvtz", ref::kTzN, 4, ref::kTzIdx, ref::kTzDeriv, ref::kTzGrad, ref::kTzEnergy}};
  const double thr = 1e-14;
  for (const Set& set : sets) {
    TestSystem s = test_system(test_water(set.name));
    const Basis* b = s.basis;
    ASSERT_EQ(b->nfunc, set.n);
    write_front(thr);
    overwrite_stream("VNNNN", b, psi4_gamma);
    const double e = twin(b, thr);
    if (msg_master) {
      EXPECT_NEAR(8.0 * e, set.energy, 1e-10 * std::fabs(set.energy)) << set.name;
    }
    std::vector<double> g = stored_gradient(int2e_gradient_stored, b, thr);
    for (double& x : g) x *= 8.0;
    expect_near(g, std::vector<double>(set.grad, set.grad + 9), 1e-9, set.name);
    for (int q = 0; q < set.samples; ++q) {
      const int* t = set.idx[q];
      const std::array<std::array<int, 4>, 8> images = {{{t[0], t[1], t[2], t[3]}, {t[1], t[0], t[2], t[3]},
                                                         {t[0], t[1], t[3], t[2]}, {t[1], t[0], t[3], t[2]},
                                                         {t[2], t[3], t[0], t[1]}, {t[3], t[2], t[0], t[1]},
                                                         {t[2], t[3], t[1], t[0]}, {t[3], t[2], t[1], t[0]}}};
      int m = 0;
      for (int u = 0; u < 8; ++u) {
        bool seen = false;
        for (int v = 0; v < u; ++v) seen = seen || images[v] == images[u];
        m += seen ? 0 : 1;
      }
      overwrite_stream("VNNNN", b, [&](int i, int j, int k, int l) {
        for (const auto& im : images)
          if (im[0] == i && im[1] == j && im[2] == k && im[3] == l) return 1.0;
        return 0.0;
      });
      g = stored_gradient(int2e_gradient_stored, b, thr);
      for (double& x : g) x *= 8.0 / m;
      expect_near(g, std::vector<double>(set.deriv + 9 * q, set.deriv + 9 * q + 9), 1e-11, set.name);
    }
    test_free_entries({"VNNNN", "QNN"});
  }
}

// Streams of the block writers of a generally contracted basis (atom blocks
// and shell groups): their members against the differences of the twin.
TEST(StoredGradient, BlockStreamsOfAGeneralBasis) {
  for (int routine : {0, 1}) {
    TestSystem s = test_system(test_water("6-31g*"));
    Basis* b = s.basis;
    b->general = 1;
    if (msg_master) bas_record_write("Basis", b);
    const double thr = 1e-12;
    write_front(thr, routine);
    overwrite_stream("VNNNN", b, synthetic);
    const std::vector<double> g =
        stored_gradient(routine ? int2e_gradient_stored_general_shell : int2e_gradient_stored_general, b, thr);
    expect_near(g, twin_differences(s.mol, b, thr, 1e-4), 1e-7, routine ? "shell" : "general");
    expect_near(stored_gradient(int2e_gradient_stored, b, thr), g, 1e-10, "per record");
    test_free_entries({"VNNNN", "QNN"});
  }
}

TEST(StoredGradient, EmptyEntryAddsNothing) {
  TestSystem s = test_system(test_water("sto-3g"));
  const Basis* b = s.basis;
  // A threshold above every estimate: no record on any process.
  write_front(1e3);
  std::vector<double> g(3 * b->N, 0.25);
  for (Pass p : {int2e_gradient_stored, int2e_gradient_stored_general, int2e_gradient_stored_general_shell}) {
    p("VNNNN", g.data(), b, 1e3);
    expect_near(g, std::vector<double>(3 * b->N, 0.25), 0.0, "empty");
  }
  double e = -1;
  int2e_energy_stored("VNNNN", &e, b, 1e3);
  if (msg_master) {
    EXPECT_EQ(e, 0.0);
  }
  test_free_entries({"VNNNN", "QNN"});
}

// ---- direct gradient ------------------------------------------------------------------------

struct Mat {
  int n;
  std::vector<double> v;  // square, row by row
  double operator()(int i, int j) const { return v[static_cast<size_t>(i) * n + j]; }
};

Mat symmetric(int n, int seed, double scale) {
  Mat m{n, std::vector<double>(static_cast<size_t>(n) * n)};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m.v[i * n + j] = scale * test_density(std::max(i, j) + seed, std::min(i, j) + seed);
  return m;
}

Mat general(int n, int seed, double scale) {
  Mat m{n, std::vector<double>(static_cast<size_t>(n) * n)};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m.v[i * n + j] = scale * (0.08 * std::cos(0.9 * i - 0.4 * j + seed) + 0.02 * (i == j));
  return m;
}

std::vector<double> packed(const Mat& m) {
  std::vector<double> p;
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(m(i, j));
  return p;
}

// The spin densities of the test: ground D (per spin), state E, transition T.
struct Densities {
  Mat Da, Db, Ea, Eb, Ta, Tb;
};

// The two-particle densities of the cases written out from the energy
// expressions: over the canonical quartets, sum w Gamma (ab|cd) is the
// two-electron energy (closed: 2 tr(D J(D)) - tr(D K(D)), D per spin).
Gamma ground_closed(const Mat& D) {
  return [D](int a, int b, int c, int d) {
    return 16 * D(a, b) * D(c, d) - 4 * D(a, c) * D(b, d) - 4 * D(a, d) * D(b, c);
  };
}

Gamma ground_open(const Mat& Da, const Mat& Db) {
  return [Da, Db](int a, int b, int c, int d) {
    const double P = Da(a, b) + Db(a, b), Q = Da(c, d) + Db(c, d);
    return 4 * P * Q - 2 * (Da(a, c) * Da(b, d) + Da(a, d) * Da(b, c) + Db(a, c) * Db(b, d) + Db(a, d) * Db(b, c));
  };
}

// Excited open shell: per spin D, E, T; P, F, U their spin sums.
Gamma excited_open(const Densities& m) {
  return [m](int a, int b, int c, int d) {
    auto sum = [](const Mat& x, const Mat& y, int p, int q) { return x(p, q) + y(p, q); };
    const double Pab = sum(m.Da, m.Db, a, b), Pcd = sum(m.Da, m.Db, c, d);
    const double Fab = sum(m.Ea, m.Eb, a, b), Fcd = sum(m.Ea, m.Eb, c, d);
    const double Uab = sum(m.Ta, m.Tb, a, b) + sum(m.Ta, m.Tb, b, a);
    const double Ucd = sum(m.Ta, m.Tb, c, d) + sum(m.Ta, m.Tb, d, c);
    double x = 0.0;
    const Mat* D[2] = {&m.Da, &m.Db};
    const Mat* E[2] = {&m.Ea, &m.Eb};
    const Mat* T[2] = {&m.Ta, &m.Tb};
    for (int s = 0; s < 2; ++s) {
      const Mat &Ds = *D[s], &Es = *E[s], &Ts = *T[s];
      for (const auto& [p, q, r, t] : {std::array<int, 4>{a, c, b, d}, std::array<int, 4>{a, d, b, c}})
        x += Ds(p, q) * Ds(r, t) + Ds(p, q) * Es(r, t) + Es(p, q) * Ds(r, t) + Ts(p, q) * Ts(r, t) +
             Ts(q, p) * Ts(t, r);
    }
    return 4 * (Pab * Pcd + Pab * Fcd + Fab * Pcd) + 2 * Uab * Ucd - 2 * x;
  };
}

// Stores the six densities for two states (the test's state is index 1,
// state 0 holds other values) and "Gradient" = g0 on the master.
void store_densities(const Densities& m, double g0, int N) {
  if (!msg_master) return;
  const int n = m.Da.n;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, n2 = static_cast<int64_t>(n) * n;
  store_write("Da", 0, packed(m.Da).data(), 8 * P);
  store_write("Db", 0, packed(m.Db).data(), 8 * P);
  const std::vector<double> junkP(P, 7.0), junk2(n2, 7.0);
  for (const char* name : {"Da", "Db"}) store_alloc(name, 8 * P);
  for (const char* name : {"DaN", "DbN"}) store_alloc(name, 16 * P);
  for (const char* name : {"DaT", "DbT"}) store_alloc(name, 16 * n2);
  store_alloc("Gradient", 24 * N);
  store_write("DaN", 0, junkP.data(), 8 * P);
  store_write("DaN", 8 * P, packed(m.Ea).data(), 8 * P);
  store_write("DbN", 0, junkP.data(), 8 * P);
  store_write("DbN", 8 * P, packed(m.Eb).data(), 8 * P);
  store_write("DaT", 0, junk2.data(), 8 * n2);
  store_write("DaT", 8 * n2, m.Ta.v.data(), 8 * n2);
  store_write("DbT", 0, junk2.data(), 8 * n2);
  store_write("DbT", 8 * n2, m.Tb.v.data(), 8 * n2);
  store_write("Gradient", 0, std::vector<double>(3 * N, g0).data(), 24 * N);
}

// The direct driver's addition to "Gradient" = g0 (excited: state index 1).
std::vector<double> direct(int N, int closed, int excited, double thr, double g0) {
  std::vector<int64_t> records(msg_nproc + 1), values(msg_nproc + 1);
  if (msg_master) store_write("Gradient", 0, std::vector<double>(3 * N, g0).data(), 24 * N);
  resp_gradient_two_electron("Molecule", "Basis", "Gradient", "Da", "Db", "DaN", "DbN", "DaT", "DbT", "QNN",
                             records.data(), values.data(), 1, closed, excited, thr);
  std::vector<double> g(3 * N);
  if (msg_master) {
    store_read("Gradient", 0, g.data(), 24 * N);
    for (double& x : g) x -= g0;
  }
  return g;
}

TEST(DirectGradient, EqualsTheStoredPassOverItsTwoParticleDensity) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  const Basis* b = s.basis;
  const int n = b->nfunc, N = b->N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const double thr = 1e-12, g0 = 0.5;
  write_front(thr);
  Densities m{symmetric(n, 0, 1.0), symmetric(n, 3, 0.8), symmetric(n, 5, 0.3), symmetric(n, 7, 0.2),
              general(n, 1, 1.0), general(n, 2, 0.6)};
  store_densities(m, g0, N);
  // The two-electron energy of the closed-shell density from the Fock pass
  // over the integrals: 2 tr(D J(D)) - tr(D K(D)) (the pass gives 2J, -K).
  if (msg_master) {
    store_alloc("FJ", 8 * P);
    store_alloc("FK", 8 * P);
  }
  corr_fock_jk_from_file("FJ", "FK", "Da", "VNNNN", n);
  double e2 = 0.0;
  if (msg_master) {
    std::vector<double> J(P), K(P);
    store_read("FJ", 0, J.data(), 8 * P);
    store_read("FK", 0, K.data(), 8 * P);
    for (int i = 0, e = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++e) e2 += (i == j ? 1.0 : 2.0) * m.Da(i, j) * (J[e] + K[e]);
  }
  // Closed shell, ground state: the stored pass over 16 D D - 4 D D - 4 D D,
  // whose twin is that energy, and the differences of the twin.
  const std::vector<double> ga = direct(N, 1, 0, thr, g0);
  overwrite_stream("VNNNN", b, ground_closed(m.Da));
  expect_near(ga, stored_gradient(int2e_gradient_stored, b, thr), 1e-9, "closed ground");
  const double t = twin(b, thr);
  if (msg_master) {
    EXPECT_NEAR(t, e2, 1e-10 * std::fabs(e2));
  }
  expect_near(ga, twin_differences(s.mol, b, thr, 1e-4), 1e-7, "closed ground differences");
  expect_translation_free(ga, 1e-9);
  // Atom pairs dealt in advance instead of claimed through shared memory
  // (several processes on one node): the same gradient.
  msg_shared_set_enabled(false);
  const std::vector<double> gs = direct(N, 1, 0, thr, g0);
  msg_shared_set_enabled(true);
  expect_near(gs, ga, 1e-12, "closed ground, dealt");
  // Open shell, ground state.
  const std::vector<double> gb = direct(N, 0, 0, thr, g0);
  overwrite_stream("VNNNN", b, ground_open(m.Da, m.Db));
  expect_near(gb, stored_gradient(int2e_gradient_stored, b, thr), 1e-9, "open ground");
  // Open shell, excited state (index 1 of two).
  const std::vector<double> gd = direct(N, 0, 1, thr, g0);
  overwrite_stream("VNNNN", b, excited_open(m));
  expect_near(gd, stored_gradient(int2e_gradient_stored, b, thr), 1e-9, "open excited");
  expect_translation_free(gd, 1e-9);
  // Closed shell, excited state: the open-shell expression with equal spins
  // and the transition matrix over sqrt 2.
  const std::vector<double> gc = direct(N, 1, 1, thr, g0);
  Densities e = m;
  e.Db = e.Da;
  e.Eb = e.Ea;
  for (double& x : e.Ta.v) x *= std::sqrt(0.5);
  e.Tb = e.Ta;
  overwrite_stream("VNNNN", b, excited_open(e));
  expect_near(gc, stored_gradient(int2e_gradient_stored, b, thr), 1e-9, "closed excited");
  // Zero densities: nothing to compute, the stored gradient unchanged.
  const Mat zero{n, std::vector<double>(static_cast<size_t>(n) * n, 0.0)};
  store_densities(Densities{zero, zero, zero, zero, zero, zero}, g0, N);
  expect_near(direct(N, 1, 0, thr, g0), std::vector<double>(3 * N, 0.0), 0.0, "zero");
  test_free_entries({"FK", "FJ", "Gradient", "DbT", "DaT", "DbN", "DaN", "Db", "Da", "VNNNN", "QNN"});
}

// Density norms of 1 in every shell-pair block: each quartet's test is
// thr < 3 E(ab) E(cd). With thr = 2 lo, lo the largest E(p) E(q) of the
// (F, H) block pair's own quartets (H with its coefficients scaled by 0.01,
// F 5 bohr away), the block pair has quartets to compute (3 lo > thr), yet
// a plan at thr / max(Pn) counts none of them and leaves it without an
// owner; the gradient's plan threshold thr / (3 max(Pn)^2) does not.
TEST(DirectGradient, PlanThresholdBoundsTheQuartetTestFromBelow) {
  TestSystem s = test_system("$molecule units=bohr\n cartesian\n set=sto-3g\n 1 0 0 0\n 9 0.3 0.2 5\n$end\n");
  Basis* b = s.basis;
  AtomBasis* h = b->atoms[0];
  for (int k = 0; k < h->E * h->S; ++k) h->c1[k] *= 0.01;
  std::vector<double> E;
  const double lo = test_block_pair_floor(b, E);
  ASSERT_GT(lo, 0.0);
  const double thr = 2 * lo, nmax = 1.0;
  std::vector<int32_t> owner(3);
  std::vector<int64_t> r(msg_nproc + 1), v(msg_nproc + 1);
  int2e_plan_blocks(E.data(), b->shell_first, b->atom_first_shell, owner.data(), r.data(), v.data(), b->S, 2, 1,
                    thr / nmax);
  EXPECT_EQ(owner[1], -1);  // the literal threshold: (F, H) loses its quartets
  int2e_plan_blocks(E.data(), b->shell_first, b->atom_first_shell, owner.data(), r.data(), v.data(), b->S, 2, 1,
                    int2e_gradient_plan_threshold(thr, nmax));
  EXPECT_NE(owner[1], -1);
  EXPECT_GT(3 * lo, thr);
  EXPECT_EQ(int2e_gradient_plan_threshold(thr, 0.0), 0.0);
}


// The family path (the general contractions of oxygen's cc-pVDZ s shells
// sharing one derivative block per family quartet, the record pairs that
// only some quartets keep added back) against every quartet from its own
// lists: each quartet sums the same record pairs, so the gradients agree
// to rounding. Every process computes every atom pair here. Closed ground
// state, and open excited state (the transposed blocks); at a high
// threshold many record pairs lie between the shared screen and the
// quartets' own.
TEST(DirectGradient, FamilyQuartetsEqualQuartetsFromTheirOwnLists) {
  TestSystem sys = test_system(test_water("cc-pvdz"));
  const Basis* b = sys.basis;
  const int n = b->nfunc, N = b->N, S = b->S;
  const int64_t npair = int2e_pair_index(S, 0), natp = int2e_pair_index(N, 0);
  std::vector<double> est(npair);
  int2e_estimates(b, est.data(), 1e-12);
  int2e_broadcast(est.data(), npair, MSG_DOUBLE);
  std::vector<int32_t> sizes(S + 1);
  std::vector<int64_t> offs(static_cast<size_t>(S) * S + 1);
  int2e_block_pair_offsets(offs.data(), sizes.data(), b->shell_first, S);
  const std::vector<int32_t> owner(natp, msg_rank);
  const Densities m{symmetric(n, 0, 1.0), symmetric(n, 3, 0.8), symmetric(n, 5, 0.3), symmetric(n, 7, 0.2),
                    general(n, 1, 1.0), general(n, 2, 0.6)};
  for (const int excited : {0, 1}) {
    const int closed = 1 - excited, s = excited ? 6 : 1;
    std::vector<double> slots(static_cast<size_t>(s) * n * n), Pn(npair, 0.0);
    const Mat* mats[6] = {&m.Da, &m.Db, &m.Ea, &m.Eb, &m.Ta, &m.Tb};
    for (int t = 0; t < s; ++t) {
      const bool square = t >= 4;
      std::vector<double> A = square ? mats[t]->v : packed(*mats[t]);
      int2e_block_gather_scatter(A.data(), slots.data(), b->shell_first, offs.data(), t, S, s, square ? 1 : 0, 1);
      int2e_block_norms(A.data(), Pn.data(), b->shell_first, S, square ? 1 : 0);
    }
    for (const double thr : {1e-12, 1e-7}) {
      std::vector<double> fam(3 * N, 0.0), own(3 * N, 0.0);
      int2e_gradient_direct_pass(b->atoms, b->xyz, fam.data(), slots.data(), est.data(), Pn.data(), thr,
                                 sizes.data(), offs.data(), b->atom_first_shell, owner.data(), N, S, closed, excited,
                                 s, 1);
      int2e_gradient_direct_pass(b->atoms, b->xyz, own.data(), slots.data(), est.data(), Pn.data(), thr,
                                 sizes.data(), offs.data(), b->atom_first_shell, owner.data(), N, S, closed, excited,
                                 s, 0);
      double big = 0.0;
      for (double x : own) big = std::max(big, std::fabs(x));
      ASSERT_GT(big, 1e-3);
      for (int x = 0; x < 3 * N; ++x)
        EXPECT_NEAR(fam[x], own[x], 1e-12 * std::max(1.0, std::fabs(own[x]))) << excited << " " << thr << " " << x;
    }
  }
}


// The contraction kernel against the derivative blocks of the block kernel
// dotted with the density, for every pair of shell pairs of water cc-pVTZ
// (record degrees 1 to 7: the fixed-degree kernels and the general path),
// at a threshold that screens some record pairs.
TEST(DirectGradient, ContractionEqualsTheBlockKernelDottedWithTheDensity) {
  TestSystem sys = test_system(test_water("cc-pvtz"));
  const Basis* b = sys.basis;
  void* mark = mem_alloc(0);
  const AtomPairListCache cache(b->atoms, b->xyz, b->N, 1, 1e-14);
  const AtomPairLists ab = cache.get(1, 0), cd = cache.get(0, 0);
  const AtomBasis *H = b->atoms[1], *O = b->atoms[0];
  int compared = 0, highest = 0;
  bool seen[24][24] = {};
  for (int i = 0; i < H->S; ++i)
    for (int j = 0; j < O->S; ++j)
      for (int k = 0; k < O->S; ++k)
        for (int l = 0; l <= k; ++l) {
          const int kab = i * ab.nY + j, kcd = k * cd.nY + l;
          if (ab.counts[kab] == 0 || cd.counts[kcd] == 0) continue;
          // One quartet per pair of degrees is enough.
          const int LA = cd.lists[kcd][0].degree, LB = ab.lists[kab][0].degree;
          if (seen[LA][LB]) continue;
          seen[LA][LB] = true;
          highest = std::max(highest, std::max(LA, LB));
          const int nA = (2 * O->con_l[k] + 1) * (2 * O->con_l[l] + 1);
          const int nB = (2 * H->con_l[i] + 1) * (2 * O->con_l[j] + 1);
          const int64_t n = static_cast<int64_t>(nA) * nB;
          std::vector<double> G(n), block(12 * n), ref(12, 0.0), got(12);
          for (int64_t e = 0; e < n; ++e) G[e] = std::cos(0.37 * e + 0.1 * k) / (1.0 + 0.01 * e);
          for (const double thr : {0.0, 1e-9}) {
            int2e_coulomb_block_grad(block.data(), cd.lists[kcd], ab.lists[kab], cd.counts[kcd], ab.counts[kab], nA,
                                     nB, thr);
            double big = 0.0;
            for (int x = 0; x < 12; ++x) {
              ref[x] = 0.0;
              for (int64_t e = 0; e < n; ++e) ref[x] += G[e] * block[x * n + e];
              for (int64_t e = 0; e < n; ++e) big = std::max(big, std::fabs(G[e] * block[x * n + e]));
            }
            int2e_gradient_contract(got.data(), G.data(), cd.lists[kcd], ab.lists[kab], cd.counts[kcd],
                                    ab.counts[kab], nA, nB, thr);
            for (int x = 0; x < 12; ++x)
              EXPECT_NEAR(got[x], ref[x], 1e-13 * big + 1e-300) << LA << " " << LB << " " << thr << " " << x;
          }
          ++compared;
        }
  EXPECT_GE(compared, 20);
  EXPECT_EQ(highest, 7);
  mem_free(mark);
}

}  // namespace

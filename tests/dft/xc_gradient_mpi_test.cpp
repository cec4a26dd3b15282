// The exchange-correlation gradient passes on a distorted water molecule
// with fitted densities: the pass against central differences of the energy
// on the displaced molecule (grid moving with its atoms, coefficients fixed),
// translational sums, each density-set slice, the closed-shell form, the
// store-driven forms adding to "Gradient", the pass (chunks of points)
// against the point-by-point form, and a single atom; the pass over
// density matrices of the orbital basis against differences of its energy;
// the perturbed integrand against differences of the pass in the
// coefficients and against its point-by-point form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_nuc.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/xc.hpp"
#include "dft/xc_gradient.hpp"
#include "runtime/msg_shared.hpp"
#include "grid_fixture.hpp"

namespace {

using Vec = std::vector<double>;

int g_nfit = 0;
constexpr int kN3 = 9;

struct Records {
  Molecule* mol;
  Basis* basis;
  Grid* grid;
  Records() {
    mol = mol_record_read(1, "Molecule");
    basis = bas_record_read(1, "Basis2", mol);
    grid = grid_read(1, "Grid");
  }
  ~Records() { mem_free(mol); }
};

void bcast(Vec& x) { msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b'); }

Vec noisy(const Vec& base, double scale, double amp, int seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-amp, amp);
  Vec x(base.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = scale * base[i] + u(rng);
  return x;
}

struct XcGradient : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 10;
    nrad[8] = 14;
    gf::store_grid(nrad, 110, 50);
    Records r;
    g_nfit = r.basis->nfunc;
    atomic = gf::read_doubles("atomic_d", g_nfit);
    da = noisy(atomic, 0.5, 0.02, 1);
    db = noisy(atomic, 0.5, 0.02, 2);
  }
  static Vec atomic, da, db;
};
Vec XcGradient::atomic, XcGradient::da, XcGradient::db;

// The energy on the molecule as it stands: weights of the moving grid
// (frames fixed), then the energy pass.
double energy(Records& r, const Functional& f, const Vec& a, const Vec& b, int closed) {
  Vec W(r.grid->npoints[0]);
  grid_xc_pass_b(r.mol, r.basis, r.grid, W.data(), nullptr, XcGradient::atomic.data(), 1);
  Vec va(g_nfit), vb(g_nfit);
  double e[2];
  grid_xc_pass_c(r.mol, r.basis, r.grid, W.data(), a.data(), b.data(), va.data(), vb.data(), &e[0], &e[1], f, 1,
                 closed, 1);
  msg_op(e, 2, MSG_DOUBLE, 0, 'b');
  return e[0] + e[1];
}

// The pass's addition to a gradient of base values (broadcast result).
Vec pass(Records& r, const Functional& f, const Vec& a, const Vec& b, int nset, int closed, double base = 0.0) {
  Vec g(kN3 * nset, base);
  grid_xc_gradient_pass(r.mol, r.basis, r.grid, a.data(), b.data(), XcGradient::atomic.data(), g.data(), f, nset,
                        closed);
  bcast(g);
  for (double& x : g) x -= base;
  return g;
}

template <class Fn>
double displaced(Records& r, int I, double t, Fn&& fn) {
  const double x = r.mol->xyz[I];
  r.mol->xyz[I] = x + t;
  const double v = fn();
  r.mol->xyz[I] = x;
  return v;
}

TEST_F(XcGradient, EqualsDifferencesOfTheEnergyAndSumsToZero) {
  Records r;
  const double h = 1e-4;
  for (const Functional& f : {gf::pbe(), gf::lsd()}) {
    const Vec g = pass(r, f, da, db, 1, 0, 0.25);
    for (int I = 0; I < kN3; ++I) {
      const double ep = displaced(r, I, h, [&] { return energy(r, f, da, db, 0); });
      const double em = displaced(r, I, -h, [&] { return energy(r, f, da, db, 0); });
      EXPECT_NEAR(g[I], (ep - em) / (2 * h), 1e-7) << "exchange " << f.exchange << " coordinate " << I;
    }
    double sum[3] = {0, 0, 0};
    for (int I = 0; I < kN3; ++I) sum[I % 3] += g[I];
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-11);
  }
}

// Two sets in one sweep: each slice is the one-set result; the closed form
// is the open one with equal spins.
TEST_F(XcGradient, SetSlicesAndClosedShell) {
  Records r;
  const Functional f = gf::pbe();
  const int M = g_nfit;
  Vec a2(2 * M), b2(2 * M);
  for (int i = 0; i < M; ++i) {
    a2[i] = da[i];
    b2[i] = db[i];
    a2[M + i] = db[i];
    b2[M + i] = da[i] * 0.9;
  }
  const Vec both = pass(r, f, a2, b2, 2, 0);
  const Vec first = pass(r, f, da, db, 1, 0);
  const Vec second = pass(r, f, db, Vec(b2.begin() + M, b2.end()), 1, 0);
  for (int I = 0; I < kN3; ++I) {
    EXPECT_NEAR(both[I], first[I], 1e-13) << I;
    EXPECT_NEAR(both[kN3 + I], second[I], 1e-13) << I;
  }
  const Vec closed = pass(r, f, da, db, 1, 1);
  const Vec open = pass(r, f, da, da, 1, 0);
  for (int I = 0; I < kN3; ++I) EXPECT_NEAR(closed[I], open[I], 1e-13) << I;
}

// The store-driven forms add to "Gradient"; the front takes its names.
TEST_F(XcGradient, StoreFormsAddToTheGradient) {
  Records r;
  const Functional f = gf::blyp();
  const Vec ref = pass(r, f, da, db, 1, 0);
  gf::store_functional(f);
  gf::store_int("closed", 0);
  gf::store_doubles("da", da);
  gf::store_doubles("db", db);
  gf::store_doubles("Gradient", Vec(kN3, 1.0));
  grid_xc_gradient_fit();
  Vec g = gf::read_doubles("Gradient", kN3);
  for (int I = 0; I < kN3; ++I) EXPECT_NEAR(g[I] - 1.0, ref[I], 1e-12) << I;
  gf::store_doubles("Gradient", Vec(kN3, -2.0));
  const bool capture = msg_master;
  if (capture) testing::internal::CaptureStdout();
  grid_xc_gradient_front("Molecule", "Basis2", "Grid", "Gradient", "da", "db", "atomic_d", &f, 0);
  if (capture) testing::internal::GetCapturedStdout();
  g = gf::read_doubles("Gradient", kN3);
  for (int I = 0; I < kN3; ++I) EXPECT_NEAR(g[I] + 2.0, ref[I], 1e-12) << I;
}

// The perturbed pass's addition to a zero gradient (broadcast result).
Vec pass_b(Records& r, const Functional& f, const Vec* c, int closed) {
  Vec g(kN3, 0.0);
  grid_xc_gradient_pass_b(r.mol, r.basis, r.grid, c[0].data(), c[1].data(), c[2].data(), c[3].data(), c[4].data(),
                          c[5].data(), XcGradient::atomic.data(), g.data(), f, 1, closed);
  bcast(g);
  return g;
}

Vec axpy(const Vec& y, double t, const Vec& x) {
  Vec z(y);
  for (size_t i = 0; i < z.size(); ++i) z[i] += t * x[i];
  return z;
}

// A pass point by point, as the point kernels form it (basis functions,
// partition weight and density derivatives of each point on their own): the
// reference of the passes, which take the points in chunks. Per point,
// term(pass, L, G, F) writes the listed entries' F' and returns the
// integrand. Broadcast result.
template <class Term>
Vec sweep_points(Records& r, const Functional& f, Term&& term) {
  GridPass pass;
  grid_pass_open_on(&pass, r.mol, r.basis, r.grid, 0, "fitting basis", "sweep_points");
  const int L = f.deriv_order, G = L ? 10 : 4;
  Vec grad(kN3, 0.0), dw(kN3), F(kN3);
  grid_pass_run(&pass, [&](int64_t, int j) {
    grid_pass_ao(&pass, j, L + 1);
    const int nl = pass.nlist, own = pass.own;
    double w = pass.wshell[j];
    grid_partition_weight(own, nl, pass.start, pass.index, pass.ao, G, XcGradient::atomic.data(), &w, dw.data(),
                          nullptr, 1);
    grid_translation_rule(nl, own, dw.data(), 1);
    const double e = term(pass, L, G, F.data());
    grid_translation_rule(nl, own, F.data(), 1);
    grid_gradient_add(nl, pass.list, dw.data(), F.data(), grad.data(), w, e);
  });
  grid_sum_doubles(grad.data(), kN3);
  grid_pass_close(&pass);
  bcast(grad);
  return grad;
}

// The fitted pass point by point.
Vec pass_by_points(Records& r, const Functional& f, const Vec& a, const Vec& b, int closed) {
  Vec DA(4 * kN3), DB(4 * kN3);
  return sweep_points(r, f, [&](const GridPass& pass, int L, int G, double* F) {
    const int nl = pass.nlist;
    double ua[4], ub[4], ex = 0, ec = 0, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
    grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, a.data(), ua, DA.data());
    grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, closed ? a.data() : b.data(), ub,
                               DB.data());
    xc_functional(&f, ua, ub, &ex, &ec, d1a, r.grid->small[0], d1b, d2aa, d2ab, d2bb, nullptr, nullptr, nullptr,
                  nullptr, 1);
    grid_xc_nuc_contract(L, d1a, d1b, 3 * nl, DA.data(), DB.data(), F);
    return ex + ec;
  });
}

// A chunked pass's gradient g against its point-by-point form ref: the same
// sums in another order (and the batched exponential of the chunk
// evaluator, a few ulp); ref not trivially small.
void expect_point_form(const Vec& g, const Vec& ref, const Functional& f, int closed) {
  double size = 0.0;
  for (int I = 0; I < kN3; ++I) {
    EXPECT_NEAR(g[I], ref[I], 1e-11) << "exchange " << f.exchange << " closed " << closed << " coordinate " << I;
    size += std::fabs(ref[I]);
  }
  EXPECT_GT(size, 1e-3);
}

// The chunked fitted pass against the point-by-point form, for a gradient
// functional and a local one, open and closed shells.
TEST_F(XcGradient, FittedPassEqualsThePointByPointForm) {
  Records r;
  for (const Functional& f : {gf::pbe(), gf::lsd()})
    for (int closed : {0, 1})
      expect_point_form(pass(r, f, da, db, 1, closed, 0.5), pass_by_points(r, f, da, db, closed), f, closed);
}

// The fitted pass on the baseline vectors of the evaluator and the chunk
// kernels against the processor's best forms, and two sets of an open shell
// (five coefficient vectors per chunk: the value block expanded entry by
// entry) against each set alone (three: sums formed with the values): the
// same bits, for a gradient functional and a local one.
TEST_F(XcGradient, FittedPassHasTheSameBitsOnEveryForm) {
  Records r;
  for (const Functional& f : {gf::pbe(), gf::lsd()})
    for (int closed : {0, 1}) {
      const Vec best = pass(r, f, da, db, 1, closed);
      grid_ao_batch_set_isa(0);
      grid_chunk_set_isa(0);
      const Vec base = pass(r, f, da, db, 1, closed);
      grid_ao_batch_set_isa(-1);
      grid_chunk_set_isa(-1);
      for (int I = 0; I < kN3; ++I) EXPECT_EQ(base[I], best[I]) << "closed " << closed << " coordinate " << I;
    }
  const int M = g_nfit;
  Vec a2(2 * M), b2(2 * M);
  for (int i = 0; i < M; ++i) {
    a2[i] = da[i];
    b2[i] = db[i];
    a2[M + i] = db[i];
    b2[M + i] = 0.9 * da[i];
  }
  const Functional f = gf::pbe();
  const Vec both = pass(r, f, a2, b2, 2, 0);
  const Vec first = pass(r, f, da, db, 1, 0);
  const Vec second = pass(r, f, db, Vec(b2.begin() + M, b2.end()), 1, 0);
  for (int I = 0; I < kN3; ++I) {
    EXPECT_EQ(both[I], first[I]) << I;
    EXPECT_EQ(both[kN3 + I], second[I]) << I;
  }
  EXPECT_GT(std::fabs(first[0]) + std::fabs(first[4]), 1e-3);
}

// Claimed units on one node against the static deal (the same sums in
// another order), and a second claimed pass: the same bits. With
// VENDREL_XC_BITS set the master writes the claimed result's bits there:
// tests/dft/xc_gradient_bits_np3_test.sh compares them between process counts.
TEST_F(XcGradient, FittedPassClaimsUnitsWithTheSameBits) {
  Records r;
  const Functional f = gf::pbe();
  const Vec g = pass(r, f, da, db, 1, 0);
  msg_shared_set_enabled(false);
  const Vec dealt = pass(r, f, da, db, 1, 0);
  msg_shared_set_enabled(true);
  const Vec again = pass(r, f, da, db, 1, 0);
  // Sums over a few hundred chunks in another order: a few units in the 14th digit.
  for (int I = 0; I < kN3; ++I) {
    EXPECT_NEAR(dealt[I], g[I], 1e-12 + 1e-11 * std::fabs(g[I])) << I;
    EXPECT_EQ(again[I], g[I]) << I;
  }
  EXPECT_GT(std::fabs(g[0]) + std::fabs(g[4]), 1e-3);
  const char* out = std::getenv("VENDREL_XC_BITS");
  if (out != nullptr && msg_master) {
    FILE* file = std::fopen(out, "w");
    ASSERT_NE(file, nullptr) << out;
    for (double x : g) std::fprintf(file, "%a\n", x);
    std::fclose(file);
  }
}

// The integrand e(u0) + d1 . x1 + 1/4 x2 . d2 . x2 is the reference energy
// density plus the first derivative along the linear pair plus a quarter of
// the second derivative along the quadratic pair, all at fixed points; so
// its gradient is G(0) + G'(0) along (a1, b1) + G''(0) / 4 along (a2, b2),
// G(t) the pass's gradient at the reference pair moved by t times the pair
// (central differences, step t; the fourth-order form for the second
// derivative). Zero pairs give the pass itself.
TEST_F(XcGradient, PerturbedIntegrandEqualsDifferencesOfThePass) {
  Records r;
  const int M = g_nfit;
  const Vec zero(M, 0.0);
  const Vec a1 = noisy(atomic, 0.05, 0.01, 3), b1 = noisy(atomic, -0.03, 0.01, 4);
  const Vec a2 = noisy(atomic, 0.04, 0.01, 5), b2 = noisy(atomic, 0.02, 0.01, 6);
  for (const Functional& f : {gf::pbe(), gf::lsd()}) {
    const Vec ref = pass(r, f, da, db, 1, 0);
    const Vec none[6] = {da, db, zero, zero, zero, zero};
    const Vec same = pass_b(r, f, none, 0);
    for (int I = 0; I < kN3; ++I) EXPECT_NEAR(same[I], ref[I], 1e-13) << I;

    const Vec c[6] = {da, db, a1, b1, a2, b2};
    const Vec g = pass_b(r, f, c, 0);
    const double t = 1e-3;
    const Vec l1 = pass(r, f, axpy(da, t, a1), axpy(db, t, b1), 1, 0);
    const Vec l2 = pass(r, f, axpy(da, -t, a1), axpy(db, -t, b1), 1, 0);
    Vec q[4];
    const double steps[4] = {2 * t, t, -t, -2 * t};
    for (int k = 0; k < 4; ++k) q[k] = pass(r, f, axpy(da, steps[k], a2), axpy(db, steps[k], b2), 1, 0);
    for (int I = 0; I < kN3; ++I) {
      const double linear = (l1[I] - l2[I]) / (2 * t);
      const double second = (-q[0][I] + 16 * q[1][I] - 30 * ref[I] + 16 * q[2][I] - q[3][I]) / (12 * t * t);
      EXPECT_NEAR(g[I], ref[I] + linear + 0.25 * second, 1e-8) << "exchange " << f.exchange << " coordinate " << I;
    }
  }
  // Closed shell: the alpha pairs for both spins.
  const Functional f = gf::pbe();
  const Vec c[6] = {da, db, a1, b1, a2, b2};
  const Vec open[6] = {da, da, a1, a1, a2, a2};
  const Vec closed = pass_b(r, f, c, 1), reference = pass_b(r, f, open, 0);
  for (int I = 0; I < kN3; ++I) EXPECT_NEAR(closed[I], reference[I], 1e-13) << I;
}

// The perturbed pass point by point (the three pairs' density derivatives
// of each point on their own). c: the six vectors; closed: the alpha ones
// for both spins.
Vec pass_b_by_points(Records& r, const Functional& f, const Vec* c, int closed) {
  std::vector<Vec> D(6, Vec(4 * kN3));
  return sweep_points(r, f, [&](const GridPass& pass, int L, int G, double* F) {
    const int nl = pass.nlist;
    double u[6][4] = {}, ex = 0, ec = 0, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
    double d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
    for (int t = 0; t < 6; ++t) {
      const int v = closed ? t - t % 2 : t;
      grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, c[v].data(), u[t], D[t].data());
    }
    xc_functional(&f, u[0], u[1], &ex, &ec, d1a, r.grid->small[0], d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb,
                  3);
    double e = ex + ec;
    grid_xc_energy_pert(&e, d1a, d1b, d2aa, d2ab, d2bb, u[2], u[3], u[4], u[5], L);
    grid_xc_nuc_contract_pert(F, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, u[2], u[3], u[4], u[5],
                              D[0].data(), D[1].data(), D[2].data(), D[3].data(), D[4].data(), D[5].data(), L,
                              3 * nl);
    return e;
  });
}

// The chunked perturbed pass against the point-by-point form, for a gradient
// functional and a local one, open and closed shells.
TEST_F(XcGradient, PerturbedPassEqualsThePointByPointForm) {
  Records r;
  const Vec c[6] = {da, db, noisy(atomic, 0.05, 0.01, 3), noisy(atomic, -0.03, 0.01, 4),
                    noisy(atomic, 0.04, 0.01, 5), noisy(atomic, 0.02, 0.01, 6)};
  for (const Functional& f : {gf::pbe(), gf::lsd()})
    for (int closed : {0, 1})
      expect_point_form(pass_b(r, f, c, closed), pass_b_by_points(r, f, c, closed), f, closed);
}

// The exchange-correlation energy of the stored density matrices on the
// stored molecule: partition weights of the moving grid from the
// spherical-atom orbitals, then the orbital-basis pass.
double orbital_energy(int nbf) {
  gf::store_doubles("Fa", Vec(nbf * (nbf + 1) / 2, 0.0));
  gf::store_doubles("Fb", Vec(nbf * (nbf + 1) / 2, 0.0));
  grid_weights_orbital();
  grid_integrate_xc_orbital();
  return gf::read_double("Ex") + gf::read_double("Ec");
}

// The gradient of the stored density matrices added to "Gradient".
Vec orbital_gradient(int closed, double base) {
  gf::store_int("closed", closed);
  gf::store_doubles("Gradient", Vec(kN3, base));
  grid_xc_gradient_orbital();
  Vec g = gf::read_doubles("Gradient", kN3);
  for (double& x : g) x -= base;
  return g;
}

// Positive semi-definite packed matrix: diagonal d plus a rank-4 product of
// smooth coefficients (phase sets the spin).
Vec density_matrix(int n, double d, double phase) {
  Vec C(4 * n), D(n * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) C[4 * i + k] = 0.15 * std::sin(phase + 0.37 * i + 0.91 * k);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double x = i == j ? d : 0.0;
      for (int k = 0; k < 4; ++k) x += C[4 * i + k] * C[4 * j + k];
      D[i * (i + 1) / 2 + j] = x;
    }
  return D;
}

TEST_F(XcGradient, OrbitalDensitiesEqualDifferencesOfTheEnergy) {
  Molecule* mol = mol_record_read(1, "Molecule");
  const int nbf = bas_record_read(1, "Basis", mol)->nfunc;
  const Vec Da = density_matrix(nbf, 0.2, 1.0), Db = density_matrix(nbf, 0.15, 2.0);
  gf::store_doubles("Da", Da);
  gf::store_doubles("Db", Db);
  gf::store_functional(gf::pbe());
  const Vec g = orbital_gradient(0, 0.25);
  // Chunks claimed in units (several processes on one node) against the
  // static deal, and a second claimed pass: the same bits.
  msg_shared_set_enabled(false);
  const Vec dealt = orbital_gradient(0, 0.25);
  msg_shared_set_enabled(true);
  const Vec again = orbital_gradient(0, 0.25);
  for (int I = 0; I < kN3; ++I) {
    EXPECT_NEAR(dealt[I], g[I], 1e-12) << I;
    EXPECT_EQ(again[I], g[I]) << I;
  }
  gf::store_int("closed", 0);
  const double h = 1e-4;
  for (int I = 0; I < kN3; ++I) {
    double e[2];
    for (int s = 0; s < 2; ++s) {
      const double x = mol->xyz[I];
      mol->xyz[I] = x + (s == 0 ? h : -h);
      if (msg_master) mol_record_write("Molecule", mol);
      e[s] = orbital_energy(nbf);
      mol->xyz[I] = x;
    }
    EXPECT_NEAR(g[I], (e[0] - e[1]) / (2 * h), 1e-7) << "coordinate " << I;
  }
  if (msg_master) mol_record_write("Molecule", mol);
  double sum[3] = {0, 0, 0};
  for (int I = 0; I < kN3; ++I) sum[I % 3] += g[I];
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-11);
  EXPECT_GT(std::fabs(g[0]) + std::fabs(g[4]), 1e-3);
  // Closed shell: "Da" for both spins ("Db" not read).
  gf::store_doubles("Db", Da);
  const Vec open = orbital_gradient(0, 0.0);
  gf::store_doubles("Db", Vec(1, 0.0));
  const Vec closed = orbital_gradient(1, -1.0);
  for (int I = 0; I < kN3; ++I) EXPECT_NEAR(closed[I], open[I], 1e-13) << I;
  mem_free(mol);
}

// The orbital pass point by point, as the point kernels form it (basis
// functions, partition weight and density derivatives of each point on
// their own): the reference of the pass, which takes the points in chunks
// with matrix products. Broadcast result.
Vec orbital_gradient_by_points(const Functional& f, int closed, const Vec& Da, const Vec& Db) {
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis", "orbital_gradient_by_points");
  Grid* grid = pass.grid;
  pass.g = 0;
  grid_pass_extents(&pass, grid->cutoff[0]);
  const int L = f.deriv_order, G = L ? 10 : 4, N = grid->natom;
  Vec grad(3 * N, 0.0), dw(3 * N), DA(12 * N), DB(12 * N), F(3 * N);
  grid_pass_run(&pass, [&](int64_t, int j) {
    const int nf = grid_pass_ao(&pass, j, L + 1);
    const int nl = pass.nlist, own = pass.own;
    double w = pass.wshell[j];
    grid_partition_weight_orbital_d1(&w, dw.data(), pass.basis->atoms, pass.ao, pass.list, pass.start, pass.index,
                                     pass.basis->atom_first, nl, own, G);
    grid_translation_rule(nl, own, dw.data(), 1);
    double ua[4], ub[4], ex = 0, ec = 0, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
    grid_point_density_nuc_dm(Da.data(), ua, DA.data(), pass.ao, pass.index, pass.start, nl, G, nf, L);
    if (!closed) grid_point_density_nuc_dm(Db.data(), ub, DB.data(), pass.ao, pass.index, pass.start, nl, G, nf, L);
    xc_functional(&f, ua, closed ? ua : ub, &ex, &ec, d1a, grid->small[0], d1b, d2aa, d2ab, d2bb, nullptr, nullptr,
                  nullptr, nullptr, 1);
    grid_xc_nuc_contract(L, d1a, d1b, 3 * nl, DA.data(), closed ? DA.data() : DB.data(), F.data());
    grid_translation_rule(nl, own, F.data(), 1);
    grid_gradient_add(nl, pass.list, dw.data(), F.data(), grad.data(), w, ex + ec);
  });
  grid_sum_doubles(grad.data(), 3 * N);
  grid_pass_close(&pass);
  bcast(grad);
  return grad;
}

// The chunked pass against the point-by-point form, for a gradient
// functional (second derivatives of the functions) and a local one, open and
// closed shells: the same sums in another order.
TEST_F(XcGradient, OrbitalPassEqualsThePointByPointForm) {
  Molecule* mol = mol_record_read(1, "Molecule");
  const int nbf = bas_record_read(1, "Basis", mol)->nfunc;
  const Vec Da = density_matrix(nbf, 0.2, 1.0), Db = density_matrix(nbf, 0.15, 2.0);
  gf::store_doubles("Da", Da);
  for (const Functional& f : {gf::pbe(), gf::lsd()})
    for (int closed : {0, 1}) {
      gf::store_doubles("Db", closed ? Vec(1, 0.0) : Db);
      gf::store_functional(f);
      const Vec g = orbital_gradient(closed, 0.5);
      const Vec ref = orbital_gradient_by_points(f, closed, Da, closed ? Da : Db);
      double size = 0.0;
      for (int I = 0; I < kN3; ++I) {
        EXPECT_NEAR(g[I], ref[I], 1e-10) << "exchange " << f.exchange << " closed " << closed << " coordinate " << I;
        size += std::fabs(ref[I]);
      }
      EXPECT_GT(size, 1e-3);
    }
  mem_free(mol);
}

// One atom: every point's only listed atom is its owner, so nothing is
// added.
TEST(XcGradientAtom, SingleAtomGetsZero) {
  test_runtime_init(256, 128);
  store_close();  // a fresh store: the entries of the fixture have other sizes
  store_open("", -128);
  gf::store_molecule(" 8 0.05 0.0 0.2217\n");
  gf::store_model_atoms();
  std::vector<int> nrad(9, -1);
  nrad[8] = 14;
  gf::store_grid(nrad, 110, 50);
  Records r;
  const Vec atomic = gf::read_doubles("atomic_d", r.basis->nfunc);
  Vec a = atomic;
  for (double& x : a) x *= 0.5;
  Vec g(3, 0.5);
  grid_xc_gradient_pass(r.mol, r.basis, r.grid, a.data(), a.data(), atomic.data(), g.data(), gf::pbe(), 1, 1);
  if (msg_master) {
    for (double x : g) EXPECT_EQ(x, 0.5);
  }
}

}  // namespace

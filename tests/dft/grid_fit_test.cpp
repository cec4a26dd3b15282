// The passes over handed-in fitted densities on a distorted water molecule:
// the energy pass against the store-driven one and against point-by-point
// sums of the point evaluators, several pairs against
// separate calls, the weight pass against the stored weights, densities at
// the returned coordinates, the adaptive orders against the store-driven
// construction, the SCF front, and the kernel passes against differences
// of the passes one order below, for every functional name.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dft/functional_table.hpp"
#include "dft/grid_build.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "dft/xc.hpp"
#include "grid_fixture.hpp"
#include "moldata/extent.hpp"

namespace {

using Vec = std::vector<double>;

int g_nfit = 0;

// The three records as the passes take them; one mem_free of the molecule
// releases them.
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
  // Every shell on fine / coarse orders n0 / n1, point counts to match.
  void set_orders(int n0, int n1) {
    grid->npoints[0] = grid->npoints[1] = 0;
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; ++i) {
        grid->order[a][i][0] = n0;
        grid->order[a][i][1] = n1;
        grid->npoints[0] += n0;
        grid->npoints[1] += n1;
      }
  }
  Vec weights(int fine) {
    Vec W(grid->npoints[fine ? 0 : 1]);
    const Vec atomic = gf::read_doubles("atomic_d", g_nfit);
    grid_xc_pass_b(mol, basis, grid, W.data(), nullptr, atomic.data(), fine);
    msg_op(W.data(), static_cast<int>(W.size()), MSG_DOUBLE, 0, 'b');
    return W;
  }
};

void bcast(Vec& x) { msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b'); }

Vec noisy(const Vec& base, double scale, double amp, int seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-amp, amp);
  Vec x(base.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = scale * base[i] + u(rng);
  return x;
}

void expect_vec_near(const Vec& a, const Vec& b, double rel, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  double big = 0;
  for (double x : b) big = std::max(big, std::fabs(x));
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], rel * big) << what << " element " << i;
}

struct FitFixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    store_grid_default();
    Records r;
    g_nfit = r.basis->nfunc;
    atomic = gf::read_doubles("atomic_d", g_nfit);
    da = noisy(atomic, 0.5, 0.02, 1);
    db = noisy(atomic, 0.5, 0.02, 2);
  }
  static void store_grid_default(double accuracy = 1e-8, int use43 = 1) {
    std::vector<int> nrad(9, -1);
    nrad[1] = 14;
    nrad[8] = 20;
    gf::store_grid(nrad, 302, 110, accuracy, use43);
    grid_weights();
  }
  static Vec atomic, da, db;
};
Vec FitFixture::atomic, FitFixture::da, FitFixture::db;

TEST_F(FitFixture, EnergyPassEqualsTheStoreDrivenPass) {
  for (const Functional& f : {gf::pbe(), gf::lsd(), gf::blyp()})
    for (int closed = 0; closed < 2; ++closed)
      for (int fine = 0; fine < 2; ++fine) {
        gf::store_functional(f);
        gf::store_int("closed", closed);
        gf::store_int("grid_fine", fine);
        gf::store_doubles("da", da);
        gf::store_doubles("db", db);
        grid_integrate_xc();
        const double ex = gf::read_double("Ex"), ec = gf::read_double("Ec");
        const Vec fa = gf::read_doubles("fa", g_nfit), fb = gf::read_doubles("fb", g_nfit);
        Records r;
        const Vec W = gf::read_doubles(fine ? "grid_W" : "grid_W1", r.grid->npoints[fine ? 0 : 1]);
        Vec fa2(g_nfit, 7.0), fb2(g_nfit, 7.0);
        double e[2] = {7.0, 7.0};
        grid_xc_pass_c(r.mol, r.basis, r.grid, W.data(), da.data(), closed ? nullptr : db.data(), fa2.data(),
                       fb2.data(), &e[0], &e[1], f, 1, closed, fine);
        if (!msg_master) continue;
        const std::string what = "exchange " + std::to_string(f.exchange) + " closed " +
                                 std::to_string(closed) + " fine " + std::to_string(fine);
        // Both passes take the same chunks in the same deal with the same
        // kernels: the same bits.
        EXPECT_EQ(e[0], ex) << what;
        EXPECT_EQ(e[1], ec) << what;
        EXPECT_EQ(fa2, fa) << what;
        EXPECT_EQ(fb2, fb) << what;
      }
  gf::store_int("grid_fine", 1);
}

// The sums of the energy pass formed point by point with the point
// evaluators (grid_ao_values / grid_ao_values_d1, grid_point_density_fit,
// xc_functional) and accumulated in long double: the reference the chunked
// pass is held to.
struct PointSums {
  long double ex = 0, ec = 0;
  std::vector<long double> fa, fb;
};

PointSums point_by_point(Records& r, const Vec& W, const Functional& f, const Vec& da, const Vec& db, int closed,
                         int fine) {
  PointSums sums;
  sums.fa.assign(g_nfit, 0.0L);
  sums.fb.assign(g_nfit, 0.0L);
  GridPass pass;
  grid_pass_open_on(&pass, r.mol, r.basis, r.grid, fine ? 0 : 1, "fitting basis", "point_by_point");
  const int q = f.deriv_order;
  const int stride = q == 0 ? 1 : 4;
  const double cut = r.grid->small[0];
  grid_pass_run(&pass, [&](int64_t g, int j) {
    const int n = grid_pass_ao(&pass, j, q);
    double ra[4], rb[4], ex, ec, d1a[4] = {}, d1b[4] = {};
    grid_point_density_fit(q, n, pass.index, pass.ao, stride, da.data(), ra);
    grid_point_density_fit(q, n, pass.index, pass.ao, stride, closed ? da.data() : db.data(), rb);
    xc_functional(&f, ra, rb, &ex, &ec, d1a, cut, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, 1);
    const long double w = W[g];
    sums.ex += w * ex;
    sums.ec += w * ec;
    for (int k = 0; k < n; ++k) {
      const double* v = pass.ao + static_cast<int64_t>(k) * stride;
      long double ta = static_cast<long double>(v[0]) * d1a[0], tb = static_cast<long double>(v[0]) * d1b[0];
      for (int c = 1; c < stride; ++c) {
        ta += static_cast<long double>(v[c]) * d1a[c];
        tb += static_cast<long double>(v[c]) * d1b[c];
      }
      sums.fa[pass.index[k]] += w * ta;
      sums.fb[pass.index[k]] += w * tb;
    }
  });
  grid_pass_close(&pass);
  return sums;
}

TEST_F(FitFixture, ChunkedEnergyPassEqualsThePointByPointSums) {
  // Measured on this grid: energies within 1.3e-15 relative, the potential
  // within 6e-16 of its largest element (the batched exponential and
  // functional round a little differently from the point evaluators); the
  // bounds leave a factor of ten.
  Functional b3lyp;
  ASSERT_EQ(xc_functional_by_name(&b3lyp, "B3LYP", nullptr, nullptr), 1);
  for (const Functional& f : {gf::lsd(), gf::pbe(), b3lyp})
    for (int closed = 0; closed < 2; ++closed)
      for (int fine = 0; fine < 2; ++fine) {
        Records r;
        const Vec W = r.weights(fine);
        const PointSums ref = point_by_point(r, W, f, da, db, closed, fine);
        Vec fa(g_nfit, 7.0), fb(g_nfit, 7.0);
        double e[2] = {7.0, 7.0};
        grid_xc_pass_c(r.mol, r.basis, r.grid, W.data(), da.data(), db.data(), fa.data(), fb.data(), &e[0], &e[1],
                       f, 1, closed, fine);
        const std::string what = "exchange " + std::to_string(f.exchange) + " closed " +
                                 std::to_string(closed) + " fine " + std::to_string(fine);
        EXPECT_NEAR(e[0], static_cast<double>(ref.ex), 1e-14 * std::fabs(static_cast<double>(ref.ex))) << what;
        EXPECT_NEAR(e[1], static_cast<double>(ref.ec), 1e-14 * std::fabs(static_cast<double>(ref.ec))) << what;
        Vec ra(g_nfit), rb(g_nfit);
        for (int k = 0; k < g_nfit; ++k) {
          ra[k] = static_cast<double>(ref.fa[k]);
          rb[k] = static_cast<double>(closed ? ref.fa[k] : ref.fb[k]);
        }
        expect_vec_near(fa, ra, 1e-14, what + " fa");
        expect_vec_near(fb, rb, 1e-14, what + " fb");
      }
}

TEST_F(FitFixture, TwoDensityPairsEqualTwoCalls) {
  Records r;
  const Vec W = r.weights(1);
  const Vec a2 = noisy(atomic, 0.4, 0.03, 3), b2 = noisy(atomic, 0.6, 0.01, 4);
  Vec A(da), B(db);
  A.insert(A.end(), a2.begin(), a2.end());
  B.insert(B.end(), b2.begin(), b2.end());
  for (int closed = 0; closed < 2; ++closed) {
    const Functional f = gf::pbe();
    Vec fa(2 * g_nfit), fb(2 * g_nfit), Ex(2), Ec(2);
    grid_xc_pass_c(r.mol, r.basis, r.grid, W.data(), A.data(), B.data(), fa.data(), fb.data(), Ex.data(),
                   Ec.data(), f, 2, closed, 1);
    for (int s = 0; s < 2; ++s) {
      Vec fa1(g_nfit), fb1(g_nfit);
      double ex, ec;
      grid_xc_pass_c(r.mol, r.basis, r.grid, W.data(), A.data() + s * g_nfit, B.data() + s * g_nfit, fa1.data(),
                     fb1.data(), &ex, &ec, f, 1, closed, 1);
      if (!msg_master) continue;
      EXPECT_NEAR(Ex[s], ex, 1e-15 * std::fabs(ex));
      EXPECT_NEAR(Ec[s], ec, 1e-15 * std::fabs(ec));
      expect_vec_near(Vec(fa.begin() + s * g_nfit, fa.begin() + (s + 1) * g_nfit), fa1, 1e-15, "fa");
      expect_vec_near(Vec(fb.begin() + s * g_nfit, fb.begin() + (s + 1) * g_nfit), fb1, 1e-15, "fb");
      if (closed) {
        EXPECT_EQ(Vec(fb.begin() + s * g_nfit, fb.begin() + (s + 1) * g_nfit), fa1);
      }
    }
  }
}

TEST_F(FitFixture, WeightPassEqualsTheStoredWeightsAndDensitiesMatchTheCoordinates) {
  Records r;
  const Vec W = r.weights(1);
  const Vec W1 = r.weights(0);
  const Vec stored = gf::read_doubles("grid_W", r.grid->npoints[0]);
  const Vec stored1 = gf::read_doubles("grid_W1", r.grid->npoints[1]);
  // The fine pass uses the stored arrays' basis cut-off: the same numbers.
  EXPECT_EQ(W, stored);
  // The coarse pass takes the coarse orders and cut-off; the stored coarse
  // array is made with the fine cut-off, which shortens no neighbour list.
  ASSERT_EQ(W1.size(), stored1.size());
  EXPECT_NE(W1, stored1);
  const double cut1 = r.grid->cutoff[1];
  r.grid->cutoff[1] = r.grid->cutoff[0];
  EXPECT_EQ(r.weights(0), stored1);
  r.grid->cutoff[1] = cut1;
  // Coordinates and densities: the atomic density at every returned point,
  // against the expansion evaluated at that point.
  const int64_t np = r.grid->npoints[0];
  Vec W2(np), xyz(3 * np, 0.0), rho(np);
  grid_xc_pass_b(r.mol, r.basis, r.grid, W2.data(), msg_master ? xyz.data() : nullptr, atomic.data(), 1);
  grid_integrate_pass(r.mol, r.basis, r.grid, rho.data(), atomic.data(), 1);
  if (!msg_master) return;
  EXPECT_EQ(W2, W);
  double electrons = 0;
  for (int64_t g = 0; g < np; g += 7) {
    double out[10];
    grid_point_expansion_d2(r.basis, atomic.data(), xyz.data() + 3 * g, out);
    ASSERT_NEAR(rho[g], out[0], 1e-9 * (1 + std::fabs(out[0]))) << g;
  }
  for (int64_t g = 0; g < np; ++g) electrons += W[g] * rho[g];
  EXPECT_NEAR(electrons, 10.0, 1e-3);  // the model atoms hold Z electrons each; 14 and 20 shells
}

// Orders, counts and frames of a grid record.
std::vector<double> grid_state(const Grid* g) {
  std::vector<double> s{static_cast<double>(g->npoints[0]), static_cast<double>(g->npoints[1])};
  for (int a = 0; a < g->natom; ++a) {
    s.push_back(g->npoints_atom[2 * a]);
    s.push_back(g->npoints_atom[2 * a + 1]);
    for (int i = 0; i < 9; ++i) s.push_back(g->frame[9 * a + i]);
    for (int i = 0; i < g->nradial[a]; ++i) {
      s.push_back(g->order[a][i][0]);
      s.push_back(g->order[a][i][1]);
    }
  }
  return s;
}

TEST_F(FitFixture, AdaptiveOrdersEqualTheStoreDrivenConstruction) {
  struct Case {
    Functional f;
    int use43, closed, fine;
  };
  for (const Case& c : {Case{gf::pbe(), 0, 0, 1}, Case{gf::pbe(), 1, 1, 1}, Case{gf::lsd(), 0, 1, 0}}) {
    store_grid_default(1e-6, c.use43);
    gf::store_functional(c.f);
    gf::store_int("closed", c.closed);
    gf::store_int("grid_fine", c.fine);
    gf::store_doubles("da", da);
    gf::store_doubles("db", db);
    Records before;  // the record as stored before the construction
    ::testing::internal::CaptureStdout();
    grid_build_adaptive();
    ::testing::internal::GetCapturedStdout();
    Records built;
    ::testing::internal::CaptureStdout();
    grid_xc_pass_a(before.mol, before.basis, before.grid, da.data(), c.closed ? nullptr : db.data(),
                   atomic.data(), c.f, c.closed, c.fine);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(grid_state(before.grid), grid_state(built.grid)) << "use43 " << c.use43 << " closed " << c.closed;
    EXPECT_EQ(before.grid->use43, c.use43);
    EXPECT_LT(before.grid->npoints[0], 302 * before.grid->nshell);  // adapted, not the start orders
    gf::store_int("grid_fine", 1);
  }
  store_grid_default();
}

TEST_F(FitFixture, FrontRebuildsWeighsAndIntegrates) {
  const Functional f = gf::pbe();
  gf::store_doubles("da", da);
  gf::store_doubles("db", db);
  gf::store_functional(f);
  gf::store_int("closed", 0);
  store_grid_default(1e-6, 1);
  double Ex = 0, Ec = 0;
  ::testing::internal::CaptureStdout();
  grid_xc_matrix_front("Molecule", "Basis2", "Grid", "grid_W", "da", "db", "va", "vb", "atomic_d", &f, &Ex, &Ec,
                       0, 1, 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  Records r;
  if (msg_master) {
    char line[32];
    std::snprintf(line, sizeof line, " grid: %8d\n", r.grid->npoints[0]);
    EXPECT_EQ(out, line);
  }
  // The stored grid is the adapted one, its both weight arrays current: the
  // store-driven pass runs on it and agrees with the front.
  EXPECT_LT(r.grid->npoints[0], 302 * r.grid->nshell);
  grid_integrate_xc();
  const Vec va = gf::read_doubles("va", g_nfit), vb = gf::read_doubles("vb", g_nfit);
  if (msg_master) {
    EXPECT_NEAR(Ex, gf::read_double("Ex"), 1e-14 * std::fabs(Ex));
    EXPECT_NEAR(Ec, gf::read_double("Ec"), 1e-14 * std::fabs(Ec));
  }
  expect_vec_near(va, gf::read_doubles("fa", g_nfit), 1e-14, "va");
  expect_vec_near(vb, gf::read_doubles("fb", g_nfit), 1e-14, "vb");
  r.grid->cutoff[1] = r.grid->cutoff[0];  // the stored coarse weights' cut-off
  EXPECT_EQ(gf::read_doubles("grid_W1", r.grid->npoints[1]), r.weights(0));
  // Neither flag: the stored weights under the given name are used as they
  // stand (doubled weights double the energy) and nothing is printed.
  Vec W = gf::read_doubles("grid_W", r.grid->npoints[0]);
  for (double& w : W) w *= 2;
  gf::store_doubles("W2", W);
  double Ex2 = 0, Ec2 = 0;
  ::testing::internal::CaptureStdout();
  grid_xc_matrix_front("Molecule", "Basis2", "Grid", "W2", "da", "db", "va", "vb", "atomic_d", &f, &Ex2, &Ec2, 0,
                       0, 0);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  if (msg_master) {
    EXPECT_NEAR(Ex2, 2 * Ex, 1e-13 * std::fabs(Ex));
    EXPECT_NEAR(Ec2, 2 * Ec, 1e-13 * std::fabs(Ec));
  }
  // A rebuilt "Grid" weighted under another name leaves the stored weights
  // out of date.
  ::testing::internal::CaptureStdout();
  grid_xc_matrix_front("Molecule", "Basis2", "Grid", "W2", "da", "db", "va", "vb", "atomic_d", &f, &Ex2, &Ec2, 0,
                       1, 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FATAL(grid_integrate_xc(), "grid_integrate_xc: the grid weights are out of date");
  store_grid_default();
}

// ---- Kernel passes ---------------------------------------------------------

// The passes on a small grid: kernels are compared with differences of the
// passes one order below, which needs no accurate quadrature.
struct Small {
  Records r;
  Vec W;
  Small() {
    r.set_orders(50, 26);
    W = r.weights(1);
  }
  // fa, fb of pass_c.
  void c(const Functional& f, const Vec& a, const Vec& b, int closed, Vec* fa, Vec* fb) {
    fa->assign(g_nfit, 0.0);
    fb->assign(g_nfit, 0.0);
    double ex, ec;
    grid_xc_pass_c(r.mol, r.basis, r.grid, W.data(), a.data(), b.data(), fa->data(), fb->data(), &ex, &ec, f, 1,
                   closed, 1);
    bcast(*fa);
    bcast(*fb);
  }
  // Results of pass_d (third 0) or pass_e (third 1) for nvec perturbations.
  void de(int third, const Functional& f, const Vec& a, const Vec& b, const Vec& pa, const Vec& pb, int closed,
          Vec* ra, Vec* rb) {
    const int nvec = static_cast<int>(pa.size()) / g_nfit;
    ra->assign(pa.size(), 0.0);
    rb->assign(pa.size(), 0.0);
    (third ? grid_xc_pass_e : grid_xc_pass_d)(r.mol, r.basis, r.grid, W.data(), a.data(), b.data(), pa.data(),
                                             pb.data(), ra->data(), rb->data(), f, 1, nvec, closed, 1);
    bcast(*ra);
    bcast(*rb);
  }
};

Vec axpy(const Vec& x, const Vec& p, double h) {
  Vec y(x);
  for (size_t i = 0; i < y.size(); ++i) y[i] += h * p[i];
  return y;
}

TEST_F(FitFixture, FirstOrderKernelPassIsTheDifferenceOfTheEnergyPassAndLinear) {
  Small s;
  const Vec pa = noisy(Vec(g_nfit, 0.0), 1, 0.05, 11), pb = noisy(Vec(g_nfit, 0.0), 1, 0.05, 12);
  const double h = 1e-4;
  for (const Functional& f : {gf::pbe(), gf::lsd(), gf::blyp()})
    for (int closed = 0; closed < 2; ++closed) {
      const Vec& b = closed ? da : db;
      const Vec& qb = closed ? pa : pb;
      Vec ra, rb, fap, fbp, fam, fbm;
      s.de(0, f, da, b, pa, qb, closed, &ra, &rb);
      s.c(f, axpy(da, pa, h), axpy(b, qb, h), closed, &fap, &fbp);
      s.c(f, axpy(da, pa, -h), axpy(b, qb, -h), closed, &fam, &fbm);
      Vec dfa(g_nfit), dfb(g_nfit);
      for (int i = 0; i < g_nfit; ++i) {
        dfa[i] = (fap[i] - fam[i]) / (2 * h);
        dfb[i] = (fbp[i] - fbm[i]) / (2 * h);
      }
      const std::string what = "exchange " + std::to_string(f.exchange) + " closed " + std::to_string(closed);
      expect_vec_near(ra, dfa, 1e-6, what + " alpha");
      expect_vec_near(rb, dfb, 1e-6, what + " beta");
      if (closed) {
        EXPECT_EQ(ra, rb);
      }
      // Linear, and each perturbation independent of the others: the pair
      // (3p, 0) in one call gives 3 times p's result and zero.
      Vec pa2(3 * g_nfit, 0.0), pb2(3 * g_nfit, 0.0);
      for (int i = 0; i < g_nfit; ++i) {
        pa2[i] = 3 * pa[i];
        pb2[i] = 3 * qb[i];
        pa2[2 * g_nfit + i] = pa[i];
        pb2[2 * g_nfit + i] = qb[i];
      }
      Vec ra2, rb2;
      s.de(0, f, da, b, pa2, pb2, closed, &ra2, &rb2);
      for (int i = 0; i < g_nfit; ++i) {
        ASSERT_NEAR(ra2[i], 3 * ra[i], 1e-12 * (1 + std::fabs(ra[i])));
        ASSERT_EQ(ra2[g_nfit + i], 0.0);
        ASSERT_EQ(rb2[g_nfit + i], 0.0);
        ASSERT_EQ(ra2[2 * g_nfit + i], ra[i]);
        ASSERT_EQ(rb2[2 * g_nfit + i], rb[i]);
      }
    }
}

TEST_F(FitFixture, SecondOrderKernelPassIsTheDifferenceOfTheFirstForEveryFunctional) {
  Small s;
  const Vec pa = noisy(Vec(g_nfit, 0.0), 1, 0.05, 13), pb = noisy(Vec(g_nfit, 0.0), 1, 0.05, 14);
  // Points of low density (behind the density floor) need a small step.
  const double h = 2e-5;
  const char* names[] = {"S",    "LSD",   "VWN",   "VWN5",  "SLYP0", "B",     "A",     "BLYP",
                         "OLYP", "PBE",   "MPBE",  "BPBE",  "PBE1",  "HFLSD", "HFPBE", "HFLYP",
                         "B2PBE", "B3PBE", "B1LYP", "B2LYP", "B3LYP", "B3LYP_PW"};
  for (const char* name : names) {
    Functional f;
    ASSERT_EQ(xc_functional_by_name(&f, name, nullptr, nullptr), 1) << name;
    for (int closed = 0; closed < 2; ++closed) {
      const Vec& b = closed ? da : db;
      const Vec& qb = closed ? pa : pb;
      Vec ra, rb, dap, dbp, dam, dbm;
      s.de(1, f, da, b, pa, qb, closed, &ra, &rb);
      s.de(0, f, axpy(da, pa, h), axpy(b, qb, h), pa, qb, closed, &dap, &dbp);
      s.de(0, f, axpy(da, pa, -h), axpy(b, qb, -h), pa, qb, closed, &dam, &dbm);
      Vec dfa(g_nfit), dfb(g_nfit);
      for (int i = 0; i < g_nfit; ++i) {
        dfa[i] = (dap[i] - dam[i]) / (2 * h);
        dfb[i] = (dbp[i] - dbm[i]) / (2 * h);
      }
      const std::string what = std::string(name) + " closed " + std::to_string(closed);
      expect_vec_near(ra, dfa, 1e-6, what + " alpha");
      expect_vec_near(rb, dfb, 1e-6, what + " beta");
      if (f.exchange == XC_X_B88 && closed == 0) {
        // Quadratic: twice the perturbation gives four times the result,
        // the opposite one the same; zero gives zero.
        Vec p3(3 * g_nfit), q3(3 * g_nfit, 0.0);
        for (int i = 0; i < g_nfit; ++i) {
          p3[i] = 2 * pa[i];
          q3[i] = 2 * qb[i];
          p3[g_nfit + i] = -pa[i];
          q3[g_nfit + i] = -qb[i];
          p3[2 * g_nfit + i] = 0.0;
        }
        Vec r3, s3;
        s.de(1, f, da, b, p3, q3, closed, &r3, &s3);
        for (int i = 0; i < g_nfit; ++i) {
          ASSERT_NEAR(r3[i], 4 * ra[i], 1e-12 * (1 + std::fabs(ra[i])));
          ASSERT_NEAR(s3[i], 4 * rb[i], 1e-12 * (1 + std::fabs(rb[i])));
          ASSERT_NEAR(r3[g_nfit + i], ra[i], 1e-13 * (1 + std::fabs(ra[i])));
          ASSERT_EQ(r3[2 * g_nfit + i], 0.0);
          ASSERT_EQ(s3[2 * g_nfit + i], 0.0);
        }
      }
    }
  }
}

}  // namespace

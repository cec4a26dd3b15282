// The passes over handed-in fitted densities on P processes give the results
// of one: every process first runs the sequence alone (the message layer
// told it is the only process), then all run it together and each compares
// the master's parallel results with its own serial ones. The workers'
// array arguments are left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dft/grid_build.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_weights.hpp"
#include "grid_fixture.hpp"
#include "runtime/msg_shared.hpp"

namespace {

using Vec = std::vector<double>;

struct Results {
  std::vector<int32_t> orders;
  Vec W, xyz, rho, fa, fb, E, rd, re, va;
  double front_e = 0;
};

constexpr double kSentinel = 123.25;

// Runs every pass; the workers hand in arrays filled with kSentinel (and
// no coordinate array) and the test checks they come back untouched.
Results run_sequence(int nfit, const Vec& atomic, const Vec& da, const Vec& db, const Vec& p) {
  Results r;
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis2", mol);
  Grid* grid = grid_read(1, "Grid");
  const Functional f = gf::pbe();
  grid_xc_pass_a(mol, basis, grid, da.data(), db.data(), atomic.data(), f, 0, 1);
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      r.orders.push_back(grid->order[a][i][0]);
      r.orders.push_back(grid->order[a][i][1]);
    }
  const int np = grid->npoints[0];
  auto array = [](int64_t n) { return Vec(n, msg_master ? 0.0 : kSentinel); };
  r.W = array(np);
  r.xyz = array(3 * np);
  r.rho = array(np);
  grid_xc_pass_b(mol, basis, grid, r.W.data(), msg_master ? r.xyz.data() : nullptr, atomic.data(), 1);
  grid_integrate_pass(mol, basis, grid, r.rho.data(), da.data(), 1);
  // Two pairs, open shell.
  Vec A(da), B(db);
  A.insert(A.end(), db.begin(), db.end());
  B.insert(B.end(), da.begin(), da.end());
  r.fa = array(2 * nfit);
  r.fb = array(2 * nfit);
  r.E = array(4);
  grid_xc_pass_c(mol, basis, grid, r.W.data(), A.data(), B.data(), r.fa.data(), r.fb.data(), r.E.data(),
                 r.E.data() + 2, f, 2, 0, 1);
  // Two perturbations on the coarse grid: weights of that grid first.
  Vec W1 = array(grid->npoints[1]);
  grid_xc_pass_b(mol, basis, grid, W1.data(), nullptr, atomic.data(), 0);
  r.rd = array(4 * nfit);
  r.re = array(4 * nfit);
  grid_xc_pass_d(mol, basis, grid, W1.data(), da.data(), db.data(), p.data(), p.data(), r.rd.data(),
                 r.rd.data() + 2 * nfit, f, 1, 2, 0, 0);
  grid_xc_pass_e(mol, basis, grid, W1.data(), da.data(), da.data(), p.data(), p.data(), r.re.data(),
                 r.re.data() + 2 * nfit, gf::blyp(), 1, 2, 1, 0);
  mem_free(mol);
  gf::store_doubles("da", da);
  gf::store_doubles("db", db);
  double Ex = kSentinel, Ec = kSentinel;
  ::testing::internal::CaptureStdout();
  grid_xc_matrix_front("Molecule", "Basis2", "Grid", "grid_W", "da", "db", "va", "vb", "atomic_d", &f, &Ex, &Ec, 0,
                       1, 0);
  ::testing::internal::GetCapturedStdout();
  if (msg_master) {
    r.front_e = Ex + Ec;
  } else {
    EXPECT_EQ(Ex, kSentinel);
    EXPECT_EQ(Ec, kSentinel);
  }
  r.va = gf::read_doubles("va", nfit);
  return r;
}

void expect_near(const Vec& p, const Vec& s, double rel, const char* what) {
  // Sums over processes change only the order of additions: relative to
  // the largest element.
  ASSERT_EQ(p.size(), s.size()) << what;
  double big = 0;
  for (double x : s) big = std::max(big, std::fabs(x));
  for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], s[i], rel * big) << what << " " << i;
}

void expect_untouched(const Vec& x, const char* what) {
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], kSentinel) << what << " " << i;
}

TEST(GridFitMpi, ProcessesGiveTheResultsOfOne) {
  test_runtime_init(128, 64);
  int nfit = 0;
  Vec atomic, da, db, p;
  Results serial;
  std::vector<int> nrad(9, -1);
  nrad[1] = 8;
  nrad[8] = 10;
  {
    gf::SerialScope one;  // every process sets up its own store alike
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    gf::store_grid(nrad, 302, 110, 1e-5, 0, 200000);
    Molecule* mol = mol_record_read(1, "Molecule");
    nfit = bas_record_read(1, "Basis2", mol)->nfunc;
    mem_free(mol);
    atomic = gf::read_doubles("atomic_d", nfit);
    da.resize(nfit);
    db.resize(nfit);
    p.resize(2 * nfit);
    for (int i = 0; i < nfit; ++i) {
      da[i] = 0.5 * atomic[i] + 0.01 * std::sin(1.0 + i);
      db[i] = 0.5 * atomic[i] + 0.01 * std::cos(2.0 + i);
    }
    for (int i = 0; i < 2 * nfit; ++i) p[i] = 0.05 * std::sin(0.3 * i);
    serial = run_sequence(nfit, atomic, da, db, p);
  }
  // Processes on one node claim work through shared memory; without it
  // they take the static deal.
  std::vector<Results> runs;
  for (bool shared : {true, false, true}) {
    SCOPED_TRACE(shared ? "claimed work" : "static deal");
    gf::store_grid(nrad, 302, 110, 1e-5, 0, 200000);  // the start record
    msg_shared_set_enabled(shared);
    const Results& par = runs.emplace_back(run_sequence(nfit, atomic, da, db, p));
    msg_shared_set_enabled(true);
    EXPECT_EQ(par.orders, serial.orders);
    if (msg_master) {
      expect_near(par.W, serial.W, 0.0, "W");  // each weight is made by one process
      expect_near(par.xyz, serial.xyz, 0.0, "xyz");
      expect_near(par.rho, serial.rho, 0.0, "rho");
      expect_near(par.E, serial.E, 1e-13, "E");
      expect_near(par.fa, serial.fa, 1e-11, "fa");
      expect_near(par.fb, serial.fb, 1e-11, "fb");
      expect_near(par.rd, serial.rd, 1e-11, "pass_d");
      expect_near(par.re, serial.re, 1e-11, "pass_e");
      EXPECT_NEAR(par.front_e, serial.front_e, 1e-13 * std::fabs(serial.front_e));
    } else {
      expect_untouched(par.W, "W");
      expect_untouched(par.xyz, "xyz");
      expect_untouched(par.rho, "rho");
      expect_untouched(par.E, "E");
      expect_untouched(par.fa, "fa");
      expect_untouched(par.fb, "fb");
      expect_untouched(par.rd, "pass_d");
      expect_untouched(par.re, "pass_e");
    }
    expect_near(par.va, serial.va, 1e-11, "va");
  }
  // The kernel passes claim only work that writes its own results: their
  // sums add in the same order with and without shared memory. The energy
  // pass claims units of chunks where the processes share memory and adds
  // the units' sums in unit order: the same bits on every run, whichever
  // process claims which unit.
  if (msg_master) {
    EXPECT_EQ(runs[0].rd, runs[1].rd);
    EXPECT_EQ(runs[0].re, runs[1].re);
    EXPECT_EQ(runs[0].E, runs[2].E);
    EXPECT_EQ(runs[0].fa, runs[2].fa);
    EXPECT_EQ(runs[0].fb, runs[2].fb);
    EXPECT_EQ(runs[0].front_e, runs[2].front_e);
  }
  EXPECT_EQ(runs[0].va, runs[2].va);
}

}  // namespace

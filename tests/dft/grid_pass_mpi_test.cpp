// The grid passes on P processes give the orders, weights, energies and
// vectors of one process: every process first runs the whole sequence alone
// (the message layer told it is the only process), then all run it together,
// and each compares the master's parallel results with its own serial ones,
// with and without memory shared between the processes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dft/grid_build.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "grid_fixture.hpp"
#include "runtime/msg_shared.hpp"

namespace {

struct Results {
  std::vector<int32_t> orders;  // fine, coarse per shell
  std::vector<double> W, W1, fa, fb, fa1, Fa;
  double exc = 0, exc_orbital = 0;
};

// The sequence of passes; results read back (and broadcast from the master
// when running in parallel).
Results run_sequence(int nfit, int nbf) {
  Results r;
  ::testing::internal::CaptureStdout();
  grid_build_adaptive();
  ::testing::internal::GetCapturedStdout();
  Grid* grid = grid_read(1, "Grid");
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      r.orders.push_back(grid->order[a][i][0]);
      r.orders.push_back(grid->order[a][i][1]);
    }
  grid_weights();
  r.W = gf::read_doubles("grid_W", grid->npoints[0]);
  r.W1 = gf::read_doubles("grid_W1", grid->npoints[1]);
  grid_integrate_xc();
  r.exc = gf::read_double("Ex") + gf::read_double("Ec");
  r.fa = gf::read_doubles("fa", nfit);
  r.fb = gf::read_doubles("fb", nfit);
  grid_xc_response();
  r.fa1 = gf::read_doubles("fa1", 2 * nfit);
  // The pass adds onto the stored matrices (the Coulomb and core parts).
  std::vector<double> F0(nbf * (nbf + 1) / 2);
  for (size_t i = 0; i < F0.size(); ++i) F0[i] = 0.1 * std::cos(0.7 * static_cast<double>(i));
  gf::store_doubles("Fa", F0);
  gf::store_doubles("Fb", F0);
  grid_weights_orbital();
  grid_integrate_xc_orbital();
  r.exc_orbital = gf::read_double("Ex") + gf::read_double("Ec");
  r.Fa = gf::read_doubles("Fa", nbf * (nbf + 1) / 2);
  mem_free(grid);
  return r;
}

void expect_near(const std::vector<double>& p, const std::vector<double>& s, double rel, const char* what) {
  ASSERT_EQ(p.size(), s.size()) << what;
  for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], s[i], rel * (1e-12 + std::fabs(s[i]))) << what << " " << i;
}

TEST(GridPassMpi, ProcessesGiveTheResultsOfOne) {
  test_runtime_init(128, 64);
  int nfit = 0, nbf = 0;
  Results serial;
  {
    gf::SerialScope one;  // every process sets up its own store alike
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 12;
    nrad[8] = 16;
    gf::store_grid(nrad, 302, 110, 1e-6, 1, 200000);
    Molecule* mol = mol_record_read(1, "Molecule");
    nfit = bas_record_read(1, "Basis2", mol)->nfunc;
    nbf = bas_record_read(1, "Basis", mol)->nfunc;
    mem_free(mol);
    const std::vector<double> d = gf::read_doubles("atomic_d", nfit);
    std::vector<double> da(nfit), db(nfit), p(2 * nfit);
    for (int i = 0; i < nfit; ++i) {
      da[i] = 0.5 * d[i] + 0.01 * std::sin(1.0 + i);
      db[i] = 0.5 * d[i] + 0.01 * std::cos(2.0 + i);
    }
    for (int i = 0; i < 2 * nfit; ++i) p[i] = 0.05 * std::sin(0.3 * i);
    std::vector<double> D(nbf * (nbf + 1) / 2, 0.0);
    for (int i = 0; i < nbf; ++i)
      for (int j = 0; j <= i; ++j) D[i * (i + 1) / 2 + j] = i == j ? 0.3 : 0.02 * std::cos(i + 2.0 * j);
    gf::store_doubles("da", da);
    gf::store_doubles("db", db);
    gf::store_doubles("da1", p);
    gf::store_doubles("db1", p);
    gf::store_int("ND1", 2);
    gf::store_int("d2loc", 0);
    gf::store_int("closed", 0);
    gf::store_doubles("Da", D);
    gf::store_doubles("Db", D);
    gf::store_functional(gf::pbe());
    serial = run_sequence(nfit, nbf);
  }
  // Processes on one node share the weights and claim the chunks of the
  // weight sweeps from a shared counter, and units of chunks in the passes
  // that sum; without shared memory every pass takes the static deal. Both
  // give the results of one process.
  std::vector<Results> runs;
  for (bool shared : {true, false, true}) {
    SCOPED_TRACE(shared ? "shared memory" : "static deal");
    msg_shared_set_enabled(shared);
    const Results& par = runs.emplace_back(run_sequence(nfit, nbf));
    msg_shared_set_enabled(true);
    EXPECT_EQ(par.orders, serial.orders);
    // Sums over processes change only the order of additions.
    expect_near(par.W, serial.W, 0.0, "grid_W");  // each weight is made by one process
    expect_near(par.W1, serial.W1, 0.0, "grid_W1");
    EXPECT_NEAR(par.exc, serial.exc, 1e-13 * std::fabs(serial.exc));
    expect_near(par.fa, serial.fa, 1e-11, "fa");
    expect_near(par.fb, serial.fb, 1e-11, "fb");
    expect_near(par.fa1, serial.fa1, 1e-11, "fa1");
    EXPECT_NEAR(par.exc_orbital, serial.exc_orbital, 1e-13 * std::fabs(serial.exc_orbital));
    expect_near(par.Fa, serial.Fa, 1e-11, "Fa");
  }
  // The claimed units are added in unit order, whoever claimed them: the
  // same bits on every run.
  EXPECT_EQ(runs[0].exc, runs[2].exc);
  EXPECT_EQ(runs[0].fa, runs[2].fa);
  EXPECT_EQ(runs[0].fb, runs[2].fb);
  EXPECT_EQ(runs[0].fa1, runs[2].fa1);
  EXPECT_EQ(runs[0].exc_orbital, runs[2].exc_orbital);
  EXPECT_EQ(runs[0].Fa, runs[2].Fa);
}

}  // namespace

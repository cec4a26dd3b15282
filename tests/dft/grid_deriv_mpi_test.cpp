// The second-derivative passes on P processes give the results of one: the
// kernel matrix rows dealt to the processes and gathered on the master, the
// potential derivatives and the Hessian term (added to the master's base
// once). The workers' array arguments are left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dft/grid_deriv.hpp"
#include "grid_fixture.hpp"

namespace {

using Vec = std::vector<double>;

constexpr double kSentinel = 123.25;

struct Results {
  Vec faa, fab, fc, da1, hess;
};

Results run_sequence(int nfit, const Vec& atomic, const Vec& da, const Vec& db) {
  Results r;
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis2", mol);
  Grid* grid = grid_read(1, "Grid");
  const int n3 = 3 * grid->natom;
  auto array = [](int64_t n, double master) { return Vec(n, msg_master ? master : kSentinel); };
  r.faa = array(nfit * (nfit + 1) / 2, 0.0);
  r.fab = array(nfit * nfit, 0.0);
  r.fc = array(nfit * (nfit + 1) / 2, 0.0);
  grid_xc_response_pass(mol, basis, grid, da.data(), db.data(), atomic.data(), r.faa.data(), gf::pbe(), -1, 0);
  grid_xc_response_pass(mol, basis, grid, da.data(), db.data(), atomic.data(), r.fab.data(), gf::pbe(), 0, 0);
  grid_xc_response_pass(mol, basis, grid, da.data(), db.data(), atomic.data(), r.fc.data(), gf::lsd(), 1, 1);
  r.da1 = array(2 * n3 * nfit, 0.0);
  grid_xc_deriv1(mol, basis, grid, da.data(), db.data(), atomic.data(), r.da1.data(), r.da1.data() + n3 * nfit,
                 gf::blyp(), 1, 0);
  r.hess = array(n3 * (n3 + 1) / 2, 1.5);  // the master's base
  grid_xc_deriv2(mol, basis, grid, da.data(), db.data(), atomic.data(), r.hess.data(), gf::pbe(), 1, 0);
  mem_free(mol);
  return r;
}

void expect_near(const Vec& p, const Vec& s, double rel, const char* what) {
  ASSERT_EQ(p.size(), s.size()) << what;
  double big = 0;
  for (double x : s) big = std::max(big, std::fabs(x));
  for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], s[i], rel * big) << what << " " << i;
}

void expect_untouched(const Vec& x, const char* what) {
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], kSentinel) << what << " " << i;
}

TEST(GridDerivMpi, ProcessesGiveTheResultsOfOne) {
  test_runtime_init(128, 64);
  int nfit = 0;
  Vec atomic, da, db;
  Results serial;
  {
    gf::SerialScope one;  // every process sets up its own store alike
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 6;
    nrad[8] = 8;
    gf::store_grid(nrad, 50, 26, 1e-5, 0, 200000);
    Molecule* mol = mol_record_read(1, "Molecule");
    nfit = bas_record_read(1, "Basis2", mol)->nfunc;
    mem_free(mol);
    atomic = gf::read_doubles("atomic_d", nfit);
    da.resize(nfit);
    db.resize(nfit);
    for (int i = 0; i < nfit; ++i) {
      da[i] = 0.5 * atomic[i] + 0.01 * std::sin(1.0 + i);
      db[i] = 0.5 * atomic[i] + 0.01 * std::cos(2.0 + i);
    }
    serial = run_sequence(nfit, atomic, da, db);
  }
  const Results par = run_sequence(nfit, atomic, da, db);
  if (msg_master) {
    // Every kernel row is formed on one process: the same numbers.
    expect_near(par.faa, serial.faa, 0.0, "faa");
    expect_near(par.fab, serial.fab, 0.0, "fab");
    expect_near(par.fc, serial.fc, 0.0, "closed");
    expect_near(par.da1, serial.da1, 1e-12, "deriv1");
    expect_near(par.hess, serial.hess, 1e-12, "hessian");
  } else {
    expect_untouched(par.faa, "faa");
    expect_untouched(par.fab, "fab");
    expect_untouched(par.fc, "closed");
    expect_untouched(par.da1, "deriv1");
    expect_untouched(par.hess, "hessian");
  }
}

}  // namespace

// The model-potential passes and fronts on P processes give the results of
// one: the local front (grid, weights, matrices), the functional front and
// the parameter gradient, with work claimed through shared memory and with
// the static deal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dft/functional_table.hpp"
#include "dft/grid_local.hpp"
#include "grid_fixture.hpp"
#include "runtime/msg_shared.hpp"

namespace {

using Vec = std::vector<double>;

struct Results {
  std::string progress;  // the construction's lines (master)
  std::vector<int32_t> orders;
  Vec W, Va, Vb, Fa, Fb, g;
};

Results run_sequence(int64_t np, const Functional& f) {
  Results r;
  if (msg_master && !store_exists("df_Va")) {
    store_alloc("df_Va", 16 * np);
    store_alloc("df_Vb", 16 * np);
  }
  ::testing::internal::CaptureStdout();
  grid_xc_local_front("Molecule", "Basis", "Grid", "grid_W", "Da", "Db", "df_Va", "df_Vb", 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(" ns = ", 0) == 0) r.progress += line + "\n";
  Grid* grid = grid_read(1, "Grid");
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      r.orders.push_back(grid->order[a][i][0]);
      r.orders.push_back(grid->order[a][i][1]);
    }
  r.W = gf::read_doubles("grid_W", grid->npoints[0]);
  mem_free(grid);
  r.Va = gf::read_doubles("df_Va", 2 * np);
  r.Vb = gf::read_doubles("df_Vb", 2 * np);
  gf::store_functional(f);
  grid_xc_functional_front("Molecule", "Basis", "functional", "Grid", "grid_W", "Da", "Db", "Fa0", "Fb0", 0, 0);
  r.Fa = gf::read_doubles("Fa0", np);
  r.Fb = gf::read_doubles("Fb0", np);
  grid_xc_response_front("Molecule", "Basis", "functional", "Grid", "grid_W", "g_xc", "Da", "Db", "Db", "Da", 0);
  r.g = gf::read_doubles("g_xc", f.nparam);
  return r;
}

// Each progress line " ns = n: nr = c" of a step k >= 2 counts the shells
// frozen in that step, which keep the order n of the step before: exactly the
// shells whose fine order is n (n > 26; shells frozen in steps 0 and 1 both
// keep 26). The last line, " ns = 5810: nr = c, e =  ?", counts the shells
// still climbing after the last step, which keep 5810.
void expect_progress_counts_orders(const std::string& progress, const std::vector<int32_t>& orders) {
  std::istringstream lines(progress);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    int ns = 0, nr = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), " ns = %d: nr =%d", &ns, &nr), 2) << line;
    if (ns == 26) continue;
    int count = 0;
    for (size_t s = 0; s < orders.size(); s += 2) count += orders[s] == ns;
    EXPECT_EQ(nr, count) << line;
    ++checked;
  }
  EXPECT_GT(checked, 0) << progress;
}

void expect_near(const Vec& p, const Vec& s, double rel, const char* what) {
  ASSERT_EQ(p.size(), s.size()) << what;
  double big = 0;
  for (double x : s) big = std::max(big, std::fabs(x));
  for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], s[i], rel * big) << what << " " << i;
}

TEST(GridLocalMpi, ProcessesGiveTheResultsOfOne) {
  test_runtime_init(128, 64);
  int64_t np = 0;
  Functional f;
  Results serial;
  std::vector<int> nrad(9, -1);
  nrad[1] = 6;
  nrad[8] = 8;
  {
    gf::SerialScope one;  // every process sets up its own store alike
    gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
    gf::store_model_atoms();
    gf::store_grid(nrad, 50, 26, 1e-5, 1, 200000);
    Molecule* mol = mol_record_read(1, "Molecule");
    const int nbf = bas_record_read(1, "Basis", mol)->nfunc;
    mem_free(mol);
    np = static_cast<int64_t>(nbf) * (nbf + 1) / 2;
    Vec Da(np), Db(np);
    for (int i = 0; i < nbf; ++i)
      for (int j = 0; j <= i; ++j) {
        const int64_t k = static_cast<int64_t>(i) * (i + 1) / 2 + j;
        Da[k] = i == j ? 0.3 : 0.02 * std::cos(i + 2.0 * j);
        Db[k] = i == j ? 0.25 : 0.02 * std::sin(i + 3.0 * j);
      }
    gf::store_doubles("Da", Da);
    gf::store_doubles("Db", Db);
    double p[32] = {};
    for (int m = 0; m < 32; ++m) p[m] = 0.3 * std::sin(0.7 * m + 1.0);
    p[0] = 0.6;
    p[1] = 1.5;
    const int n[5] = {2, 2, 2, 0, 0};
    xc_functional_by_name(&f, "VGGA", p, n);
    serial = run_sequence(np, f);
  }
  // Processes on one node claim the construction's pieces through shared
  // memory; without it they take the static deal. Both give the results of
  // one process: the same orders and progress lines (the energies of every
  // step, to the printed digits).
  std::vector<Results> runs;
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "claimed pieces" : "static deal");
    gf::store_grid(nrad, 50, 26, 1e-5, 1, 200000);  // the start record
    msg_shared_set_enabled(shared);
    const Results& par = runs.emplace_back(run_sequence(np, f));
    msg_shared_set_enabled(true);
    EXPECT_EQ(par.orders, serial.orders);
    expect_progress_counts_orders(serial.progress, serial.orders);
    if (msg_master) {
      EXPECT_EQ(par.progress, serial.progress);
    }
    expect_near(par.W, serial.W, 0.0, "W");
    expect_near(par.Va, serial.Va, 1e-12, "Va");
    expect_near(par.Vb, serial.Vb, 1e-12, "Vb");
    expect_near(par.Fa, serial.Fa, 1e-12, "Fa");
    expect_near(par.Fb, serial.Fb, 1e-12, "Fb");
    expect_near(par.g, serial.g, 1e-12, "g_xc");
  }
  // Sums over chunks add in the same order with and without shared memory
  // (and so on every run): the same bits.
  EXPECT_EQ(runs[0].Va, runs[1].Va);
  EXPECT_EQ(runs[0].Vb, runs[1].Vb);
  EXPECT_EQ(runs[0].Fa, runs[1].Fa);
  EXPECT_EQ(runs[0].Fb, runs[1].Fb);
  EXPECT_EQ(runs[0].g, runs[1].g);
}

}  // namespace

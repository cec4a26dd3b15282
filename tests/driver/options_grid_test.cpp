#include "driver/options_grid.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dft/grid.hpp"
#include "driver/options_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

const char* const kWater =
    "$molecule\n cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";

std::string run_grid(const std::string& molecule, const std::string& text) {
  options_fresh_store();
  options_store_molecule(molecule);
  return options_read_printed(text, inp_read_grid);
}

TEST(GridOptions, WaterDefaults) {
  const std::string out = run_grid(kWater, "");
  EXPECT_EQ(out, "\n grid: accuracy=1.0e-09,1.0e-05, cut=1.0e-11,1.0e-07\n");
  Grid* g = grid_read(0, "Grid");
  // At the default accuracy 1e-9 twice the table's shells: oxygen 80, each
  // hydrogen 60.
  EXPECT_EQ(g->natom, 3);
  EXPECT_EQ(g->nshell, 200);
  EXPECT_EQ(g->nradial[0], 80);
  EXPECT_EQ(g->nradial[1], 60);
  EXPECT_EQ(g->npoints[0], 200 * 5810);
  EXPECT_EQ(g->npoints[1], 200 * 5810);
  EXPECT_EQ(g->npoints_atom[0], 80 * 5810);
  EXPECT_EQ(g->npoints_atom[3], 60 * 5810);
  EXPECT_EQ(g->size[0], 5.0);
  EXPECT_EQ(g->order[0][0][0], 1202);
  EXPECT_EQ(g->order[2][59][1], 302);
  EXPECT_EQ(g->accuracy[0], 1e-9);
  EXPECT_EQ(g->accuracy[1], 1e-5);
  EXPECT_EQ(g->cutoff[0], 0.01 * 1e-9);  // a hundredth of the accuracy
  EXPECT_EQ(g->cutoff[1], 0.01 * 1e-5);
  EXPECT_EQ(g->small[0], 1e-7);
  EXPECT_EQ(g->small[1], 1e-7);
  EXPECT_EQ(g->use43, 1);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(g->frame[9 + k], 0.0);
  mem_free(g);
  EXPECT_EQ(store_int("Ngrid", 0), 1162000);
  EXPECT_EQ(store_int("Ngrid", 1), 1162000);
  EXPECT_EQ(store_double("grid_accuracy", 1), 1e-5);
  EXPECT_EQ(store_int("grid_spare"), 1);
  EXPECT_EQ(store_int("grid_fine"), 1);
  EXPECT_EQ(store_int("grid.Nrad", 0), 0);
  EXPECT_EQ(store_int("grid.Nrad", 8), 80);
  EXPECT_EQ(store_int("grid.Nrad", 105), 400);
  // The weight arrays hold one double per point of the largest grids.
  EXPECT_EQ(store_exists("grid_W"), 1);
  EXPECT_EQ(store_exists("grid_W1"), 1);
  double last = -1.0;
  store_read("grid_W", 8 * (1162000 - 1), &last, 8);
  store_read("grid_W1", 8 * (1162000 - 1), &last, 8);
}

TEST(GridOptions, AccuracyClamps) {
  const struct {
    const char* text;
    double a0, a1, c0, c1;
  } cases[] = {
      // A missing coarse accuracy is 100 times the fine one within [1e-5, 1e-3];
      // missing cut-offs are a hundredth of the accuracies.
      {"accuracy=1e-12", 1e-10, 1e-5, 0.01 * 1e-10, 0.01 * 1e-5},
      {"accuracy=1e-3", 1e-3, 1e-3, 0.01 * 1e-3, 0.01 * 1e-3},
      {"accuracy=1e-7, 1e-4", 1e-7, 1e-4, 0.01 * 1e-7, 0.01 * 1e-4},
      {"accuracy=1e-6 cutoff=1e-14, 1e-9", 1e-6, 100 * 1e-6, 1e-12, 1e-7},
  };
  for (const auto& c : cases) {
    run_grid(kWater, std::string("$grid ") + c.text + " $end\n");
    Grid* g = grid_read(0, "Grid");
    EXPECT_EQ(g->accuracy[0], c.a0) << c.text;
    EXPECT_EQ(g->accuracy[1], c.a1) << c.text;
    EXPECT_EQ(g->cutoff[0], c.c0) << c.text;
    EXPECT_EQ(g->cutoff[1], c.c1) << c.text;
    mem_free(g);
  }
}

TEST(GridOptions, ElementTablesByAtomicNumber) {
  // Lithium (Z 3) has the wide radial scale 7.0, carbon 5.0; the input
  // addresses the tables by atomic number from 1.
  run_grid("$molecule\n cartesian\n 3 0 0 0\n 6 0 0 1.6\n 1 0 0 -1.6\n$end\n",
           "$grid nradial(6)=55 size(1)=4.5 use43=0 spare=0 small=1e-9 $end\n");
  Grid* g = grid_read(0, "Grid");
  EXPECT_EQ(g->nradial[0], 80);
  EXPECT_EQ(g->nradial[1], 55);
  EXPECT_EQ(g->nradial[2], 60);
  EXPECT_EQ(g->size[0], 7.0);
  EXPECT_EQ(g->size[1], 5.0);
  EXPECT_EQ(g->size[2], 4.5);
  EXPECT_EQ(g->use43, 0);
  EXPECT_EQ(g->small[0], 1e-9);
  EXPECT_EQ(g->small[1], 1e-7);
  EXPECT_EQ(g->npoints[0], (80 + 55 + 60) * 5810);
  mem_free(g);
  EXPECT_EQ(store_int("grid_spare"), 0);
  EXPECT_EQ(store_int("grid.Nrad", 6), 55);
}

TEST(GridOptions, TighterAccuracyGivesMoreShellsUnlessTheInputSetsThem) {
  // Accuracy 1e-8: one and a half times the table's shells (oxygen 60,
  // hydrogen 45); 1e-10 twice, as the default; a count given in the input
  // stays.
  run_grid(kWater, "$grid accuracy=1e-8 $end\n");
  Grid* g = grid_read(0, "Grid");
  EXPECT_EQ(g->nradial[0], 60);
  EXPECT_EQ(g->nradial[1], 45);
  EXPECT_EQ(g->size[0], 5.0);
  mem_free(g);
  run_grid(kWater, "$grid accuracy=1e-10 $end\n");
  g = grid_read(0, "Grid");
  EXPECT_EQ(g->nradial[0], 80);
  EXPECT_EQ(g->nradial[1], 60);
  mem_free(g);
  EXPECT_EQ(store_int("grid.Nrad", 8), 80);
  run_grid(kWater, "$grid accuracy=1e-10 nradial(8)=45 $end\n");
  g = grid_read(0, "Grid");
  EXPECT_EQ(g->nradial[0], 45);
  EXPECT_EQ(g->nradial[1], 60);
  mem_free(g);
}

TEST(GridOptionsDeathTest, IndexBeyondElementTable) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto run = [](const char* text) {
    options_fresh_store();
    options_store_molecule(kWater);
    InputText in(text);
    inp_read_grid(in.file);
  };
  EXPECT_FATAL(run("$grid nradial(106)=30 $end\n"), "\\$grid.*nradial.*106");
  EXPECT_FATAL(run("$grid size(0)=3 $end\n"), "\\$grid.*size.*0");
  EXPECT_FATAL(run("$grid nradial(8)=-2 $end\n"),
               "\\$grid: nradial\\(8\\) = -2; a radial shell count is 1 or more \\(leave nradial\\(8\\) out");
  EXPECT_FATAL(run("$grid size(8)=-1 $end\n"), "\\$grid: size\\(8\\) = -1; a radial scale is positive");
  EXPECT_FATAL(run("$grid size(1)=0 $end\n"), "size\\(1\\) = 0; a radial scale is positive");
  EXPECT_FATAL(run("$grid nradial(1)=0 $end\n"),
               "\\$grid: nradial\\(1\\) = 0 leaves atom 2 without grid points; give at least one radial shell");
}

// No radial shells for an element of the molecule would leave its atoms
// without points (a PBE energy of HCN with nradial(6)=0 came out 5 hartree
// low; refused in IndexBeyondElementTable); an element the molecule lacks
// may have none.
TEST(GridOptions, NoShellsForAnElementTheMoleculeLacks) {
  run_grid(kWater, "$grid nradial(6)=0 $end\n");
  Grid* g = grid_read(0, "Grid");
  EXPECT_EQ(g->nradial[0], 80);
  EXPECT_EQ(g->nradial[1], 60);
  mem_free(g);
}

}  // namespace

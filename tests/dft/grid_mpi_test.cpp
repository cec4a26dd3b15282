// The grid record written on the master and read with and without broadcast.
#include <gtest/gtest.h>

#include "dft/grid.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

// The same record on every process: water plus a dummy centre, with adapted
// orders and frames that differ per shell and atom.
Grid* make_record() {
  int32_t nradial[GRID_NELEM];
  double size[GRID_NELEM];
  for (int z = 0; z < GRID_NELEM; ++z) {
    nradial[z] = grid_default_nradial(z);
    size[z] = grid_default_size(z);
  }
  nradial[1] = 7;  // a short hydrogen keeps the record small
  const int32_t z[4] = {1, 8, 0, 1};
  double acc[2] = {1e-7, -1}, cut[2] = {-1, -1}, small[2] = {-1, 3e-8};
  grid_apply_thresholds(acc, cut, small);
  Grid* g = grid_create(4, z, nradial, size, acc, cut, small, 0);
  static const int sizes[5] = {6, 14, 110, 590, 5810};
  g->npoints[0] = g->npoints[1] = 0;
  for (int a = 0; a < g->natom; ++a) {
    for (int k = 0; k < 9; ++k) g->frame[9 * a + k] = 0.125 * (a + 1) - 0.01 * k;
    g->npoints_atom[2 * a] = g->npoints_atom[2 * a + 1] = 0;
    for (int i = 0; i < g->nradial[a]; ++i) {
      g->order[a][i][0] = sizes[(a + i) % 5];
      g->order[a][i][1] = sizes[(3 * a + i) % 5];
      g->npoints_atom[2 * a] += g->order[a][i][0];
      g->npoints_atom[2 * a + 1] += g->order[a][i][1];
    }
    g->npoints[0] += g->npoints_atom[2 * a];
    g->npoints[1] += g->npoints_atom[2 * a + 1];
  }
  return g;
}

void expect_same(const Grid* h, const Grid* g) {
  ASSERT_EQ(h->natom, g->natom);
  ASSERT_EQ(h->nshell, g->nshell);
  EXPECT_EQ(h->use43, g->use43);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(h->accuracy[k], g->accuracy[k]);
    EXPECT_EQ(h->cutoff[k], g->cutoff[k]);
    EXPECT_EQ(h->small[k], g->small[k]);
    EXPECT_EQ(h->npoints[k], g->npoints[k]);
  }
  for (int a = 0; a < g->natom; ++a) {
    EXPECT_EQ(h->nradial[a], g->nradial[a]);
    EXPECT_EQ(h->size[a], g->size[a]);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(h->frame[9 * a + k], g->frame[9 * a + k]);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(h->npoints_atom[2 * a + k], g->npoints_atom[2 * a + k]);
    // Each process rebuilds its own pointer table into its own order block.
    EXPECT_EQ(h->order[a] - h->order[0], g->order[a] - g->order[0]);
    for (int i = 0; i < g->nradial[a]; ++i) {
      EXPECT_EQ(h->order[a][i][0], g->order[a][i][0]);
      EXPECT_EQ(h->order[a][i][1], g->order[a][i][1]);
    }
  }
}

TEST(GridRecordMpi, BroadcastReadGivesEveryProcessTheRecord) {
  test_runtime_init();
  const int64_t left = mem_left();
  Grid* g = make_record();
  EXPECT_EQ(g->nshell, 7 + 40 + 7);
  if (msg_master) grid_write("Grid", g);  // only the master's store holds it
  Grid* h = grid_read(1, "Grid");
  expect_same(h, g);
  mem_free(h);
  mem_free(g);
  EXPECT_EQ(mem_left(), left);
}

TEST(GridRecordMpi, ReadWithoutBroadcastFillsOnlyTheMaster) {
  test_runtime_init();
  Grid* g = make_record();
  if (msg_master) grid_write("Grid.1", g);
  Grid* h = grid_read(0, "Grid.1");
  if (msg_master) {
    expect_same(h, g);
  } else {
    EXPECT_EQ(h->natom, 0);
    EXPECT_EQ(h->nshell, 0);
  }
  mem_free(g);
}

}  // namespace

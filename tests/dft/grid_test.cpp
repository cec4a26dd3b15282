/*
 * Checks the defaults, the thresholds and the in-memory and stored forms of the molecular grid
 * record. Thresholds are completed in place first, then a record is created from per-element
 * tables, written to the store, compared byte by byte with its layout and read back. The record
 * tests need the runtime started beforehand, since records come from its memory pool and entries
 * from its store. Index 0 of a pair is the fine grid and index 1 the coarse one. The last tests
 * provoke the fatal exits on mismatched sizes, absent entries and inconsistent counts.
 */
#include "dft/grid.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Per-element tables holding the defaults.
struct ElementTables {
  // Both tables are indexed by atomic number, with entry 0 for a dummy centre.
  int32_t nradial[GRID_NELEM];
  double size[GRID_NELEM];
  ElementTables() {
    for (int z = 0; z < GRID_NELEM; ++z) {
      nradial[z] = grid_default_nradial(z);
      size[z] = grid_default_size(z);
    }
  }
};

// Builds a record with accuracy 1e-8 and the other thresholds not given, which -1 marks. They must
// be filled in before grid_create takes them. The caller releases the record with mem_free.
Grid* make_grid(int natom, const int32_t* z) {
  static const ElementTables tables;
  double acc[2] = {1e-8, -1}, cut[2] = {-1, -1}, small[2] = {-1, -1};
  grid_apply_thresholds(acc, cut, small);
  return grid_create(natom, z, tables.nradial, tables.size, acc, cut, small, 1);
}

TEST(GridDefaults, ElementTables) {
  struct Case {
    int z, nradial;
    double size;
  };
  // The cases sit on both sides of the steps: the shell count rises from 30 to 40 between 2 and 3,
  // and the size is 7.0 only for the first two elements of a row, from lithium on.
  const Case cases[] = {{0, 0, 5.0},    {1, 30, 5.0},   {2, 30, 5.0},   {3, 40, 7.0},
                        {4, 40, 7.0},   {5, 40, 5.0},   {10, 40, 5.0},  {11, 60, 7.0},
                        {12, 60, 7.0},  {13, 60, 5.0},  {18, 60, 5.0},  {19, 80, 7.0},
                        {20, 80, 7.0},  {21, 80, 5.0},  {36, 80, 5.0},  {37, 110, 7.0},
                        {38, 110, 7.0}, {54, 110, 5.0}, {55, 150, 7.0}, {56, 150, 7.0},
                        {57, 150, 5.0}, {86, 150, 5.0}, {87, 200, 7.0}, {88, 200, 7.0},
                        {89, 200, 5.0}, {105, 200, 5.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(grid_default_nradial(c.z), c.nradial) << c.z;
    EXPECT_EQ(grid_default_size(c.z), c.size) << c.z;
  }
}

TEST(GridDefaults, Thresholds) {
  // {input accuracy, cutoff, small (negative = not given)} -> expected record values.
  struct Case {
    double acc[2], cut[2], small[2];
    double want_acc[2], want_cut[2], want_small[2];
  };
  // In the fourth case a small of 0 survives because only negative values count as not given.
  const Case cases[] = {
      // accuracy 1e-12 alone: floors 1e-10, 1e-5 and cut-offs 0.01 of them
      {{1e-12, -1}, {-1, -1}, {-1, -1}, {1e-10, 1e-5}, {1e-12, 1e-7}, {1e-7, 1e-7}},
      // accuracy 1e-3 alone: coarse = min(100 * 1e-3, 0.001)
      {{1e-3, -1}, {-1, -1}, {-1, -1}, {1e-3, 1e-3}, {1e-5, 1e-5}, {1e-7, 1e-7}},
      // the input default 1e-8: coarse max(1e-5, 1e-6)
      {{1e-8, -1}, {-1, -1}, {-1, -1}, {1e-8, 1e-5}, {1e-10, 1e-7}, {1e-7, 1e-7}},
      // given values: cut-offs floored at 1e-12 and 1e-7, small kept
      {{1e-6, 2e-4}, {1e-14, 1e-9}, {1e-9, 0}, {1e-6, 2e-4}, {1e-12, 1e-7}, {1e-9, 0}},
      {{1e-6, 2e-4}, {3e-11, 5e-6}, {-1, 2e-8}, {1e-6, 2e-4}, {3e-11, 5e-6}, {1e-7, 2e-8}},
  };
  for (const Case& c : cases) {
    // The thresholds are changed in place, so the constant case is copied first.
    double acc[2] = {c.acc[0], c.acc[1]}, cut[2] = {c.cut[0], c.cut[1]};
    double small[2] = {c.small[0], c.small[1]};
    grid_apply_thresholds(acc, cut, small);
    SCOPED_TRACE(c.acc[0]);
    for (int g = 0; g < 2; ++g) {
      // Compared to within a few units in the last place, because a product such as 0.01 * 1e-8
      // need not round to the literal 1e-10.
      EXPECT_DOUBLE_EQ(acc[g], c.want_acc[g]);
      EXPECT_DOUBLE_EQ(cut[g], c.want_cut[g]);
      EXPECT_DOUBLE_EQ(small[g], c.want_small[g]);
    }
  }
}

TEST(GridRecord, StartRecord) {
  test_runtime_init();
  const int32_t z[3] = {8, 0, 1};  // oxygen, a dummy centre, hydrogen
  // Compared again after the free at the end, so that a block left behind would show.
  const int64_t left = mem_left();
  Grid* g = make_grid(3, z);
  EXPECT_EQ(g->natom, 3);
  // 40 shells of oxygen, none of the dummy centre and 30 of hydrogen.
  EXPECT_EQ(g->nshell, 70);
  EXPECT_EQ(g->nradial[0], 40);
  EXPECT_EQ(g->nradial[1], 0);
  EXPECT_EQ(g->nradial[2], 30);
  EXPECT_EQ(g->size[0], 5.0);
  EXPECT_EQ(g->size[2], 5.0);
  EXPECT_EQ(g->use43, 1);
  EXPECT_EQ(g->accuracy[1], 1e-5);
  // Nine frame entries per atom, zero until a frame is computed; the shell generator takes an
  // all-zero frame as the identity.
  for (int k = 0; k < 27; ++k) EXPECT_EQ(g->frame[k], 0.0);
  // Shells are numbered atom by atom; the dummy centre's pointer is the next atom's.
  EXPECT_EQ(g->order[1], g->order[0] + 40);
  EXPECT_EQ(g->order[2], g->order[1]);
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < g->nradial[a]; ++i) {
      EXPECT_EQ(g->order[a][i][0], 1202);
      EXPECT_EQ(g->order[a][i][1], 302);
    }
  // The start counts assume 5810 points for every shell on both grids, although the orders start
  // at 1202 and 302: 5810 * 40 = 232400 for oxygen.
  const int32_t want_atom[6] = {5810 * 40, 5810 * 40, 0, 0, 5810 * 30, 5810 * 30};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(g->npoints_atom[k], want_atom[k]);
  EXPECT_EQ(g->npoints[0], 5810 * 70);
  EXPECT_EQ(g->npoints[1], 5810 * 70);
  mem_free(g);  // one free releases the whole record
  EXPECT_EQ(mem_left(), left);
}

TEST(GridRecord, StreamLayoutAndRoundTrip) {
  test_runtime_init();
  // 68 fixed bytes, 92 per atom and 8 per shell, so an empty record is the fixed part alone.
  EXPECT_EQ(grid_record_bytes(0, 0), 68);
  EXPECT_EQ(grid_record_bytes(2, 70), 68 + 184 + 560);
  // Two atoms: the arrays start at 68 + 4N = 76, not a multiple of 8.
  const int32_t z[2] = {1, 3};
  Grid* g = make_grid(2, z);
  ASSERT_EQ(g->nshell, 70);
  // Distinct values that binary represents exactly, so a shifted or swapped entry fails an exact
  // comparison.
  for (int k = 0; k < 18; ++k) g->frame[k] = 0.5 + k;
  // Adapted orders, different per shell and grid.
  static const int sizes[4] = {6, 110, 5810, 302};
  // The point counts are summed anew along with the orders, to keep the record consistent. For
  // atom 1, shell 0 both grids get sizes[1] = 110; for shell 1 they get 5810 and 302.
  for (int a = 0; a < 2; ++a) {
    g->npoints_atom[2 * a] = g->npoints_atom[2 * a + 1] = 0;
    for (int i = 0; i < g->nradial[a]; ++i) {
      g->order[a][i][0] = sizes[(a + i) % 4];
      g->order[a][i][1] = sizes[(a + 2 * i) % 4];
      g->npoints_atom[2 * a] += g->order[a][i][0];
      g->npoints_atom[2 * a + 1] += g->order[a][i][1];
    }
  }
  g->npoints[0] = g->npoints_atom[0] + g->npoints_atom[2];
  g->npoints[1] = g->npoints_atom[1] + g->npoints_atom[3];
  // The opposite of what make_grid sets, so the flag read back must come from the stream.
  g->use43 = 0;
  grid_write("grid_test.a", g);

  // The raw stream, field by field at the documented offsets.
  const int64_t bytes = grid_record_bytes(2, 70);
  std::vector<char> raw(bytes);
  store_read("grid_test.a", 0, raw.data(), bytes);
  // Copied with memcpy because doubles in the stream may be unaligned, as at offset 76.
  auto at_d = [&](int64_t off) { double v; std::memcpy(&v, &raw[off], 8); return v; };
  auto at_i = [&](int64_t off) { int32_t v; std::memcpy(&v, &raw[off], 4); return v; };
  EXPECT_EQ(at_d(0), g->accuracy[0]);
  EXPECT_EQ(at_d(8), g->accuracy[1]);
  EXPECT_EQ(at_d(16), g->cutoff[0]);
  EXPECT_EQ(at_d(40), g->small[1]);
  EXPECT_EQ(at_i(48), 0);
  EXPECT_EQ(at_i(52), 2);
  EXPECT_EQ(at_i(56), 70);
  EXPECT_EQ(at_i(60), g->npoints[0]);
  EXPECT_EQ(at_i(64), g->npoints[1]);
  EXPECT_EQ(at_i(68), 30);
  EXPECT_EQ(at_i(72), 40);
  EXPECT_EQ(at_d(76), 0.5);            // frame[0][0]
  EXPECT_EQ(at_d(76 + 8 * 17), 17.5);  // frame[1][8]
  // Before the sizes come 4 bytes of shell count and 72 of frame per atom: 68 + 152 = 220.
  EXPECT_EQ(at_d(68 + 76 * 2), 5.0);   // size[0]
  EXPECT_EQ(at_d(68 + 76 * 2 + 8), 7.0);
  EXPECT_EQ(at_i(68 + 84 * 2), g->npoints_atom[0]);
  EXPECT_EQ(at_i(68 + 84 * 2 + 12), g->npoints_atom[3]);
  EXPECT_EQ(at_i(68 + 92 * 2), g->order[0][0][0]);
  // 68 + 184 + 240 + 4 = 496: past the 30 shells of atom 0, then past the fine order of the next
  // shell.
  EXPECT_EQ(at_i(68 + 92 * 2 + 8 * 30 + 4), g->order[1][0][1]);  // shell 30 = atom 1, shell 0
  EXPECT_EQ(at_i(bytes - 4), g->order[1][39][1]);

  Grid* h = grid_read(0, "grid_test.a");
  EXPECT_EQ(h->natom, 2);
  EXPECT_EQ(h->nshell, 70);
  EXPECT_EQ(h->use43, 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(h->accuracy[k], g->accuracy[k]);
    EXPECT_EQ(h->cutoff[k], g->cutoff[k]);
    EXPECT_EQ(h->small[k], g->small[k]);
    EXPECT_EQ(h->npoints[k], g->npoints[k]);
  }
  for (int k = 0; k < 18; ++k) EXPECT_EQ(h->frame[k], g->frame[k]);
  for (int a = 0; a < 2; ++a) {
    EXPECT_EQ(h->nradial[a], g->nradial[a]);
    EXPECT_EQ(h->size[a], g->size[a]);
    EXPECT_EQ(h->npoints_atom[2 * a], g->npoints_atom[2 * a]);
    EXPECT_EQ(h->npoints_atom[2 * a + 1], g->npoints_atom[2 * a + 1]);
    for (int i = 0; i < h->nradial[a]; ++i) {
      EXPECT_EQ(h->order[a][i][0], g->order[a][i][0]);
      EXPECT_EQ(h->order[a][i][1], g->order[a][i][1]);
    }
  }
  // The stream holds no pointers; reading has to link the orders again from the shell counts.
  EXPECT_EQ(h->order[1], h->order[0] + 30);
  // Rewriting an entry of the same size is allowed.
  h->frame[0] = -1.25;
  grid_write("grid_test.a", h);
  double f0 = 0;
  store_read("grid_test.a", 76, &f0, 8);
  EXPECT_EQ(f0, -1.25);
  mem_free(h);
  mem_free(g);
}

TEST(GridRecordDeathTest, RewriteWithAnotherSizeEndsTheRun) {
  test_runtime_init();
  // One hydrogen takes 68 + 92 + 240 = 400 bytes and two take 732, so the second write cannot fit
  // the entry.
  const int32_t z1[1] = {1}, z2[2] = {1, 1};
  Grid* g = make_grid(1, z1);
  grid_write("grid_test.b", g);
  Grid* h = make_grid(2, z2);
  // The expected message is a pattern, hence the escaped parentheses.
  EXPECT_FATAL(grid_write("grid_test.b", h), "size\\('grid_test.b'\\)=");
  mem_free(g);
}

TEST(GridRecordDeathTest, MissingEntryEndsTheRun) {
  test_runtime_init();
  EXPECT_FATAL(grid_read(1, "no_such_grid"), "read 'no_such_grid'");
}

TEST(GridRecordDeathTest, InconsistentCountsEndTheRun) {
  test_runtime_init();
  // One past 105, the last element in the table cases; the message counts atoms from 1.
  const int32_t bad_z[1] = {106};
  EXPECT_FATAL(make_grid(1, bad_z), "atomic number 106 of atom 1");
  Grid* g = grid_alloc(2, 5);
  // 3 + 3 = 6 shells against the 5 allocated. The counts have to be set before linking, which
  // derives each atom's order pointer from them; with 3 + 2 it succeeds.
  g->nradial[0] = 3;
  g->nradial[1] = 3;
  EXPECT_FATAL(grid_link_orders(g), "do not add up to 5 shells");
  g->nradial[1] = 2;
  grid_link_orders(g);
  EXPECT_EQ(g->order[1], g->order[0] + 3);
  mem_free(g);
}

}  // namespace

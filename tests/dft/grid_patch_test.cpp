// Patches of a shell: every point of the shell in exactly one chunk, each
// chunk's points and coordinates those of the compact order, and, on a shell
// far larger than the functions' reach, fewer functions per chunk than in
// chunks of consecutive points of the rule.
#include <gtest/gtest.h>

#include <vector>

#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "grid_fixture.hpp"

namespace {

struct PatchFixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.0 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.0 -1.4309 -0.8867\n");
    std::vector<int> nrad(9, -1);
    nrad[1] = 20;
    nrad[8] = 30;
    gf::store_grid(nrad, 302, 110);
  }
};

TEST_F(PatchFixture, EveryPointOnceInCompactOrder) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b = bas_record_read(1, "Basis", mol);
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, b, 1e-10, "Basis", "test");
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, 1);
  const int shells[3] = {0, 14, 29};  // innermost, middle and outermost shell of O
  for (int n : {26, 110, 302, 1202, 5810})
    for (int i : shells) {
      grid_pass_shell(&pass, 0, i, n);
      const int nc = grid_patch_count(&pass);
      ASSERT_EQ(nc, (n + GRID_CHUNK_POINTS - 1) / GRID_CHUNK_POINTS);
      const int32_t* order = grid_shell_compact_order(n, GRID_CHUNK_POINTS);
      std::vector<int> seen(n, 0);
      int t = 0;
      for (int c = 0; c < nc; ++c) {
        grid_patch_fill(&chunk, &pass, c);
        ASSERT_EQ(chunk.nb, std::min(GRID_CHUNK_POINTS, n - c * GRID_CHUNK_POINTS));
        for (int p = 0; p < chunk.nb; ++p, ++t) {
          const int j = chunk.point[p];
          ASSERT_EQ(j, order[t]);
          ++seen[j];
          for (int x = 0; x < 3; ++x) ASSERT_EQ(chunk.xyz[3 * p + x], pass.xyz[3 * j + x]);
        }
      }
      for (int j = 0; j < n; ++j) ASSERT_EQ(seen[j], 1) << n << " " << j;
    }
  grid_pass_close(&pass);
  mem_free(mol);
}

TEST_F(PatchFixture, PatchesHoldFewerFunctionsOnAWideShell) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b = bas_record_read(1, "Basis", mol);
  GridPass pass;
  // A cut-off of 1e-4: extents of a few bohr, against a shell of O's at
  // some 6 bohr, so that each function reaches part of the sphere only.
  grid_pass_attach(&pass, mol, grid, b, 1e-4, "Basis", "test");
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, 1);
  grid_pass_shell(&pass, 0, 26, 1202);
  ASSERT_GT(pass.r, 4.0);
  long patched = 0, consecutive = 0;
  for (int c = 0; c < grid_patch_count(&pass); ++c) {
    grid_patch_fill(&chunk, &pass, c);
    patched += chunk.m;
  }
  for (int j = 0; j < pass.npts;) {
    j = grid_chunk_fill(&chunk, &pass, j, 1);
    consecutive += chunk.m;
  }
  EXPECT_LT(patched, consecutive);
  grid_pass_close(&pass);
  mem_free(mol);
}

TEST_F(PatchFixture, StaleWeightsEndTheRun) {
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis2", "test");
  grid_weights_valid(0);
  EXPECT_FATAL(grid_patch_weights(&pass, 64, nullptr, "grid_xc_response"),
               "grid_xc_response: the grid weights are out of date");
  grid_weights_valid(1);
  int64_t count = 0;
  double* w = grid_patch_weights(&pass, 64, &count, "test");
  EXPECT_EQ(count, pass.grid->npoints[0]);
  mem_free(w);
  grid_pass_close(&pass);
}

TEST(GridPatchDeal, RunsOfChunksToOneProcessInTurn) {
  // One process: every chunk is its own.
  GridPatchDeal deal;
  for (int c = 0; c < 10; ++c) EXPECT_TRUE(deal.mine());
  EXPECT_EQ(deal.next, 10);
  // Three processes: runs of GRID_PATCH_DEAL_RUN chunks go to ranks 0, 1, 2, 0, ...
  const int saved_nproc = msg_nproc, saved_rank = msg_rank;
  msg_nproc = 3;
  for (int rank = 0; rank < 3; ++rank) {
    msg_rank = rank;
    GridPatchDeal d;
    for (int c = 0; c < 7 * GRID_PATCH_DEAL_RUN + 1; ++c)
      EXPECT_EQ(d.mine(), c / GRID_PATCH_DEAL_RUN % 3 == rank) << "chunk " << c << " rank " << rank;
  }
  msg_nproc = saved_nproc;
  msg_rank = saved_rank;
}

}  // namespace

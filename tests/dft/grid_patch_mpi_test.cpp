// The weights a chunked pass takes from the master: every process receives
// exactly the stored weights of the chunks it is dealt, in the order it visits
// them, and the parts of all processes together are the whole array. With
// claimed chunks (processes sharing memory) and with the static deal, every
// chunk of a pass goes to exactly one process, with its stored weights.
#include <gtest/gtest.h>

#include <vector>

#include "dft/grid_pass.hpp"
#include "dft/grid_patch.hpp"
#include "grid_fixture.hpp"
#include "runtime/msg_shared.hpp"

namespace {

// Distinct, exactly representable stored weights: point k of grid g.
double stored_weight(int g, int64_t k) { return g == 0 ? 0.5 + k : -0.25 - k; }

// A water molecule on two grids of 7 (H) and 9 (O) shells of 302 and 110
// points (302 = 4 x 64 + 46 and 110 = 64 + 46: short last chunks), opened as
// a pass.
const Grid* open_water_pass(GridPass* pass) {
  test_runtime_init(128, 64);
  gf::store_molecule(" 8 0.05 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.1 -1.40 -0.90\n");
  std::vector<int> nrad(9, -1);
  nrad[1] = 7;
  nrad[8] = 9;
  gf::store_grid(nrad, 302, 110);
  grid_pass_open(pass, "Grid", "Basis2", "test");
  return pass->grid;
}

// Both stored weight arrays, written by the master.
void store_distinct_weights(const Grid* grid) {
  if (!msg_master) return;
  for (int g = 0; g < 2; ++g) {
    std::vector<double> W(grid->npoints[g]);
    for (int64_t k = 0; k < grid->npoints[g]; ++k) W[k] = stored_weight(g, k);
    gf::store_doubles(g == 0 ? "grid_W" : "grid_W1", W);
  }
}

TEST(GridPatchWeightsMpi, EachProcessGetsTheWeightsOfItsChunks) {
  GridPass pass;
  const Grid* grid = open_water_pass(&pass);
  store_distinct_weights(grid);
  grid_weights_valid(1);
  for (int g = 0; g < 2; ++g)
    for (int run : {64, 50, 7}) {
      pass.g = g;
      // What this process must get: its chunks as the deal gives them, the
      // points of a chunk in the shell's compact order.
      std::vector<double> expected;
      GridPatchDeal deal;
      int64_t k = 0;
      for (int a = 0; a < grid->natom; ++a)
        for (int i = 0; i < grid->nradial[a]; ++i) {
          const int n = grid->order[a][i][g];
          const int32_t* order = grid_shell_compact_order(n, run);
          for (int t = 0; t < n; t += run) {
            const bool mine = deal.mine();
            for (int p = t; p < std::min(n, t + run) && mine; ++p) expected.push_back(stored_weight(g, k + order[p]));
          }
          k += n;
        }
      int64_t count = -1;
      double* w = grid_patch_weights(&pass, run, &count, "test");
      ASSERT_EQ(count, static_cast<int64_t>(expected.size())) << "grid " << g << " run " << run;
      for (int64_t i = 0; i < count; ++i) ASSERT_EQ(w[i], expected[i]) << "grid " << g << " run " << run << " " << i;
      mem_free(w);
      int64_t total = count;
      msg_op(&total, 1, MSG_INT64, 0, '+');
      if (msg_master) {
        EXPECT_EQ(total, grid->npoints[g]) << "grid " << g << " run " << run;
      }
    }
  grid_pass_close(&pass);
}

TEST(GridPatchWeightsMpi, EveryChunkGoesToOneProcessWithItsWeights) {
  GridPass pass;
  const Grid* grid = open_water_pass(&pass);
  store_distinct_weights(grid);
  grid_weights_valid(1);
  for (bool shared : {true, false})
    for (int g = 0; g < 2; ++g)
      for (int run : {64, 7}) {
        msg_shared_set_enabled(shared);
        pass.g = g;
        GridPatchDeal deal;
        GridPatchWeights weights;
        grid_patch_open(&pass, run, "test", &deal, &weights);
        // The passes that take patches sum over chunks: their chunks keep
        // the static deal, so that every run adds in the same order.
        EXPECT_EQ(deal.counter, nullptr);
        GridPatchDeal fixed;  // the static deal, for the fallback
        std::vector<int> taken(grid->npoints[g], 0);
        double w[64];
        int64_t k = 0, wrong = 0, off_deal = 0;
        for (int a = 0; a < grid->natom; ++a)
          for (int i = 0; i < grid->nradial[a]; ++i) {
            const int n = grid->order[a][i][g];
            const int32_t* order = grid_shell_compact_order(n, run);
            for (int t = 0; t < n; t += run) {
              const bool dealt = fixed.mine();
              if (!deal.mine()) continue;
              off_deal += !dealt;
              const int nb = std::min(n, t + run) - t;
              grid_patch_chunk_weights(&weights, k, order + t, nb, w);
              for (int p = 0; p < nb; ++p) {
                taken[k + order[t + p]] += 1;
                wrong += w[p] != stored_weight(g, k + order[t + p]);
              }
            }
            k += n;
          }
        const char* mode = shared ? "shared weights" : "own weights";
        EXPECT_EQ(wrong, 0) << mode << " grid " << g << " run " << run;
        EXPECT_EQ(off_deal, 0) << mode << " grid " << g << " run " << run;
        msg_op(taken.data(), static_cast<int>(taken.size()), MSG_INT, 0, '+');
        if (msg_master) {
          int64_t bad = 0;
          for (int c : taken) bad += c != 1;
          EXPECT_EQ(bad, 0) << mode << " grid " << g << " run " << run << ": points not taken exactly once";
        }
      }
  msg_shared_set_enabled(true);
  grid_pass_close(&pass);
}

// The master keeps the stored weights in the shared array between passes:
// a pass must still see every new write of the stored array, and the
// weights again after other code wrote the shared array.
TEST(GridPatchWeightsMpi, PassesSeeTheWeightsStoredLast) {
  GridPass pass;
  const Grid* grid = open_water_pass(&pass);
  pass.g = 0;
  const int64_t np = grid->npoints[0];
  grid_weights_valid(1);
  // Sum of the weights a pass gets over all processes.
  auto pass_sum = [&]() {
    GridPatchDeal deal;
    GridPatchWeights weights;
    grid_patch_open(&pass, 64, "test", &deal, &weights);
    double w[64], sum = 0.0;
    int64_t k = 0;
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; ++i) {
        const int n = grid->order[a][i][0];
        const int32_t* order = grid_shell_compact_order(n, 64);
        for (int t = 0; t < n; t += 64) {
          if (!deal.mine()) continue;
          const int nb = std::min(n, t + 64) - t;
          grid_patch_chunk_weights(&weights, k, order + t, nb, w);
          for (int p = 0; p < nb; ++p) sum += w[p];
        }
        k += n;
      }
    msg_op(&sum, 1, MSG_DOUBLE, 0, '+');
    msg_op(&sum, 1, MSG_DOUBLE, 0, 'b');
    return sum;
  };
  // Integers below 2^53: the sums are exact in any order.
  for (double value : {1.0, 2.0, 2.0, 5.0}) {
    if (msg_master) gf::store_doubles("grid_W", std::vector<double>(np, value));
    EXPECT_EQ(pass_sum(), value * np) << value;
    EXPECT_EQ(pass_sum(), value * np) << value << ", read again";
    if (msg_shared_claims()) {
      double* a = msg_shared_doubles(np);
      msg_shared_claim_round();
      if (msg_master) std::fill(a, a + np, -1.0);
      EXPECT_EQ(pass_sum(), value * np) << value << ", after the shared array was written";
    }
  }
  grid_pass_close(&pass);
}

}  // namespace

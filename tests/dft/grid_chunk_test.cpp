// The chunk kernels of the fitted-density passes against the point kernels
// they replace (grid_point_density_fit, grid_partition_weight,
// grid_point_potential_fit) on water with the shipped fitting basis: every
// shell of a small grid, chunks taken with strides 1 and 3 (as on one and on
// three processes) and as runs of the shells' compact orders, near shells
// where every function is emitted and far ones where the extents drop
// functions at some points of a chunk. The point
// kernels run on the point evaluator's values (grid_pass_ao), the chunk
// kernels on the batched ones, on every vector form (the same bits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_shell.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "grid_fixture.hpp"

namespace {

constexpr int P = GRID_CHUNK_POINTS;

struct ChunkFixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.0 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.0 -1.4309 -0.8867\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 20;
    nrad[8] = 30;
    gf::store_grid(nrad, 302, 110);
  }
};

// The chunk sums run over the same terms in the same order as the point
// sums; the batched basis values differ from the point evaluator's by the
// rounding of the exponential (a few ulp), so each sum agrees to a few ulp of
// the sum of its terms' magnitudes (scale).
void expect_close(double chunk, double point, double scale, const char* what, int shell, int p) {
  EXPECT_NEAR(chunk, point, 1e-14 * scale + 1e-300) << what << " shell " << shell << " point " << p;
}

TEST_F(ChunkFixture, KernelsEqualThePointKernels) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  const std::vector<double> atomic = gf::read_doubles("atomic_d", b2->nfunc);
  std::vector<double> coef(b2->nfunc);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  for (int i = 0; i < b2->nfunc; ++i) coef[i] = 0.5 * atomic[i] + u(rng);
  // Chunks of the full capacity and of 64 points (the fitted passes' runs):
  // rows of different lengths.
  for (int cap : {GRID_CHUNK_POINTS, 64})
  for (int q = 0; q <= 1; ++q) {
    const int G = q == 0 ? 1 : 4;
    GridPass pass;
    // A cut-off of 1e-6 gives extents that drop functions on the outer shells.
    grid_pass_attach(&pass, mol, grid, b2, 1e-6, "Basis2", "test");
    GridChunk chunk;
    grid_chunk_alloc(&chunk, &pass, G, cap);
    ASSERT_EQ(chunk.cap, cap);
    ASSERT_GE(chunk.lx, cap);
    std::vector<double> out(4 * P), out0(4 * P), w(P), f(4 * P), vec_chunk(b2->nfunc, 0.0),
        vec_chunk0(b2->nfunc, 0.0), vec_chunk1(b2->nfunc, 0.0), vec_point(b2->nfunc, 0.0), vec_scale(b2->nfunc, 0.0);
    int partial = 0, shells = 0;
    // Strides 1 and 3 (grid_chunk_fill), then runs of the compact order of
    // 64 and of 37 points (grid_chunk_fill_points; 37: chunks whose point
    // count is no multiple of the vector width).
    for (int mode : {1, 3, -64, -37}) {
      const int step = mode > 0 ? mode : 1, run = -mode;
      for (int a = 0; a < grid->natom; ++a)
        for (int i = 0; i < grid->nradial[a]; ++i, ++shells) {
          grid_pass_shell(&pass, a, i, grid->order[a][i][1]);
          const int32_t* order = run > 0 ? grid_shell_compact_order(pass.npts, run) : nullptr;
          for (int j = mode > 0 ? step - 1 : 0; j < pass.npts;) {
            int next;
            if (run > 0) {
              const int nb = std::min(run, pass.npts - j);
              grid_chunk_fill_points(&chunk, &pass, order + j, nb);
              ASSERT_EQ(chunk.nb, nb);
              for (int p = 0; p < nb; ++p) ASSERT_EQ(chunk.point[p], order[j + p]);
              next = j + nb;
            } else {
              next = grid_chunk_fill(&chunk, &pass, j, step);
              ASSERT_GT(chunk.nb, 0);
              ASSERT_LE(chunk.nb, cap);
              ASSERT_EQ(next, j + step * chunk.nb);
              for (int p = 0; p < chunk.nb; ++p) ASSERT_EQ(chunk.point[p], j + step * p);
            }
            // Every vector form (baseline, 256-bit fused, the best): the same bits.
            grid_chunk_set_isa(0);
            grid_chunk_expand(&chunk, coef.data(), out0.data());
            for (int level : {1, -1}) {
              grid_chunk_set_isa(level);
              grid_chunk_expand(&chunk, coef.data(), out.data());
              for (int c = 0; c < G; ++c)
                for (int p = 0; p < chunk.nb; ++p)
                  ASSERT_EQ(out0[c * P + p], out[c * P + p]) << "level " << level << " c " << c << " p " << p;
            }
            // f past the chunk's points must not be read.
            std::fill(f.begin(), f.end(), std::nan(""));
            for (int p = 0; p < chunk.nb; ++p) {
              w[p] = pass.wshell[chunk.point[p]];
              for (int c = 0; c < G; ++c) f[c * P + p] = std::sin(1.0 + p + 7.0 * c) * w[p];
            }
            grid_partition_weight_chunk(&chunk, pass.own, pass.nlist, atomic.data(), w.data());
            grid_chunk_set_isa(0);
            grid_chunk_potential(&chunk, f.data(), vec_chunk0.data());
            grid_chunk_set_isa(1);
            grid_chunk_potential(&chunk, f.data(), vec_chunk1.data());
            grid_chunk_set_isa(-1);
            grid_chunk_potential(&chunk, f.data(), vec_chunk.data());
            for (int p = 0; p < chunk.nb; ++p) {
              const int jp = chunk.point[p];
              const int n = grid_pass_ao(&pass, jp, q);
              partial += n < chunk.m;
              double ref[4], scale[4] = {0, 0, 0, 0};
              grid_point_density_fit(q, n, pass.index, pass.ao, G, coef.data(), ref);
              for (int e = 0; e < n; ++e)
                for (int c = 0; c < G; ++c) scale[c] += std::fabs(pass.ao[e * G + c] * coef[pass.index[e]]);
              for (int c = 0; c < G; ++c) expect_close(out[c * P + p], ref[c], scale[c], "density", shells, p);
              double wp = pass.wshell[jp];
              grid_partition_weight(pass.own, pass.nlist, pass.start, pass.index, pass.ao, G, atomic.data(), &wp,
                                    nullptr, nullptr, 0);
              // The weight is a ratio of sums of positive atomic densities.
              expect_close(w[p], wp, 10 * std::fabs(wp), "weight", shells, p);
              double fp[4] = {f[p], f[P + p], f[2 * P + p], f[3 * P + p]};
              const double one = 1.0;
              grid_point_potential_fit(q, n, pass.index, pass.ao, G, vec_point.data(), fp, &one);
              for (int e = 0; e < n; ++e)
                for (int c = 0; c < G; ++c) vec_scale[pass.index[e]] += std::fabs(pass.ao[e * G + c] * fp[c]);
            }
            j = next;
          }
        }
    }
    // Both kinds of chunk were met: some points lacked functions others had.
    EXPECT_GT(partial, 0);
    for (int k = 0; k < b2->nfunc; ++k) {
      expect_close(vec_chunk[k], vec_point[k], vec_scale[k], "potential", -1, k);
      EXPECT_EQ(vec_chunk0[k], vec_chunk[k]) << "baseline vectors, function " << k;
      EXPECT_EQ(vec_chunk1[k], vec_chunk[k]) << "256-bit vectors, function " << k;
    }
    grid_pass_close(&pass);
  }
  mem_free(mol);
}

// The block filled together with the density of one coefficient vector
// against the block filled first and expanded after: the same rows, values
// and sums bit for bit, on both forms of the evaluator (values only and with
// gradients; runs of 64 and 37 points, so that the last vector has padded
// lanes; extents that drop functions on the outer shells).
TEST_F(ChunkFixture, FillWithTheDensityGivesTheBitsOfFillThenExpand) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  std::vector<double> coef(b2->nfunc);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& c : coef) c = u(rng);
  const double* sets[1] = {coef.data()};
  int checked = 0;
  for (int ao_isa : {0, 1, 2}) {
    if (grid_ao_batch_set_isa(ao_isa) != ao_isa) continue;
    for (int q = 0; q <= 1; ++q) {
      const int G = q == 0 ? 1 : 4;
      GridPass pass;
      grid_pass_attach(&pass, mol, grid, b2, 1e-6, "Basis2", "test");
      GridChunk a, b;
      grid_chunk_alloc(&a, &pass, G, 64);
      grid_chunk_alloc(&b, &pass, G, 64);
      std::vector<double> out_a(4 * P), out_b(4 * P);
      for (int run : {64, 37})
        for (int at = 0; at < grid->natom; ++at)
          for (int i = 0; i < grid->nradial[at]; ++i) {
            grid_pass_shell(&pass, at, i, grid->order[at][i][1]);
            const int32_t* order = grid_shell_compact_order(pass.npts, run);
            for (int j = 0; j < pass.npts; j += run) {
              const int nb = std::min(run, pass.npts - j);
              grid_chunk_fill_points(&a, &pass, order + j, nb);
              grid_chunk_expand(&a, coef.data(), out_a.data());
              std::fill(out_b.begin(), out_b.end(), std::nan(""));  // every sum must be written
              grid_chunk_fill_points_expand(&b, &pass, order + j, nb, 1, sets, out_b.data());
              ASSERT_EQ(a.nb, b.nb);
              ASSERT_EQ(a.m, b.m);
              ASSERT_TRUE(std::equal(a.func, a.func + a.m, b.func));
              for (int r = 0; r < a.m * G; ++r)
                ASSERT_EQ(std::memcmp(a.X + r * a.lx, b.X + r * b.lx, 8 * nb), 0) << "row " << r;
              for (int c = 0; c < G; ++c)
                ASSERT_EQ(std::memcmp(out_a.data() + c * P, out_b.data() + c * P, 8 * nb), 0)
                    << "component " << c << " shell " << at << "/" << i << " isa " << ao_isa;
              ++checked;
            }
          }
      grid_pass_close(&pass);
    }
  }
  grid_ao_batch_set_isa(-1);
  EXPECT_GT(checked, 0);
  mem_free(mol);
}

// The sums per list entry of one, two and three coefficient vectors with
// first and with second derivatives, formed as the evaluator forms the
// values (grid_ao_entry_sums_batch), against the block of the whole list
// expanded entry by entry (grid_chunk_expand on each entry's rows): the same
// rows and the same bits at every point up to the chunk rounded to whole
// vectors, on every form of the evaluator. Runs of 128 and 37 points (a
// last vector with padded lanes); the cut-off of 1e-6 drops functions on
// the outer shells and leaves listed atoms that emit nothing in some chunks,
// whose sums must be zeros.
TEST_F(ChunkFixture, EntrySumsGiveTheBitsOfTheExpandedBlock) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  const int M = b2->nfunc, na = grid->natom;
  std::vector<double> coef(3 * M);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& c : coef) c = u(rng);
  const double* sets[3] = {coef.data(), coef.data() + M, coef.data() + 2 * M};
  constexpr int lx = P + 8;
  std::vector<double> X(static_cast<size_t>(M) * 10 * lx), xyz(3 * P);
  std::vector<double> ref(3 * na * 10 * P), out(3 * na * 10 * P);
  std::vector<int32_t> func(M), start(na + 1), index(M), atom_start(na + 1);
  int checked = 0, empty = 0;
  for (int ao_isa : {0, 1, 2}) {
    if (grid_ao_batch_set_isa(ao_isa) != ao_isa) continue;
    GridPass pass;
    grid_pass_attach(&pass, mol, grid, b2, 1e-6, "Basis2", "test");
    for (int q = 1; q <= 2; ++q) {
      const int G = q == 1 ? 4 : 10;
      for (int nv = 1; nv <= GRID_AO_ENTRY_SUMS_MAX; ++nv)
        for (int run : {P, 37})
          for (int at = 0; at < na; ++at)
            for (int i = 0; i < grid->nradial[at]; ++i) {
              grid_pass_shell(&pass, at, i, grid->order[at][i][1]);
              const int32_t* order = grid_shell_compact_order(pass.npts, run);
              for (int j = 0; j < pass.npts; j += run) {
                const int nb = std::min(run, pass.npts - j), n8 = (nb + 7) / 8 * 8;
                for (int p = 0; p < nb; ++p)
                  for (int c = 0; c < 3; ++c) xyz[3 * p + c] = pass.xyz[3 * order[j + p] + c];
                const int m = grid_ao_values_batch(q, b2, xyz.data(), nb, pass.list, X.data(), lx, func.data(),
                                                   start.data());
                GridChunk view{};
                view.ncomp = G;
                view.nb = nb;
                view.cap = P;
                view.lx = lx;
                for (int l = 0; l < pass.nlist; ++l) {
                  view.m = start[l + 1] - start[l];
                  view.func = func.data() + start[l];
                  view.X = X.data() + static_cast<size_t>(start[l]) * G * lx;
                  for (int v = 0; v < nv; ++v) grid_chunk_expand(&view, sets[v], ref.data() + (v * na + l) * G * P);
                  if (view.m == 0) ++empty;
                }
                std::fill(out.begin(), out.end(), std::nan(""));  // every sum must be written
                double* outs[3] = {out.data(), out.data() + na * G * P, out.data() + 2 * na * G * P};
                grid_ao_entry_sums_batch(q, b2, xyz.data(), nb, pass.list, nv, sets, outs, P, index.data(),
                                         atom_start.data());
                ASSERT_TRUE(std::equal(start.begin(), start.begin() + pass.nlist + 1, atom_start.begin()));
                ASSERT_TRUE(std::equal(func.begin(), func.begin() + m, index.begin()));
                for (int v = 0; v < nv; ++v)
                  for (int r = 0; r < pass.nlist * G; ++r) {
                    const size_t o = static_cast<size_t>(v * na * G + r) * P;
                    ASSERT_EQ(std::memcmp(ref.data() + o, out.data() + o, 8 * n8), 0)
                        << "vector " << v << " of " << nv << " entry " << r / G << " component " << r % G << " q "
                        << q << " shell " << at << "/" << i << " isa " << ao_isa;
                  }
                ++checked;
              }
            }
    }
    grid_pass_close(&pass);
  }
  grid_ao_batch_set_isa(-1);
  EXPECT_GT(checked, 0);
  EXPECT_GT(empty, 0);  // the zeros of entries that emit nothing were checked
  mem_free(mol);
}

}  // namespace

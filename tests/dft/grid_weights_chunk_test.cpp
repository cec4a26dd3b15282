// The chunk kernels of the partition weights against the point kernels
// (grid_partition_weight of order 0, grid_partition_weight_orbital) on water
// with the shipped bases: every shell of a small grid, chunks taken with
// strides 1 and 3 (as on one and on three processes), full chunks and short
// last ones, near shells where every function is emitted and far ones where
// the extents drop functions at some points of a chunk. The point kernels run
// on the point evaluator's values (grid_pass_ao), the chunk kernels on the
// batched ones; the two differ by the rounding of the exponentials (the C
// library's against the vector forms), of the row sums (products rounded
// apart or fused) and of the 4/3 power (pow against g cbrt(g)): a few ulp,
// except where the density floor's logarithm cancels (weight_bound below).
// The kernel that sums the functions as it forms them, for the weights
// together with the fitted densities, gives the bits of the block's kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/xc.hpp"
#include "grid_fixture.hpp"

namespace {

constexpr int P = GRID_CHUNK_POINTS;

struct WeightChunkFixture : ::testing::Test {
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

// Bound on |w_chunk - w_point| / w_point at the current point of the pass,
// from the point evaluator's values. With u = 2^-53, per list entry l:
//  - rho_l = sum_i c_i phi_i over n_l functions: each phi_i differs by the
//    exponentials (the vector one within 2 ulp, the C library's within 1;
//    each fitting contraction's coefficients have one sign, checked by the
//    test), and both kernels add the rows in function order, the point
//    kernel's products rounded apart, the chunk's fused, each sum within
//    n_l u sum_i |c_i phi_i| of the exact one: |d rho_l| <= (3 + 2 n_l) u
//    sum_i |c_i phi_i|;
//  - the floor g(rho) has relative condition number <= 2 (rho^2/(2c) below
//    0.001 c, c ln(e^x - x) with x = rho/c up to 36 c, rho above); in the
//    middle branch t = e^x - x is rounded next to 1 and ln t is small, so the
//    two exponentials (3 ulp of e^x apart) and the rounding of t (u t each)
//    add (3 e^x + 2 t) u / (t ln t) to |d g| / g (up to 1e-9 at x = 0.001);
//  - p_l = g^(4/3): 4/3 of that, plus 4 u for pow against g cbrt(g).
// w = w_shell p_own / S, S a sum of positive p_l whose relative error is at
// most the largest of its terms': the bound is that of p_own plus the
// largest of all, plus 3 u for the sum, the product and the quotient.
double weight_bound(const GridPass& pass, const double* coef) {
  constexpr double u = 0x1p-53, c = 1e-7;
  double own = 0.0, largest = 0.0;
  for (int l = 0; l < pass.nlist; ++l) {
    double rho = 0.0, mag = 0.0;
    for (int i = pass.start[l]; i < pass.start[l + 1]; ++i) {
      rho += coef[pass.index[i]] * pass.ao[i];
      mag += std::fabs(coef[pass.index[i]] * pass.ao[i]);
    }
    double rel = 0.0;
    if (rho >= 1e-16) {  // below, both floor to the constant 1e-16
      const double x = rho / c, n = pass.start[l + 1] - pass.start[l];
      rel = 2.0 * (3.0 + 2.0 * n) * u * mag / rho;
      if (x >= 0.001 && x < 36.0) {
        const double t = std::exp(x) - x;
        rel += (3.0 * std::exp(x) + 2.0 * t) * u / (t * std::log(t));
      }
    }
    rel = 4.0 / 3.0 * rel + 4.0 * u;
    if (l == pass.own) own = rel;
    largest = std::max(largest, rel);
  }
  return own + largest + 3.0 * u;
}

// Runs check() on every chunk of grid pass->g (coarse: 110 points per
// shell, so chunks of 110 and, with stride 3, of 36 and 37 points) for
// stride 1 and for stride 3 from each of the three starts (every point twice
// in all) and sums what check returns.
template <class Check>
int for_each_chunk(GridPass* pass, GridChunk* chunk, Check&& check) {
  const Grid* grid = pass->grid;
  int partial = 0;
  for (int step : {1, 3})
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; ++i) {
        grid_pass_shell(pass, a, i, grid->order[a][i][pass->g]);
        for (int start = 0; start < step; ++start)
          for (int j = start; j < pass->npts;) {
            const int next = grid_chunk_fill(chunk, pass, j, step);
            partial += check();
            j = next;
          }
      }
  return partial;
}

TEST_F(WeightChunkFixture, FittedEqualsThePointKernel) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  const std::vector<double> atomic = gf::read_doubles("atomic_d", b2->nfunc);
  for (int a = 0; a < b2->N; ++a) {  // as weight_bound assumes
    const AtomBasis* r = b2->atoms[a];
    for (int j = 0; j < r->S; ++j) {
      int pos = 0, neg = 0;
      for (int p = 0; p < r->E; ++p) (r->c1[p * r->S + j] > 0.0 ? pos : neg) += r->c1[p * r->S + j] != 0.0;
      EXPECT_TRUE(pos == 0 || neg == 0) << "atom " << a << " contraction " << j;
    }
  }
  GridPass pass;
  // A cut-off of 1e-6 gives extents that drop functions on the outer shells.
  grid_pass_attach(&pass, mol, grid, b2, 1e-6, "Basis2", "test");
  pass.g = 1;
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, 1);
  std::vector<double> w(P);
  int checked = 0;
  const int partial = for_each_chunk(&pass, &chunk, [&] {
    int part = 0;
    for (int p = 0; p < chunk.nb; ++p) w[p] = pass.wshell[chunk.point[p]];
    grid_partition_weight_chunk(&chunk, pass.own, pass.nlist, atomic.data(), w.data());
    for (int p = 0; p < chunk.nb; ++p) {
      const int n = grid_pass_ao(&pass, chunk.point[p], 0);
      part += n < chunk.m;
      double wp = pass.wshell[chunk.point[p]];
      grid_partition_weight(pass.own, pass.nlist, pass.start, pass.index, pass.ao, 1, atomic.data(), &wp, nullptr,
                            nullptr, 0);
      EXPECT_NEAR(w[p], wp, weight_bound(pass, atomic.data()) * std::fabs(wp))
          << "shell " << pass.atom << "/" << pass.shell << " point " << p;
      ++checked;
    }
    return part;
  });
  EXPECT_GT(partial, 0);
  EXPECT_EQ(checked, 2 * grid->npoints[1]);
  grid_pass_close(&pass);
  mem_free(mol);
}

// The floors and powers of the weights on every instruction set of the chunk
// kernels: the same bits. The model densities as they are and scaled by
// 1e-7, which puts most points' densities under the floor's middle branch
// (the test counts them through the point evaluator).
TEST_F(WeightChunkFixture, EveryInstructionSetGivesTheSameWeights) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  const std::vector<double> atomic = gf::read_doubles("atomic_d", b2->nfunc);
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, b2, 1e-6, "Basis2", "test");
  pass.g = 1;
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, 1);
  std::vector<double> w0(P), w(P);
  int compared = 0, middle = 0;
  for (double scale : {1.0, 1e-7}) {
    std::vector<double> coef(atomic);
    for (double& x : coef) x *= scale;
    for_each_chunk(&pass, &chunk, [&] {
      for (int p = 0; p < chunk.nb; ++p) {
        grid_pass_ao(&pass, chunk.point[p], 0);
        for (int l = 0; l < pass.nlist; ++l) {
          double rho = 0.0;
          for (int i = pass.start[l]; i < pass.start[l + 1]; ++i) rho += coef[pass.index[i]] * pass.ao[i];
          middle += rho >= 1e-10 && rho < 3.6e-6;  // 0.001 c to 36 c, c = 1e-7
        }
      }
      for (int isa = 0; isa <= 2; ++isa) {
        if (grid_chunk_set_isa(isa) != isa) continue;
        for (int p = 0; p < chunk.nb; ++p) w[p] = pass.wshell[chunk.point[p]];
        grid_partition_weight_chunk(&chunk, pass.own, pass.nlist, coef.data(), w.data());
        if (isa == 0)
          w0 = w;
        else
          EXPECT_EQ(std::memcmp(w0.data(), w.data(), 8 * chunk.nb), 0)
              << "level " << isa << " scale " << scale << " shell " << pass.atom << "/" << pass.shell;
        ++compared;
      }
      return 0;
    });
  }
  grid_chunk_set_isa(-1);
  EXPECT_GT(middle, 1000);
  EXPECT_GT(compared, 0);
  grid_chunk_free(&chunk);
  grid_pass_close(&pass);
  mem_free(mol);
}

// The kernel that sums the functions as it forms them against the block's
// kernels: the same bits for the weights and every fitted density, on every
// instruction set of the evaluator and of the sums (chunks of 110, 36 and 37
// points, so that the padded lanes of the last vector occur; extents that
// drop functions on the outer shells).
TEST_F(WeightChunkFixture, SumsAsFormedGiveTheBitsOfTheBlock) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  const std::vector<double> atomic = gf::read_doubles("atomic_d", b2->nfunc);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> da(b2->nfunc), db(b2->nfunc);
  for (int k = 0; k < b2->nfunc; ++k) {
    da[k] = u(rng);
    db[k] = 0.5 * u(rng);
  }
  const double* dens[2] = {da.data(), db.data()};
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, b2, 1e-6, "Basis2", "test");
  pass.g = 1;
  int checked = 0;
  for (int ao_isa : {0, 1, 2}) {
    if (grid_ao_batch_set_isa(ao_isa) != ao_isa) continue;
    for (int isa : {0, 1, 2}) {
      if (grid_chunk_set_isa(isa) != isa) continue;
      GridChunk chunk;
      grid_chunk_alloc(&chunk, &pass, 1);
      std::vector<double> w1(P), w2(P), out1(8 * P), out2(8 * P);
      for_each_chunk(&pass, &chunk, [&] {
        for (int nset : {0, 1, 2}) {
          for (int p = 0; p < chunk.nb; ++p) w1[p] = w2[p] = pass.wshell[chunk.point[p]];
          grid_partition_weight_chunk(&chunk, pass.own, pass.nlist, atomic.data(), w1.data());
          grid_chunk_expand_sets(&chunk, nset, dens, out1.data());
          grid_partition_weight_points_density(&chunk, &pass, pass.own, pass.nlist, atomic.data(), w2.data(), nset,
                                               dens, out2.data());
          EXPECT_EQ(std::memcmp(w1.data(), w2.data(), 8 * chunk.nb), 0)
              << "sets " << nset << " shell " << pass.atom << "/" << pass.shell;
          for (int s = 0; s < nset; ++s)
            EXPECT_EQ(std::memcmp(out1.data() + 4 * s * P, out2.data() + 4 * s * P, 8 * chunk.nb), 0)
                << "set " << s << " shell " << pass.atom << "/" << pass.shell;
          ++checked;
        }
        return 0;
      });
      grid_chunk_free(&chunk);
    }
  }
  grid_chunk_set_isa(-1);
  grid_ao_batch_set_isa(-1);
  EXPECT_GT(checked, 0);
  grid_pass_close(&pass);
  mem_free(mol);
}

TEST_F(WeightChunkFixture, OrbitalEqualsThePointKernel) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b = bas_record_read(1, "Basis", mol);
  // Orbitals that mix every function of the atom (s, p and d alike, so that
  // a wrong row-to-function mapping shows), some unoccupied.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int a = 0; a < b->N; ++a) {
    AtomBasis* r = b->atoms[a];
    for (int i = 0; i < r->nfunc * r->nfunc; ++i) r->atomic_orbitals[i] = u(rng);
    for (int k = 0; k < r->nfunc; ++k) r->atomic_occupations[k] = k % 3 == 1 ? 0.0 : 0.5 + 0.5 * u(rng) * u(rng);
  }
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, b, 1e-6, "Basis", "test");
  pass.g = 1;
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, 1);
  std::vector<double> w(P);
  const int partial = for_each_chunk(&pass, &chunk, [&] {
    int part = 0;
    for (int p = 0; p < chunk.nb; ++p) w[p] = pass.wshell[chunk.point[p]];
    grid_partition_weight_orbital_chunk(&chunk, b->atoms, pass.list, b->atom_first, pass.nlist, pass.own, w.data());
    for (int p = 0; p < chunk.nb; ++p) {
      const int n = grid_pass_ao(&pass, chunk.point[p], 0);
      part += n < chunk.m;
      double wp = pass.wshell[chunk.point[p]];
      grid_partition_weight_orbital(&wp, b->atoms, pass.ao, pass.list, pass.start, pass.index, b->atom_first,
                                    pass.nlist, pass.own, 1);
      // The orbital values cancel in part (coefficients of both signs): the
      // tolerance allows for that on top of the ulps of a ratio.
      EXPECT_NEAR(w[p], wp, 1e-13 * std::fabs(wp)) << "shell " << pass.atom << "/" << pass.shell << " point " << p;
    }
    return part;
  });
  EXPECT_GT(partial, 0);
  grid_pass_close(&pass);
  mem_free(mol);
}

// The powers with their density derivatives for the fitted gradient's
// weights against the point kernel of order 1 (grid_partition_weight):
// p = pow(g, 4/3) and dp/drho = g' (4/3) p / g with g, g' from
// xc_density_guard (cut 1e-7), at densities in every branch of the floor
// (negative and below 1e-16, under 0.001 c, from 0.001 c to 36 c, above),
// on every instruction set with the same bits, S summing the entries and
// pown the own one's p. Bound with u = 2^-53: pow against g cbrt(g) 4 u,
// and |ln g| 2^-52 / 3 for the exponent 4/3 rounded down by 2^-52 / 3;
// in the middle branch the floor's vector exponential and logarithm (3 ulp
// of e^x apart) give g the relative error (3 e^x + 2 t) u / (t ln t), t =
// e^x - x, and g' = (e^x - 1)/t the error 3 e^x u (1/(e^x - 1) + 1/t);
// p takes 4/3 of g's, dp the sum of both and 4 u for its product and
// quotient.
TEST(GridPartitionPowers, DerivativesMatchThePointKernel) {
  constexpr double u = 0x1p-53, c = 1e-7;
  const double rho[] = {-3.0e-3, -1e-20, 0.0,     5e-17,  1e-16,   3e-14,   9.9e-11, 1e-10,   1.0000001e-10,
                        7e-10,   2e-9,   3.3e-8,  1e-7,   4.4e-7,  1.7e-6,  3.59e-6, 3.6e-6,  3.61e-6,
                        1e-5,    0.0123, 0.5,     2.0,    37.5,    1.25e3,  2e-3,    6.1e-9,  8.8e-10,
                        1.9e-6,  2.5e-7, 4.5e-12};
  constexpr int n = sizeof rho / sizeof rho[0];
  const int n8 = (n + 7) / 8 * 8;
  std::vector<double> r(n8, 1.0);  // lanes past the cases: any positive normal value
  std::copy(rho, rho + n, r.begin());
  std::vector<double> S0, dp0;
  int compared = 0;
  for (int isa = 0; isa <= 2; ++isa) {
    if (grid_chunk_set_isa(isa) != isa) continue;
    std::vector<double> S(n8, 0.5), pown(n8, -1.0), dp(n8, -1.0);
    grid_partition_powers_d1(r.data(), n8, true, S.data(), pown.data(), dp.data());
    for (int p = 0; p < n; ++p) {
      double gd[4];
      const double g = xc_density_guard(rho[p], c, gd);
      const double pw = std::pow(g, 4.0 / 3.0), d = gd[0] * (4.0 / 3.0) * pw / g;
      const double x = rho[p] / c;
      double eg = 0.0, ed = 0.0;
      if (rho[p] >= 1e-16 && x >= 0.001 && x < 36.0) {
        const double e = std::exp(x), t = e - x;
        eg = (3.0 * e + 2.0 * t) * u / (t * std::log(t));
        ed = 3.0 * e * u * (1.0 / (e - 1.0) + 1.0 / t);
      }
      const double ep = 4.0 / 3.0 * eg + 4.0 * u + std::fabs(std::log(g)) * 0x1p-52 / 3.0;
      EXPECT_NEAR(pown[p], pw, ep * pw) << "rho " << rho[p] << " level " << isa;
      EXPECT_NEAR(dp[p], d, (ep + eg + ed + 4.0 * u) * std::fabs(d)) << "rho " << rho[p] << " level " << isa;
      EXPECT_EQ(S[p], 0.5 + pown[p]);
      if (rho[p] < 1e-16) EXPECT_EQ(dp[p], 0.0);
    }
    // Not own: S grows by the same powers, pown stays.
    std::vector<double> S2(n8, 0.5), pown2(n8, -1.0), dp2(n8, -1.0);
    grid_partition_powers_d1(r.data(), n8, false, S2.data(), pown2.data(), dp2.data());
    EXPECT_EQ(std::memcmp(S.data(), S2.data(), 8 * n8), 0);
    EXPECT_EQ(std::memcmp(dp.data(), dp2.data(), 8 * n8), 0);
    EXPECT_TRUE(std::all_of(pown2.begin(), pown2.end(), [](double v) { return v == -1.0; }));
    if (S0.empty()) {
      S0 = S;
      dp0 = dp;
    } else {
      EXPECT_EQ(std::memcmp(S0.data(), S.data(), 8 * n8), 0) << "level " << isa;
      EXPECT_EQ(std::memcmp(dp0.data(), dp.data(), 8 * n8), 0) << "level " << isa;
    }
    ++compared;
  }
  grid_chunk_set_isa(-1);
  EXPECT_GT(compared, 0);
}

}  // namespace

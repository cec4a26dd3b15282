// The response pass's chunk kernels against the kernels they stand for: the
// expansion of several coefficient vectors at once against grid_chunk_expand
// one vector at a time, and the chunk contraction against
// xc_contract_d2_batch point by point. Both sum the same terms in the same
// order, so they agree bit for bit, on either vector width.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dft/grid_chunk.hpp"
#include "dft/grid_chunk_d2.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_xc.hpp"
#include "grid_fixture.hpp"

namespace {

constexpr int P = GRID_CHUNK_POINTS;

struct ChunkD2Fixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.0 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.0 -1.4309 -0.8867\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 12;
    nrad[8] = 16;
    gf::store_grid(nrad, 302, 110);
  }
};

TEST_F(ChunkD2Fixture, SetsExpandAsOneVectorAtATime) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Grid* grid = grid_read(1, "Grid");
  Basis* b2 = bas_record_read(1, "Basis2", mol);
  const int nfit = b2->nfunc;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  // Up to 7 sets: groups of four and every remainder.
  std::vector<std::vector<double>> coef(7, std::vector<double>(nfit));
  for (auto& c : coef)
    for (auto& x : c) x = u(rng);
  const double* cp[7];
  for (int s = 0; s < 7; ++s) cp[s] = coef[s].data();
  for (int G : {1, 4}) {
    GridPass pass;
    grid_pass_attach(&pass, mol, grid, b2, 1e-6, "Basis2", "test");
    GridChunk chunk;
    grid_chunk_alloc(&chunk, &pass, G);
    std::vector<double> sets(7 * 4 * P), one(4 * P);
    int chunks = 0;
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; i += 3) {
        grid_pass_shell(&pass, a, i, grid->order[a][i][1]);
        for (int j = 0; j < pass.npts; ++chunks) {
          j = grid_chunk_fill(&chunk, &pass, j, 1 + chunks % 2);
          for (int form = 0; form < 3 * 7; ++form) {
            // Every set count on the baseline, the 256-bit and the 512-bit forms
            // (each blocks its points by the set count in its own way).
            const int nset = 1 + form / 3;
            std::fill(sets.begin(), sets.end(), -7.0);
            grid_chunk_set_isa(form % 3);
            grid_chunk_expand_sets(&chunk, nset, cp, sets.data());
            grid_chunk_set_isa(-1);
            for (int s = 0; s < 7; ++s) {
              grid_chunk_expand(&chunk, cp[s], one.data());
              for (int c = 0; c < 4; ++c)
                for (int p = 0; p < chunk.nb; ++p) {
                  const double got = sets[s * 4 * P + c * P + p];
                  if (s >= nset || c >= G)
                    ASSERT_EQ(got, -7.0) << "set " << s << " component " << c << " written";
                  else
                    ASSERT_EQ(got, one[c * P + p]) << "sets " << nset << " set " << s << " c " << c << " p " << p;
                }
            }
          }
        }
      }
    EXPECT_GT(chunks, 10);
    grid_pass_close(&pass);
  }
  mem_free(mol);
}

TEST_F(ChunkD2Fixture, ContractionEqualsThePointContraction) {
  // Random second-derivative blocks (symmetric by construction of the
  // layout), densities and weights at n points, not a multiple of the
  // vector width; three sets.
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 53, nset = 3;
  std::vector<double> d2aa(10 * P), d2ab(16 * P), d2bb(10 * P), w(P), PA(nset * 4 * P), PB(nset * 4 * P);
  for (auto* v : {&d2aa, &d2ab, &d2bb, &w, &PA, &PB})
    for (auto& x : *v) x = u(rng);
  for (int isa = 0; isa < 2; ++isa) {
    for (int gga = 0; gga < 2; ++gga)
      for (int beta = 0; beta < 2; ++beta) {
        std::vector<double> QA(nset * 4 * P, -7.0), QB(nset * 4 * P, -7.0);
        grid_chunk_set_isa(isa == 0 ? 0 : -1);  // the baseline vectors and the processor's best
        grid_chunk_contract_d2(n, w.data(), d2aa.data(), d2ab.data(), d2bb.data(), nset, PA.data(),
                               beta ? PB.data() : PA.data(), QA.data(), beta ? QB.data() : nullptr, gga);
        for (int p = 0; p < n; ++p) {
          double a2[10], ab[16], b2[10], pa[4 * nset], pb[4 * nset], qa[4 * nset], qb[4 * nset];
          for (int e = 0; e < 10; ++e) {
            a2[e] = d2aa[e * P + p];
            b2[e] = d2bb[e * P + p];
          }
          for (int e = 0; e < 16; ++e) ab[e] = d2ab[e * P + p];
          for (int s = 0; s < nset; ++s)
            for (int c = 0; c < 4; ++c) {
              pa[4 * s + c] = PA[s * 4 * P + c * P + p];
              pb[4 * s + c] = (beta ? PB : PA)[s * 4 * P + c * P + p];
            }
          xc_contract_d2_batch(a2, ab, b2, pa, pb, qa, qb, gga, nset);
          for (int s = 0; s < nset; ++s)
            for (int c = 0; c < (gga ? 4 : 1); ++c) {
              // The point pass weights the products as w q (grid_point_potential_fit).
              ASSERT_EQ(QA[s * 4 * P + c * P + p], w[p] * qa[4 * s + c]) << "gga " << gga << " p " << p;
              if (beta) {
                ASSERT_EQ(QB[s * 4 * P + c * P + p], w[p] * qb[4 * s + c]) << "gga " << gga << " p " << p;
              }
            }
        }
        // Components a local functional lacks, and the beta products of a
        // closed shell, are left alone.
        for (int s = 0; s < nset; ++s)
          for (int c = 0; c < 4; ++c) {
            if (!gga && c > 0) {
              EXPECT_EQ(QA[s * 4 * P + c * P], -7.0);
            }
            if (!beta) {
              EXPECT_EQ(QB[s * 4 * P + c * P], -7.0);
            }
          }
      }
  }
  grid_chunk_set_isa(-1);
}

}  // namespace

// Radial rule on Gaussians, partition weights (sums, mid-plane, derivatives)
// and the weight passes on a nitrogen pair with an oxygen in its mid-plane.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dft/grid_ao.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "grid_fixture.hpp"
#include "moldata/extent.hpp"

namespace {

constexpr double kPi = std::numbers::pi;

TEST(GridRadial, GaussiansOnTheDefaultShells) {
  // 4 pi int r^2 e^(-a r^2) dr = (pi/a)^(3/2) on the shells alone. Where each
  // default shell count (scale 5 bohr) holds it: the range of exponents and
  // the relative error reached (errors computed with the same rule in Python).
  // Outside: a = 0.01 reaches beyond the outermost shell of every default
  // (-5 ln(1 - (n/(n+1))^3) is 11.8 bohr for n = 30, 17.6 for n = 80), and a
  // = 1e5 is finer than the innermost shells of 30 and 40 shells.
  struct Case {
    int n;
    double a_lo, a_hi, tol;
  } cases[] = {{30, 0.1, 100, 2e-5}, {40, 0.1, 1e3, 2e-6}, {60, 0.1, 1e4, 1e-6}, {80, 0.05, 1e5, 5e-6}};
  for (const Case& c : cases)
    for (double a = c.a_lo; a <= c.a_hi * 1.0001; a *= std::sqrt(10.0)) {
      double sum = 0;
      for (int i = 0; i < c.n; ++i) {
        double r, w;
        grid_radial_point(&r, &w, c.n, i, 5.0);
        sum += w * 4 * kPi * r * r * std::exp(-a * r * r);
      }
      EXPECT_NEAR(sum / std::pow(kPi / a, 1.5), 1.0, c.tol) << c.n << " shells, a = " << a;
    }
  // The limits stated above, as they are.
  double lo = 0, hi = 0;
  for (int i = 0; i < 80; ++i) {
    double r, w;
    grid_radial_point(&r, &w, 80, i, 5.0);
    lo += w * 4 * kPi * r * r * std::exp(-0.01 * r * r);
    hi += w * 4 * kPi * r * r * std::exp(-1e5 * r * r);
  }
  EXPECT_LT(lo / std::pow(kPi / 0.01, 1.5), 0.97);
  EXPECT_NEAR(hi / std::pow(kPi / 1e5, 1.5), 1.0, 5e-6);
}

struct WeightFixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 7 0 0 -1.04\n 7 0 0 1.04\n 8 2.3 1.1 0\n");
    gf::store_model_atoms();
    gf::store_grid({-1, 20, -1, -1, -1, -1, -1, 24, 26}, 302, 110);
  }
  // The fitting basis of the molecule with extents for eps, owned by mol.
  Molecule* mol = nullptr;
  Basis* b2 = nullptr;
  std::vector<double> atomic_d;
  void SetUp() override {
    mol = mol_record_read(1, "Molecule");
    b2 = bas_record_read(1, "Basis2", mol);
    int2e_shell_extents(b2, 1e-12);
    atomic_d = gf::read_doubles("atomic_d", b2->nfunc);
  }
  void TearDown() override { mem_free(mol); }

  // Partition weight of list entry own at point p over the atoms list.
  double weight(const double* p, const std::vector<int32_t>& list, int own, int order = 0, double* grad = nullptr,
                double* hess = nullptr) {
    std::vector<int32_t> l(list);
    l.push_back(-1);
    std::vector<double> ao(10 * b2->nfunc);
    std::vector<int32_t> index(b2->nfunc), start(list.size() + 1);
    const int stride = order == 0 ? 1 : order == 1 ? 4 : 10;
    grid_ao_values_order(order, b2, p, l.data(), ao.data(), index.data(), start.data());
    double w = 1.0;
    grid_partition_weight(own, static_cast<int>(list.size()), start.data(), index.data(), ao.data(), stride,
                          atomic_d.data(), &w, grad, hess, order);
    return w;
  }
};

TEST_F(WeightFixture, PartitionWeightsOfAPointSumToOne) {
  const double points[4][3] = {{0.3, -0.2, 0.7}, {1.5, 0.4, -0.9}, {2.0, 1.0, 0.1}, {-0.4, 2.2, 1.9}};
  for (const auto& p : points) {
    double sum = 0;
    for (int own = 0; own < 3; ++own) sum += weight(p, {0, 1, 2}, own);
    EXPECT_NEAR(sum, 1.0, 1e-14);
  }
  // One listed atom: the weight is exactly 1.
  EXPECT_EQ(weight(points[0], {2}, 0), 1.0);
}

TEST_F(WeightFixture, HalfOnTheMidPlaneOfTheNitrogenPair) {
  const double points[3][3] = {{0.4, 0.3, 0.0}, {-1.7, 0.2, 0.0}, {0.0, -0.9, 0.0}};
  for (const auto& p : points) {
    EXPECT_EQ(weight(p, {0, 1}, 0), 0.5);
    EXPECT_EQ(weight(p, {0, 1}, 1), 0.5);
    // With the oxygen in the plane the two nitrogens still share equally.
    EXPECT_EQ(weight(p, {0, 1, 2}, 0), weight(p, {0, 1, 2}, 1));
  }
}

TEST_F(WeightFixture, WeightDerivativesMatchDifferencesInTheOtherAtoms) {
  // For atoms other than the owner the whole dependence runs through the
  // denominator, so grad and the Hessian blocks of those atoms are the
  // complete derivatives. Point near the owner (atom 0), low symmetry.
  const double p[3] = {0.35, -0.25, -0.6};
  const std::vector<int32_t> list = {0, 1, 2};
  double grad[9], hess[81];
  weight(p, list, 0, 2, grad, hess);
  double g1[9];
  weight(p, list, 0, 1, g1);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(g1[i], grad[i], 1e-15 + 1e-13 * std::fabs(grad[i]));
  const double h = 1e-5;
  for (int l = 1; l < 3; ++l)
    for (int x = 0; x < 3; ++x) {
      double gp[9], gm[9];
      mol->xyz[3 * l + x] += h;
      const double wp = weight(p, list, 0, 1, gp);
      mol->xyz[3 * l + x] -= 2 * h;
      const double wm = weight(p, list, 0, 1, gm);
      mol->xyz[3 * l + x] += h;
      EXPECT_NEAR(grad[3 * l + x], (wp - wm) / (2 * h), 1e-8 * (1 + std::fabs(grad[3 * l + x])));
      // Column (m, y) of the Hessian with m, y the displaced coordinate: the
      // lower block triangle holds (l', m) with l' >= m.
      for (int m = 1; m < 3; ++m)
        for (int y = 0; y < 3; ++y) {
          const int r = 3 * m + y, c = 3 * l + x;
          if (r < c) continue;
          if (m == l && y < x) continue;
          EXPECT_NEAR(hess[r * 9 + c], (gp[r] - gm[r]) / (2 * h), 1e-7 * (1 + std::fabs(hess[r * 9 + c])))
              << "hess " << r << "," << c;
        }
    }
}

TEST_F(WeightFixture, StoredWeightsIntegrateTheAtomicDensities) {
  // Sum over the grid of W times the model density = the closed form
  // sum over s functions of d_k sum_p c_p (pi/alpha_p)^(3/2).
  grid_weights();
  Grid* grid = grid_read(1, "Grid");
  double exact = 0;
  for (int a = 0; a < b2->N; ++a) {
    const AtomBasis* r = b2->atoms[a];
    for (int j = 0; j < r->S; ++j) {
      if (r->con_l[j] != 0) continue;
      double q = 0;
      for (int e = 0; e < r->E; ++e) q += r->c1[e * r->S + j] * std::pow(kPi / r->exps[e], 1.5);
      exact += atomic_d[b2->atom_first[a] + r->con_first[j]] * q;
    }
  }
  for (int g = 0; g < 2; ++g) {
    const std::vector<double> W = gf::read_doubles(g == 0 ? "grid_W" : "grid_W1", grid->npoints[g]);
    GridPass pass;
    grid_pass_attach(&pass, mol, grid, b2, 1e-14, "Basis2", "test");
    pass.g = g;
    double sum = 0, all = 0;
    grid_pass_run(&pass, [&](int64_t k, int j) {
      const int n = grid_pass_ao(&pass, j, 0);
      for (int i = 0; i < n; ++i) sum += W[k] * atomic_d[pass.index[i]] * pass.ao[i];
    });
    for (double w : W) all += w;
    grid_pass_close(&pass);
    msg_op(&sum, 1, MSG_DOUBLE, 0, '+');
    msg_op(&sum, 1, MSG_DOUBLE, 0, 'b');
    // 24-26 shells and 302 (110) points: the integral to 5e-6 (1e-4) of 22
    // (the floor is angular: the steep model cores seen from the neighbours'
    // shells; the default 40 shells give the same 2e-6).
    EXPECT_NEAR(sum, exact, g == 0 ? 5e-6 * exact : 1e-4 * exact) << "grid " << g;
    EXPECT_GT(all, 0.0);
  }
  mem_free(grid);
}

TEST_F(WeightFixture, OrbitalWeightsOfOneGridMatchTheStoredArrays) {
  grid_weights_orbital();
  Basis* b = bas_record_read(1, "Basis", mol);
  Grid* grid = grid_read(1, "Grid");
  for (int fine = 0; fine < 2; ++fine) {
    const int g = fine ? 0 : 1;
    std::vector<double> W(grid->npoints[g], -1.0);
    grid_weights_density(mol, b, grid, W.data(), fine);
    const std::vector<double> stored = gf::read_doubles(fine ? "grid_W" : "grid_W1", grid->npoints[g]);
    if (!msg_master) continue;
    // The stored arrays use cutoff[0] for both grids, the one-grid pass the
    // grid's own cut-off: equal on the fine grid, near on the coarse one.
    for (int k = 0; k < grid->npoints[g]; ++k)
      ASSERT_NEAR(W[k], stored[k], fine ? 0.0 : 1e-6 * (1e-10 + std::fabs(stored[k]))) << k;
  }
  mem_free(b);
}

TEST_F(WeightFixture, ARebuiltGridMakesTheStoredWeightsUnusable) {
  grid_weights();
  Grid* grid = grid_read(1, "Grid");
  std::vector<double> W(grid->npoints[0]);
  grid_read_weights(grid, 0, W.data(), "test");
  grid_weights_valid(0);
  EXPECT_FATAL(grid_read_weights(grid, 0, W.data(), "grid_integrate_xc"),
               "grid_integrate_xc: the grid weights are out of date");
  grid_weights_valid(1);
  mem_free(grid);
}

}  // namespace

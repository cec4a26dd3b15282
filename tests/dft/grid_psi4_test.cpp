// The orbital-basis exchange-correlation pass and the grid itself against
// psi4 on water in def2-SVP: overlap, electron count, PBE energy and matrix
// of psi4's converged PBE density, on a fine grid (100 and 80 radial shells,
// 974 angular points). Reference numbers: tools/psi4_grid_ref.py.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dft/grid_orbital.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "grid_fixture.hpp"

namespace {

#include "grid_psi4_data.inc"

struct Psi4Fixture : ::testing::Test {
  static void SetUpTestSuite() {
    test_runtime_init(256, 128);
    gf::store_molecule(" 8 0.0 0.0 0.2217\n 1 0.0 1.4309 -0.8867\n 1 0.0 -1.4309 -0.8867\n");
    gf::store_model_atoms();
    std::vector<int> nrad(9, -1);
    nrad[1] = 80;
    nrad[8] = 100;
    gf::store_grid(nrad, 974, 302, 1e-10);
    grid_weights();
    gf::store_functional(gf::pbe());
    gf::store_doubles("Da", std::vector<double>(kPsi4Da, kPsi4Da + 300));
    gf::store_doubles("Db", std::vector<double>(kPsi4Da, kPsi4Da + 300));
  }
};

TEST_F(Psi4Fixture, GridOverlapAndElectronCount) {
  // S(mu, nu) = sum_k W_k phi_mu phi_nu and N = 2 sum_k W_k rho_a on the fine grid.
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis", "test");
  ASSERT_EQ(pass.nfunc, kPsi4Nbf);
  grid_pass_extents(&pass, pass.grid->cutoff[0]);
  const std::vector<double> W = gf::read_doubles("grid_W", pass.grid->npoints[0]);
  std::vector<double> S(300, 0.0);
  double nel = 0;
  grid_pass_run(&pass, [&](int64_t k, int j) {
    const int n = grid_pass_ao(&pass, j, 0);
    for (int i = 0; i < n; ++i)
      for (int m = 0; m <= i; ++m) {
        const int a = pass.index[i], b = pass.index[m];
        S[a * (a + 1) / 2 + b] += W[k] * pass.ao[i] * pass.ao[m];
      }
    double rho[1];
    grid_point_density(kPsi4Da, rho, pass.ao, pass.index, 1, n);
    nel += 2 * W[k] * rho[0];
  });
  grid_pass_close(&pass);
  msg_op(S.data(), 300, MSG_DOUBLE, 0, '+');
  msg_op(&nel, 1, MSG_DOUBLE, 0, '+');
  if (!msg_master) return;
  double worst = 0;
  for (int i = 0; i < 300; ++i) worst = std::max(worst, std::fabs(S[i] - kPsi4S[i]));
  // Most elements agree to 1e-9; the floor of 3e-7 is in the oxygen 1s and
  // 2p self-overlaps: the partition weight of the hydrogen grids does not
  // vanish at the oxygen nucleus, and their 974-point shells sample the
  // tight 1s^2 there (2702 points: 1.2e-7; more radial shells do not help).
  EXPECT_LT(worst, 4e-7);
  EXPECT_NEAR(nel, kPsi4Nelec, 1e-6);
}

TEST_F(Psi4Fixture, PbeEnergyAndMatrixOfAFixedDensity) {
  const std::vector<double> zero(300, 0.0);
  std::vector<double> F[2];
  double exc[2];
  for (int closed = 1; closed >= 0; --closed) {
    gf::store_int("closed", closed);
    gf::store_doubles("Fa", zero);
    gf::store_doubles("Fb", zero);
    grid_integrate_xc_orbital();
    exc[closed] = gf::read_double("Ex") + gf::read_double("Ec");
    F[closed] = gf::read_doubles("Fa", 300);
    if (!closed) {
      // Equal spins: the beta matrix is the alpha matrix.
      const std::vector<double> Fb = gf::read_doubles("Fb", 300);
      for (int i = 0; i < 300; ++i) EXPECT_EQ(Fb[i], F[0][i]);
    }
  }
  EXPECT_NEAR(exc[1], kPsi4Exc, 1e-6);
  double worst = 0;
  for (int i = 0; i < 300; ++i) worst = std::max(worst, std::fabs(F[1][i] - kPsi4V[i]));
  EXPECT_LT(worst, 2e-6);
  // Closed shell = open shell with equal spins.
  EXPECT_NEAR(exc[0], exc[1], 1e-12);
  for (int i = 0; i < 300; ++i) EXPECT_NEAR(F[0][i], F[1][i], 1e-13);
}

}  // namespace

// Task NUMERIC: radial grids, and occupied orbitals of water rebuilt from the
// numeric table against the orbitals evaluated from the basis functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dft/grid_ao.hpp"
#include "driver/control.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Hydrogen 81 points (first step below 0.001 bohr), carbon 100, oxygen 103,
// each from 0 to 20 bohr; an atomic number 0 has a single point at 0.
TEST(NumericTask, RadialGrids) {
  test_runtime_init();
  const int Z[4] = {1, 6, 8, 0};
  NumericRadial rec[4];
  prop_numeric_grid_setup(rec, Z, 3, 1, 4, 0.001, 20.0, 1.1);
  EXPECT_EQ(rec[0].n, 80);
  EXPECT_EQ(rec[1].n, 99);
  EXPECT_EQ(rec[2].n, 102);
  EXPECT_EQ(rec[3].n, 0);
  EXPECT_EQ(rec[0].count, 81 * 16);
  prop_numeric_grid_write("RadialT", rec, 4, 20.0, 1.1);
  int64_t total = 0;
  NumericRadial* r = prop_numeric_grid_read("RadialT", &total, 4);
  EXPECT_EQ(total, (81 + 100 + 103 + 1) * 16);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(r[c].r[0], 0.0);
    EXPECT_NEAR(r[c].r[r[c].n], 20.0, 1e-12);
    EXPECT_LE(r[c].r[1], 0.001 / Z[c] * (1 + 1e-12));
    EXPECT_NEAR(r[c].r[2] - r[c].r[1], 1.1 * r[c].r[1], 1e-15);  // the steps grow by q
  }
  EXPECT_EQ(r[3].r[0], 0.0);
  mem_free(r);
}

TEST(NumericTask, WaterOrbitalsRebuilt) {
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", test_source_path("data").c_str(), 1);
  const std::string path = test_temp_file(
      " $control task=numeric theory=hf basis=basis.lib $end\n"
      " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  task_calc_point(0);
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int N = basis->nfunc, no = 5;
  std::vector<double> C(N * no);
  store_read("Ca", 0, C.data(), 8 * N * no);
  // The orbitals from the basis functions at a few points.
  int2e_shell_extents(basis, 1e-20);
  std::vector<double> ao(N);
  std::vector<int32_t> idx(N), start(4);
  const int32_t atoms[4] = {0, 1, 2, -1};
  const double points[6][3] = {{0.5, 0.3, -0.4}, {1.0, -1.0, 0.5}, {0.0, 1.43, -1.1},
                               {2.5, 0.0, 0.0},  {0.0, 0.0, 0.0},   {-0.7, 2.0, 1.2}};
  std::vector<double> ref(6 * no, 0.0);
  for (int q = 0; q < 6; ++q) {
    const int m = grid_ao_values(basis, points[q], atoms, ao.data(), idx.data(), start.data());
    for (int o = 0; o < no; ++o)
      for (int k = 0; k < m; ++k) ref[q * no + o] += C[o * N + idx[k]] * ao[k];
  }
  // The table is exact on the radial points; between them the task's
  // four-point interpolation (h = 1) leaves up to 2e-5 on this grid, six
  // points (h = 2) less than 1e-5.
  const char* names[2] = {"RadialH1", "RadialH2"};
  for (int h = 1; h <= 2; ++h) {
    std::vector<NumericRadial> rec(3);
    prop_numeric_grid_setup(rec.data(), mol->Z, 3, h, 3, 0.001, 20.0, 1.1);
    prop_numeric_grid_write(names[h - 1], rec.data(), 3, 20.0, 1.1);
    int64_t total = 0;
    NumericRadial* r = prop_numeric_grid_read(names[h - 1], &total, 3);
    std::vector<double> F(total * no);
    prop_numeric_coefficients(r, basis, F.data(), C.data(), no, 3);
    for (int q = 0; q < 6; ++q) {
      double u[no];
      prop_numeric_orbital_values(r, mol->xyz, points[q], F.data(), u, no, 3);
      for (int o = 0; o < no; ++o)
        EXPECT_NEAR(u[o], ref[q * no + o], h == 1 ? 3e-5 : 1e-5) << "h " << h << " point " << q << " orbital " << o;
    }
    // Farther than 20 bohr from every atom: nothing.
    const double far[3] = {0.0, 0.0, 25.0};
    double u[no];
    prop_numeric_orbital_values(r, mol->xyz, far, F.data(), u, no, 3);
    for (double x : u) EXPECT_EQ(x, 0.0);
  }
  testing::internal::GetCapturedStdout();
  mem_free(mol);
}

}  // namespace

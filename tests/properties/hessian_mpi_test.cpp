// Analytic second derivatives on one or several processes: one column of
// the Hessian and of the dipole derivatives equals central differences of
// the gradient and the dipole, the rows sum to zero over the atoms
// (translation), and the field block equals the static polarisability of
// the response solver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/control.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

const char* kWater =
    " $control task=TASK theory=dft basis=basis-jk.lib wavelength=0 $end\n $dft functional=pbe $end\n"
    " $scf convergence=1e-10,1e-8 iterations=60,16 $end\n $grid accuracy=1e-6,1e-4 $end\n"
    " $molecule units=bohr cartesian set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

void setup(const char* task) {
  std::string text = kWater;
  text.replace(text.find("TASK"), 4, task);
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", test_source_path("data").c_str(), 1);
  const std::string path = test_temp_file(text);
  if (msg_master) ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  testing::internal::GetCapturedStdout();
}

void point(int order) {
  testing::internal::CaptureStdout();
  task_calc_point(order);
  testing::internal::GetCapturedStdout();
}

// The master's doubles of an entry, broadcast.
std::vector<double> master_doubles(const char* name, int n) {
  std::vector<double> v(n);
  if (msg_master) store_read(name, 0, v.data(), 8 * n);
  msg_op(v.data(), n, MSG_DOUBLE, 0, 'b');
  return v;
}

// Gradient then dipole at the geometry moved by h along coordinate k, with
// the stored grid recipe.
std::vector<double> displaced(int k, double h) {
  Molecule* mol = nullptr;
  if (msg_master) {
    mol = mol_record_read(0, "Molecule");
    mol->xyz[k] += h;
    mol_record_write("Molecule", mol);
    mol->xyz[k] -= h;
    store_write_int("grid_adapt", 0);
  }
  point(1);
  if (msg_master) {
    mol_record_write("Molecule", mol);
    mem_free(mol);
  }
  std::vector<double> v = master_doubles("Gradient", 9);
  const std::vector<double> d = master_doubles("Dipole", 3);
  v.insert(v.end(), d.begin(), d.end());
  return v;
}

double packed(const std::vector<double>& H, int i, int j) {
  const int a = std::max(i, j), b = std::min(i, j);
  return H[a * (a + 1) / 2 + b];
}

TEST(HessianMpi, DifferencesInvariancesAndPolarisability) {
  const int n = 9, np = n + 3;
  setup("hessian");
  point(2);
  const std::vector<double> H = master_doubles("Hessian", np * (np + 1) / 2);
  const std::vector<double> dx = master_doubles("DipoleX", 3 * n);
  const std::vector<double> pol = master_doubles("Polariz", 6);

  const int k = 2;
  const double h = 1e-3;
  const std::vector<double> p = displaced(k, h), m = displaced(k, -h);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(packed(H, i, k), (p[i] - m[i]) / (2 * h), 1e-5) << i;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(dx[3 * k + c], (p[n + c] - m[n + c]) / (2 * h), 1e-5) << c;

  // Translation: every row, field rows included, sums to zero over the atoms
  // along each direction (a neutral molecule).
  for (int i = 0; i < np; ++i)
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int a = 0; a < 3; ++a) s += packed(H, i, 3 * a + c);
      EXPECT_NEAR(s, 0.0, 1e-9) << i << " " << c;
      if (getenv("SF_VERBOSE") && msg_master) std::printf("T %d %d %.2e\n", i, c, s);
    }

  setup("polarizability");
  if (msg_master) store_write_int("polariz", 1);
  point(0);
  const std::vector<double> t = master_doubles("Polariz", 6);
  for (int c = 0; c < 6; ++c) EXPECT_NEAR(pol[c], t[c], 1e-6) << c;
}

}  // namespace

// Theory MM at one point through the calculation driver, as the analytic
// second-derivative step of HESSIAN runs it: the dipole derivatives stored
// with the Hessian against central differences of the stored dipole and
// against the closed form of the bond-increment charges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/control.hpp"
#include "driver/print_results.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "geometry/optimize/optimize.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// A water dimer and a methane, all distorted from symmetry, on the shipped
// demonstration force field (data/forcefield_demo.mm). Its bond lines move
// 0.40 from O to HO and 0.05 from C to H, so the charges are O -0.8,
// HO +0.4, C -0.2, H +0.05 (every atom line has charge 0).
const char* const kInput =
    " $control task=hessian theory=mm basis=forcefield_demo.mm $end\n"
    " $molecule connect\n"
    "  cartesian\n"
    "  8 0.0075057280 0.0238328281 0.0165411414 type=O\n"
    "  1 0.9405124314 -0.0119900229 0.0224132067 type=HO\n"
    "  1 -0.2696840817 0.9462737051 0.0178241657 type=HO\n"
    "  8 2.8980760972 0.0381819456 0.0867055367 type=O\n"
    "  1 3.1852921753 0.1467045784 1.0002728955 type=HO\n"
    "  1 3.2532098411 0.7797300170 -0.4824402848 type=HO\n"
    "  6 0.1000000000 5.0000000000 0.2000000000 type=C\n"
    "  1 0.7500000000 5.6200000000 0.8500000000 type=H\n"
    "  1 -0.5500000000 4.3500000000 0.8000000000 type=H\n"
    "  1 -0.5000000000 5.6500000000 -0.4000000000 type=H\n"
    "  1 0.6800000000 4.4000000000 -0.4300000000 type=H\n"
    " $end\n";
constexpr int kAtoms = 11;
constexpr double kCharge[kAtoms] = {-0.8, 0.4, 0.4, -0.8, 0.4, 0.4, -0.2, 0.05, 0.05, 0.05, 0.05};

// The input set-up of a run, as the program does it.
void setup(const std::string& text) {
  test_runtime_init();
  store_close();
  store_open("", -64);
  setenv("basis", test_source_path("data").c_str(), 1);
  const std::string path = test_temp_file(text);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  testing::internal::GetCapturedStdout();
  opt_set_calc_point(task_calc_point);
  opt_set_energy_printer(out_punch_energy);
}

void calc_point(int derivative) {
  testing::internal::CaptureStdout();
  task_calc_point(derivative);
  testing::internal::GetCapturedStdout();
}

// The stored dipole at the geometry moved by h along coordinate k (the
// stored geometry is put back).
std::vector<double> displaced_dipole(int k, double h) {
  Molecule* mol = mol_record_read(0, "Molecule");
  mol->xyz[k] += h;
  mol_record_write("Molecule", mol);
  mol->xyz[k] -= h;
  calc_point(1);
  mol_record_write("Molecule", mol);
  mem_free(mol);
  std::vector<double> d(3);
  store_read("Dipole", 0, d.data(), 24);
  return d;
}

}  // namespace

// The dipole of fixed charges is linear in the positions, so the central
// difference is exact up to rounding: with positions near 10 bohr and
// h = 1e-3 bohr that is about 1e-12; tolerance 1e-9. The closed form
// d(mu_y)/d(x_a,x) = q_a delta_xy holds to the rounding of the charge sums.
TEST(MmCalcPoint, DipoleDerivativesEqualDifferencesOfTheDipole) {
  setup(kInput);
  const int n = 3 * kAtoms;
  ASSERT_EQ(store_read_int("Natom"), kAtoms);
  calc_point(2);
  std::vector<double> dX(3 * n);
  store_read("DipoleX", 0, dX.data(), 8 * 3 * int64_t(n));
  const double h = 1e-3;
  for (int k = 0; k < n; ++k) {
    const std::vector<double> p = displaced_dipole(k, h), m = displaced_dipole(k, -h);
    for (int y = 0; y < 3; ++y) {
      EXPECT_NEAR(dX[3 * k + y], (p[y] - m[y]) / (2 * h), 1e-9) << "coordinate " << k << " component " << y;
      const int atom = k / 3, x = k % 3;
      EXPECT_NEAR(dX[3 * k + y], x == y ? kCharge[atom] : 0.0, 1e-14) << "coordinate " << k << " component " << y;
    }
  }
}

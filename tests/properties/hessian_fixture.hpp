// Shared set-up of the analytic second-derivative tests: a HESSIAN input,
// the analytic results and central differences of the analytic gradient
// and of the dipole moment. The displaced points keep the stored grid
// recipe (grid_adapt 0), so their points move with the atoms in fixed
// frames, as the analytic derivatives assume.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "moldata/molecule.hpp"
#include "properties/td_fixture.hpp"
#include "runtime/mem.hpp"

namespace hessf {

using tdf::setup;

struct Derivatives {
  std::vector<double> hessian;  // packed over 3N + 3
  std::vector<double> dipole_x;  // 3N x 3
  std::vector<double> polariz;   // packed 3 x 3
};

inline std::string input(const char* functional, const char* scf, const char* molecule,
                         const char* control = "basis=basis-jk.lib") {
  return std::string(" $control task=hessian theory=dft ") + control + " $end\n $dft functional=" + functional +
         " $end\n $scf " + scf + " $end\n" + tdf::kCoarseGrid + molecule;
}

inline Derivatives analytic(int n) {
  testing::internal::CaptureStdout();
  task_calc_point(2);
  testing::internal::GetCapturedStdout();
  const int np = n + 3;
  Derivatives d;
  d.hessian.resize(np * (np + 1) / 2);
  d.dipole_x.resize(3 * n);
  d.polariz.resize(6);
  store_read("Hessian", 0, d.hessian.data(), 8 * d.hessian.size());
  store_read("DipoleX", 0, d.dipole_x.data(), 8 * d.dipole_x.size());
  store_read("Polariz", 0, d.polariz.data(), 48);
  return d;
}

// Gradient (n) then dipole (3) at the stored geometry moved by h along k.
inline std::vector<double> displaced(int k, double h, int n) {
  Molecule* mol = mol_record_read(0, "Molecule");
  mol->xyz[k] += h;
  mol_record_write("Molecule", mol);
  mol->xyz[k] -= h;
  store_write_int("grid_adapt", 0);
  testing::internal::CaptureStdout();
  task_calc_point(1);
  testing::internal::GetCapturedStdout();
  mol_record_write("Molecule", mol);
  mem_free(mol);
  std::vector<double> v(n + 3);
  store_read("Gradient", 0, v.data(), 8 * n);
  store_read("Dipole", 0, v.data() + n, 24);
  return v;
}

// Columns `columns` of the nuclear block and the dipole derivatives along
// the same coordinates.
inline void check_against_differences(const char* functional, const char* scf, const char* molecule, int natom,
                               const std::vector<int>& columns, double tol_h, double tol_d,
                                      const char* control = "basis=basis-jk.lib", double h = 1e-3) {
  setup(input(functional, scf, molecule, control));
  const int n = 3 * natom;
  const Derivatives a = analytic(n);
  for (int k : columns) {
    const std::vector<double> p = displaced(k, h, n), m = displaced(k, -h, n);
    for (int i = 0; i < n; ++i) {
      const double fd = (p[i] - m[i]) / (2 * h);
      const double an = a.hessian[std::max(i, k) * (std::max(i, k) + 1) / 2 + std::min(i, k)];
      EXPECT_NEAR(an, fd, tol_h) << functional << " H(" << i << "," << k << ")";
      if (getenv("SF_VERBOSE")) std::printf("H %d %d %.8f %.8f %.1e\n", i, k, an, fd, an - fd);
    }
    for (int c = 0; c < 3; ++c) {
      const double fd = (p[n + c] - m[n + c]) / (2 * h);
      EXPECT_NEAR(a.dipole_x[3 * k + c], fd, tol_d) << functional << " dmu(" << c << ")/dx" << k;
      if (getenv("SF_VERBOSE"))
        std::printf("D %d %d %.8f %.8f %.1e\n", k, c, a.dipole_x[3 * k + c], fd, a.dipole_x[3 * k + c] - fd);
    }
  }
}

}  // namespace hessf

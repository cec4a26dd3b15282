// The analytic second derivatives of the fitted Kohn-Sham energy against
// central differences of the analytic gradient and of the dipole moment.
// The displaced points keep the stored grid recipe (grid_adapt 0), so their
// points move with the atoms in fixed frames, as the analytic derivatives
// assume.
#include <cstdlib>
#include <string>
#include <vector>

#include "moldata/molecule.hpp"
#include "properties/td_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

using tdf::setup;

struct Derivatives {
  std::vector<double> hessian;  // packed over 3N + 3
  std::vector<double> dipole_x;  // 3N x 3
  std::vector<double> polariz;   // packed 3 x 3
};

std::string input(const char* functional, const char* scf, const char* molecule) {
  return std::string(" $control task=hessian theory=dft basis=basis-jk.lib $end\n $dft functional=") + functional +
         " $end\n $scf " + scf + " $end\n" + tdf::kCoarseGrid + molecule;
}

Derivatives analytic(int n) {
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
std::vector<double> displaced(int k, double h, int n) {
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
void check_against_differences(const char* functional, const char* scf, const char* molecule, int natom,
                               const std::vector<int>& columns, double tol_h, double tol_d) {
  setup(input(functional, scf, molecule));
  const int n = 3 * natom;
  const Derivatives a = analytic(n);
  const double h = 1e-3;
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

TEST(AnalyticHessian, WaterEqualsDifferencesOfGradients) {
  check_against_differences("pbe", "convergence=1e-10,1e-7 iterations=60,16", tdf::kWaterMinimal, 3,
                            {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1e-5, 1e-5);
}

// Two spins (a doublet, spin-polarised kernels) with a local functional.
TEST(AnalyticHessian, OpenShellEqualsDifferencesOfGradients) {
  check_against_differences("lsd", "convergence=1e-10,1e-7 iterations=60,16 restrict=0", tdf::kAmidogen, 3,
                            {0, 4, 8}, 1e-5, 1e-5);
}

}  // namespace

namespace {

// A closed shell gives the same second derivatives, field rows included,
// when its orbitals are solved unrestricted (equal spins, open-shell mode);
// the field block equals the static polarisability of the response solver
// of task POLARIZABILITY (both hold field derivatives, minus alpha).
TEST(AnalyticHessian, ClosedShellEqualsUnrestrictedAndStaticPolarisability) {
  const int n = 9, nh = (n + 3) * (n + 4) / 2;
  setup(input("pbe", "convergence=1e-10,1e-8 iterations=60,16", tdf::kWaterMinimal));
  const Derivatives closed = analytic(n);
  setup(input("pbe", "convergence=1e-10,1e-8 iterations=60,16 restrict=0", tdf::kWaterMinimal));
  const Derivatives open = analytic(n);
  for (int k = 0; k < nh; ++k) EXPECT_NEAR(open.hessian[k], closed.hessian[k], 1e-7) << k;

  setup(std::string(" $control task=polarizability theory=dft basis=basis-jk.lib wavelength=0 $end\n") +
        " $dft functional=pbe $end\n $scf convergence=1e-10 $end\n" + tdf::kCoarseGrid + tdf::kWaterMinimal);
  store_write_int("polariz", 1);
  tdf::run_point();
  double t[6];
  store_read("Polariz", 0, t, sizeof t);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(closed.polariz[k], t[k], 1e-6) << k;
  EXPECT_LT(closed.polariz[5], -1.0);  // alpha_zz of water, stored negative
}

}  // namespace

namespace {

// Room for two trial vectors per perturbation leaves no iteration: the run
// says so and the responses are zero, so the Hessian keeps only its
// explicit terms. An SCF whose exchange-correlation energy is that of the
// orbital density (fitxc=0) is refused.
TEST(AnalyticHessian, NoSubspaceRoomAndRefusals) {
  setup(input("pbe", "convergence=1e-10,1e-8 iterations=60,2", tdf::kWaterMinimal));
  testing::internal::CaptureStdout();
  task_calc_point(2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" no room for trial vectors (2 per perturbation): the responses are set to zero"),
            std::string::npos)
      << out;
  std::vector<double> x(12 * 10);  // np x nvo, nvo = 5 x 2
  store_read("X", 0, x.data(), 8 * x.size());
  for (double v : x) EXPECT_EQ(v, 0.0);

  setup(input("pbe", "convergence=1e-10 fitxc=0", tdf::kWaterMinimal));
  EXPECT_FATAL(task_calc_point(2), "Analytic second derivatives need the Coulomb-metric fit");
}

}  // namespace

// The analytic second derivatives of the fitted Kohn-Sham energy of water
// against central differences of the analytic gradient and of the dipole
// moment, against the unrestricted solution of the same closed shell and
// against the static polarisability of the response solver.
#include "properties/hessian_fixture.hpp"

namespace {

using namespace hessf;

TEST(AnalyticHessian, WaterEqualsDifferencesOfGradients) {
  check_against_differences("pbe", "convergence=1e-10,1e-7 iterations=60,16", tdf::kWaterMinimal, 3,
                            {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1e-5, 1e-5);
}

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

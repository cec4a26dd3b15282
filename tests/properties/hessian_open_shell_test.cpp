// The analytic second derivatives of open shells (unrestricted orbitals)
// against central differences of the analytic gradient and of the dipole.
#include "properties/hessian_fixture.hpp"

namespace {

using namespace hessf;

// Two spins (a doublet, spin-polarised kernels): a local functional, and
// B88 exchange with LYP correlation. The BLYP gradient of the doublet bends
// strongly (the minority-spin tails): its differences need steps of 1e-4
// bohr (with 1e-3 they miss by 7e-4, with 3e-4 by 6e-5), which leaves them
// the gradient's noise of about 5e-6.
TEST(AnalyticHessianOpenShell, EqualsDifferencesOfGradients) {
  check_against_differences("lsd", "convergence=1e-10,1e-7 iterations=60,16 restrict=0", tdf::kAmidogen, 3,
                            {0, 4, 8}, 1e-5, 1e-5);
  check_against_differences("blyp", "convergence=1e-10,1e-7 iterations=60,16 restrict=0", tdf::kAmidogen, 3, {2, 4},
                            2e-5, 2e-5, "basis=basis-jk.lib", 1e-4);
}

}  // namespace

// The analytic second derivatives in more cases: a molecule whose
// perturbations need several batches, an open shell, a subspace with no
// room for trial vectors and a refused SCF model.
#include "properties/hessian_fixture.hpp"

namespace {

using namespace hessf;

// Five atoms: two batches of nuclear perturbations in the perturbed Fock
// build and three in the solver (1-12, 13-15, the field); the columns of
// the last atom and of the first.
TEST(AnalyticHessianCases, LargerMoleculeInBatchesEqualsDifferences) {
  const char* methane =
      " $molecule units=bohr cartesian set=sto-3g\n  6 0.0 0.0 0.05\n  1 1.2 1.2 1.15\n  1 -1.2 -1.15 1.2\n"
      "  1 -1.2 1.2 -1.2\n  1 1.25 -1.2 -1.2\n $end\n";
  check_against_differences("pbe", "convergence=1e-10,1e-7 iterations=60,16", methane, 5, {1, 12, 14}, 1e-5, 1e-5);
}

// Two spins (a doublet, spin-polarised kernels) with a local functional.
TEST(AnalyticHessianCases, OpenShellEqualsDifferencesOfGradients) {
  check_against_differences("lsd", "convergence=1e-10,1e-7 iterations=60,16 restrict=0", tdf::kAmidogen, 3,
                            {0, 4, 8}, 1e-5, 1e-5);
}

// Room for two trial vectors per perturbation leaves no iteration: the run
// says so and the responses are zero, so the Hessian keeps only its
// explicit terms. An SCF whose exchange-correlation energy is that of the
// orbital density (fitxc=0) is refused.
TEST(AnalyticHessianCasesDeathTest, NoSubspaceRoomAndRefusals) {
  setup(input("pbe", "convergence=1e-10,1e-8 iterations=60,2", tdf::kWaterMinimal));
  testing::internal::CaptureStdout();
  task_calc_point(2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" no room for trial vectors (2 per perturbation): the responses are set to zero"),
            std::string::npos)
      << out;
  // The field block has no explicit term: without responses it is zero.
  double a[6];
  store_read("Polariz", 0, a, sizeof a);
  for (double v : a) EXPECT_EQ(v, 0.0);

  setup(input("pbe", "convergence=1e-10 fitxc=0", tdf::kWaterMinimal));
  EXPECT_FATAL(task_calc_point(2), "Analytic second derivatives need the Coulomb-metric fit");
}

}  // namespace

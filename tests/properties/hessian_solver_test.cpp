// The coupled-perturbed solver with no room for trial vectors, and the
// SCF models the analytic second derivatives refuse.
#include "properties/hessian_fixture.hpp"

namespace {

using namespace hessf;

// Room for two trial vectors per perturbation leaves no iteration: the run
// says so and the responses are zero, so the Hessian keeps only its
// explicit terms. An SCF whose exchange-correlation energy is that of the
// orbital density (fitxc=0) is refused.
TEST(AnalyticHessianSolverDeathTest, NoSubspaceRoomAndRefusals) {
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

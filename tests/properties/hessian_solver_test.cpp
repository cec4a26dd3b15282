// The coupled-perturbed solver when it cannot reach its threshold, and the
// SCF models the analytic second derivatives refuse.
#include <string>
#include <vector>

#include "properties/hessian_fixture.hpp"

namespace {

using namespace hessf;

// Responses that end above the threshold give no second derivatives: the
// run ends with status 1 and names the batch, the residual and the
// threshold. Room for two trial vectors per perturbation leaves no
// iteration at all (the zero solutions leave residuals the size of the
// right-hand sides); room for three fills the subspace after one
// iteration, far from the threshold 1e-8. An SCF whose
// exchange-correlation energy is that of the orbital density (fitxc=0) is
// refused before it runs.
TEST(AnalyticHessianSolverDeathTest, UnconvergedResponsesAndRefusals) {
  setup(input("pbe", "convergence=1e-10,1e-8 iterations=60,2", tdf::kWaterMinimal));
  EXPECT_FATAL(task_calc_point(2),
               "no room for trial vectors \\(2 per perturbation\\)\n+ The CPKS equations of responses 1 - 9 did not "
               "converge: largest residual norm [0-9.]+e[-+][0-9]+ above the threshold 1.000e-08; no second "
               "derivatives");

  setup(input("pbe", "convergence=1e-10,1e-8 iterations=60,3", tdf::kWaterMinimal));
  EXPECT_FATAL(task_calc_point(2),
               "no convergence\\.\\.\\.\n+ The CPKS equations of responses [0-9]+ - [0-9]+ did not converge in 1 "
               "iterations: "
               "largest residual norm [0-9.]+e[-+][0-9]+ above the threshold 1.000e-08; no second derivatives");

  // Refused before the SCF: the message follows the guess's timing lines.
  setup(input("pbe", "convergence=1e-10 fitxc=0", tdf::kWaterMinimal));
  EXPECT_FATAL(task_calc_point(2), "time: Initial Guess[^\n]*\n Analytic second derivatives need the Coulomb-metric "
                                   "fit.*; derivative=numeric in the control group forms the Hessian from differences "
                                   "of gradients");
}

// The default subspace (16 vectors per perturbation) reaches a tight
// threshold: every batch ends with " converged!" and none says otherwise.
TEST(AnalyticHessianSolver, DefaultSubspaceConverges) {
  setup(input("pbe", "convergence=1e-10,1e-8", tdf::kWaterMinimal));
  testing::internal::CaptureStdout();
  task_calc_point(2);
  const std::string out = testing::internal::GetCapturedStdout();
  // Each batch's lines run from its " Solving for responses" line to the
  // next one (the last to the end of the output).
  std::vector<size_t> starts;
  for (size_t at = out.find(" Solving for responses"); at != std::string::npos;
       at = out.find(" Solving for responses", at + 1))
    starts.push_back(at);
  EXPECT_EQ(starts.size(), 2u) << out;  // 9 nuclear coordinates, then the field
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : out.size();
    EXPECT_NE(out.substr(starts[k], end - starts[k]).find("\n converged!\n"), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("no convergence"), std::string::npos) << out;
}

}  // namespace

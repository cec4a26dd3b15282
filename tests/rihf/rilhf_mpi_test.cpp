// Hartree-Fock with sparse fitted exchange on localised orbitals through the
// correlated-method dispatcher: with tight screening its energies equal
// psi4's DF-RHF, DF-UHF and DF-ROHF with the same fitting set
// (tools/rihf_psi4_ref.py); its gradient equals psi4's DF-RHF gradient
// (tools/rilhf_psi4_grad_ref.py), the fitted Hartree-Fock gradient with
// canonical exchange and central differences of its energy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rihf_psi4_ref.inc"
#include "rihf/rilhf_psi4_grad_ref.inc"

struct Atom {
  int Z;
  double x[3];
};
const std::vector<Atom> kWater = {{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}};
const std::vector<Atom> kHydroxyl = {{8, {0.0, 0.0, 0.0}}, {1, {0.2, 0.1, 1.83}}};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One calculation through the dispatcher; the energy (every process) and
// the master's output.
double run(const std::string& theory, const std::string& task, const std::vector<Atom>& atoms, int mult,
           const std::string& scf, std::string* out = nullptr) {
  std::string mol = " $molecule units=bohr mult=" + std::to_string(mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  mol += " $end\n";
  sf::setup_input(" $control task=" + task + " theory=" + theory + " basis=basis-jk.lib $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13,1e-13 $end\n" + mol);
  // The calculation driver sets the derivative order; the dispatcher alone
  // reads it from the store.
  if (msg_master) store_write_int("Derivative", task == "gradient" ? 1 : 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  const std::string text = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (out != nullptr) *out = text;
  return sf::stored_double("Energy");
}

TEST(LocalExchangeHartreeFock, EnergiesMatchPsi4) {
  std::string out;
  EXPECT_NEAR(run("rilhf", "energy", kWater, 1, "convergence=1e-9", &out), kWaterDfRhfEnergy, 1e-8);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  if (msg_master) {
    EXPECT_TRUE(has(out, " ri-HF:\n it.      E        dE    g   x    time\n")) << out;
    EXPECT_TRUE(has(out, " converged!\n")) << out;
    EXPECT_TRUE(has(out, "Qno:\n")) << out;  // the closed-shell estimates
  }
  EXPECT_NEAR(run("rilhf", "energy", kHydroxyl, 2, "restrict=0 convergence=1e-9", &out), kHydroxylDfUhfEnergy,
              1e-8);
  if (msg_master) {
    EXPECT_FALSE(has(out, "Qno:\n")) << out;
  }
  EXPECT_NEAR(run("rilhf", "energy", kHydroxyl, 2, "restrict=1 convergence=1e-9"), kHydroxylDfRohfEnergy, 1e-8);
}

// The iteration limit ends the loop with its last (complete) iteration:
// lines 0 .. limit, no rotation after the last one, the result kept.
// The iteration limit ends the SCF after its last iteration, which says so,
// and the run ends with status 1.
TEST(LocalExchangeHartreeFock, IterationLimitEndsWithTheLastIteration) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("rilhf", "energy", kWater, 1, "iterations=2"); },
               "\n   2 [^\n]*\n no convergence!\n");
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("rilhf", "energy", kWater, 1, "iterations=2"); },
               "reference did not converge: largest orbital-rotation gradient");
}

TEST(LocalExchangeHartreeFock, GradientEqualsPsi4CanonicalFittedGradientAndDifferences) {
  const int N = static_cast<int>(kWater.size());
  run("rihf", "gradient", kWater, 1, "convergence=1e-10");
  const std::vector<double> ref = gf::read_doubles("Gradient", 3 * N);
  run("rilhf", "gradient", kWater, 1, "convergence=1e-10");
  const std::vector<double> g = gf::read_doubles("Gradient", 3 * N);
  if (msg_master) {
    for (int k = 0; k < 3 * N; ++k) {
      EXPECT_NEAR(g[k], kWaterDfRhfGradient[k], 1e-6) << k;
      EXPECT_NEAR(g[k], ref[k], 1e-6) << k;
    }
  }
  // One component against central differences of the local-exchange energy
  // (h = 1e-3 bohr). Its fitting domains follow the integral screening, so
  // the energy carries noise of about 1e-9 hartree between geometries and
  // process counts, about 1e-6 in the differences.
  std::vector<Atom> at = kWater;
  const double h = 1e-3;
  at[1].x[2] = kWater[1].x[2] + h;
  const double ep = run("rilhf", "energy", at, 1, "convergence=1e-10");
  at[1].x[2] = kWater[1].x[2] - h;
  const double em = run("rilhf", "energy", at, 1, "convergence=1e-10");
  if (msg_master) {
    EXPECT_NEAR(g[5], (ep - em) / (2 * h), 3e-6);
    EXPECT_GT(std::fabs(g[5]), 1e-3);
  }
}

// The unrestricted open-shell gradient runs the backward chain once per
// spin: it equals the fitted Hartree-Fock gradient with canonical exchange
// (theory rihf, restrict=0) and a central difference of the local-exchange
// energy (h = 1e-3 bohr; noise as above).
TEST(LocalExchangeHartreeFock, UnrestrictedGradientEqualsCanonicalFittedGradientAndDifferences) {
  const int N = static_cast<int>(kHydroxyl.size());
  const std::string scf = "restrict=0 convergence=1e-10";
  run("rihf", "gradient", kHydroxyl, 2, scf);
  const std::vector<double> ref = gf::read_doubles("Gradient", 3 * N);
  run("rilhf", "gradient", kHydroxyl, 2, scf);
  const std::vector<double> g = gf::read_doubles("Gradient", 3 * N);
  if (msg_master)
    for (int k = 0; k < 3 * N; ++k) EXPECT_NEAR(g[k], ref[k], 1e-6) << k;
  std::vector<Atom> at = kHydroxyl;
  const double h = 1e-3;
  at[1].x[2] = kHydroxyl[1].x[2] + h;
  const double ep = run("rilhf", "energy", at, 2, scf);
  at[1].x[2] = kHydroxyl[1].x[2] - h;
  const double em = run("rilhf", "energy", at, 2, scf);
  if (msg_master) {
    EXPECT_NEAR(g[5], (ep - em) / (2 * h), 3e-6);
    EXPECT_GT(std::fabs(g[5]), 1e-3);
  }
}

}  // namespace

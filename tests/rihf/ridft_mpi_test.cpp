// The density-fitted SCF for hybrid functionals through the calculation
// driver: with the functional HF (exact exchange alone) it is the fitted
// Hartree-Fock of psi4 (tools/rihf_psi4_ref.py); a functional without exact
// exchange gives the fitted-potential DFT SCF of the standard path; the
// gradients against central differences of the energy.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/task.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rihf_psi4_ref.inc"

struct Atom {
  int Z;
  double x[3];
};

const std::vector<Atom> kWater = {{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}};
const std::vector<Atom> kHydroxyl = {{8, {0.0, 0.0, 0.0}}, {1, {0.2, 0.1, 1.83}}};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One calculation point; the report in *out when given.
double run(const std::string& theory, const std::string& functional, const std::vector<Atom>& atoms, int mult,
           const std::string& scf, const std::string& integral, int derivative, std::string* out = nullptr) {
  std::string mol = " $molecule units=bohr mult=" + std::to_string(mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  mol += " $end\n";
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis-jk.lib $end\n $dft functional=" +
                  functional + " $end\n $scf " + scf + " $end\n $integral cutij=1e-13 " + integral + " $end\n" +
                  mol);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  task_calc_point(derivative);
  const std::string text = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (out != nullptr) *out = text;
  return sf::stored_double("Energy");
}

TEST(HybridFittedScf, ExactExchangeAloneIsFittedHartreeFock) {
  std::string out;
  EXPECT_NEAR(run("ridft", "hf", kWater, 1, "convergence=1e-9", "", 0, &out), kWaterDfRhfEnergy, 1e-9);
  if (msg_master) {
    EXPECT_TRUE(has(out, "\n ri-DFT: ax=1.00000000\n")) << out;
    EXPECT_TRUE(has(out, " converged!")) << out;
  }
  EXPECT_NEAR(run("ridft", "hf", kWater, 1, "convergence=1e-9", "direct=1", 0), kWaterDfRhfEnergy, 1e-9);
  EXPECT_NEAR(run("ridft", "hf", kHydroxyl, 2, "restrict=0 convergence=1e-9", "", 0), kHydroxylDfUhfEnergy, 1e-9);
  EXPECT_NEAR(run("ridft", "hf", kHydroxyl, 2, "restrict=1 convergence=1e-9", "", 0), kHydroxylDfRohfEnergy, 1e-9);
}

// Without exact exchange (ax = 0) the exchange products are still built but
// add nothing: the energy of the fitted-potential DFT SCF; PBE0 prints its
// fraction. The two build their default grids differently (angular orders
// on the fly against the SCF's adaptive construction), so they agree only
// to the sum of both grids' errors: against a grid of 200 radial shells and
// accuracy 1e-10 the DFT SCF's default grid is 2.9e-6 off for this water,
// the fitted SCF's 0.8e-6 (3.2e-6 apart), hence 5e-6.
TEST(HybridFittedScf, NoExactExchangeIsTheFittedDftScf) {
  const double e = run("ridft", "pbe", kWater, 1, "convergence=1e-9", "", 0);
  EXPECT_NEAR(e, run("dft", "pbe", kWater, 1, "convergence=1e-9", "", 0), 5e-6);
  std::string out;
  run("ridft", "pbe1", kWater, 1, "convergence=1e-8", "", 0, &out);
  if (msg_master) {
    EXPECT_TRUE(has(out, "\n ri-DFT: ax=0.25000000\n")) << out;
  }
}

// Gradients against a central difference (h = 1e-3 bohr) along z of the
// last atom: exact exchange
// alone on the stored file (no grid: 1e-6), PBE0 unrestricted with direct
// integrals (the grid terms limit it to 5e-5, as in the standard DFT path).
// The open-shell case is a radical without a degenerate pair (amidogen,
// bohr): with hydroxyl's pi pair the unrestricted SCF of a displaced point
// may settle in another of its equivalent solutions than the central one.
const std::vector<Atom> kAmidogen = {{7, {0.0, 0.0, 0.27}}, {1, {0.0, 1.51, -0.95}}, {1, {0.0, -1.51, -0.95}}};

TEST(HybridFittedScf, GradientEqualsDifferences) {
  struct Case {
    const char* functional;
    std::vector<Atom> atoms;
    int mult;
    const char* scf;
    const char* integral;
    double tol;
  };
  const Case cases[] = {{"hf", kWater, 1, "convergence=1e-10", "", 1e-6},
                        {"pbe1", kAmidogen, 2, "restrict=0 convergence=1e-9", "direct=1", 5e-5}};
  for (const Case& c : cases) {
    run("ridft", c.functional, c.atoms, c.mult, c.scf, c.integral, 1);
    const int N = static_cast<int>(c.atoms.size());
    const std::vector<double> g = gf::read_doubles("Gradient", 3 * N);
    {
      const int A = N - 1, k = 2;  // a hydrogen atom along z
      std::vector<Atom> at = c.atoms;
      const double h = 1e-3, x0 = at[A].x[k];
      at[A].x[k] = x0 + h;
      const double ep = run("ridft", c.functional, at, c.mult, c.scf, c.integral, 0);
      at[A].x[k] = x0 - h;
      const double em = run("ridft", c.functional, at, c.mult, c.scf, c.integral, 0);
      if (msg_master) {
        EXPECT_NEAR(g[3 * A + k], (ep - em) / (2 * h), c.tol) << c.functional << " atom " << A;
      }
    }
  }
}

}  // namespace

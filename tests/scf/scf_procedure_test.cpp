// The orbital-step procedures of the DFT SCF on water: the default run, the
// quasi-Newton, Newton-Krylov and DIIS-word procedures against each other,
// superlinear convergence of the Newton steps, a start with swapped
// orbitals, the iteration limit and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driver/energy_results.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

const char* kWater =
    " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

std::string control(const std::string& words) {
  return " $control task=energy theory=dft basis=basis.lib " + words + " $end\n";
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Radial shells by atomic number (H 20, O 25; -1 the library default),
// given to the input set-up as well so that the grid record keeps its size.
const std::vector<int> kRadial = {-1, 20, -1, -1, -1, -1, -1, -1, 25};
const char* kRadialInput = " $grid nradial(1)=20 nradial(8)=25 $end\n";

// Water with the default fit (V) and fitted exchange-correlation on a small
// fixed grid (110 and 50 points per shell, not rebuilt: grid_adapt 0), so
// that every procedure reaches the same fixed point.
struct WaterRun {
  std::string out;
  double energy;
  int converged;
};

WaterRun run_water(const std::string& scf_words, const std::vector<std::pair<int, int>>& swap = {}) {
  sf::setup_input(control("") + " $scf " + scf_words + " $end\n" + kRadialInput + kWater);
  gf::store_model_atoms();
  gf::store_grid(kRadial, 110, 50);
  gf::store_int("grid_adapt", 0);
  sf::core_guess(swap);
  WaterRun r;
  r.out = sf::run_scf();
  r.energy = sf::stored_double("Energy");
  r.converged = sf::stored_int("scf_converged");
  return r;
}

// The default run (Newton procedure), computed once.
const WaterRun& default_run() {
  static const WaterRun r = run_water("convergence=1e-8");
  return r;
}

double reference_energy() { return default_run().energy; }

TEST(ScfProcedure, DefaultNewtonQuasiNewtonAndDiisWordReachOneEnergy) {
  const WaterRun& nr = default_run();
  EXPECT_EQ(nr.converged, 1);
  if (msg_master) {
    EXPECT_TRUE(has(nr.out, " converged!")) << nr.out;
  }
  const WaterRun qn = run_water("convergence=1e-8 procedure=BFGS");
  EXPECT_EQ(qn.converged, 1);
  const WaterRun diis = run_water("convergence=1e-8 procedure=DIIS");
  EXPECT_EQ(diis.converged, 1);
  EXPECT_NEAR(qn.energy, nr.energy, 1e-9);
  EXPECT_NEAR(diis.energy, nr.energy, 1e-9);
  if (msg_master) {
    // The Newton procedure prints its micro-iterations, the quasi-Newton one
    // does not: each run took its own path.
    EXPECT_TRUE(has(nr.out, "                                 ")) << nr.out;
    EXPECT_FALSE(has(qn.out, "                                 ")) << qn.out;
  }
}

// Near the solution every Newton step reduces the gradient by a larger
// factor than the step before (the response is integrated on the grid of
// the gradient, grid spare=0, so the Hessian is exact). The run starts on
// the fine grid, so no grid switch breaks the sequence.
TEST(ScfProcedure, NewtonKrylovConvergesSuperlinearly) {
  sf::setup_input(control("") + " $scf convergence=1e-10 $end\n $grid spare=0 nradial(1)=20 nradial(8)=25 $end\n" + kWater);
  gf::store_model_atoms();
  gf::store_grid(kRadial, 110, 50);
  gf::store_int("grid_adapt", 0);
  sf::core_guess();
  if (msg_master) store_write_double("scf_Gmax", 0.0);
  const std::string out = sf::run_scf();
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  if (!msg_master) return;
  const std::vector<double> g = sf::table_gradients(out);
  // Ratios g_{k+1}/g_k over the steps from below 0.05 down to the last
  // gradient the table resolves (8 decimals).
  std::vector<double> ratio;
  for (size_t k = 0; k + 1 < g.size(); ++k)
    if (g[k] < 0.05 && g[k + 1] >= 1e-7) ratio.push_back(g[k + 1] / g[k]);
  ASSERT_GE(ratio.size(), 2u) << out;
  for (size_t k = 0; k + 1 < ratio.size(); ++k) EXPECT_LT(ratio[k + 1], ratio[k]) << out;
  EXPECT_LT(ratio.back(), 0.01) << out;
}

// Orbital 0 (oxygen 1s) exchanged with orbital 5 (the lowest virtual): the
// first Newton subspaces have eigenvalues far below -4, which are reflected
// (and below -10 reported), later ones small negative eigenvalues, which
// the level shift handles; the run still reaches the ground state.
TEST(ScfProcedure, SwappedStartReachesReflectionAndShiftAndConverges) {
  const WaterRun r = run_water("convergence=1e-8 iterations=40", {{0, 5}});
  EXPECT_EQ(r.converged, 1);
  EXPECT_NEAR(r.energy, reference_energy(), 1e-8);
  if (msg_master) {
    EXPECT_TRUE(has(r.out, " lowest eigenvalue = ")) << r.out;
    EXPECT_TRUE(has(r.out, "  warning:   eigenvalue -")) << r.out;
  }
}

// The quasi-Newton step has no line search and no step limit; from the
// same poor start it still converges to the same state.
TEST(ScfProcedure, QuasiNewtonConvergesFromAPoorStart) {
  const WaterRun r = run_water("convergence=1e-8 procedure=BFGS iterations=80", {{4, 5}});
  EXPECT_EQ(r.converged, 1);
  EXPECT_NEAR(r.energy, reference_energy(), 1e-8);
}

TEST(ScfProcedure, IterationLimitIsReportedNotSilent) {
  const WaterRun r = run_water("iterations=3");
  EXPECT_EQ(r.converged, 0);
  if (msg_master) {
    EXPECT_TRUE(has(r.out, " no convergence!")) << r.out;
    EXPECT_TRUE(has(r.out, " SCF not converged after 3 iterations: largest orbital-rotation gradient")) << r.out;
  }
}

// Becke-type exchange on the density fitted with a JK set
// (basis-jk.lib): where the fitted density is small beside a steep gradient
// (Becke exchange grows with the reduced gradient) the kernel of the coarse
// grid, which the Newton steps take by default, no longer describes the
// fine-grid gradient, and the kernel has negative curvature over steps far
// shorter than the step bound. The Newton run still converges to 1e-8 and
// reaches the fixed point of the quasi-Newton steps, which use no kernel,
// on the same fixed grid (the default grid size, not rebuilt).
TEST(ScfProcedure, BeckeExchangeOnTheFittedDensityConverges) {
  const std::string ammonia =
      " $molecule units=bohr cartesian\n  7 0.0 0.0 0.22\n  1 0.0 1.77 -0.51\n  1 1.53 -0.885 -0.51\n"
      "  1 -1.53 -0.885 -0.51\n $end\n";
  struct Case {
    const char* functional;
    std::string molecule;
  };
  const Case cases[] = {{"blyp", kWater}, {"bpbe", ammonia}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.functional);
    auto run = [&](const std::string& scf) {
      sf::setup_input(" $control task=energy theory=dft basis=basis-jk.lib $end\n $dft functional=" +
                      std::string(c.functional) + " $end\n $scf " + scf + " $end\n" + c.molecule);
      gf::store_model_atoms();
      gf::store_grid(std::vector<int>(kRadial.size(), -1), 302, 110);
      gf::store_int("grid_adapt", 0);
      sf::core_guess();
      WaterRun r;
      r.out = sf::run_scf();
      r.energy = sf::stored_double("Energy");
      r.converged = sf::stored_int("scf_converged");
      return r;
    };
    const WaterRun nr = run("convergence=1e-8");
    const WaterRun qn = run("convergence=1e-8 procedure=BFGS iterations=60");
    EXPECT_EQ(nr.converged, 1) << nr.out;
    EXPECT_EQ(qn.converged, 1) << qn.out;
    EXPECT_NEAR(nr.energy, qn.energy, 1e-9);
  }
}

// A negative iteration limit (not an input value: the input reads a
// negative count as "not given"; drivers write it) forms the densities of
// the stored orbitals and nothing else.
TEST(ScfProcedure, NegativeIterationLimitOnlyFormsDensities) {
  sf::setup_input(control("") + kWater);
  gf::store_model_atoms();
  sf::core_guess();
  const int32_t limits[2] = {-1, 16};
  if (msg_master) store_write("iterations", 0, limits, 8);
  const std::string out = sf::run_scf();
  if (!msg_master) return;
  EXPECT_FALSE(has(out, " it.       energy")) << out;
  EXPECT_DOUBLE_EQ(store_read_double("ESCF"), 0.0);
  // "D" = 2 C_occ C_occ^T: its trace with the overlap is the electron count.
  const int n = store_read_int("Nbasis");
  std::vector<double> D(n * (n + 1) / 2), S(D.size());
  store_read("D", 0, D.data(), 8 * D.size());
  store_read("S", 0, S.data(), 8 * S.size());
  double q = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) q += (i == j ? 1 : 2) * D[i * (i + 1) / 2 + j] * S[i * (i + 1) / 2 + j];
  EXPECT_NEAR(q, 10.0, 1e-10);
}

}  // namespace


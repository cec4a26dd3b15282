// The density-functional SCF gradient (default functional) against central
// differences of the SCF energy: fitted exchange-correlation potential with
// the Coulomb-metric and overlap-metric fits, closed and open shell; the
// exchange-correlation term of the orbital densities with four-centre and
// fitted Coulomb; an applied field; a core potential. The sum over the
// atoms vanishes. Conventional Kohn-Sham gradients (exact Coulomb,
// orbital-density exchange-correlation, default grid) against psi4's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

#include "dft_gradient_psi4_ref.inc"

namespace {

// A fixed grid recipe: every shell keeps its start orders (no adaptive
// raise), so displaced geometries integrate on the same moving grid.
const char* kGrid = " $grid accuracy=1,1 cutoff=1e-10,1e-7 nradial(1)=24 nradial(8)=30 nradial(9)=30 nradial(53)=40 $end\n";

struct Atom {
  int Z;
  double x[3];
};

// control and scf: extra words of the control and SCF groups.
struct Setting {
  std::string control, scf;
  bool atomic_start;  // the program's default start, else the core Hamiltonian
};

std::string input(const std::vector<Atom>& atoms, const std::string& task, const Setting& c, int mult) {
  std::string s = " $control task=" + task + " theory=dft basis=basis.lib " + c.control +
                  " $end\n $scf convergence=1e-9 " + c.scf +
                  " $end\n" + kGrid + " $molecule units=bohr mult=" + std::to_string(mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    s += line;
  }
  return s + " $end\n";
}

// The SCF of atoms: from the core-Hamiltonian start, or from the program's
// default start (spherical atoms).
void run(const std::vector<Atom>& atoms, const std::string& task, const Setting& c, int mult) {
  const std::string text = input(atoms, task, c, mult);
  if (c.atomic_start)
    sf::scf_energy_run_default_start(text);
  else
    sf::scf_energy_run(text);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1) << task << " " << c.control << " " << c.scf;
}

double energy(const std::vector<Atom>& atoms, const Setting& c, int mult) {
  run(atoms, "energy", c, mult);
  return sf::stored_double("Energy");
}

// Grid frames follow the relative positions of the atoms; along the axis
// of a diatomic they stay fixed, so differences of the SCF energy along it
// integrate on the same moving grid as the analytic gradient.
TEST(DftGradient, DiatomicsMatchDifferencesAlongTheAxis) {
  const std::vector<Atom> hf = {{9, {0.0, 0.0, 0.0}}, {1, {0.0, 0.0, 1.8}}};
  // Triplet imidogen: two alpha pi electrons, a density of the axis's
  // symmetry (a single pi hole would leave the SCF a direction about the
  // axis along which only the grid changes the energy).
  const std::vector<Atom> nh = {{7, {0.0, 0.0, 0.0}}, {1, {0.0, 0.0, 2.1}}};
  // Iodine carries a core potential in the shipped def2-SVP set.
  const std::vector<Atom> hi = {{53, {0.0, 0.0, 0.0}}, {1, {0.0, 0.0, 3.2}}};
  struct Case {
    const std::vector<Atom>& atoms;
    int mult;
    Setting setting;
  } cases[] = {
      // Fitted exchange-correlation potential, Coulomb-metric fit.
      {hf, 1, {"", "", false}},
      // Unrestricted (the open-shell branch with two spin sets).
      {nh, 3, {"", "restrict=0", true}},
      // Overlap-metric fit, closed and open shell.
      {hf, 1, {"fit=S", "", false}},
      {nh, 3, {"fit=S", "restrict=0", true}},
      // Exchange-correlation of the orbital densities with the four-centre
      // and with the fitted Coulomb term (the core-Hamiltonian start does
      // not converge on this grid).
      {hf, 1, {"", "fitxc=0", true}},
      {hf, 1, {"fit=J", "fitxc=0", true}},
      // An applied field along the axis.
      {hf, 1, {"field=0,0,0.03", "", false}},
      // A core potential.
      {hi, 1, {"", "", true}},
  };
  for (const Case& c : cases) {
    const std::string what = c.setting.control + " " + c.setting.scf;
    run(c.atoms, "gradient", c.setting, c.mult);
    const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
    if (capture) testing::internal::CaptureStdout();
    scf_gradient();
    if (capture) testing::internal::GetCapturedStdout();
    const std::vector<double> g = gf::read_doubles("Gradient", 6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k], 0.0, 1e-10) << k << " " << what;
    const double h = 1e-3;
    std::vector<Atom> p = c.atoms, m = c.atoms;
    p[1].x[2] += h;
    m[1].x[2] -= h;
    const double fd = (energy(p, c.setting, c.mult) - energy(m, c.setting, c.mult)) / (2 * h);
    EXPECT_NEAR(g[5], fd, 2e-6) << what;
    EXPECT_GT(std::fabs(g[5]), 1e-3) << what;
    if (getenv("SF_VERBOSE")) std::printf("%s: %.10f %.10f\n", what.c_str(), g[5], fd);
  }
}

// PBE with exact Coulomb and the exchange-correlation term of the orbital
// densities on the default grid, against psi4's analytic gradients on a
// (99, 590) grid (tools/dft_gradient_psi4_ref.py). psi4 leaves out the
// derivatives of the grid weights and integrates on another grid: energies
// agree to a few 1e-6, gradients to about 3e-5.
TEST(DftGradient, ConventionalKohnShamMatchesPsi4) {
  const std::vector<Atom> water = {{8, {0.05, 0.0, 0.2217}}, {1, {0.0, 1.4309, -0.8867}}, {1, {0.1, -1.40, -0.90}}};
  const std::vector<Atom> imidogen = {{7, {0.0, 0.0, 0.0}}, {1, {0.3, -0.2, 1.95}}};
  struct Case {
    const std::vector<Atom>& atoms;
    int mult;
    const char* scf;
    double energy;
    const double* gradient;
  } cases[] = {
      {water, 1, "", kWaterRksEnergy, kWaterRksGradient},
      {imidogen, 3, "restrict=0", kImidogenUksEnergy, kImidogenUksGradient},
  };
  for (const Case& c : cases) {
    std::string text = std::string(" $control task=gradient theory=dft basis=basis.lib $end\n $dft functional=pbe $end\n") +
                       " $scf convergence=1e-9 fitxc=0 " + c.scf + " $end\n $molecule units=bohr mult=" +
                       std::to_string(c.mult) + " cartesian\n";
    char line[96];
    for (const Atom& a : c.atoms) {
      std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
      text += line;
    }
    sf::scf_energy_run_default_start(text + " $end\n");
    EXPECT_EQ(sf::stored_int("scf_converged"), 1) << c.scf;
    EXPECT_NEAR(sf::stored_double("Energy"), c.energy, 1e-5) << c.scf;
    const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
    if (capture) testing::internal::CaptureStdout();
    scf_gradient();
    if (capture) testing::internal::GetCapturedStdout();
    const int n3 = 3 * static_cast<int>(c.atoms.size());
    const std::vector<double> g = gf::read_doubles("Gradient", n3);
    for (int k = 0; k < n3; ++k) EXPECT_NEAR(g[k], c.gradient[k], 1e-4) << c.scf << " " << k;
    if (getenv("SF_VERBOSE"))
      for (int k = 0; k < n3; ++k) std::printf("%d %.8f %.8f %.2e\n", k, g[k], c.gradient[k], g[k] - c.gradient[k]);
  }
}

}  // namespace

// The density-functional SCF gradient (default functional, fitted Coulomb
// and fitted exchange-correlation potential) against central differences of
// the SCF energy, closed shell and unrestricted; the sum over the atoms
// vanishes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

// A fixed grid recipe: every shell keeps its start orders (no adaptive
// raise), so displaced geometries integrate on the same moving grid.
const char* kGrid = " $grid accuracy=1,1 cutoff=1e-10,1e-7 nradial(1)=24 nradial(8)=30 $end\n";

struct Atom {
  int Z;
  double x[3];
};

std::string input(const std::vector<Atom>& atoms, const std::string& task, const std::string& scf, int mult) {
  std::string s = " $control task=" + task + " theory=dft basis=basis.lib $end\n $scf convergence=1e-9 " + scf +
                  " $end\n" + kGrid + " $molecule units=bohr mult=" + std::to_string(mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    s += line;
  }
  return s + " $end\n";
}

// The SCF of atoms: from the core-Hamiltonian start, or from the program's
// default start (spherical atoms) when atomic_start is set.
void run(const std::vector<Atom>& atoms, const std::string& task, const std::string& scf, int mult,
         bool atomic_start) {
  const std::string text = input(atoms, task, scf, mult);
  if (atomic_start)
    sf::scf_energy_run_default_start(text);
  else
    sf::scf_energy_run(text);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1) << task << " " << scf;
}

double energy(const std::vector<Atom>& atoms, const std::string& scf, int mult, bool atomic_start) {
  run(atoms, "energy", scf, mult, atomic_start);
  return sf::stored_double("Energy");
}

// Grid frames follow the relative positions of the atoms; along the axis
// of a diatomic they stay fixed, so differences of the SCF energy along it
// integrate on the same moving grid as the analytic gradient.
TEST(DftGradient, DiatomicsMatchDifferencesAlongTheAxis) {
  struct Case {
    std::vector<Atom> atoms;
    std::string scf;
    bool atomic_start;
  } cases[] = {
      {{{9, {0.0, 0.0, 0.0}}, {1, {0.0, 0.0, 1.8}}}, "", false},
      // Unrestricted (the open-shell branch with two spin sets).
      {{{9, {0.0, 0.0, 0.0}}, {1, {0.0, 0.0, 1.8}}}, "restrict=0", false},
      // Exchange-correlation of the orbital densities (no fitted potential);
      // the core-Hamiltonian start does not converge on this grid.
      {{{9, {0.0, 0.0, 0.0}}, {1, {0.0, 0.0, 1.8}}}, "fitxc=0", true},
  };
  for (const Case& c : cases) {
    const int mult = 1;
    run(c.atoms, "gradient", c.scf, mult, c.atomic_start);
    const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
    if (capture) testing::internal::CaptureStdout();
    scf_gradient();
    if (capture) testing::internal::GetCapturedStdout();
    const std::vector<double> g = gf::read_doubles("Gradient", 6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k], 0.0, 1e-10) << k;
    const double h = 1e-3;
    std::vector<Atom> p = c.atoms, m = c.atoms;
    p[1].x[2] += h;
    m[1].x[2] -= h;
    const double fd = (energy(p, c.scf, mult, c.atomic_start) - energy(m, c.scf, mult, c.atomic_start)) / (2 * h);
    EXPECT_NEAR(g[5], fd, 1e-5) << c.scf;
    EXPECT_GT(std::fabs(g[5]), 1e-3);
  }
}

}  // namespace

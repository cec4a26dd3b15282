// Relaxed densities of the open-shell MP3, CID and CISD (hydroxyl radical,
// UHF/def2-svp, through the dispatcher; oxygen 1s correlated or frozen):
// the analytic gradient against central differences of the energy (h =
// 1e-3 bohr) with zero net force, and the relaxed dipole against field
// differences of the energy. CID runs its ladder over basis functions, so
// the gradient also takes that path.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

struct Atom {
  int Z;
  double x, y, z;
};

void run(const std::string& theory, int core, int v4, const std::vector<Atom>& atoms, int derivative,
         const std::string& control = "", int restrict_ = 0) {
  std::string molecule = std::string(" $molecule units=bohr mult=") + (atoms.size() == 2 ? "2" : "1") + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x, a.y, a.z);
    molecule += line;
  }
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib " + control + " $end\n $scf restrict=" +
                  std::to_string(restrict_) + " convergence=1e-8 core=" + std::to_string(core) + " $end\n $ci v4=" +
                  std::to_string(v4) + " $end\n $integral cutij=1e-13 $end\n" + molecule + " $end\n");
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
}

TEST(OpenShellRelaxedDensities, GradientMatchesDifferences) {
  // Stretched beyond the equilibrium bond, off the axes.
  const std::vector<Atom> hydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.4, 0.3, 2.0}};
  struct Case {
    const char* theory;
    int core, v4, atom, axis;
  };
  const Case cases[] = {{"mp3", 0, 1, 1, 0}, {"cid", 1, 0, 1, 2}, {"cisd", 1, 1, 0, 2}};
  for (const Case& c : cases) {
    run(c.theory, c.core, c.v4, hydroxyl, 1);
    const std::vector<double> g = gf::read_doubles("Gradient", 6);
    std::vector<Atom> atoms = hydroxyl;
    double* x = c.axis == 0 ? &atoms[c.atom].x : c.axis == 1 ? &atoms[c.atom].y : &atoms[c.atom].z;
    const double x0 = *x, h = 1e-3;
    *x = x0 + h;
    run(c.theory, c.core, c.v4, atoms, 0);
    const double ep = sf::stored_double("Energy");
    *x = x0 - h;
    run(c.theory, c.core, c.v4, atoms, 0);
    const double em = sf::stored_double("Energy");
    if (!msg_master) continue;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k], 0.0, 1e-8) << c.theory << " net force " << k;
    // The difference quotient's error is about h^2 E''' / 6 ~ 1e-7.
    EXPECT_NEAR(g[3 * c.atom + c.axis], (ep - em) / (2 * h), 1e-6) << c.theory;
    EXPECT_GT(std::fabs(g[3 * c.atom + c.axis]), 1e-2) << c.theory << ": a component that is not small";
  }
}

// The field enters the energy as +F.mu, so mu = dE/dF.
TEST(OpenShellRelaxedDensities, DipoleIsFieldDerivative) {
  const std::vector<Atom> hydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.2, 0.1, 1.83}};
  for (const char* theory : {"cisd"}) {
    run(theory, 0, 1, hydroxyl, 0);
    const std::vector<double> mu = gf::read_doubles("Dipole", 3);
    const double h = 1e-4;
    run(theory, 0, 1, hydroxyl, 0, "field=0.0,0.0,0.0001");
    const double ep = sf::stored_double("Energy");
    run(theory, 0, 1, hydroxyl, 0, "field=0.0,0.0,-0.0001");
    const double em = sf::stored_double("Energy");
    if (msg_master) {
      EXPECT_NEAR(mu[2], (ep - em) / (2 * h), 1e-6) << theory;
    }
  }
}

// Water (as many alpha as beta electrons) on an unrestricted reference: the
// open-shell CISD gives the energy and gradient of the closed-shell driver
// on the restricted reference.
TEST(OpenShellRelaxedDensities, UnrestrictedClosedShellEqualsClosedShellDriver) {
  const std::vector<Atom> water = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 1.43, -1.1}, {1, 0.1, -1.43, -1.0}};
  std::vector<double> g[2];
  double e[2] = {};
  for (int r = 0; r < 2; ++r) {
    run("cisd", 1, 1, water, 1, "", r);
    g[r] = gf::read_doubles("Gradient", 9);
    e[r] = sf::stored_double("Energy");
  }
  if (!msg_master) return;
  EXPECT_NEAR(e[0], e[1], 1e-9);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[0][k], g[1][k], 1e-8) << k;
}

}  // namespace

// Relaxed densities of the open-shell CCD, CCD4S, CCD4ST and CCSD(T)
// (CCSD4T, which includes those of CCSD) through their left-hand equations (hydroxyl radical, UHF/def2-svp, through the
// dispatcher; oxygen 1s correlated or frozen): the analytic gradient
// against central differences of the energy (h = 1e-3 bohr) with zero net
// force, and the relaxed dipole against field differences of the energy.
// CCD and CCSD(T) run their ladder over basis functions, so the gradient
// also takes that path; the corrections add their terms to the right-hand
// sides of the left-hand equations. CCSD and CCSD(T) also against psi4's
// analytic UHF gradients.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/dispatch/open_shell_psi4_ref.inc"

struct Atom {
  int Z;
  double x, y, z;
};

void run(const std::string& theory, int core, int v4, const std::vector<Atom>& atoms, int derivative,
         const std::string& control = "") {
  std::string molecule = " $molecule units=bohr mult=2 cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x, a.y, a.z);
    molecule += line;
  }
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib " + control +
                  " $end\n $scf restrict=0 convergence=1e-8 core=" + std::to_string(core) + " $end\n $ci v4=" +
                  std::to_string(v4) + " $end\n $integral cutij=1e-13 $end\n" + molecule + " $end\n");
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
}

TEST(OpenShellCoupledClusterDensities, GradientMatchesDifferences) {
  // Stretched beyond the equilibrium bond, off the axes.
  const std::vector<Atom> hydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.4, 0.3, 2.0}};
  struct Case {
    const char* theory;
    int core, v4, atom, axis;
  };
  const Case cases[] = {{"ccd", 0, 0, 1, 2}, {"ccd4st", 1, 1, 1, 1}, {"ccsd4t", 0, 0, 1, 0}};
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
    // CCSD(T) also against psi4's analytic UCCSD(T) gradient.
    if (std::string(c.theory) == "ccsd4t") {
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[k], kStretchedHydroxylUccsdTGradient[k], 1e-7) << k;
    }
  }
}

// CCSD against psi4's analytic UCCSD gradient (tools/open_shell_driver_psi4_ref.py).
TEST(OpenShellCoupledClusterDensities, CcsdGradientMatchesPsi4) {
  run("ccsd", 0, 0, {{8, 0.0, 0.0, 0.0}, {1, 0.4, 0.3, 2.0}}, 1);
  const std::vector<double> g = gf::read_doubles("Gradient", 6);
  if (!msg_master) return;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[k], kStretchedHydroxylUccsdGradient[k], 1e-7) << k;
}

// The field enters the energy as +F.mu, so mu = dE/dF (CCD4S, whose
// singles write their density pieces over the integral arrays).
TEST(OpenShellCoupledClusterDensities, DipoleIsFieldDerivative) {
  const std::vector<Atom> hydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.2, 0.1, 1.83}};
  for (const char* theory : {"ccd4s"}) {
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

}  // namespace

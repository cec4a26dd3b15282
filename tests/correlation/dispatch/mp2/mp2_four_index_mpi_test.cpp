// MP2 on stored four-index integrals through the dispatcher against psi4's
// conventional MP2 (tools/mp2_psi4_ref.py, all electrons correlated); the
// relaxed dipole and the gradient against differences of the MP2 energy.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/transform/mp2_psi4_ref.inc"
#include "correlation/dispatch/mp2/rohf_mp2_psi4_ref.inc"
#include "correlation/dispatch/mp2/mp2_gradient_psi4_ref.inc"

struct Atom {
  int Z;
  double x, y, z;
};

const std::vector<Atom> kWater = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 1.43, -1.1}, {1, 0.1, -1.43, -1.0}};
const std::vector<Atom> kHydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.2, 0.1, 1.83}};
// The MP2 word tightens the SCF convergence a thousandfold (to 1e-10).
const char* kRhf = "convergence=1e-7 core=0";
const char* kUhf = "convergence=1e-7 restrict=0 core=0";

std::string molecule_text(const std::vector<Atom>& atoms) {
  std::string s = " $molecule units=bohr mult=" + std::to_string(atoms.size() == 2 ? 2 : 1) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x, a.y, a.z);
    s += line;
  }
  return s + " $end\n";
}

// The whole calculation; the printed report (master).
std::string run(const std::string& scf, const std::vector<Atom>& atoms, const std::string& control = "",
                int derivative = 0) {
  sf::setup_input(" $control task=energy theory=mp2 basis=basis.lib " + control + " $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13 $end\n" + molecule_text(atoms));
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

double printed(const std::string& out, const char* key) {
  const size_t at = out.find(key);
  if (at == std::string::npos) return 1e300;
  double v = 0.0;
  std::sscanf(out.c_str() + at + std::string(key).size(), " = %lf", &v);
  return v;
}

TEST(Mp2FourIndex, EnergiesMatchPsi4) {
  struct Case {
    const std::vector<Atom>& molecule;
    const char* scf;
    double escf, e2, same, opposite;
  };
  const Case cases[] = {
      {kWater, kRhf, kWaterRhfScf, kWaterRhfMp2, kWaterRhfSameSpin, kWaterRhfOppositeSpin},
      {kHydroxyl, kUhf, kHydroxylUhfScf, kHydroxylUhfMp2, kHydroxylUhfSameSpin,
       kHydroxylUhfOppositeSpin}};
  for (const Case& c : cases) {
    const std::string out = run(c.scf, c.molecule);
    const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
    if (!msg_master) continue;
    EXPECT_NEAR(ec, c.e2, 1e-9) << c.scf;
    EXPECT_NEAR(e, c.escf + c.e2, 1e-8) << c.scf;
    // The printed block: spin parts to the printed digits.
    if (getenv("SF_VERBOSE") != nullptr) continue;
    EXPECT_NEAR(printed(out, " E2(aa)") + printed(out, " E2(bb)"), c.same, 2e-8) << out;
    EXPECT_NEAR(printed(out, " E2(ab)"), c.opposite, 1e-8) << out;
    EXPECT_NEAR(printed(out, " E2    "), c.e2, 1e-8) << out;
  }
}

// A restricted open shell: the seven printed classes add up to E2, which
// equals second order in spin orbitals on psi4's canonical ROHF orbitals
// with the singles of the off-diagonal spin Fock elements
// (tools/rohf_mp2_psi4_ref.py).
TEST(Mp2FourIndex, RestrictedOpenShellMatchesSpinOrbitalSecondOrder) {
  const std::string out = run("convergence=1e-7 restrict=1 core=0", kHydroxyl);
  const double e = sf::stored_double("Energy"), ec = sf::stored_double("Ec");
  if (!msg_master) return;
  EXPECT_NEAR(e - ec, kHydroxylRohfScf, 1e-9);
  EXPECT_NEAR(ec, kHydroxylRohfMp2, 1e-9);
  if (getenv("SF_VERBOSE") != nullptr) return;
  double classes = 0.0;
  for (const char* label : {" E2 (i  -> a )", " E2 (ij -> ab)", " E2 (it -> sb)", " E2 (it -> ab)", " E2 (ij -> sb)",
                            " E2 (ij -> st)", " E2 (st -> ab)"})
    classes += printed(out, label);
  EXPECT_NEAR(classes, kHydroxylRohfMp2, 1e-7) << out;
  EXPECT_NEAR(printed(out, " E2 (i  -> a )"), kHydroxylRohfSingles, 1e-8) << out;
}

// The dipole of the relaxed MP2 density is the derivative of the MP2
// energy with respect to the uniform field of the input (entering as
// +F.mu): central differences at h = 1e-4 and 2e-4 combined to remove the
// h^2 term.
TEST(Mp2FourIndex, RelaxedDipoleIsFieldDerivative) {
  {
    const char* scf = kRhf;
    const std::vector<Atom>& atoms = kWater;
    run(scf, atoms);
    const std::vector<double> mu = gf::read_doubles("Dipole", 3);
    const auto energy = [&](int c, double f) {
      char line[96];
      std::snprintf(line, sizeof line, "field=%.6f,%.6f,%.6f", c == 0 ? f : 0.0, c == 1 ? f : 0.0, c == 2 ? f : 0.0);
      run(scf, atoms, line);
      return sf::stored_double("Energy");
    };
    const double h = 1e-4;
    for (int c = 1; c < 3; ++c) {
      const double d1 = (energy(c, h) - energy(c, -h)) / (2 * h);
      const double d2 = (energy(c, 2 * h) - energy(c, -2 * h)) / (4 * h);
      if (msg_master) EXPECT_NEAR(mu[c], (4 * d1 - d2) / 3, 1e-6) << scf << " " << c;
    }
  }
}

// The analytic gradient (one-electron terms from the relaxed densities, the
// two-electron term from the two-particle density left on the integral
// file) against psi4's analytic MP2 gradient (tools/mp2_gradient_psi4_ref.py)
// and a central difference (h = 1e-3 bohr) of the MP2 energy.
TEST(Mp2FourIndex, GradientMatchesPsi4AndDifferences) {
  struct Case {
    std::vector<Atom> atoms;
    const char* scf;
    int A, k;
    const double* psi4;
  };
  const std::vector<Case> cases = {{kWater, kRhf, 1, 2, kWaterRhfMp2Gradient},
                                   {kWater, kRhf, 2, 0, nullptr},
                                   {kHydroxyl, kUhf, 1, 2, kHydroxylUhfMp2Gradient},
                                   {kHydroxyl, "convergence=1e-7 restrict=1 core=0", 1, 0, nullptr}};
  for (const Case& c : cases) {
    run(c.scf, c.atoms, "", 1);
    const int n = static_cast<int>(c.atoms.size());
    const std::vector<double> g = gf::read_doubles("Gradient", 3 * n);
    if (msg_master && c.psi4 != nullptr)
      for (int x = 0; x < 3 * n; ++x) EXPECT_NEAR(g[x], c.psi4[x], 1e-7) << c.scf << " " << x;
    double sum[3] = {0, 0, 0};
    for (int a = 0; a < n; ++a)
      for (int x = 0; x < 3; ++x) sum[x] += g[3 * a + x];
    std::vector<Atom> atoms = c.atoms;
    double* x = c.k == 0 ? &atoms[c.A].x : c.k == 1 ? &atoms[c.A].y : &atoms[c.A].z;
    const double x0 = *x, h = 1e-3;
    *x = x0 + h;
    run(c.scf, atoms);
    const double ep = sf::stored_double("Energy");
    *x = x0 - h;
    run(c.scf, atoms);
    const double em = sf::stored_double("Energy");
    if (!msg_master) continue;
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-8) << c.scf;
    EXPECT_NEAR(g[3 * c.A + c.k], (ep - em) / (2 * h), 1e-5) << c.scf << " atom " << c.A << " axis " << c.k;
  }
}

}  // namespace

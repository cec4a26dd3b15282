// RI-MP2 gradients and relaxed densities through the correlated-method
// dispatcher: the analytic gradient and the orbital-relaxed dipole of water
// against psi4's DF-MP2 with the same fitting set
// (tools/rimp2_gradient_psi4_ref.py), the gradient against central
// differences of the energy (stored and direct three-centre integrals,
// closed shell and unrestricted, with and without frozen core), and the
// relaxed dipole against the field derivative of the energy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rimp2_gradient_psi4_ref.inc"

struct Atom {
  int Z;
  double x[3];
};

const std::vector<Atom> kWater = {{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}};
const std::vector<Atom> kHydroxyl = {{8, {0.0, 0.0, 0.0}}, {1, {0.2, 0.1, 1.83}}};

struct Calc {
  std::vector<Atom> atoms;
  int mult = 1;
  std::string scf = "convergence=1e-10";
  std::string integral;
  std::string control;
};

// One RI-MP2 calculation (gradient with derivative 1); returns the energy.
double calc(const Calc& r, int derivative) {
  std::string mol = " $molecule units=bohr mult=" + std::to_string(r.mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : r.atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  mol += " $end\n";
  sf::setup_input(" $control task=gradient theory=rimp2 basis=basis-ri.lib " + r.control + " $end\n $scf " + r.scf +
                  " $end\n $integral cutij=1e-13 " + r.integral + " $end\n" + mol);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
  return sf::stored_double("Energy");
}

// The relaxed densities of the last run: Tr(D S) is the electron count (the
// MP2 correction and the relaxation move no charge), D = Da + Db, and in a
// closed shell Da (alpha) is half of D.
void check_relaxed_densities(int n, int electrons, bool closed) {
  const int64_t nn = int64_t{n} * (n + 1) / 2;
  const std::vector<double> D = gf::read_doubles("D", nn), Da = gf::read_doubles("Da", nn),
                            Db = gf::read_doubles("Db", nn), S = gf::read_doubles("S", nn);
  double trace = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t x = int64_t{i} * (i + 1) / 2 + j;
      trace += (i == j ? 1.0 : 2.0) * D[x] * S[x];
      EXPECT_NEAR(D[x], closed ? 2.0 * Da[x] : Da[x] + Db[x], 1e-12) << i << " " << j;
    }
  EXPECT_NEAR(trace, electrons, 1e-9);
}

// Central difference of the energy along coordinate k of atom A (h = 1e-3
// bohr; the truncation error of the formula stays below 3e-7 here).
double difference(Calc r, int A, int k) {
  const double h = 1e-3, x0 = r.atoms[A].x[k];
  r.atoms[A].x[k] = x0 + h;
  const double ep = calc(r, 0);
  r.atoms[A].x[k] = x0 - h;
  const double em = calc(r, 0);
  return (ep - em) / (2 * h);
}

// Water, frozen core: psi4's DF-MP2 gradient and relaxed dipole (the
// library's RI set fits both the SCF and the MP2 part), from the stored
// three-centre file, with the integrals recomputed in every pass, and
// through the unrestricted path (restrict=0: both spins of the same
// orbitals).
TEST(RiMp2Gradient, MatchesPsi4) {
  const std::pair<const char*, const char*> cases[] = {
      {"convergence=1e-10", ""}, {"convergence=1e-10", "direct=1"}, {"restrict=0 convergence=1e-10", ""}};
  for (auto [scf, integral] : cases) {
    const Calc r{kWater, 1, scf, integral, ""};
    EXPECT_NEAR(calc(r, 1), kWaterRiMp2GradEnergy, 1e-9) << scf << integral;
    const std::vector<double> g = gf::read_doubles("Gradient", 9);
    const std::vector<double> mu = gf::read_doubles("Dipole", 3);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(g[i], kWaterRiMp2Gradient[i], 1e-8) << scf << integral << " " << i;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mu[k], kWaterRiMp2Dipole[k], 1e-7) << scf << integral << " " << k;
    check_relaxed_densities(24, 10, std::string(scf).find("restrict=0") == std::string::npos);  // 24 functions
  }
}

// Against central differences: closed shell on the stored file;
// unrestricted hydroxyl on the stored file and, every electron correlated,
// with direct integrals. The net force vanishes.
TEST(RiMp2Gradient, EqualsCentralDifferences) {
  struct Case {
    Calc run;
    std::vector<std::pair<int, int>> coords;  // (atom, coordinate)
  };
  const Case cases[] = {
      {{kWater, 1, "convergence=1e-10", "", ""}, {{0, 2}, {1, 1}}},
      {{kHydroxyl, 2, "restrict=0 convergence=1e-10", "", ""}, {{1, 2}, {1, 0}}},
      {{kHydroxyl, 2, "restrict=0 core=0 convergence=1e-10", "direct=1", ""}, {{1, 2}}},
  };
  for (const Case& c : cases) {
    calc(c.run, 1);
    const int N = static_cast<int>(c.run.atoms.size());
    if (N == 2) check_relaxed_densities(19, 9, false);  // def2-SVP hydroxyl: 19 functions
    const std::vector<double> g = gf::read_doubles("Gradient", 3 * N);
    for (int k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (int A = 0; A < N; ++A) sum += g[3 * A + k];
      EXPECT_NEAR(sum, 0.0, 1e-9) << c.run.scf << " " << k;
    }
    for (auto [A, k] : c.coords)
      EXPECT_NEAR(g[3 * A + k], difference(c.run, A, k), 1e-6) << c.run.scf << c.run.integral << " " << A << " " << k;
  }
}

// The relaxed dipole is the derivative of the RI-MP2 energy by a uniform
// field (the field adds F.mu to the energy: H gets -F.r, the nuclei Z F.R),
// by central differences with f = 2e-4 au (the hyperpolarisability term
// leaves about 1e-7), closed shell on the stored file and unrestricted with
// direct integrals.
TEST(RiMp2Gradient, RelaxedDipoleIsFieldDerivative) {
  struct Case {
    Calc run;
    std::vector<int> components;
  };
  const Case cases[] = {
      {{kWater, 1, "convergence=1e-10", "", ""}, {0, 2}},
      {{kHydroxyl, 2, "restrict=0 convergence=1e-10", "direct=1", ""}, {2}},
  };
  for (const Case& c : cases) {
    calc(c.run, 0);
    const std::vector<double> mu = gf::read_doubles("Dipole", 3);
    for (int k : c.components) {
      const double f = 2e-4;
      double e[2];
      for (int s = 0; s < 2; ++s) {
        Calc r = c.run;
        char field[96];
        const double v = s == 0 ? f : -f;
        std::snprintf(field, sizeof field, "field=%.8f,%.8f,%.8f", k == 0 ? v : 0.0, k == 1 ? v : 0.0,
                      k == 2 ? v : 0.0);
        r.control = field;
        e[s] = calc(r, 0);
      }
      EXPECT_NEAR(mu[k], (e[0] - e[1]) / (2 * f), 1e-6) << c.run.integral << " " << k;
    }
  }
}

}  // namespace

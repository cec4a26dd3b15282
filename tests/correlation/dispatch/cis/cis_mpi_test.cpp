// CI singles through the dispatcher: excitation energies of water and of the
// hydroxyl radical against psi4 (tools/cis_psi4_ref.py), the relaxed dipole
// against the field derivative of the state energy, and the analytic
// gradient of a state against central differences of its energy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "correlation/dispatch/cis/cis_psi4_ref.inc"

struct Atom {
  int Z;
  double x, y, z;
};

const std::vector<Atom> kWater = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 1.43, -1.1}, {1, 0.1, -1.43, -1.0}};
const std::vector<Atom> kHydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.2, 0.1, 1.83}};

std::string molecule_text(const std::vector<Atom>& atoms, int mult) {
  std::string s = " $molecule units=bohr mult=" + std::to_string(mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x, a.y, a.z);
    s += line;
  }
  return s + " $end\n";
}

// The whole calculation; the printed report (master).
std::string run(const std::string& theory, const std::vector<Atom>& atoms, int mult, const std::string& scf,
                const std::string& control, int derivative = 0) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib " + control + " $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13 $end\n" + molecule_text(atoms, mult));
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// The rows of the table of states: excitation energy and transition moment.
struct State {
  double omega, moment;
};
std::vector<State> table(const std::string& out) {
  std::vector<State> s;
  const size_t at = out.find(" No.      Energy");
  if (at == std::string::npos) return s;
  std::istringstream in(out.substr(at));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    int k;
    double e, w, l, m, d;
    if (std::sscanf(line.c_str(), " %d %lf %lf %lf %lf %lf", &k, &e, &w, &l, &m, &d) != 6) break;
    s.push_back({w, m});
  }
  return s;
}

const char* kScf = "convergence=1e-10";

// Closed shell: the singlets of psi4's CI with single excitations to 1e-7
// (the table prints 8 decimals); the stored energy is that of the state of
// interest.
TEST(CiSingles, WaterSingletsMatchPsi4) {
  const std::string out = run("cis", kWater, 1, kScf, "state=2,4");
  const double energy = sf::stored_double("Energy");  // collective
  if (!msg_master) return;
  const std::vector<State> s = table(out);
  ASSERT_EQ(s.size(), 4u) << out;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(s[k].omega, kWaterCisSinglets[k], 1e-7) << k;
  EXPECT_NEAR(energy, kWaterCisScf + kWaterCisSinglets[1], 1e-7);
  EXPECT_NE(out.find("dominant configurations"), std::string::npos);
}

// The exchange-only variant: the triplets of psi4's CI.
TEST(CiSingles, WaterTripletsMatchPsi4) {
  const std::string out = run("cism", kWater, 1, kScf, "state=1,5");
  const double energy = sf::stored_double("Energy");  // collective
  if (!msg_master) return;
  const size_t at = out.rfind(" K=");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t e = out.find("E=", at);
  std::istringstream in(out.substr(e + 2));
  for (int k = 0; k < 5; ++k) {
    double w = 0.0;
    char comma = 0;
    in >> w >> comma;
    EXPECT_NEAR(w, kWaterCisTriplets[k], 1e-7) << k;
  }
  EXPECT_NEAR(energy, kWaterCisScf + kWaterCisTriplets[0], 1e-7);
}

// An unrestricted run of the closed shell finds the singlets and the
// triplets, ascending; the triplets have no transition moment.
TEST(CiSingles, UnrestrictedClosedShellGivesSingletsAndTriplets) {
  const std::string out = run("cis", kWater, 1, std::string(kScf) + " restrict=0", "state=1,8");
  if (!msg_master) return;
  std::vector<std::pair<double, bool>> all;  // energy, triplet
  for (double w : kWaterCisSinglets) all.push_back({w, false});
  for (double w : kWaterCisTriplets) all.push_back({w, true});
  std::sort(all.begin(), all.end());
  const std::vector<State> s = table(out);
  ASSERT_EQ(s.size(), 8u) << out;
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(s[k].omega, all[k].first, 1e-7) << k;
    if (all[k].second)
      EXPECT_LT(s[k].moment, 1e-7) << k;
    else
      EXPECT_GT(s[k].moment, 1e-3) << k;
  }
}

// A radical: the spin-orbital CIS of psi4's UHF orbitals.
TEST(CiSingles, HydroxylMatchesPsi4) {
  const std::string out = run("cis", kHydroxyl, 2, std::string(kScf) + " restrict=0", "state=1,5");
  if (!msg_master) return;
  const std::vector<State> s = table(out);
  ASSERT_EQ(s.size(), 5u) << out;
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(s[k].omega, kHydroxylCisStates[k], 1e-7) << k;
}

// The dipole of the relaxed density of a state is the derivative of its
// energy with respect to the uniform field of the input (the field enters
// the Hamiltonian as +F.mu, as the Hartree-Fock dipole does): central
// differences at h = 1e-4 and 2e-4 combined to remove the h^2 term (which
// alone is 4e-6 here).
TEST(CiSingles, RelaxedDipoleIsFieldDerivative) {
  run("cis", kWater, 1, kScf, "state=2,3");
  std::vector<double> mu = gf::read_doubles("Dipole", 3);
  const auto energy = [](int c, double f) {
    char line[96];
    std::snprintf(line, sizeof line, "state=2,3 field=%.6f,%.6f,%.6f", c == 0 ? f : 0.0, c == 1 ? f : 0.0,
                  c == 2 ? f : 0.0);
    run("cis", kWater, 1, kScf, line);
    return sf::stored_double("Energy");
  };
  const double h = 1e-4;
  for (int c = 0; c < 3; ++c) {
    const double d1 = (energy(c, h) - energy(c, -h)) / (2 * h);
    const double d2 = (energy(c, 2 * h) - energy(c, -2 * h)) / (4 * h);
    if (msg_master) EXPECT_NEAR(mu[c], (4 * d1 - d2) / 3, 1e-6) << c;
  }
}

// Central difference (h = 1e-3 bohr) of the state energy along coordinate k
// of atom A.
double difference(std::vector<Atom> atoms, int mult, const std::string& scf, const std::string& control, int A,
                  int k) {
  const double h = 1e-3;
  double* c = k == 0 ? &atoms[A].x : k == 1 ? &atoms[A].y : &atoms[A].z;
  const double c0 = *c;
  *c = c0 + h;
  run("cis", atoms, mult, scf, control);
  const double ep = sf::stored_double("Energy");
  *c = c0 - h;
  run("cis", atoms, mult, scf, control);
  const double em = sf::stored_double("Energy");
  return (ep - em) / (2 * h);
}

// The analytic gradient of two states of water and of a state of the
// radical against central differences of the state energy.
TEST(CiSingles, GradientMatchesDifferences) {
  struct Case {
    std::vector<Atom> atoms;
    int mult;
    std::string scf, control;
    int A, k;
  };
  const std::vector<Case> cases = {{kWater, 1, kScf, "state=1,2", 1, 2},
                                   {kWater, 1, kScf, "state=2,3", 2, 0},
                                   {kHydroxyl, 2, std::string(kScf) + " restrict=0", "state=2,3", 1, 2}};
  for (const Case& c : cases) {
    run("cis", c.atoms, c.mult, c.scf, c.control, 1);
    const int n = static_cast<int>(c.atoms.size());
    const std::vector<double> g = gf::read_doubles("Gradient", 3 * n);
    double sum[3] = {0, 0, 0};
    for (int a = 0; a < n; ++a)
      for (int x = 0; x < 3; ++x) sum[x] += g[3 * a + x];
    const double fd = difference(c.atoms, c.mult, c.scf, c.control, c.A, c.k);
    if (!msg_master) continue;
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-8) << c.control;
    EXPECT_NEAR(g[3 * c.A + c.k], fd, 1e-5) << c.control;
  }
}

}  // namespace

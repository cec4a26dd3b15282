// The Hartree-Fock reference path of the correlated-method dispatcher:
// whole calculations (input set-up, default start orbitals, integrals,
// SCF, reference results) of small molecules against psi4's conventional
// SCF (tools/hf_psi4_ref.py), stored against direct integrals, the
// reference-only and unmatched theory words, and the orbital tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/linalg/vec.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "scf/hf_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";
const char* kOxygen = " $molecule units=bohr mult=3 cartesian\n  8 0.0 0.0 0.0\n  8 0.1 -0.2 2.27\n $end\n";
const char* kAmmonia =
    " $molecule units=bohr cartesian\n  7 0.0 0.0 0.2\n  1 1.77 0.0 -0.5\n  1 -0.9 1.5 -0.45\n"
    "  1 -0.85 -1.55 -0.5\n $end\n";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Input set-up, default start orbitals and the dispatcher; the report.
std::string run(const std::string& theory, const std::string& scf, const std::string& molecule,
                const std::string& integral = "") {
  // Integral cut-off 1e-13: the default 1e-10 moves the energy by about
  // 1e-9 hartree.
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib $end\n $scf " + scf + " $end\n" +
                  " $integral cutij=1e-13 " + integral + " $end\n" + molecule);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

void expect_energies(const char* name, const double* ref, int n, double tol) {
  const std::vector<double> e = gf::read_doubles(name, n);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], ref[k], tol) << name << " " << k;
}

void expect_dipole(const double* ref) {
  const std::vector<double> d = gf::read_doubles("Dipole", 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(d[c], ref[c], 1e-6) << c;
}

// Closed shell on stored integrals: energy, orbital energies and dipole of
// psi4's RHF; the reference block without a spin line; the stored terms add
// up to the energy.
TEST(HartreeFock, WaterClosedShellMatchesPsi4) {
  const std::string out = run("hf", "convergence=1e-9", kWater);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  const double E = sf::stored_double("Energy");
  EXPECT_NEAR(E, kWaterRhfEnergy, 1e-9);
  EXPECT_EQ(sf::stored_double("ESCF"), E);
  expect_energies("ea", kWaterRhfEa, 24, 1e-7);
  expect_dipole(kWaterRhfDipole);
  const double T = sf::stored_double("ET"), V = sf::stored_double("Ev"), J = sf::stored_double("EJ"),
               K = sf::stored_double("Ex");
  // Nuclear repulsion of the geometry: the remainder.
  const double enn = 8.0 / std::sqrt(1.43 * 1.43 + 1.1 * 1.1) + 8.0 / std::sqrt(0.01 + 1.43 * 1.43 + 1.0) +
                     1.0 / std::sqrt(0.01 + 2.86 * 2.86 + 0.01);
  EXPECT_NEAR(T + V + J + K + enn, E, 1e-10);
  EXPECT_LT(K, 0.0);
  if (!msg_master) return;
  EXPECT_TRUE(has(out, "\n Hartree-Fock Equations:\n")) << out;
  EXPECT_TRUE(has(out, " converged!\n")) << out;
  char line[64];
  std::snprintf(line, sizeof line, " Total   Energy = %15.8lf\n", E);
  EXPECT_TRUE(has(out, line)) << out;
  EXPECT_TRUE(has(out, " Quadrupole Moment = {")) << out;
  EXPECT_FALSE(has(out, "Spin Squared")) << out;
  EXPECT_FALSE(has(out, "names no correlated method")) << out;
}

// Unrestricted open shells: energies, both spins' orbital energies and
// <S^2> of psi4's UHF, with the spin line.
TEST(HartreeFock, UnrestrictedOpenShellsMatchPsi4) {
  struct Case {
    const char* molecule;
    double energy, s2;
    const double *ea, *eb, *dipole;
    int n;
  } cases[] = {
      {kHydroxyl, kHydroxylUhfEnergy, kHydroxylUhfSpinSquared, kHydroxylUhfEa, kHydroxylUhfEb, kHydroxylUhfDipole, 19},
      {kOxygen, kOxygenUhfEnergy, kOxygenUhfSpinSquared, kOxygenUhfEa, kOxygenUhfEb, kOxygenUhfDipole, 28},
  };
  for (const Case& c : cases) {
    const std::string out = run("hf", "restrict=0 convergence=1e-9", c.molecule);
    EXPECT_EQ(sf::stored_int("scf_converged"), 1);
    EXPECT_NEAR(sf::stored_double("Energy"), c.energy, 1e-9);
    expect_energies("ea", c.ea, c.n, 1e-7);
    expect_energies("eb", c.eb, c.n, 1e-7);
    expect_dipole(c.dipole);
    const int na = sf::stored_int("Na"), nb = sf::stored_int("Nb");
    if (!msg_master) continue;
    double s2 = 0, excess = 0;
    const size_t at = out.find(" Spin Squared = ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, " Spin Squared = %lf (%lf)", &s2, &excess), 2);
    EXPECT_NEAR(s2, c.s2, 2e-6);
    EXPECT_NEAR(excess, s2 - (na - nb) * (na - nb + 2) / 4.0, 2e-6);
  }
}

// Restricted open shells: one set of orbitals in three blocks; the alpha
// orbital energies are psi4's (block eigenvalues of the average Fock
// matrix).
TEST(HartreeFock, RestrictedOpenShellsMatchPsi4) {
  struct Case {
    const char* molecule;
    double energy;
    const double *ea, *dipole;
    int n;
  } cases[] = {
      {kHydroxyl, kHydroxylRohfEnergy, kHydroxylRohfEa, kHydroxylRohfDipole, 19},
      {kOxygen, kOxygenRohfEnergy, kOxygenRohfEa, kOxygenRohfDipole, 28},
  };
  for (const Case& c : cases) {
    const std::string out = run("hf", "restrict=1 convergence=1e-9", c.molecule);
    EXPECT_EQ(sf::stored_int("scf_converged"), 1);
    EXPECT_NEAR(sf::stored_double("Energy"), c.energy, 1e-9);
    expect_energies("ea", c.ea, c.n, 1e-7);
    expect_dipole(c.dipole);
    if (msg_master) {
      EXPECT_FALSE(has(out, "Spin Squared")) << out;
    }
  }
}

// Integral-direct builds give the stored-integral results; the direct table
// has the integral column.
TEST(HartreeFock, DirectEqualsStored) {
  run("hf", "convergence=1e-9", kAmmonia);
  const double stored = sf::stored_double("Energy");
  EXPECT_NEAR(stored, kAmmoniaRhfEnergy, 1e-9);
  const std::string out = run("hf", "convergence=1e-9", kAmmonia, "direct=1");
  EXPECT_NEAR(sf::stored_double("Energy"), stored, 1e-10);
  expect_energies("ea", kAmmoniaRhfEa, 29, 1e-7);
  expect_dipole(kAmmoniaRhfDipole);
  if (msg_master) {
    EXPECT_TRUE(has(out, " time     integrals\n")) << out;
  }

  run("hf", "restrict=0 convergence=1e-9", kHydroxyl, "direct=1");
  EXPECT_NEAR(sf::stored_double("Energy"), kHydroxylUhfEnergy, 1e-9);
}

// A gradient threshold near the integral cut-off: the incremental direct
// builds screen far below what the convergence test can see, so the direct
// SCF converges where the stored one does, and its last build, of the whole
// densities, meets the threshold too. CH3F: at its own cut-off of 1e-10 the
// direct SCF used to stall near 6e-10 and end without a result. Benzene
// def2-SVP: with the incremental builds screened at a hundredth of the
// threshold their noise (a few hundred times their cut-off per build) kept
// the gradient wandering about 1e-11 for 26 iterations and the last build
// ended at 4.9e-11, reported as converged. The energies: the stored ones at
// the same cut-off (CH3F; the two screenings move it by a few 1e-9) and at
// 1e-13 (benzene; the direct one lies 1.3e-9 below it, 1.7e-8 below the
// stored one at 1e-10).
TEST(HartreeFock, DirectMeetsTightThreshold) {
  struct Case {
    const char *molecule, *scf, *stored;
    double conv, tol;
  };
  const Case cases[] = {
      {" $molecule cartesian set=6-31g*\n  6 0.0 0.0 0.0\n  9 0.0 0.0 1.39\n  1 1.03 0.0 -0.36\n"
       "  1 -0.52 0.90 -0.37\n  1 -0.50 -0.89 -0.35\n $end\n",
       "convergence=1e-10", "cutij=1e-10", 1e-10, 5e-9},
      {" $molecule cartesian\n  6 1.39 0.0 0.0\n  6 0.695 1.203775 0.0\n  6 -0.695 1.203775 0.0\n"
       "  6 -1.39 0.0 0.0\n  6 -0.695 -1.203775 0.0\n  6 0.695 -1.203775 0.0\n  1 2.48 0.0 0.0\n"
       "  1 1.24 2.147743 0.0\n  1 -1.24 2.147743 0.0\n  1 -2.48 0.0 0.0\n  1 -1.24 -2.147743 0.0\n"
       "  1 1.24 -2.147743 0.0\n $end\n",
       "convergence=1e-11", "", 1e-11, 3e-9},
  };
  for (const Case& c : cases) {
    run("hf", c.scf, c.molecule, c.stored);
    EXPECT_EQ(sf::stored_int("scf_converged"), 1) << c.scf;
    const double stored = sf::stored_double("Energy");
    run("hf", c.scf, c.molecule, "cutij=1e-10 direct=1");
    EXPECT_EQ(sf::stored_int("scf_converged"), 1) << c.scf;
    EXPECT_LT(sf::stored_double("scf_Gmax"), c.conv) << c.scf;
    EXPECT_NEAR(sf::stored_double("Energy"), stored, c.tol) << c.scf;
  }
}

// A word that runs nothing on its reference is refused before any work: an
// unknown word with the theory words, a method word with the references
// its rows serve (never answered with the reference energy).
TEST(HartreeFock, WordsWithoutMethodAreRefused) {
  char line[4096];
  auto refused = [&](const char* w, int restrict_, int closed, int direct) {
    line[0] = '\0';
    return corr_theory_refusal(w, restrict_, closed, direct, "DFT", line, sizeof line);
  };
  for (const char* w : {"HF", "CASSCF", "TCSCF", "LEHF", "RILMP2", "RILMP2_NO", "CCSD", "MP2", "CI(3)", "S_CCSD"})
    EXPECT_EQ(refused(w, 1, 1, 0), 0) << w;
  // Every listed word runs on some reference (prefixes completed) and stands
  // in the list once.
  const std::string words = corr_theory_words();
  std::set<std::string> seen;
  size_t at = 0;
  while (at < words.size()) {
    const size_t end = std::min(words.find(' ', at), words.size());
    std::string w = words.substr(at, end - at);
    at = end + 1;
    EXPECT_TRUE(seen.insert(w).second) << w << " twice in " << words;
    if (w.ends_with("...")) w.replace(w.size() - 3, 3, "MP2");
    if (w == "CI(n)") w = "CI(2)";
    int served = 0;
    for (int restrict_ = 0; restrict_ <= 1; ++restrict_)
      for (int direct = 0; direct <= 1; ++direct) served += !refused(w.c_str(), restrict_, restrict_, direct);
    EXPECT_GT(served, 0) << w;
  }
  for (const char* w : {"RILMP2", "RILMP2_NO"}) {
    ASSERT_EQ(refused(w, 0, 0, 0), 1) << w;
    EXPECT_EQ(std::string(line), std::string("\n ") + w + ": not available for this reference (unrestricted, stored"
                                 " integrals); it needs a closed-shell restricted reference\n");
    EXPECT_EQ(refused(w, 1, 0, 0), 1) << w;  // restricted open shell
  }
  ASSERT_EQ(refused("CCSD", 1, 0, 0), 1);
  EXPECT_TRUE(has(line, "CCSD: not available for this reference (restricted open-shell, stored integrals); it needs"
                        " a closed-shell restricted reference or an unrestricted reference (restrict=0")) << line;
  // The fourth-order words have no open-shell sequence: a restricted open
  // shell is sent to the closed-shell reference alone.
  for (const char* w : {"MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ"}) {
    ASSERT_EQ(refused(w, 1, 0, 0), 1) << w;
    EXPECT_EQ(std::string(line), std::string("\n ") + w + ": not available for this reference (restricted open-shell,"
                                 " stored integrals); it needs a closed-shell restricted reference\n");
  }
  ASSERT_EQ(refused("LMP2", 1, 1, 0), 1);
  EXPECT_TRUE(has(line, "it needs integrals computed on the fly (direct=1 in the integral group)")) << line;
  ASSERT_EQ(refused("RIMP4", 1, 1, 0), 1);
  EXPECT_TRUE(has(line, " RIMP4: not available for this reference (no method of this build computes it)")) << line;
  ASSERT_EQ(refused("CCSD4X", 1, 1, 0), 1);
  EXPECT_TRUE(has(line, "\n theory CCSD4X names no method; the theory words are DFT HF ")) << line;
  for (const char* w : {" CCSD4T ", " S_... ", " CI(n) ", " RI_R_... ", " MRCISD"})
    EXPECT_TRUE(has(line, w)) << w << line;
  // The dispatcher refuses before the integrals and the SCF (the report
  // not captured, so that the death test sees it).
  setenv("SF_VERBOSE", "1", 1);
  EXPECT_FATAL(run("ccsd4x", "convergence=1e-8", kWater), "theory CCSD4X names no method; the theory words are HF ");
  unsetenv("SF_VERBOSE");
}

// A start at the iteration limit: no silent end, and no results printed on
// the last iterate: the run ends (status 1) with the size of the gradient.
TEST(HartreeFock, IterationLimitEndsTheRun) {
  if (msg_nproc > 1) return;
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf iterations=3 convergence=1e-9 $end\n" +
                  std::string(" $integral cutij=1e-13 $end\n") + kOxygen);
  EXPECT_FATAL(
      {
        guess_initial_orbitals();
        corr_dispatch();
      },
      "SCF not converged after 3 iterations: largest orbital-rotation gradient(.|\n)*"
      "The Hartree-Fock reference did not converge: largest orbital-rotation gradient .* above the threshold "
      "1.000e-09");
}

// The drivers called on their own from converged water orbitals (virtual
// orbitals reversed): " converged!" after iteration 0 and one more
// iteration that ends; keep set returns the virtual orbitals as they came
// (re-orthonormalised against the occupied ones), keep 0 the canonical
// ones; one iteration only, and the direct driver with no iterations does
// nothing.
TEST(HartreeFock, DriversFromAConvergedStart) {
  run("hf", "convergence=1e-9", kWater);
  const int n = sf::stored_int("Nbasis"), no = 5, nv = n - no;
  const int64_t n2 = int64_t{n} * n;
  const std::vector<double> C0 = gf::read_doubles("Ca", n2), e0 = gf::read_doubles("ea", n);
  const double enn = sf::stored_double("Energy") - sf::stored_double("ET") -
                     sf::stored_double("Ev") - sf::stored_double("EJ") - sf::stored_double("Ex");
  int32_t v[2] = {};
  if (msg_master) {
    v[0] = store_read_int("v_typ");
    v[1] = store_read_int("v_alg");
  }
  msg_op(v, 2, MSG_INT, 0, 'b');
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, v[0], v[1], 1e-13);
  auto start = [&]() {
    if (!msg_master) return;
    std::vector<double> C = C0;
    for (int k = 0; k < nv; ++k)
      std::copy_n(C0.begin() + int64_t{no + k} * n, n, C.begin() + int64_t{n - 1 - k} * n);
    store_write("Ca", 0, C.data(), 8 * n2);
  };
  auto stored = [&](int keep, int itmax, double* E) {
    double e1, ej, ek;
    const bool capture = msg_master;
    if (capture) testing::internal::CaptureStdout();
    scf_hf_stored_integrals(1e-9, "S", "H", nullptr, "VNNNN", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D", "W",
                            "FJ", "scfG", "scfX", "scfZ", E, &e1, &ej, &ek, &enn, no, no, n, keep, 1, itmax);
    return capture ? testing::internal::GetCapturedStdout() : std::string();
  };
  double E = 0;
  start();
  std::string out = stored(1, 48, &E);
  std::vector<double> C = gf::read_doubles("Ca", n2);
  if (msg_master) {
    EXPECT_NEAR(E, kWaterRhfEnergy, 1e-9);
    EXPECT_TRUE(has(out, "   0 ")) << out;
    EXPECT_TRUE(has(out, " converged!\n   1 ")) << out;
    EXPECT_FALSE(has(out, "   2 ")) << out;
    for (int k = 0; k < nv; ++k)
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(C[int64_t{n - 1 - k} * n + i], C0[int64_t{no + k} * n + i], 1e-7) << k << " " << i;
  }
  start();
  stored(0, 48, &E);
  C = gf::read_doubles("Ca", n2);
  const std::vector<double> e = gf::read_doubles("ea", n);
  if (msg_master) {
    for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], e0[k], 1e-9) << k;
    // Canonical virtual orbitals again, up to sign.
    for (int k = no; k < n; ++k) {
      double dot = 0;
      for (int i = 0; i < n; ++i) dot += C[int64_t{k} * n + i] * C0[int64_t{k} * n + i];
      EXPECT_NEAR(std::fabs(dot), vec_dot(C0.data() + int64_t{k} * n, C0.data() + int64_t{k} * n, n), 1e-6) << k;
    }
  }
  out = stored(0, 1, &E);
  if (msg_master) {
    EXPECT_TRUE(has(out, "   0 ")) << out;
    EXPECT_FALSE(has(out, "   1 ")) << out;
    EXPECT_FALSE(has(out, "not converged")) << out;
  }

  double e1, ej, ek;
  if (msg_master) testing::internal::CaptureStdout();
  scf_hf_direct_integrals(1e-13, 1e-9, "Molecule", "Basis", "S", "H", "QNN", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa",
                          "Fb", "D", "W", "FJ", "FKa", "FKb", "scfDa1", "scfDb1", "scfG", "scfX", "scfZ", &E, &e1, &ej,
                          &ek, &enn, no, no, n, 1, 0);
  if (msg_master) {
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// The orbital tools on the converged water run: S^1/2 S^-1/2 = 1; the core
// orbital put back in front of a swapped order with the others in their
// relative order; <S^2> of one unpaired electron over shared orbitals; the
// atomic guess density holds the electrons.
TEST(HartreeFock, OrbitalTools) {
  run("hf", "convergence=1e-8", kWater);
  const int n = sf::stored_int("Nbasis");
  const int64_t nn = int64_t{n} * (n + 1) / 2;
  corr_overlap_inverse_root("S", "S12", n);
  if (msg_master) {
    std::vector<double> r(2 * nn), S(nn);
    store_read("S12", 0, r.data(), 16 * nn);
    store_read("S", 0, S.data(), 8 * nn);
    auto at = [&](const double* p, int i, int j) { return i >= j ? p[i * (i + 1) / 2 + j] : p[j * (j + 1) / 2 + i]; };
    double worst = 0, worst2 = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double a = 0, b = 0;
        for (int k = 0; k < n; ++k) {
          a += at(r.data(), i, k) * at(r.data() + nn, k, j);
          b += at(r.data(), i, k) * at(r.data(), k, j);
        }
        worst = std::max(worst, std::fabs(a - (i == j)));
        worst2 = std::max(worst2, std::fabs(b - at(S.data(), i, j)));
      }
    EXPECT_LT(worst, 1e-10);
    EXPECT_LT(worst2, 1e-10);
  }

  // Occupied order c0 c1 c2 c3 c4 -> c2 c1 c0 c3 c4: the core orbital c0
  // comes back first, then c2 c1 c3 c4.
  const std::vector<double> e0 = gf::read_doubles("ea", 5);
  if (msg_master) {
    std::vector<double> C(int64_t{n} * 5), e = e0;
    store_read("Ca", 0, C.data(), 8 * C.size());
    std::swap_ranges(C.begin(), C.begin() + n, C.begin() + 2 * n);
    std::swap(e[0], e[2]);
    store_write("Ca", 0, C.data(), 8 * C.size());
    store_write("ea", 0, e.data(), 40);
  }
  corr_core_orbitals("S", "C_core", "Ca", "ea", n, 1, 5);
  const std::vector<double> e1 = gf::read_doubles("ea", 5);
  const double expect[5] = {e0[0], e0[2], e0[1], e0[3], e0[4]};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(e1[k], expect[k]) << k;

  double s2 = -1;
  scf_spin_squared("S", "Ca", "Ca", &s2, n, 5, 4);
  if (msg_master) {
    EXPECT_NEAR(s2, 0.75, 1e-12);
  }
  scf_spin_squared("S", "Ca", "Ca", &s2, n, 5, 5);
  if (msg_master) {
    EXPECT_NEAR(s2, 0.0, 1e-12);
  }

  guess_atomic_density("Molecule", "Basis", "D0");
  if (msg_master) {
    double electrons = 0;
    corr_expectation_values("D0", "S", &electrons, 0, 1, n);
    EXPECT_NEAR(electrons, 10.0, 1e-8);
  }
}

// The settings of theory words and the rows of the method table.
TEST(HartreeFock, TheorySettingsAndRows) {
  struct Case {
    const char* word;
    int mc_mode, method_class, fitted, family;
    double conv0;
  } cases[] = {
      {"HF", 1, 0, 0, 0, 1e-6},        {"CCSD", 1, 4, 0, 0, 1e-8},     {"MP2", 1, 2, 0, 0, 1e-9},
      {"RIMP4SDTQ", 1, 0, 1, 0, 1e-6}, {"RICCSDSD", 1, 4, 1, 0, 1e-6}, {"R_CCSD", 1, 0, 0, 1, 1e-10},
      {"RIHFDF", 1, 0, 1, -1, 1e-6},   {"CASSCF", 4, 0, 0, 0, 1e-6},   {"LEMP2_N3", 1, 2, 2, 0, 1e-6},
  };
  for (const Case& c : cases) {
    int ncore = 3, nactive = 4;
    double conv[2] = {1e-6, 1e-6};
    const CorrSettings s = corr_theory_settings(c.word, 1, &ncore, &nactive, conv);
    EXPECT_EQ(s.mc_mode, c.mc_mode) << c.word;
    EXPECT_EQ(s.method_class, c.method_class) << c.word;
    EXPECT_EQ(s.fitted, c.fitted) << c.word;
    EXPECT_EQ(s.family, c.family) << c.word;
    EXPECT_DOUBLE_EQ(conv[0], c.conv0) << c.word;
    EXPECT_EQ(conv[1], 1e-6);
    EXPECT_EQ(ncore, 0) << c.word;  // effective core potentials: no frozen core
    EXPECT_EQ(nactive, 0) << c.word;
  }
  const char* d = nullptr;
  EXPECT_EQ(corr_method_row("CCSD", 1, 1, 0, &d), 4);
  EXPECT_STREQ(d, "corr_closed_shell_driver");
  EXPECT_EQ(corr_method_row("CCSD", 0, 0, 0, &d), 10);
  EXPECT_EQ(corr_method_row("CCSD", 1, 0, 0, &d), 0);  // restricted open shell: none
  EXPECT_EQ(corr_method_row("CC2", 0, 0, 0, &d), 0);
  EXPECT_EQ(corr_method_row("RIMP4SDTQ", 1, 1, 0, &d), 9);
  EXPECT_EQ(corr_method_row("RIMP4", 1, 1, 0, &d), 0);
  EXPECT_EQ(corr_method_row("MP2", 1, 1, 1, &d), 17);
  EXPECT_STREQ(d, "mp_mp2_stored_transform");
  EXPECT_EQ(corr_method_row("RI_R_CCSD", 1, 1, 0, &d), 38);
  EXPECT_EQ(corr_method_row("CI(3)", 1, 1, 0, &d), 31);
  EXPECT_EQ(corr_method_row("HF", 1, 1, 0, &d), 0);
  EXPECT_EQ(d, nullptr);
}

}  // namespace

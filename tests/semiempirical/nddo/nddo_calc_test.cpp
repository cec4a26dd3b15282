// The NDDO calculation frame on the demonstration parameters, for the model
// variants with an external field: the gradient against central
// differences of the energy (closed and open shell), zero net force and
// torque, the dipole against the field derivative of the energy, the second
// moments under a translation, variant 0 against an independent
// diagonalisation, the start-orbital order list, and the refusals of inputs
// that cannot be computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/mem.hpp"
#include "semiempirical/nddo/nddo_calc_support.hpp"

namespace {

// Variants whose energy depends on an external field.
const int kFieldVariants[] = {0, 1, 3};

struct Shell {
  int charge, mult;
  const char* name;
};
const Shell kShells[] = {{0, 1, "closed shell"}, {1, 2, "cation doublet"}, {0, 3, "triplet"}};

TEST(NddoCalc, GradientEqualsCentralDifferencesWithZeroForceAndTorque) {
  test_runtime_init();
  for (int v : kFieldVariants) {
    const std::vector<NddoParameterTable> t = nddo_demo_table(v);
    for (const Shell& sh : kShells) {
      SCOPED_TRACE("variant " + std::to_string(v) + ", " + sh.name);
      NddoTestMolecule m = nddo_test_water(sh.charge, sh.mult);
      const NddoTestResult r = nddo_test_run(t[0], m);
      ASSERT_TRUE(std::isfinite(r.E));
      // Central differences with h = 1e-4 bohr: truncation error ~h^2 E''' ~ 1e-8.
      const double h = 1e-4;
      for (size_t c = 0; c < m.xyz.size(); ++c) {
        NddoTestMolecule p = m, q = m;
        p.xyz[c] += h;
        q.xyz[c] -= h;
        const double fd = (nddo_test_run(t[0], p).E - nddo_test_run(t[0], q).E) / (2 * h);
        EXPECT_NEAR(r.gradient[c], fd, 1e-6) << "coordinate " << c;
      }
      double force[3] = {}, torque[3] = {};
      for (int a = 0; a < 3; ++a) {
        const double* R = &m.xyz[3 * a];
        const double* G = &r.gradient[3 * a];
        for (int k = 0; k < 3; ++k) force[k] += G[k];
        torque[0] += R[1] * G[2] - R[2] * G[1];
        torque[1] += R[2] * G[0] - R[0] * G[2];
        torque[2] += R[0] * G[1] - R[1] * G[0];
      }
      // The torque vanishes to the SCF's convergence (orbital gradients of
      // ~1e-8 at its end).
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(force[k], 0.0, 1e-9);
        EXPECT_NEAR(torque[k], 0.0, 1e-7);
      }
    }
  }
}

// In an external field the gradient keeps matching the energy: the nuclei
// feel Z F and the dipole integrals move with them. The net force is q F
// for the charge q (the field term of the energy is F . mu).
TEST(NddoCalc, GradientInAFieldEqualsCentralDifferences) {
  test_runtime_init();
  const double field[3] = {0.02, -0.015, 0.03};
  for (int v : kFieldVariants) {
    const std::vector<NddoParameterTable> t = nddo_demo_table(v);
    for (const Shell& sh : kShells) {
      SCOPED_TRACE("variant " + std::to_string(v) + ", " + sh.name);
      NddoTestMolecule m = nddo_test_water(sh.charge, sh.mult);
      const NddoTestResult r = nddo_test_run(t[0], m, field);
      const double h = 1e-4;
      for (size_t c = 0; c < m.xyz.size(); ++c) {
        NddoTestMolecule p = m, q = m;
        p.xyz[c] += h;
        q.xyz[c] -= h;
        const double fd = (nddo_test_run(t[0], p, field).E - nddo_test_run(t[0], q, field).E) / (2 * h);
        EXPECT_NEAR(r.gradient[c], fd, 1e-6) << "coordinate " << c;
      }
      for (int k = 0; k < 3; ++k) {
        const double force = r.gradient[k] + r.gradient[3 + k] + r.gradient[6 + k];
        EXPECT_NEAR(force, sh.charge * field[k], 1e-8);
      }
    }
  }
}

// The field enters as E(F) = E(0) + F.mu + O(F^2) with mu the dipole record
// (nuclear minus electronic): dE/dF by central differences, h = 1e-4 au.
TEST(NddoCalc, DipoleEqualsFieldDerivativeOfTheEnergy) {
  test_runtime_init();
  for (int v : kFieldVariants) {
    const std::vector<NddoParameterTable> t = nddo_demo_table(v);
    for (const Shell& sh : kShells) {
      SCOPED_TRACE("variant " + std::to_string(v) + ", " + sh.name);
      NddoTestMolecule m = nddo_test_water(sh.charge, sh.mult);
      const NddoTestResult r = nddo_test_run(t[0], m);
      EXPECT_GT(std::fabs(r.dipole[0]) + std::fabs(r.dipole[1]) + std::fabs(r.dipole[2]), 0.05);
      const double h = 1e-4;
      for (int k = 0; k < 3; ++k) {
        double fp[3] = {0, 0, 0}, fm[3] = {0, 0, 0};
        fp[k] = h;
        fm[k] = -h;
        const double fd = (nddo_test_run(t[0], m, fp).E - nddo_test_run(t[0], m, fm).E) / (2 * h);
        EXPECT_NEAR(r.dipole[k], fd, 1e-6) << "component " << k;
      }
    }
  }
}

// Moments about the origin of a molecule of charge q moved by t:
// mu' = mu + q t, Q'_ab = Q_ab + t_a mu_b + t_b mu_a + q t_a t_b. Without the
// electronic second moments the nuclear charges would take the place of q.
TEST(NddoCalc, SecondMomentsFollowATranslation) {
  test_runtime_init();
  const int pairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
  const double t3[3] = {0.7, -1.1, 0.4};
  for (int v : kFieldVariants) {
    const std::vector<NddoParameterTable> t = nddo_demo_table(v);
    for (const Shell& sh : kShells) {
      SCOPED_TRACE("variant " + std::to_string(v) + ", " + sh.name);
      NddoTestMolecule m = nddo_test_water(sh.charge, sh.mult), moved = m;
      for (size_t c = 0; c < moved.xyz.size(); ++c) moved.xyz[c] += t3[c % 3];
      const NddoTestResult r = nddo_test_run(t[0], m), s = nddo_test_run(t[0], moved);
      const double q = sh.charge;
      EXPECT_NEAR(s.E, r.E, 1e-9);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.dipole[k], r.dipole[k] + q * t3[k], 1e-7) << "dipole " << k;
      for (int k = 0; k < 6; ++k) {
        const int a = pairs[k][0], b = pairs[k][1];
        const double expect = r.dipole[3 + k] + t3[a] * r.dipole[b] + t3[b] * r.dipole[a] + q * t3[a] * t3[b];
        EXPECT_NEAR(s.dipole[3 + k], expect, 1e-7) << "second moment " << k;
      }
    }
  }
}

// Eigenvalues of S^-1/2 H S^-1/2 by the symmetric orthogonaliser (a
// different route from the canonical one of variant 0) and eig_sym.
std::vector<double> model0_levels(const NddoParameterTable& t, NddoTestMolecule& m, double* Ecore) {
  const int N = static_cast<int>(m.Z.size());
  std::vector<const NddoElementRecord*> rec(N);
  for (int a = 0; a < N; ++a) rec[a] = &t.rec[m.Z[a]];
  int n = 0;
  for (int a = 0; a < N; ++a) n += rec[a]->nfunc;
  const size_t P = static_cast<size_t>(n) * (n + 1) / 2;
  std::vector<double> S(P), H(P, 0.0), Hx(P), U(n * n), s(n), V(n * n), e(n);
  nddo_core_energy(Ecore, m.xyz.data(), rec.data(), nullptr, N);
  nddo_overlap_matrix(S.data(), m.xyz.data(), rec.data(), N);
  nddo_kinetic_matrix(H.data(), m.xyz.data(), rec.data(), N, 1);
  nddo_core_projection_matrix(H.data(), m.xyz.data(), rec.data(), N, 1);
  nddo_resonance_matrix(H.data(), m.xyz.data(), rec.data(), N, 1);
  nddo_orthogonalize(Hx.data(), H.data(), S.data(), U.data(), s.data(), n);
  eig_sym(Hx.data(), V.data(), e.data(), n);
  return e;
}

TEST(NddoCalc, Model0EnergyIsCoreEnergyPlusOccupiedLevels) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = nddo_demo_table(0);
  for (const Shell& sh : kShells) {
    SCOPED_TRACE(sh.name);
    NddoTestMolecule m = nddo_test_water(sh.charge, sh.mult);
    double Ecore = 0.0;
    const std::vector<double> e = model0_levels(t[0], m, &Ecore);
    const int Nel = 8 - sh.charge, Nb = (Nel - sh.mult + 1) / 2, Na = Nb + sh.mult - 1;
    double expect = Ecore;
    for (int k = 0; k < Na; ++k) expect += e[k];
    for (int k = 0; k < Nb; ++k) expect += e[k];
    EXPECT_NEAR(nddo_test_run(t[0], m).E, expect, 1e-10);
  }
}

// The order list puts orbital order[i] at position i: exchanging the
// highest occupied and the lowest virtual level of closed-shell water
// excites both of its electrons.
TEST(NddoCalc, Model0OrderListChoosesTheOccupiedLevels) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = nddo_demo_table(0);
  NddoTestMolecule m = nddo_test_water();
  double Ecore = 0.0;
  const std::vector<double> e = model0_levels(t[0], m, &Ecore);
  std::vector<int> order(48);
  for (int i = 0; i < 48; ++i) order[i] = i;
  std::swap(order[3], order[4]);
  const NddoTestResult r = nddo_test_run(t[0], m, nullptr, 0, order.data());
  EXPECT_NEAR(r.E, nddo_test_run(t[0], m).E + 2 * (e[4] - e[3]), 1e-10);
}

// Header lines of each variant (water: 6 functions, 12 one-centre pairs,
// 21 packed pairs, 78 list entries, 252 mixed-array entries) and the blocks
// printed after them.
TEST(NddoCalc, EachVariantPrintsItsHeaderAndResults) {
  test_runtime_init();
  struct Case {
    int variant, charge, mult;
    const char* header;
    std::vector<const char*> blocks;
  };
  const Case cases[] = {
      {0, 1, 2, "\n Natom=3\n Na=4 Nb=3 Nf=6\n", {"E0=", "\nS:\n", "\nH:\n", "\ne:\n", "\nC:\n"}},
      {1, 0, 1, "\n Natom=3\n Na=4 Nb=4 Nf=6 Nff=12 NH=21 NR=78\n", {" it=  0: E=", "\ne:\n", " pop:\n", " bond:\n"}},
      {3, 0, 1, "\n Natom=3\n Na=4 Nb=4 Nf=6 Nff=12 NH=21 NR=252\n", {" it=  0: E=", " pop:\n", "\na:\n"}},
      {3, 1, 2, "\n Natom=3\n Na=4 Nb=3 Nf=6 Nff=12 NH=21 NR=252\n", {" it=  0: E=", " bond:\n"}},
      {2, 0, 1, "\n Natom=3\n Na=4 Nb=4 Nf=6 NH=21 NR=231\n", {" it=  0: E=", " pop:\n"}},
      {4, 1, 2, "\n Natom=3\n Na=4 Nb=3 Nf=6 NH=21 NR=231\n", {" it=  0: E=", " bond:\n"}},
      {5, 0, 1, "\n NDDO: Natom=3\n Na=4 Nb=4 Nf=6 Nff=12\n", {" it= 0: E=", " pop:\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant));
    const std::vector<NddoParameterTable> t = nddo_demo_table(c.variant);
    NddoTestMolecule m = nddo_test_water(c.charge, c.mult);
    const std::string out = nddo_test_run(t[0], m, nullptr, 1).out;
    EXPECT_EQ(out.find(c.header), 0u) << out;
    for (const char* line : c.blocks) EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(out.find("no convergence"), std::string::npos);
    // The response is printed for closed shells only.
    if (c.variant == 3 && c.mult == 2) {
      EXPECT_EQ(out.find("\na:\n"), std::string::npos);
    }
  }
}

// The first atom's record alone chooses the variant.
TEST(NddoCalc, TheFirstAtomChoosesTheVariant) {
  test_runtime_init();
  std::vector<NddoParameterTable> t = nddo_demo_table(3);
  t[0].rec[8].model[1] = 5;
  NddoTestMolecule water = nddo_test_water();
  EXPECT_EQ(nddo_test_run(t[0], water, nullptr, 1).out.find("\n NDDO: Natom=3\n"), 0u);
  NddoTestMolecule hoh{{1, 8, 1}, {0.1, 1.43, -0.88, 0.05, -0.02, 0.22, -0.05, -1.50, -0.80}, 0, 1};
  EXPECT_EQ(nddo_test_run(t[0], hoh, nullptr, 1).out.find("\n Natom=3\n Na=4 Nb=4 Nf=6 Nff=12 NH=21 NR=252\n"), 0u);
}

// Variant 3's response R(i, j) = dmu_i/dF_j against central differences of
// the dipole record in the field (h = 5e-4 au: the converged dipoles carry
// noise near 1e-9, the truncation error h^2 mu'''/6 stays near 1e-7).
TEST(NddoCalc, Model3ResponseEqualsFieldDerivativeOfTheDipole) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = nddo_demo_table(3);
  NddoTestMolecule m = nddo_test_water();
  const NddoTestResult r = nddo_test_run(t[0], m);
  const double h = 5e-4;
  for (int j = 0; j < 3; ++j) {
    double fp[3] = {0, 0, 0}, fm[3] = {0, 0, 0};
    fp[j] = h;
    fm[j] = -h;
    const NddoTestResult p = nddo_test_run(t[0], m, fp), q = nddo_test_run(t[0], m, fm);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(r.response[i + 3 * j], (p.dipole[i] - q.dipole[i]) / (2 * h), 1e-5) << i << ", " << j;
  }
  // Negative definite in the plane of the molecule's orbitals.
  EXPECT_LT(r.response[4], -0.1);
  EXPECT_LT(r.response[8], -0.1);
  // Open shells and the other variants leave zeros.
  NddoTestMolecule ion = nddo_test_water(1, 2);
  const NddoTestResult o = nddo_test_run(t[0], ion);
  const std::vector<NddoParameterTable> t0 = nddo_demo_table(0);
  const NddoTestResult z = nddo_test_run(t0[0], m);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(o.response[k], 0.0);
    EXPECT_EQ(z.response[k], 0.0);
  }
}

// The orbital gradient g of the first iteration line (" it=  0: ... g=").
double first_gradient(const std::string& out) {
  const size_t at = out.find(" it=  0:");
  if (at == std::string::npos) return 1e300;
  const size_t g = out.find("g=", at);
  return g == std::string::npos ? 1e300 : std::stod(out.substr(g + 2));
}

// The orbital cache: the first call fills it, the second starts from the
// converged orbitals (its first gradient is the first call's last one, far
// below the first call's start) and ends at the same energy; the same
// orbitals given as start orbitals over the minimal basis (six functions of
// water here) do the same.
TEST(NddoCalc, StartOrbitalsFromTheCacheAndFromTheInput) {
  test_runtime_init();
  for (int v : {1, 2, 3, 4}) {
    SCOPED_TRACE("variant " + std::to_string(v));
    const std::vector<NddoParameterTable> t = nddo_demo_table(v);
    NddoTestMolecule m = nddo_test_water();
    double* cache = nullptr;
    const NddoTestResult first = nddo_test_run(t[0], m, nullptr, 1, nullptr, nullptr, 0, &cache);
    ASSERT_NE(cache, nullptr);
    EXPECT_NE(first.out.find(" it=  5:"), std::string::npos);
    const NddoTestResult again = nddo_test_run(t[0], m, nullptr, 1, nullptr, nullptr, 0, &cache);
    EXPECT_NEAR(again.E, first.E, 1e-12);
    EXPECT_GT(first_gradient(first.out), 1e-2);
    EXPECT_LT(first_gradient(again.out), 1e-7) << again.out;
    const std::vector<double> guess(cache, cache + 36);
    const NddoTestResult given = nddo_test_run(t[0], m, nullptr, 1, nullptr, guess.data(), 6);
    EXPECT_NEAR(given.E, first.E, 1e-12);
    EXPECT_LT(first_gradient(given.out), 1e-7) << given.out;
    mem_free(cache);
  }
}

// With the arena nearly full the work storage is refused before anything is
// allocated, naming the variant.
TEST(NddoCalcDeathTest, TooLittleMemoryIsRefusedNamingTheVariant) {
  test_runtime_init();
  for (int v : {0, 1, 2, 3, 4, 5}) {
    const std::vector<NddoParameterTable> t = nddo_demo_table(v);
    NddoTestMolecule m = nddo_test_water();
    const Molecule mol = m.record();
    double E, g[9], d[9];
    const std::string message = "model variant " + std::to_string(v) + " needs [0-9]+ bytes of work storage";
    EXPECT_FATAL(
        {
          mem_alloc(mem_left() - 4096);
          nddo_calculate(&mol, &t[0], nullptr, &E, g, d, nullptr, nullptr, nullptr, 0, nullptr, 0);
        },
        message);
  }
}

// Two hydrogen atoms on one spot make the overlap matrix singular: every
// variant with an orthogonaliser names them.
TEST(NddoCalcDeathTest, CoincidentAtomsAreRefusedNamingThem) {
  test_runtime_init();
  for (int v : {0, 1, 3, 4, 5}) {
    const std::vector<NddoParameterTable> t = nddo_demo_table(v);
    NddoTestMolecule m = nddo_test_water();
    for (int k = 0; k < 3; ++k) m.xyz[6 + k] = m.xyz[3 + k];
    const Molecule mol = m.record();
    double E, g[9], d[9];
    EXPECT_FATAL(nddo_calculate(&mol, &t[0], nullptr, &E, g, d, nullptr, nullptr, nullptr, 0, nullptr, 0),
                 "atoms 2 and 3 are too close")
        << "variant " << v;
  }
}

// Start orbitals over the minimal basis (oxygen 4, hydrogen 1 function) in
// a basis where the first hydrogen carries 4 functions: the six given
// columns land in each atom's first rows and are orthonormalised (here a
// non-orthogonal set: Gram-Schmidt in column order), the three extra
// functions get unit columns 6, 7, 8.
TEST(NddoCalc, EmbeddedStartOrbitalsFillTheLargerBasis) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = nddo_demo_table(3);
  NddoElementRecord h4 = t[0].rec[1];
  h4.nfunc = 4;
  const NddoElementRecord* rec[3] = {&t[0].rec[8], &h4, &t[0].rec[1]};
  const int Z[3] = {8, 1, 1}, m = 6, n = 9;
  std::vector<double> guess(m * m, 0.0), C(n * n, -1.0);
  for (int j = 0; j < m; ++j) guess[j * m + j] = 1.0;
  guess[1 * m + 0] = 1.0;  // column 1 = unit 1 + unit 0: not orthogonal to column 0
  nddo_embed_guess_orbitals(C.data(), guess.data(), m, rec, Z, 3);
  // Minimal-basis row r of the molecule -> row of the larger basis.
  const int row[6] = {0, 1, 2, 3, 4, 8};
  for (int j = 0; j < m; ++j)
    for (int r = 0; r < n; ++r) {
      double expect = 0.0;
      for (int k = 0; k < m; ++k)
        if (row[k] == r) expect = k == j ? 1.0 : 0.0;  // after Gram-Schmidt the columns are the unit vectors
      EXPECT_NEAR(C[j * n + r], expect, 1e-15) << j << ", " << r;
    }
  for (int j = 6; j < 9; ++j)
    for (int r = 0; r < n; ++r) EXPECT_EQ(C[j * n + r], r == j - 1 ? 1.0 : 0.0) << j << ", " << r;
}

TEST(NddoCalcDeathTest, StartOrbitalsThatCannotBeUsedAreRefused) {
  test_runtime_init();
  std::vector<NddoParameterTable> t = nddo_demo_table(3);
  NddoTestMolecule m = nddo_test_water();
  const Molecule mol = m.record();
  double E, g[9], d[9];
  std::vector<double> guess(36, 0.0);
  for (int k = 0; k < 6; ++k) guess[7 * k] = 1.0;
  EXPECT_FATAL(nddo_calculate(&mol, &t[0], nullptr, &E, g, d, nullptr, nullptr, guess.data(), 5, nullptr, 0),
               "start orbitals over 5 functions; the minimal basis of the molecule has 6");
  std::vector<double> twice = guess;
  twice[6 * 2 + 1] = 1.0;  // orbital 3 = orbital 2 + orbital 3
  twice[6 * 1 + 1] = 1.0;
  twice[6 * 1 + 2] = 1.0;
  EXPECT_FATAL(nddo_calculate(&mol, &t[0], nullptr, &E, g, d, nullptr, nullptr, twice.data(), 6, nullptr, 0),
               "start orbital 3 depends linearly on the ones before it");
  // Lithium hydride with an s-only lithium record: lithium's minimal basis
  // has four functions.
  t[0].rec[3] = t[0].rec[1];
  NddoTestMolecule lih{{3, 1}, {0, 0, 0, 0, 0, 3.0}, 0, 1};
  const Molecule lmol = lih.record();
  std::vector<double> lg(25, 0.0);
  for (int k = 0; k < 5; ++k) lg[6 * k] = 1.0;
  EXPECT_FATAL(nddo_calculate(&lmol, &t[0], nullptr, &E, g, d, nullptr, nullptr, lg.data(), 5, nullptr, 0),
               "atom 1 has 4 minimal-basis functions but fewer NDDO functions");
}

TEST(NddoCalcDeathTest, InputsThatCannotBeComputedAreRefused) {
  test_runtime_init();
  std::vector<NddoParameterTable> t = nddo_demo_table(-1), t2 = nddo_demo_table(2), t4 = nddo_demo_table(4);
  std::vector<NddoParameterTable> t7 = nddo_demo_table(-1);
  t7[0].rec[8].model[1] = 7;
  std::vector<int> order(48);
  for (int i = 0; i < 48; ++i) order[i] = i;
  std::vector<int> twice = order;
  twice[2] = 1;
  const double field[3] = {0.0, 0.01, 0.0};
  struct Case {
    std::vector<int> Z;
    int charge, mult;
    const NddoParameterTable* table;
    const double* field;
    const int* order;
    int nguess;
    const char* message;
  };
  const Case cases[] = {
      {{9, 1, 1}, 0, 1, &t[0], nullptr, nullptr, 0, "atom 1: element F \\(9\\) has no parameter record"},
      {{8, 55, 1}, 0, 1, &t[0], nullptr, nullptr, 0, "atom 2: element Cs \\(55\\) is outside the parameter table"},
      {{8, 1, 1}, 0, 1, &t7[0], nullptr, nullptr, 0, "model variant 7 \\(the second model number\\) is not one of"},
      {{8, 1, 1}, 8, 1, &t[0], nullptr, nullptr, 0, "needs electrons; the molecule \\(charge 8\\) has none"},
      {{8, 1, 1}, 0, 2, &t[0], nullptr, nullptr, 0, "8 electrons cannot have the multiplicity 2"},
      {{8, 1, 1}, 1, 1, &t[0], nullptr, nullptr, 0, "7 electrons cannot have the multiplicity 1"},
      {{8, 1, 1}, -5, 2, &t[0], nullptr, nullptr, 0, "13 electrons do not fit into 6 functions"},
      {{8, 1, 1}, 12, 1, &t[0], nullptr, nullptr, 0, "needs electrons; the molecule \\(charge 12\\) has none"},
      {{8, 1, 1}, 0, 1, &t[0], field, nullptr, 0, "model variant 5 takes no external field"},
      {{8, 1, 1}, 0, 1, &t2[0], field, nullptr, 0, "model variant 2 takes no external field"},
      {{8, 1, 1}, 0, 1, &t4[0], field, nullptr, 0, "model variant 4 takes no external field"},
      {{8, 1, 1}, 0, 1, &t[0], nullptr, twice.data(), 0, "order list is not a permutation of the 6 orbitals"},
      {{8, 1, 1}, 0, 1, &t[0], nullptr, twice.data(), 0, "entry 3"},
  };
  for (const Case& c : cases) {
    NddoTestMolecule m = nddo_test_water(c.charge, c.mult);
    m.Z = c.Z;
    const Molecule mol = m.record();
    double E, g[9], d[9];
    EXPECT_FATAL(nddo_calculate(&mol, c.table, c.field, &E, g, d, nullptr, nullptr, nullptr, 0, c.order, 0),
                 c.message);
  }
}

}  // namespace

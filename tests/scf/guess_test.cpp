// The initial guess: atomic orbital matrix and minimal-basis projection,
// start vectors over the minimal basis (read < 0), the save-file path
// (read > 0), and the ordering of outer valence orbitals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
#include "scf/scf_fixture.hpp"

namespace {

std::vector<double> overlap_of_basis() {
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b = bas_record_read(0, "Basis", mol);
  std::vector<double> S(static_cast<size_t>(b->nfunc) * (b->nfunc + 1) / 2);
  int1e_overlap(b, S.data(), 1e-12);
  mem_free(mol);
  return S;
}

// max |C^T S C - 1| over the k columns of C (N each).
double orthonormality_error(const std::vector<double>& S, const double* C, int N, int k) {
  std::vector<double> SC(static_cast<size_t>(N) * k);
  for (int j = 0; j < k; ++j) mat_sym_vec(S.data(), C + static_cast<size_t>(j) * N, SC.data() + static_cast<size_t>(j) * N, N, 0, 0, 1.0, 0.0);
  double err = 0.0;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) {
      double d = 0.0;
      for (int u = 0; u < N; ++u) d += C[static_cast<size_t>(i) * N + u] * SC[static_cast<size_t>(j) * N + u];
      err = std::fmax(err, std::fabs(d - (i == j ? 1.0 : 0.0)));
    }
  return err;
}

void atoms_of(const std::string& group) {
  scf_setup_system(group);
  testing::internal::CaptureStdout();
  atom_calculations();
  testing::internal::GetCapturedStdout();
}

TEST(Guess, AtomicOrbitalMatrixAndProjection) {
  atoms_of(kScfWater);
  const int N = store_int("Nbasis");
  int nc = -1, no = -1;
  guess_atomic_orbital_matrix("Molecule", "Basis", "Cnf", &nc, &no);
  // Classes 0 and 1: the O 1s and the O inner valence (none: O's 2s and 2p
  // are its outer valence set); class 2: O 2s, 2p (in l order) and each H 1s.
  EXPECT_EQ(nc, 1);
  EXPECT_EQ(no, 6);
  const std::vector<double> S = overlap_of_basis();
  store_put_doubles("Sproj", S);
  testing::internal::CaptureStdout();
  prop_project_minimal_basis("Cnf", "Sproj", N, nc, no);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Nc=1 No=6 Nv=17 N=24\n");
  const std::vector<double> C = store_doubles("Cnf", N * N);
  // One symmetric orthonormalisation per group; the diffuse virtual
  // functions of def2-SVP leave a few 1e-12.
  EXPECT_LT(orthonormality_error(S, C.data(), N, N), 2e-11);

  // Minimal-basis orbitals of the orthonormal minimal basis itself: unit
  // valence projections, so Cma is a permutation of the unit matrix. With
  // energies rising along the columns and nocc = 3 the first three valence
  // functions come first.
  std::vector<double> e(N);
  for (int k = 0; k < N; ++k) e[k] = -2.0 + 0.1 * k;
  store_put_doubles("eorb", e);
  prop_minimal_basis_orbitals("Cma", "ema", "Cnf", "eorb", "Cnf", "Sproj", N, nc, no, 3);
  const std::vector<double> V = store_doubles("Cma", no * no), ev = store_doubles("ema", no);
  for (int k = 0; k < no; ++k) {
    int big = 0;
    for (int i = 0; i < no; ++i) {
      const double a = std::fabs(V[k * no + i]);
      EXPECT_TRUE(a < 1e-10 || std::fabs(a - 1.0) < 1e-10) << k << " " << i << " " << a;
      if (a > 0.5) ++big;
    }
    EXPECT_EQ(big, 1);
  }
  // Occupied valence (columns 1..3 of Cnf) first, then the virtual valence
  // ones, each by ascending energy.
  for (int k = 0; k < no; ++k) EXPECT_NEAR(ev[k], e[1 + k], 1e-11);
}

TEST(Guess, StartVectorsOverTheMinimalBasis) {
  atoms_of(kScfWater);
  const int N = store_int("Nbasis");
  std::vector<double> S(N * (N + 1) / 2, 0.0);
  store_put_doubles("S", S);  // the set-up creates "S" before the guess
  // read = -1 with a 6 x 6 vector set: a rotation of the first two valence
  // functions, the others unchanged.
  store_write_int("guess.read", -1);
  std::vector<double> V(36, 0.0);
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (int k = 0; k < 6; ++k) V[k * 6 + k] = 1.0;
  V[0] = c, V[1] = s, V[6] = -s, V[7] = c;
  store_put_doubles("guess_Ca", V);
  store_put_doubles("guess_Cb", V);
  store_put_doubles("guess_ea", std::vector<double>(6, 0.0));
  store_put_doubles("guess_eb", std::vector<double>(6, 0.0));
  store_write("scfsave", 0, std::string(128, '\0').data(), 128);
  const double g = 0.5;
  store_write("scf_Gmax", 0, &g, 8);
  testing::internal::CaptureStdout();
  guess_initial_orbitals();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Initial Guess"), std::string::npos);
  EXPECT_EQ(store_exists("Cnf"), 0);
  EXPECT_EQ(store_double("scf_Gmax"), 0.5);  // unchanged on this path
  const std::vector<double> Ca = store_doubles("Ca", N * N), Sfull = overlap_of_basis();
  EXPECT_LT(orthonormality_error(Sfull, Ca.data(), N, N), 2e-11);
  // Columns 1 and 2 (the first two valence functions) are rotated into each
  // other; the core column is untouched by the vectors.
  int nc, no;
  guess_atomic_orbital_matrix("Molecule", "Basis", "Cnf2", &nc, &no);
  store_put_doubles("S2", Sfull);
  testing::internal::CaptureStdout();
  prop_project_minimal_basis("Cnf2", "S2", N, nc, no);
  testing::internal::GetCapturedStdout();
  const std::vector<double> P = store_doubles("Cnf2", N * N);
  for (int u = 0; u < N; ++u) {
    EXPECT_NEAR(Ca[u], P[u], 1e-14);
    EXPECT_NEAR(Ca[N + u], c * P[N + u] + s * P[2 * N + u], 1e-13);
    EXPECT_NEAR(Ca[2 * N + u], -s * P[N + u] + c * P[2 * N + u], 1e-13);
    EXPECT_NEAR(Ca[3 * N + u], P[3 * N + u], 1e-14);
  }
  // The core orbitals for the correlated methods: the O 1s atomic orbital.
  const std::vector<double> core = store_doubles("C_core", N);
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b = bas_record_read(0, "Basis", mol);
  for (int u = 0; u < N; ++u)
    EXPECT_EQ(core[u], u < b->atoms[0]->nfunc ? b->atoms[0]->atomic_orbitals[u] : 0.0);
  mem_free(mol);
}

TEST(Guess, OrbitalsFromTheSaveFile) {
  atoms_of(kScfWater);
  const int N = store_int("Nbasis");
  std::vector<double> C(N * N), e(N);
  for (int k = 0; k < N * N; ++k) C[k] = std::cos(0.1 * k);
  for (int k = 0; k < N; ++k) e[k] = -1.0 + 0.05 * k;
  store_put_doubles("Cs", C);
  store_put_doubles("es", e);
  const std::string path = test_temp_file("");
  scf_write_vectors(path.c_str(), "Cs", "Cs", "es", "es", N);
  std::string name(128, '\0');
  name.replace(0, path.size(), path);
  store_write("scfsave", 0, name.data(), 128);
  store_write_int("guess.read", 1);
  testing::internal::CaptureStdout();
  guess_initial_orbitals();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("vectors from '" + path + "'"), std::string::npos) << out;
  EXPECT_EQ(store_doubles("Ca", N * N), C);
  EXPECT_EQ(store_doubles("eb", N), e);
  EXPECT_EQ(store_double("scf_Gmax"), 0.0);
  std::remove(path.c_str());
}

TEST(GuessDeathTest, UnusableSaveFileEndsTheRun) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  atoms_of(kScfWater);
  // A save file that cannot be used ends the run after its cause.
  store_write("scfsave", 0, std::string(128, '\0').data(), 128);
  store_write_int("guess.read", 1);
  EXPECT_FATAL(guess_initial_orbitals(), "no file name given \\(read=1 of the guess group reads the file that save= of "
                                        "the control group names\\)\n error...");
}

TEST(GuessDeathTest, StartVectorsShorterThanTheMinimalBasis) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  atoms_of(kScfWater);
  const int N = store_int("Nbasis");
  store_put_doubles("S", std::vector<double>(N * (N + 1) / 2, 0.0));
  // $ce n=2: 2 x 2 vectors where water's minimal valence basis has 6
  // orbitals; the read beyond the vectors ended on a store message.
  store_write_int("guess.read", -1);
  store_put_doubles("guess_Ca", {1.0, 0.0, 0.0, 1.0});
  store_put_doubles("guess_Cb", {1.0, 0.0, 0.0, 1.0});
  store_put_doubles("guess_ea", {0.0, 0.0});
  store_put_doubles("guess_eb", {0.0, 0.0});
  store_write("scfsave", 0, std::string(128, '\0').data(), 128);
  EXPECT_FATAL(guess_initial_orbitals(),
               "\\$ce: n = 2, but the start vectors are over the 6 minimal-basis valence orbitals of this molecule: "
               "give n=6 and 6 vectors of 6 coefficients each");
}

TEST(GuessDeathTest, StartVectorsLongerThanTheMinimalBasis) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  atoms_of(kScfWater);
  const int N = store_int("Nbasis");
  store_put_doubles("S", std::vector<double>(N * (N + 1) / 2, 0.0));
  // $ce n=7: the first 36 of 49 values were taken as six vectors of six,
  // every vector after the first out of step with its coefficients.
  std::vector<double> V(49, 0.0);
  for (int k = 0; k < 7; ++k) V[k * 7 + k] = 1.0;
  store_write_int("guess.read", -1);
  store_put_doubles("guess_Ca", V);
  store_put_doubles("guess_Cb", V);
  store_put_doubles("guess_ea", std::vector<double>(7, 0.0));
  store_put_doubles("guess_eb", std::vector<double>(7, 0.0));
  store_write("scfsave", 0, std::string(128, '\0').data(), 128);
  EXPECT_FATAL(guess_initial_orbitals(),
               "\\$ce: n = 7, but the start vectors are over the 6 minimal-basis valence orbitals of this molecule: "
               "give n=6 and 6 vectors of 6 coefficients each");
}

TEST(GuessDeathTest, DependentStartVectors) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  atoms_of(kScfWater);
  const int N = store_int("Nbasis");
  store_put_doubles("S", std::vector<double>(N * (N + 1) / 2, 0.0));
  store_write_int("guess.read", -1);
  store_put_doubles("guess_ea", std::vector<double>(6, 0.0));
  store_put_doubles("guess_eb", std::vector<double>(6, 0.0));
  store_write("scfsave", 0, std::string(128, '\0').data(), 128);
  // Six unit vectors with the third a copy of the first: the SCF's
  // orthonormalisation ended the run with " orthogonalize? s(2)=-0.0".
  std::vector<double> V(36, 0.0);
  for (int k = 0; k < 6; ++k) V[k * 6 + k] = 1.0;
  std::vector<double> W = V;
  W[2 * 6 + 2] = 0.0, W[2 * 6] = 1.0;
  store_put_doubles("guess_Ca", W);
  store_put_doubles("guess_Cb", V);
  EXPECT_FATAL(guess_initial_orbitals(),
               "\\$ce: start vector 3 of the alpha orbitals depends linearly on the ones before it: read=-1 of the "
               "guess group needs 6 linearly independent vectors of 6 coefficients each");
  // Four vectors given, the last two left zero; the beta orbitals of an
  // unrestricted run are checked as well.
  std::vector<double> F = V;
  for (int k = 24; k < 36; ++k) F[k] = 0.0;
  store_put_doubles("guess_Ca", V);
  store_put_doubles("guess_Cb", F);
  store_write_int("restrict", 0);
  EXPECT_FATAL(guess_initial_orbitals(),
               "\\$ce: start vector 5 of the beta orbitals is zero \\(the group gives no coefficients for it\\)");
}

TEST(Guess, OuterValenceInAngularMomentumOrder) {
  // Energies ascending, p group before s group: the s orbital goes first,
  // then the three p orbitals in their order.
  const double e_in[4] = {-0.5, -0.5, -0.5, -0.3};
  double v_in[8], v_out[8], e_out[4];
  for (int k = 0; k < 8; ++k) v_in[k] = k;
  guess_order_by_angular_momentum(v_out, e_out, v_in, e_in, 2, 1);
  EXPECT_EQ(e_out[0], -0.3);
  EXPECT_EQ(v_out[0], 6.0);
  EXPECT_EQ(v_out[2], 0.0);
  EXPECT_EQ(v_out[6], 4.0);
}

TEST(GuessDeathTest, MalformedOuterValenceSet) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const double e2[4] = {-0.5, -0.5, -0.3, -0.3};  // groups of two
  double v[8] = {}, out[8], eo[4];
  EXPECT_FATAL(guess_order_by_angular_momentum(out, eo, v, e2, 2, 1), "a group of 2 at energy -0.5");
  const double e3[4] = {-0.5, -0.4, -0.3, -0.2};  // four s groups
  EXPECT_FATAL(guess_order_by_angular_momentum(out, eo, v, e3, 2, 1), "a group of 1 at energy -0.4");
}

}  // namespace

// The four-component test SCF:
// - the complex 4n x 4n Hermitian matrix of the spin-free solutions has the
//   layout and blocks it is specified with (element by element);
// - with the bare nuclear potential of a one-electron ion Br34+ (point
//   nucleus, even-tempered s and p functions) the orbital energies are the
//   Dirac levels 1s1/2, 2s1/2, 2p1/2 and 2p3/2 (closed form) in Kramers pairs
//   and the four-fold 2p3/2 level; the spin-orbit splitting has its sign;
// - a whole four=4 run on the argon atom makes exactly 24 iterations with
//   the DIIS slots 0..7, 0.., a first DIIS matrix of order 1 with weight 1,
//   eight weights from the eighth iteration on, and ends with every level in
//   a Kramers pair and the 2p shell split into 2p1/2 below 2p3/2.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "moldata/units.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

using cplx = std::complex<double>;
constexpr double kLight = kLightSpeedModelAu;

// Dirac energy (without the rest mass) of level n, j = kappa - 1/2 in a
// point-nucleus potential of charge Z:
// E = c^2 [(1 + (Z/c)^2 / (n - d)^2)^(-1/2) - 1], d = k - sqrt(k^2 - (Z/c)^2).
double dirac_level(int n, int k, double Z) {
  const double za = Z / kLight;
  const double d = k - std::sqrt(k * k - za * za);
  return kLight * kLight * (1.0 / std::sqrt(1.0 + za * za / ((n - d) * (n - d))) - 1.0);
}

void setup(const std::string& text, const std::string& dir, bool start) {
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", dir.c_str(), 1);
  static std::string path;
  if (msg_master) {
    if (!path.empty()) std::remove(path.c_str());
    path = test_temp_file(text);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  }
  if (quiet) testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  if (start) guess_initial_orbitals();
  if (quiet) testing::internal::GetCapturedStdout();
}

TEST(FourComponentTestScf, ComplexMatrixLayout) {
  // m = 3: e on the diagonal of both spin blocks, -i W2 (spin 1) and +i W2
  // (spin 2) below it, W4 - i W3 in the spin-2 rows / spin-1 columns (zero
  // on its diagonal); the packed storage holds conj H(r, c) at r(r+1)/2 + c.
  const int m = 3;
  const double e[m] = {-1.0, 0.5, 2.0};
  double W[3][m * m];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        W[k][i + j * m] = i == j ? 0.0 : (i > j ? 1.0 : -1.0) * (k + 1) * (3 * std::max(i, j) + std::min(i, j) + 1);
  std::vector<cplx> H(2 * m * (2 * m + 1) / 2);
  scf_test_complex_matrix(H.data(), e, W[0], W[1], W[2], m);
  auto h = [&](int r, int c) {  // element (r, c) of the Hermitian matrix
    return r >= c ? std::conj(H[r * (r + 1) / 2 + c]) : H[c * (c + 1) / 2 + r];
  };
  const cplx I(0.0, 1.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      auto w = [&](int k) { return W[k][i + j * m]; };
      const cplx s1 = i == j ? cplx(e[i]) : -I * w(0);
      const cplx s2 = i == j ? cplx(e[i]) : I * w(0);
      const cplx c21 = i == j ? cplx(0.0) : w(2) - I * w(1);
      EXPECT_EQ(h(i, j), s1) << i << " " << j;
      EXPECT_EQ(h(m + i, m + j), s2) << i << " " << j;
      EXPECT_EQ(h(m + i, j), c21) << i << " " << j;
      EXPECT_EQ(h(j, m + i), std::conj(c21)) << i << " " << j;
    }
}

// The upper 2n energies of the bare nuclear potential of Br34+ with 22 s and
// 18 p even-tempered functions (exponents 0.5 * 2.4^k): 1s1/2 -622.82851,
// 2s1/2 = 2p1/2 -156.35807 and 2p3/2 -153.75444 hartree (dirac_level; the
// non-relativistic levels are -612.5 and -153.125).
TEST(FourComponentTestScf, OneElectronIonGivesTheDiracLevels) {
  char name[] = "/tmp/vendrel_fcbasis_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  if (msg_master) {
    std::ofstream lib(dir + "/ion.lib");
    lib << "$basis\n default = et\n\n set = et\n 35 40\n";
    for (int k = 0; k < 22; ++k) lib << "  0 1\n   " << 0.5 * std::pow(2.4, k) << "  1.0  1.0\n";
    for (int k = 0; k < 18; ++k) lib << "  1 1\n   " << 0.5 * std::pow(2.4, k) << "  1.0  1.0  1.0  1.0\n";
    lib << "$end\n$basis2\n default = et\n\n set = et\n 35 3\n";
    for (double a : {1.0, 10.0, 100.0}) lib << "  0 1\n   " << a << "  1.0\n";
    lib << "$end\n";
  }
  msg_barrier();
  setup(" $control task=energy theory=dft four=4 nucleus=point basis=ion.lib $end\n"
        " $molecule charge=34 multiplicity=2 units=bohr cartesian\n  35 0 0 0\n $end\n",
        dir, false);
  const int n = sf::stored_int("Nbasis");
  ASSERT_EQ(n, 22 + 3 * 18);
  const int nfit = sf::stored_int("Nfit");
  if (msg_master) {
    std::vector<double> zero(nfit, 0.0);
    store_write("fa", 0, zero.data(), 8LL * nfit);
    store_alloc("test.C", 256LL * n * n);
    store_alloc("test.e", 32LL * n);
  }
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (quiet) testing::internal::CaptureStdout();
  scf_test_fock("test.V", "test.T", "test.S", nullptr, nullptr, "fa", "Molecule", "Basis", "Basis2", nullptr, nullptr,
                1e-20);
  scf_test_diagonalize("test.V", "test.T", "test.S", "test.C", "test.e", n);
  if (quiet) testing::internal::GetCapturedStdout();
  const std::vector<double> e = gf::read_doubles("test.e", 4 * n);
  const double e1s = dirac_level(1, 1, 35), e2p1 = dirac_level(2, 1, 35), e2p3 = dirac_level(2, 2, 35);
  // Basis error of the tight s and p functions: below 3e-3 hartree.
  const double tol = 3e-3;
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(e[k], e1s, tol) << k;
  for (int k = 2; k < 6; ++k) EXPECT_NEAR(e[k], e2p1, tol) << k;  // 2s1/2 and 2p1/2
  for (int k = 6; k < 10; ++k) EXPECT_NEAR(e[k], e2p3, tol) << k;
  EXPECT_GT(e[10], -100.0);  // n = 3 levels: about -69.2
  // Kramers pairs exactly, and the 2p3/2 quartet.
  for (int k = 0; k < 2 * n; k += 2) EXPECT_NEAR(e[k], e[k + 1], 1e-8) << k;
  EXPECT_NEAR(e[6], e[9], 1e-7);
  // The lower 2n solutions (stored after the upper ones) lie near -2c^2.
  for (int k = 2 * n; k < 4 * n; ++k) EXPECT_LT(e[k], -kLight * kLight) << k;
  msg_barrier();
  if (msg_master) std::filesystem::remove_all(dir);
}

TEST(FourComponentTestScf, ArgonRunsTwentyFourIterationsWithKramersPairs) {
  setup(" $control task=energy theory=dft four=4 basis=basis-2c.lib $end\n $dft functional=pbe $end\n"
        " $scf convergence=1e-6 $end\n"
        " $grid accuracy=1,1 cutoff=1e-10,1e-7 nradial(18)=30 $end\n"
        " $molecule units=bohr cartesian\n  18 0 0 0\n $end\n",
        test_source_path("data"), true);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_run_small_component();
  const double escf = sf::stored_double("Energy");
  scf_run_test();
  const std::string out = capture ? testing::internal::GetCapturedStdout() : std::string();
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  const int n = sf::stored_int("Nbasis");
  const std::vector<double> e = gf::read_doubles("test.e", 4 * n);
  // Every level in a Kramers pair (time-reversal symmetric closed shell).
  for (int k = 0; k < 4 * n; k += 2) EXPECT_NEAR(e[k], e[k + 1], 1e-6) << k;
  // 1s, 2s, then 2p1/2 (a pair) below 2p3/2 (four levels), split by about
  // 0.08 hartree (argon 2p binding energies 250.6 and 248.4 eV: 0.081).
  EXPECT_NEAR(e[6], e[9], 1e-6);
  const double split = e[6] - e[4];
  EXPECT_GT(split, 0.05);
  EXPECT_LT(split, 0.12);
  // The test run leaves its arrays and removes its DIIS history.
  if (msg_master) {
    for (const char* name : {"test.S", "test.T", "test.V", "test.C", "test.e", "test.D"})
      EXPECT_TRUE(store_exists(name)) << name;
    EXPECT_FALSE(store_exists("diis.F"));
    EXPECT_FALSE(store_exists("diis.G"));
  }
  EXPECT_EQ(sf::stored_double("Energy"), escf);
  if (!capture) return;
  // Slots printed 0..7, 0..7, 0..7; one residual norm per iteration; the
  // first DIIS matrix of order 1 with weight 1; from the eighth iteration
  // on eight weights.
  std::istringstream lines(out);
  std::string line;
  std::vector<int> slots;
  int residuals = 0, weights_seen = 0;
  std::vector<int> weight_counts;
  bool next_w = false;
  while (std::getline(lines, line)) {
    int s;
    if (std::sscanf(line.c_str(), "I=%d", &s) == 1) slots.push_back(s);
    if (line.rfind("r(diis)=", 0) == 0) ++residuals;
    if (next_w) {
      std::istringstream ws(line);
      double x;
      int count = 0;
      std::vector<double> w;
      while (ws >> x) {
        w.push_back(x);
        ++count;
      }
      weight_counts.push_back(count);
      if (weights_seen++ == 0) {
        ASSERT_EQ(w.size(), 1u);
        EXPECT_NEAR(w[0], 1.0, 1e-12);
      }
      double sum = 0.0;
      for (double v : w) sum += v;
      EXPECT_NEAR(sum, 1.0, 1e-8);
      next_w = false;
    }
    if (line == "w:") next_w = true;
  }
  ASSERT_EQ(slots.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(slots[i], i % 8) << i;
  EXPECT_EQ(residuals, 24);
  ASSERT_EQ(weight_counts.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(weight_counts[i], std::min(i + 1, 8)) << i;
}

}  // namespace

// The small-component SCF (two coefficient blocks per orbital) on hydrogen
// bromide and on a one-electron bromine ion:
// - the one-electron supermatrix reproduces the Dirac ground state of a
//   hydrogen-like ion (closed form) in a large s basis;
// - at the converged orbitals of the scalar-relativistic SCF (large block =
//   small block, the model in which the two coincide) the first iteration
//   gives the scalar-relativistic energy; from the program's default start
//   the SCF converges to an energy above it (the scalar-relativistic SCF
//   minimises over a subspace of the minimax problem);
// - an unrestricted run with equal spins equals the closed-shell run, an
//   open shell (the anion) converges, and the closing densities obey their
//   trace identities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "moldata/units.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

constexpr double kLight = kLightSpeedModelAu;

const char* kGrid = " $grid accuracy=1,1 cutoff=1e-10,1e-7 nradial(1)=24 nradial(35)=40 $end\n";

std::string hbr_input(int four, const std::string& extra = "", const std::string& header = "") {
  return " $control task=energy theory=dft four=" + std::to_string(four) + " basis=" +
         (four == 1 ? "basis-rel.lib" : "basis-2c.lib") + " $end\n $dft functional=pbe $end\n" +
         " $scf convergence=" + (four == 1 ? "1e-8" : "1e-6") + " iterations=40 " + extra + " $end\n" + kGrid + " $molecule " + header +
         " units=bohr cartesian\n  35 0 0 0\n  1 0.3 0 2.6\n $end\n";
}

// Input set-up with the library folder dir, then the program's start
// orbitals; output captured unless SF_VERBOSE is set.
void setup(const std::string& text, const std::string& dir, bool start = true) {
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

std::string run(void (*scf)()) {
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// Energies of the iteration table (" %3d" energy change gradient time).
std::vector<double> table_energies(const std::string& report) {
  std::vector<double> e;
  size_t pos = report.find(" it.       energy");
  while (pos != std::string::npos) {
    pos = report.find('\n', pos);
    if (pos == std::string::npos) break;
    const size_t end = report.find('\n', pos + 1);
    const std::string line = report.substr(pos + 1, end - pos - 1);
    int it;
    double en;
    if (line.size() > 40 && std::sscanf(line.c_str(), "%d %lf", &it, &en) == 2) e.push_back(en);
    pos = end;
  }
  return e;
}

// Packed symmetric trace tr(A B) of two n x n packed matrices.
double packed_trace(const std::vector<double>& A, int64_t a0, const std::vector<double>& B, int64_t b0, int n) {
  return mat_trace(A.data() + a0, B.data() + b0, n, 0, 0);
}

// A one-electron ion Br34+ with a point nucleus in 26 even-tempered s
// functions (exponents 0.5 * 2.4^k): the upper solutions of H c = e M c
// with the set-up's S and H0. The lowest is the Dirac 1s1/2 energy
// c^2 (sqrt(1 - (Z/c)^2) - 1) = -622.82851 hartree (closed form; the
// spin-orbit term vanishes for a small component built from s functions,
// so the spin-free operator is exact here), 10.3 hartree below the
// non-relativistic -Z^2/2 = -612.5; the lower half lies near -2c^2.
TEST(SmallComponentScf, OneElectronIonHasTheDiracGroundState) {
  char name[] = "/tmp/vendrel_scbasis_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  if (msg_master) {
    std::ofstream lib(dir + "/ion.lib");
    lib << "$basis\n default = et\n\n set = et\n 35 26\n";
    for (int k = 0; k < 26; ++k) lib << "  0 1\n   " << 0.5 * std::pow(2.4, k) << "  1.0  1.0\n";
    lib << "$end\n$basis2\n default = et\n\n set = et\n 35 3\n";
    for (double a : {1.0, 10.0, 100.0}) lib << "  0 1\n   " << a << "  1.0\n";
    lib << "$end\n";
  }
  msg_barrier();
  setup(" $control task=energy theory=dft four=2 nucleus=point basis=ion.lib $end\n" + std::string(kGrid) +
            " $molecule charge=34 multiplicity=2 units=bohr cartesian\n  35 0 0 0\n $end\n",
        dir, false);
  if (msg_master) store_write_int("scf_iter", -1);
  scf_fock_small_component();
  if (msg_master) {
    const int n = store_read_int("Nbasis");
    ASSERT_EQ(n, 26);
    const int64_t p = int64_t{n} * (n + 1) / 2, n2 = int64_t{n} * n;
    std::vector<double> S(2 * p), H(2 * p + n2);
    store_read("S", 0, S.data(), 16 * p);
    store_read("H0", 0, H.data(), 8 * (2 * p + n2));
    // Reference solution: M^(-1/2) H M^(-1/2) of the full 2n problem, by
    // the plain eigen-solver of each metric block.
    const int m = 2 * n;
    auto full = [&](const std::vector<double>& P, int64_t off, int i, int j) {
      return i >= j ? P[off + i * (i + 1) / 2 + j] : P[off + j * (j + 1) / 2 + i];
    };
    std::vector<double> X(2 * n2);
    for (int b = 0; b < 2; ++b) {
      std::vector<double> A(S.begin() + b * p, S.begin() + (b + 1) * p), U(n2), e(n);
      eig_sym(A.data(), U.data(), e.data(), n);
      ASSERT_GT(e[0], 0.0);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double s = 0.0;
          for (int k = 0; k < n; ++k) s += U[i + k * n] * U[j + k * n] / std::sqrt(e[k]);
          X[b * n2 + i + j * n] = s;
        }
    }
    std::vector<double> Hf(int64_t{m} * m), Xf(int64_t{m} * m, 0.0);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        double v;
        if (i < n && j < n) v = full(H, 0, i, j);
        else if (i >= n && j >= n) v = full(H, p, i - n, j - n);
        else if (i < n) v = H[2 * p + i + (j - n) * n];  // K, rows large
        else v = H[2 * p + j + (i - n) * n];
        Hf[i + int64_t{j} * m] = v;
        if (i < n && j < n) Xf[i + int64_t{j} * m] = X[i + j * n];
        if (i >= n && j >= n) Xf[i + int64_t{j} * m] = X[n2 + (i - n) + (j - n) * n];
      }
    std::vector<double> T(int64_t{m} * m), Ht(int64_t{m} * (m + 1) / 2), V(int64_t{m} * m), e(m);
    mat_mult_kernel(Hf.data(), Xf.data(), T.data(), m, m, m, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(Xf.data(), T.data(), Ht.data(), m, m, m, -1, 1, 0, 1.0, 0.0);
    eig_sym(Ht.data(), V.data(), e.data(), m);
    const double dirac = kLight * kLight * (std::sqrt(1.0 - std::pow(35.0 / kLight, 2)) - 1.0);
    EXPECT_NEAR(e[n], dirac, 2e-3) << "non-relativistic " << -35.0 * 35.0 / 2;
    EXPECT_LT(e[n - 1], -kLight * kLight);
    EXPECT_GT(e[n + 1], -200.0);  // 2s1/2: about -153.5
  }
  msg_barrier();
  std::filesystem::remove_all(dir);
}

TEST(SmallComponentScf, MeetsTheScalarRelativisticModelAndConverges) {
  const std::string data = test_source_path("data");
  // Scalar-relativistic reference and its orbitals.
  setup(hbr_input(1), data);
  if (msg_master) store_write_int("grid_adapt", 0);
  run(scf_run_scalar_rel);
  ASSERT_EQ(sf::stored_int("scf_converged"), 1);
  const double e1 = sf::stored_double("Energy");
  const int n = sf::stored_int("Nbasis");
  const int64_t n2 = int64_t{n} * n;
  std::vector<double> C1(n2);
  if (msg_master) store_read("Ca", 0, C1.data(), 8 * n2);

  // One iteration on the fine grid from large = small = those orbitals.
  setup(hbr_input(2, "iterations=1"), data);
  if (msg_master) {
    store_write_int("grid_adapt", 0);
    std::vector<double> C2(2 * n2);
    std::copy(C1.begin(), C1.end(), C2.begin());
    std::copy(C1.begin(), C1.end(), C2.begin() + n2);
    store_write("Ca", 0, C2.data(), 16 * n2);
    store_write_double("scf_Gmax", 0.0);
  }
  std::string out = run(scf_run_small_component);
  if (msg_master && getenv("SF_VERBOSE") == nullptr) {
    const std::vector<double> e = table_energies(out);
    ASSERT_EQ(e.size(), 1u) << out;
    EXPECT_NE(out.find(" no convergence!"), std::string::npos);
    // The same energy functional at the same density: agreement to the
    // convergence of the reference (energy error quadratic in 1e-8).
    EXPECT_NEAR(e[0], e1, 1e-7);
  }
  EXPECT_EQ(sf::stored_int("scf_converged"), 0);

  // From the program's start orbitals (large = one-component guess, small
  // zero) to convergence.
  setup(hbr_input(2), data);
  out = run(scf_run_small_component);
  ASSERT_EQ(sf::stored_int("scf_converged"), 1) << out;
  const double e2 = sf::stored_double("Energy");
  // Above the scalar-relativistic minimum, by less than a hartree (0.48 in
  // this basis, against a relativistic correction of about 30).
  EXPECT_GT(e2, e1);
  EXPECT_LT(e2, e1 + 1.0);
  if (msg_master) {
    const std::vector<double> e = table_energies(out);
    ASSERT_GE(e.size(), 3u);
    // Change printed for iteration 0 (columns 22 to 36 of its row): zero.
    const size_t row0 = out.find("\n   0 ");
    ASSERT_NE(row0, std::string::npos);
    EXPECT_EQ(out.substr(row0 + 1 + 22, 15), "   0.0000000000");
    EXPECT_NEAR(e.back(), e2, 1e-10);
    // Closing densities: tr(D_LL S_L) + tr(D_SS S_S) = 36 electrons, the
    // small-component part the printed charge Q1; at convergence
    // W = -sum_i e_i c_i c_i^T, so tr(W_LL S_L) + tr((W_SS + 2c^2 D_SS) S_S)
    // = -2 (sum of the 18 occupied orbital energies).
    const int64_t p = int64_t{n} * (n + 1) / 2;
    std::vector<double> S(2 * p), D(2 * p + n2), W(2 * p), ea(n);
    store_read("S", 0, S.data(), 16 * p);
    store_read("D", 0, D.data(), 8 * (2 * p + n2));
    store_read("W", 0, W.data(), 16 * p);
    store_read("ea", 0, ea.data(), 8 * n);
    const double qs = packed_trace(D, p, S, p, n);
    EXPECT_NEAR(packed_trace(D, 0, S, 0, n) + qs, 36.0, 1e-8);
    EXPECT_NEAR(qs, store_read_double("Q1"), 1e-8);
    EXPECT_GT(qs, 1e-3);
    double occ = 0.0;
    for (int i = 0; i < 18; ++i) occ += ea[i];
    const double wtr = packed_trace(W, 0, S, 0, n) + packed_trace(W, p, S, p, n) +
                       2.0 * kLight * kLight * qs;
    EXPECT_NEAR(wtr, -2.0 * occ, 1e-5 * std::fabs(occ));
    // Orbital energies ascending, bromine 1s near its Dirac value.
    for (int i = 1; i < n; ++i) EXPECT_LE(ea[i - 1], ea[i]);
    EXPECT_LT(ea[0], -470.0);
  }

  // The same molecule with separate spins: the open-shell path, equal spins.
  setup(hbr_input(2, "restrict=0"), data);
  ASSERT_EQ(sf::stored_int("closed"), 0);
  out = run(scf_run_small_component);
  ASSERT_EQ(sf::stored_int("scf_converged"), 1) << out;
  EXPECT_NEAR(sf::stored_double("Energy"), e2, 1e-7);

  // The anion (doublet, the extra electron in the sigma* orbital) converges
  // from the start orbitals of both spins, above the neutral molecule (PBE
  // does not bind it in this basis).
  setup(hbr_input(2, "", "charge=-1 multiplicity=2"), data);
  out = run(scf_run_small_component);
  ASSERT_EQ(sf::stored_int("scf_converged"), 1) << out;
  const double ep = sf::stored_double("Energy");
  EXPECT_GT(ep - e2, 0.0);
  EXPECT_LT(ep - e2, 0.3);
  if (getenv("SF_VERBOSE")) std::printf("E1 %.10f E2 %.10f E- %.10f\n", e1, e2, ep);
}

}  // namespace

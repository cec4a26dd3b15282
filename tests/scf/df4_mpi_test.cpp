// The two-component spinor SCF (four=3) and its gradient, from the
// program's own spinor start orbitals:
//   - hydrogen chloride converges; the orbitals are orthonormal in the
//     spinor metric (C^H S C = 1, S recomputed here), the kept density and
//     energy-weighted density are Hermitian with tr(D S) = Na + Nb and
//     tr(W S) = -(sum of the occupied orbital energies); the analytic
//     gradient is translation invariant and equals central differences of
//     the converged energy (fixed grid settings, h = 1e-3 bohr);
//   - water: the spinor space of basis-2c.lib is the spin-orbital space of
//     basis-rel.lib, and for a closed shell spin-orbit coupling lowers the
//     energy only in second order, so the two-component energy lies below
//     the one-component scalar-relativistic one (four=1, basis-rel.lib)
//     by less than 1e-5 hartree (spin-orbit coupling of the oxygen 2p
//     shell in water; 2.3e-6 observed).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

using cplx = std::complex<double>;

const char* kGrid = " $grid accuracy=1,1 cutoff=1e-10,1e-7 nradial(1)=24 nradial(8)=30 nradial(17)=34 $end\n";

std::string molecule_hcl(double z) {
  char text[160];
  std::snprintf(text, sizeof text, " $molecule units=bohr cartesian\n  17 0 0 0\n  1 0.1 0.2 %.10f\n $end\n", z);
  return text;
}

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// Input set-up and the program's start orbitals for four (3: spinors over
// basis-2c.lib, 1: two coefficient sets over basis-rel.lib).
void setup(int four, const std::string& molecule, const char* convergence = "1e-7") {
  sf::setup_input(" $control task=gradient theory=dft four=" + std::to_string(four) +
                  (four == 3 ? " basis=basis-2c.lib" : " basis=basis-rel.lib") + " $end\n $scf iterations=40 convergence=" +
                  convergence + " $end\n" + kGrid + molecule);
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (quiet) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  if (quiet) testing::internal::GetCapturedStdout();
}

struct Vars {
  double cut[2] = {0, 0}, conv[2] = {0, 0};
  int32_t na = 0, nb = 0, n = 0, iterations = 0;
  Functional functional{};
};

Vars read_vars() {
  Vars v;
  if (msg_master) {
    store_read("cutij", 0, v.cut, 16);
    store_read("convergence", 0, v.conv, 16);
    v.na = store_read_int("Na");
    v.nb = store_read_int("Nb");
    v.n = store_read_int("Nbasis");
    v.iterations = store_read_int("iterations");
    store_read("functional", 0, &v.functional, sizeof v.functional);
  }
  msg_op(v.cut, 2, MSG_DOUBLE, 0, 'b');
  msg_op(v.conv, 2, MSG_DOUBLE, 0, 'b');
  for (int32_t* x : {&v.na, &v.nb, &v.n, &v.iterations}) msg_op(x, 1, MSG_INT, 0, 'b');
  msg_op(&v.functional, static_cast<int>(sizeof v.functional), MSG_BYTE, 0, 'b');
  return v;
}

// Converged energy of the two-component SCF; its report in *out.
double run_df4(const Vars& v, std::string* out = nullptr) {
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_run_df4(v.cut, v.conv, "Molecule", "Basis", "Basis2", "Ca", "ea", "df4.D", "df4.W", "d", "fa", &v.functional,
              v.na + v.nb, 2 * v.n, v.iterations);
  const std::string report = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (out) *out = report;
  EXPECT_EQ(sf::stored_int("scf_converged"), 1) << report;
  return sf::stored_double("Energy");
}

double df4_energy(const std::string& molecule) {
  setup(3, molecule);
  return run_df4(read_vars());
}

// Re tr(A B) of two packed Hermitian matrices of order N, and the largest
// imaginary part on the diagonal of A.
double trace_product(const std::vector<cplx>& A, const std::vector<cplx>& B, int N, double* diag_imag) {
  double s = 0.0;
  *diag_imag = 0.0;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i <= j; ++i) {
      const size_t k = static_cast<size_t>(j) * (j + 1) / 2 + i;
      const double t = A[k].real() * B[k].real() + A[k].imag() * B[k].imag();
      s += i == j ? t : 2 * t;
      if (i == j) *diag_imag = std::max(*diag_imag, std::fabs(A[k].imag()));
    }
  return s;
}

TEST(TwoComponentScf, HydrogenChlorideConvergesWithItsGradient) {
  const double z = 2.4;
  setup(3, molecule_hcl(z));
  const Vars v = read_vars();
  std::string report;
  const double e = run_df4(v, &report);
  const int n = v.n, N = 2 * n, nocc = v.na + v.nb;
  ASSERT_EQ(nocc, 18);
  if (msg_master && getenv("SF_VERBOSE") == nullptr) {
    EXPECT_NE(report.find(" It= 0: E="), std::string::npos);
    EXPECT_NE(report.find(" converged!"), std::string::npos);
    // The converged pass ends with its iteration line, without DIIS weights.
    EXPECT_EQ(report.find("w:", report.find(" converged!")), std::string::npos);
  }

  // Metric, orthonormality and the kept densities (master).
  const size_t nn = static_cast<size_t>(N) * (N + 1) / 2;
  std::vector<cplx> S(nn);
  {
    Molecule* mol = mol_record_read(1, "Molecule");
    Basis* basis = bas_record_read(1, "Basis", mol);
    int1e_spinor_st(basis, S.data(), v.cut[0]);  // collective timer; the master computes
    mem_free(mol);
  }
  if (msg_master) {
    std::vector<cplx> D(nn), W(nn), C(static_cast<size_t>(N) * N);
    std::vector<double> eps(N);
    store_read("df4.D", 0, D.data(), 16 * static_cast<int64_t>(nn));
    store_read("df4.W", 0, W.data(), 16 * static_cast<int64_t>(nn));
    store_read("Ca", 0, C.data(), 16 * static_cast<int64_t>(N) * N);
    store_read("ea", 0, eps.data(), 8 * static_cast<int64_t>(N));
    auto s_at = [&](int i, int j) {  // element (i, j) of the packed Hermitian S
      return i <= j ? S[static_cast<size_t>(j) * (j + 1) / 2 + i] : std::conj(S[static_cast<size_t>(i) * (i + 1) / 2 + j]);
    };
    double worst = 0.0;
    for (int a = 0; a < N; a += 3)
      for (int b = 0; b < N; b += 5) {
        cplx s = 0.0;
        for (int i = 0; i < N; ++i) {
          cplx t = 0.0;
          for (int j = 0; j < N; ++j) t += s_at(i, j) * C[j + static_cast<size_t>(b) * N];
          s += std::conj(C[i + static_cast<size_t>(a) * N]) * t;
        }
        worst = std::max(worst, std::abs(s - (a == b ? 1.0 : 0.0)));
      }
    // The diagonalisations in the basis of the current orbitals keep the
    // orthonormality of the start orbitals (made in the run's own metric) as
    // far as the eigenvectors of each step are orthonormal.
    EXPECT_LT(worst, 5e-8);
    double im = 0.0, im_w = 0.0;
    EXPECT_NEAR(trace_product(D, S, N, &im), nocc, 1e-8);
    EXPECT_LT(im, 1e-12);
    double occupied = 0.0;
    for (int i = 0; i < nocc; ++i) occupied += eps[i];
    EXPECT_NEAR(trace_product(W, S, N, &im_w), -occupied, 1e-7);
    EXPECT_LT(im_w, 1e-12);
    for (int i = 1; i < N; ++i) EXPECT_LE(eps[i - 1], eps[i]) << i;
  }

  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_gradient_df4(v.cut, "Molecule", "Basis", "Basis2", "Grid", "df4.D", "df4.W", "d", "fa", "atomic_d", "Gradient",
                   &v.functional);
  if (capture) testing::internal::GetCapturedStdout();
  const std::vector<double> g = gf::read_doubles("Gradient", 6);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k], 0.0, 1e-8) << k;
  const double h = 1e-3;
  const double fd = (df4_energy(molecule_hcl(z + h)) - df4_energy(molecule_hcl(z - h))) / (2 * h);
  EXPECT_NEAR(g[5], fd, 1e-6);
  EXPECT_GT(std::fabs(g[5]), 1e-3);
  if (getenv("SF_VERBOSE")) std::printf("E %.10f g %.10f fd %.10f\n", e, g[5], fd);
}

TEST(TwoComponentScf, WaterLiesJustBelowTheOneComponentEnergy) {
  const double e2 = df4_energy(kWater);
  setup(1, kWater);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_run_scalar_rel();
  if (capture) testing::internal::GetCapturedStdout();
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  const double e1 = sf::stored_double("Energy");
  EXPECT_LT(e2 - e1, 1e-7) << e1 << " " << e2;
  EXPECT_GT(e2 - e1, -1e-5) << e1 << " " << e2;
  if (getenv("SF_VERBOSE")) std::printf("E(four 1) %.10f E(four 3) %.10f\n", e1, e2);
}

}  // namespace

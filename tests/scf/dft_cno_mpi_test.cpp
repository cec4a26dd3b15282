// The DFT_CNO model on water (low symmetry) and on H2 (one occupied
// orbital). References:
//   - invariance: D = C (C^T S C)^-1 C^T does not change under C -> C M, so
//     the energies do not either, and G(C M) M^T = G(C);
//   - orthonormal orbitals: Soo = Doo = 1 and Woo = Foo;
//   - central differences of the printed energy in single coefficients of
//     C give 4 G (the printed gradient is a quarter of dE/dC);
//   - the main SCF's Fock build (scf_fock) evaluated at the same density
//     and on the grid the model left gives the same energy and Fock matrix;
//   - converged SCF orbitals make G vanish.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scf/scf_run_fixture.hpp"

namespace {

using Mat = std::vector<double>;  // columns contiguous unless said

// The printed results of one pass.
struct Report {
  std::map<std::string, double> e;  // "EH", "EJ", "Ex", "Ec"
  Mat Soo, Doo, Foo, Woo;           // full no x no
  Mat G;                            // n x no, columns contiguous
  // The electronic energy (master; 0 on the other processes, which parse nothing).
  double energy() const { return e.empty() ? 0.0 : e.at("EH") + e.at("EJ") + e.at("Ex") + e.at("Ec"); }
};

// The rows after the line label, each with cols values (packed rows when
// packed: row i has i + 1 values), as a full matrix with columns contiguous.
Mat parse_block(const std::string& out, const std::string& label, int rows, int cols, bool packed) {
  Mat A(static_cast<size_t>(rows) * cols, 0.0);
  size_t pos = out.find("\n" + label + "\n");
  EXPECT_NE(pos, std::string::npos) << label;
  if (pos == std::string::npos) return A;
  std::istringstream in(out.substr(pos + label.size() + 2));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < (packed ? i + 1 : cols); ++j) {
      double x = NAN;
      in >> x;
      A[i + static_cast<size_t>(j) * rows] = x;
      if (packed) A[j + static_cast<size_t>(i) * rows] = x;
    }
  return A;
}

double parse_value(const std::string& out, const std::string& key) {
  const size_t pos = out.find("\n" + key + "=");
  EXPECT_NE(pos, std::string::npos) << key;
  return pos == std::string::npos ? NAN : std::atof(out.c_str() + pos + key.size() + 2);
}

// One pass with the orbitals C (n x no) in the first columns of "Ca".
Report run_cno(const Mat& C, int n, int no) {
  if (msg_master) store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  Functional f{};
  if (msg_master) store_read("functional", 0, &f, sizeof f);
  msg_op(&f, static_cast<int>(sizeof f), MSG_BYTE, 0, 'b');
  const double cut = sf::stored_double("cutij");
  if (msg_master) testing::internal::CaptureStdout();
  scf_dft_cno(cut, "Molecule", "Basis", "Basis2", "Grid", "grid_W", "atomic_d", "Ca", "ea", &f, no);
  std::string out = msg_master ? "\n" + testing::internal::GetCapturedStdout() : std::string();
  if (getenv("SF_VERBOSE") && msg_master) std::printf("%s", out.c_str());
  Report r;
  if (msg_master) {
    for (const char* k : {"EH", "EJ", "Ex", "Ec"}) r.e[k] = parse_value(out, k);
    r.Soo = parse_block(out, "Soo:", no, no, true);
    r.Doo = parse_block(out, "Doo:", no, no, true);
    r.Foo = parse_block(out, "Foo:", no, no, true);
    r.Woo = parse_block(out, "Woo:", no, no, true);
    r.G = parse_block(out, "Gno:", n, no, false);
    EXPECT_NE(out.find(" grid: "), std::string::npos);
    // The documented order of the printed lines.
    size_t at = 0;
    for (const char* s : {"Soo:", "Doo:", "EH=", "EJ=", " grid:", "Ex=", "Ec=", "Foo:", "Woo:", "Gno:"}) {
      const size_t p = out.find(s, at);
      EXPECT_NE(p, std::string::npos) << s;
      at = p;
    }
  }
  return r;
}

// C M for C n x no and M no x no (both columns contiguous).
Mat times(const Mat& C, const Mat& M, int n, int no) {
  Mat R(static_cast<size_t>(n) * no, 0.0);
  for (int j = 0; j < no; ++j)
    for (int k = 0; k < no; ++k)
      for (int i = 0; i < n; ++i) R[i + j * n] += C[i + k * n] * M[k + j * no];
  return R;
}

void expect_near(const Mat& A, const Mat& B, double tol, const char* what) {
  ASSERT_EQ(A.size(), B.size()) << what;
  for (size_t k = 0; k < A.size(); ++k) EXPECT_NEAR(A[k], B[k], tol) << what << " element " << k;
}

// An invertible, non-orthogonal mixing of no orbitals.
Mat mixing(int no) {
  Mat M(static_cast<size_t>(no) * no);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) M[i + j * no] = (i == j ? 1.0 + 0.1 * i : 0.0) + 0.15 * std::sin(1.0 + i + 2.0 * j);
  return M;
}

std::string input(const char* molecule) {
  return std::string(" $control task=energy theory=dft basis=basis.lib $end\n $scf convergence=1e-8 iterations=60 $end\n"
                     " $dft functional=pbe $end\n"
                     " $grid accuracy=1,1 cutoff=1e-9,1e-7 nradial(1)=12 nradial(8)=16 $end\n") +
         molecule;
}

TEST(DftCno, WaterIdentitiesIndependentEnergyAndGradient) {
  sf::scf_energy_run(input(" $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n"
                           "  1 0.1 -1.43 -1.0\n $end\n"));
  const int n = sf::stored_int("Nbasis"), no = sf::stored_int("Na");
  ASSERT_EQ(no, 5);
  Mat Call(static_cast<size_t>(n) * n);
  if (msg_master) store_read("Ca", 0, Call.data(), 8 * static_cast<int64_t>(n) * n);
  const Mat C0(Call.begin(), Call.begin() + static_cast<int64_t>(n) * no);

  // Orthonormal converged orbitals: unit Soo and Doo, Woo = Foo, G = 0.
  const Report r0 = run_cno(C0, n, no);
  if (msg_master) {
    Mat one(static_cast<size_t>(no) * no, 0.0);
    for (int i = 0; i < no; ++i) one[i + i * no] = 1.0;
    expect_near(r0.Soo, one, 1e-9, "Soo");
    expect_near(r0.Doo, one, 1e-9, "Doo");
    expect_near(r0.Woo, r0.Foo, 1e-9, "Woo");
    // The SCF converged to 1e-8 on its own grid; the rebuilt grid moves
    // the stationary point by little more.
    for (double g : r0.G) EXPECT_LT(std::fabs(g), 1e-5);
  }

  // The main SCF's Fock build at D = C0 C0^T, on the grid just written.
  if (msg_master) {
    const int64_t nn = int64_t{n} * (n + 1) / 2;
    Mat D(nn, 0.0);
    for (int o = 0; o < no; ++o)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) D[i * (i + 1) / 2 + j] += C0[i + o * n] * C0[j + o * n];
    store_write("Da", 0, D.data(), 8 * nn);
    store_write_int("grid_new", 0);
    store_write_int("scf_iter", 1);
    store_write_int("grid_fine", 1);
    // The model rewrote the grid and its fine weights only (so it marks the
    // stored weights out of date); this build uses the fine grid alone.
    EXPECT_EQ(store_read_int("grid_Wok"), 0);
    store_write_int("grid_Wok", 1);
  }
  const bool quiet = msg_master && getenv("SF_VERBOSE") == nullptr;
  if (quiet) testing::internal::CaptureStdout();
  scf_fock();
  if (quiet) testing::internal::GetCapturedStdout();
  const double e_fock = sf::stored_double("Energy") - sf::stored_double("Enn");
  if (msg_master) {
    EXPECT_NEAR(r0.energy(), e_fock, 1e-9);
    const int64_t nn = int64_t{n} * (n + 1) / 2;
    Mat F(nn);
    store_read("Fa", 0, F.data(), 8 * nn);
    for (int a = 0; a < no; ++a)
      for (int b = 0; b < no; ++b) {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            s += C0[i + a * n] * F[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * C0[j + b * n];
        EXPECT_NEAR(r0.Foo[a + b * no], s, 1e-8) << a << " " << b;
      }
  }

  // Non-orthogonal, non-stationary orbitals: occupied mixed with virtual
  // ones, then a general mixing M.
  Mat C1 = C0;
  for (int i = 0; i < n; ++i) {
    C1[i + 0 * n] += 0.2 * Call[i + no * n];
    C1[i + 3 * n] -= 0.1 * Call[i + (no + 1) * n];
  }
  const Report r1 = run_cno(C1, n, no);
  const Mat M = mixing(no);
  const Report r2 = run_cno(times(C1, M, n, no), n, no);
  if (msg_master) {
    EXPECT_GT(std::fabs(r1.energy() - r0.energy()), 1e-3);
    for (const char* k : {"EH", "EJ", "Ex", "Ec"}) EXPECT_NEAR(r2.e.at(k), r1.e.at(k), 1e-9) << k;
    // Soo(C M) = M^T Soo(C) M.
    Mat SM = times(r1.Soo, M, no, no), MtSM(static_cast<size_t>(no) * no, 0.0);
    for (int a = 0; a < no; ++a)
      for (int b = 0; b < no; ++b)
        for (int k = 0; k < no; ++k) MtSM[a + b * no] += M[k + a * no] * SM[k + b * no];
    expect_near(r2.Soo, MtSM, 1e-9, "Soo(C M)");
    // G(C M) M^T = G(C).
    Mat GMt(static_cast<size_t>(n) * no, 0.0);
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int i = 0; i < n; ++i) GMt[i + j * n] += r2.G[i + k * n] * M[j + k * no];
    expect_near(GMt, r1.G, 1e-8, "G(C M) M^T");
    double gmax = 0.0;
    for (double g : r1.G) gmax = std::max(gmax, std::fabs(g));
    EXPECT_GT(gmax, 1e-2);
  }

  // dE/dC = 4 G by central differences: with h = 3e-4 the truncation error
  // h^2 E''' / 6 stays near 1e-7 (3.6e-6 at h = 1e-3 for the oxygen 1s
  // coefficient); the four printed terms of 10 decimals add at most
  // 2e-10 / (2h) = 3.3e-7.
  const Mat C2 = times(C1, M, n, no);
  const int probes[3][2] = {{0, 0}, {3, 2}, {n - 1, 4}};
  const double h = 3e-4;
  for (const auto& pr : probes) {
    Mat Cp = C2, Cm = C2;
    Cp[pr[0] + pr[1] * n] += h;
    Cm[pr[0] + pr[1] * n] -= h;
    const double ep = run_cno(Cp, n, no).energy(), em = run_cno(Cm, n, no).energy();
    if (msg_master) {
      const double g = r2.G[pr[0] + pr[1] * n];
      EXPECT_NEAR((ep - em) / (2 * h), 4 * g, 1e-6) << pr[0] << " " << pr[1];
      EXPECT_GT(std::fabs(g), 1e-4) << pr[0] << " " << pr[1];
    }
  }
}

// One occupied orbital: every occupied-space matrix is 1 x 1 and a scaled
// orbital gives the same energies with Soo = s^2, Doo = 1/s^2.
TEST(DftCno, OneOccupiedOrbital) {
  sf::scf_energy_run(input(" $molecule units=bohr cartesian\n  1 0.0 0.0 0.0\n  1 0.1 0.2 1.4\n $end\n"));
  const int n = sf::stored_int("Nbasis"), no = sf::stored_int("Na");
  ASSERT_EQ(no, 1);
  Mat C(static_cast<size_t>(n));
  if (msg_master) store_read("Ca", 0, C.data(), 8 * static_cast<int64_t>(n));
  const Report r0 = run_cno(C, n, no);
  const double s = 1.7;
  Mat Cs = C;
  for (double& x : Cs) x *= s;
  const Report r1 = run_cno(Cs, n, no);
  if (msg_master) {
    EXPECT_NEAR(r0.Soo[0], 1.0, 1e-9);
    EXPECT_NEAR(r1.Soo[0], s * s, 1e-9);
    EXPECT_NEAR(r1.Doo[0], 1.0 / (s * s), 1e-9);
    for (const char* k : {"EH", "EJ", "Ex", "Ec"}) EXPECT_NEAR(r1.e.at(k), r0.e.at(k), 1e-9) << k;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(r1.G[i] * s, r0.G[i], 1e-8) << i;
  }
}

}  // namespace

// The open-shell singlet model on methylene (3a1 and 1b1 singly occupied):
// the converged energy equals 2 E_M - E_T of the two determinants evaluated
// with the unrestricted Kohn-Sham energy of the main SCF at frozen orbitals,
// the energy is stationary along orbital rotations of every block, and the
// analytic nuclear gradient equals central differences of the energy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scf/scf_run_fixture.hpp"

namespace {

struct Vars {
  double conv = 0.0;
  double cut[2] = {0.0, 0.0};
  int32_t na = 0, n = 0, nfit = 0, iterations = 0, adapt = 0;
  Functional functional{};
};

Vars read_vars() {
  Vars v;
  if (msg_master) {
    double c[2];
    store_read("convergence", 0, c, 16);
    v.conv = c[0];
    store_read("cutij", 0, v.cut, 16);
    v.na = store_read_int("Na");
    v.n = store_read_int("Nbasis");
    v.nfit = store_read_int("Nfit");
    v.iterations = store_read_int("iterations");
    v.adapt = store_read_int("grid_adapt");
    store_read("functional", 0, &v.functional, sizeof v.functional);
  }
  msg_op(&v.conv, 1, MSG_DOUBLE, 0, 'b');
  msg_op(v.cut, 2, MSG_DOUBLE, 0, 'b');
  msg_op(&v.na, 1, MSG_INT, 0, 'b');
  msg_op(&v.n, 1, MSG_INT, 0, 'b');
  msg_op(&v.nfit, 1, MSG_INT, 0, 'b');
  msg_op(&v.iterations, 1, MSG_INT, 0, 'b');
  msg_op(&v.adapt, 1, MSG_INT, 0, 'b');
  msg_op(&v.functional, static_cast<int>(sizeof v.functional), MSG_BYTE, 0, 'b');
  return v;
}

// Methylene in the yz plane (bohr), H1 moved by dy along y.
void setup(double dy) {
  char mol[200];
  std::snprintf(mol, sizeof mol, "  6 0 0 0\n  1 0 %.10f 1.10\n  1 0 -1.60 1.10\n", 1.60 + dy);
  sf::setup_input(std::string(" $control task=gradient theory=osdft basis=basis.lib $end\n $scf convergence=1e-7 iterations=80 $end\n"
                              " $dft functional=pbe $end\n"
                              " $grid accuracy=1,1 cutoff=1e-9,1e-7 nradial(1)=12 nradial(6)=16 $end\n"
                              " $molecule units=bohr cartesian\n") +
                  mol + " $end\n");
  gf::store_model_atoms();
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (quiet) testing::internal::CaptureStdout();
  sf::core_guess();
  if (quiet) testing::internal::GetCapturedStdout();
}

// The model with iterations (the stored count when 0); energy terms in e.
std::string run(const Vars& v, double* e, int iterations = 0) {
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_run_osdft(v.conv, "Molecule", nullptr, "Basis", "Basis2", "Grid", "Ca", "ea", "S", "H0", "invA", "Da", "Db",
                "Fa", "Fb", "W", "da", "db", "fa", "fb", "atomic_d", "grid_W", "grid_W1", &v.functional, e, v.cut,
                v.na, v.n, v.nfit, iterations > 0 ? iterations : v.iterations, v.adapt);
  msg_op(e, 5, MSG_DOUBLE, 0, 'b');
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// Converged energy at the displaced geometry, started from the orbitals C.
double converged_energy(double dy, const std::vector<double>& C) {
  setup(dy);
  const Vars v = read_vars();
  if (msg_master) store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  double e[5] = {};
  const std::string out = run(v, e);
  const std::vector<double> g = sf::table_gradients(out);
  if (msg_master && g.size() >= 2) EXPECT_LT(g[g.size() - 2], 1e-7) << out;
  return e[0];
}

std::vector<double> orbitals(int n) {
  std::vector<double> C(static_cast<size_t>(n) * n);
  if (msg_master) store_read("Ca", 0, C.data(), 8 * static_cast<int64_t>(n) * n);
  return C;
}

void rotate(std::vector<double>& C, int n, int p, int q, double t) {
  for (int k = 0; k < n; ++k) {
    const double x = C[p * n + k], y = C[q * n + k];
    C[p * n + k] = std::cos(t) * x + std::sin(t) * y;
    C[q * n + k] = std::cos(t) * y - std::sin(t) * x;
  }
}

// Energy of the frozen orbitals C: one evaluation, no final step kept.
double frozen_energy(const Vars& v, const std::vector<double>& C) {
  if (msg_master) store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  double e[5] = {};
  run(v, e, 1);
  return e[0];
}

// Kohn-Sham energy of the unrestricted determinant with occupied alpha
// orbitals occ_a and beta orbitals occ_b of C, from the main SCF's build.
double determinant_energy(const std::vector<double>& C, int n, const std::vector<int>& occ_a,
                          const std::vector<int>& occ_b) {
  if (msg_master) {
    const int64_t nn = int64_t{n} * (n + 1) / 2;
    std::vector<double> D(2 * nn, 0.0);
    for (int s = 0; s < 2; ++s)
      for (int o : s == 0 ? occ_a : occ_b)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j <= i; ++j) D[s * nn + i * (i + 1) / 2 + j] += C[o * n + i] * C[o * n + j];
    store_write("Da", 0, D.data(), 8 * nn);
    store_write("Db", 0, D.data() + nn, 8 * nn);
    store_write_int("closed", 0);
    store_write_int("fitxc", 1);
    store_write_int("grid_new", 0);
    store_write_int("scf_iter", 1);
    store_write_int("grid_fine", 1);
    if (!store_exists("NevalF")) {
      const int32_t zero[2] = {0, 0};
      store_write("NevalF", 0, zero, 8);
    }
  }
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_fock();
  if (capture) testing::internal::GetCapturedStdout();
  return sf::stored_double("Energy");
}

TEST(OpenShellSingletDft, DeterminantsStationarityAndGradient) {
  setup(0.0);
  const Vars v = read_vars();
  double e[5] = {};
  const std::string out = run(v, e);
  if (msg_master && getenv("SF_VERBOSE") == nullptr) {
    EXPECT_NE(out.find(" Open-Shell Singlet Density Functional Model:"), std::string::npos);
    const std::vector<double> g = sf::table_gradients(out);
    ASSERT_GE(g.size(), 2u) << out;
    EXPECT_LT(g[g.size() - 2], 1e-7) << out;
  }
  const int n = v.n, nc = v.na - 1;
  const std::vector<double> C0 = orbitals(n);

  // Gradient now, while the stored arrays are those of the converged model.
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_gradient_osdft(v.cut[0], "Molecule", nullptr, "Basis", "Basis2", "Grid", "Gradient", "W", "Da", "Db", "da",
                     "db", "fa", "fb", "atomic_d", &v.functional);
  if (capture) testing::internal::GetCapturedStdout();
  const std::vector<double> grad = gf::read_doubles("Gradient", 9);

  // Stationary along a rotation of each block: virtual-closed, open-closed,
  // virtual-open and open-open (central differences, h = 2e-3); the second
  // differences show the probe resolves a slope.
  const double h = 2e-3;
  const double E0 = frozen_energy(v, C0);
  EXPECT_NEAR(E0, e[0], 1e-9);
  const int pairs[4][2] = {{nc - 1, nc + 2}, {nc - 1, nc}, {nc + 1, nc + 3}, {nc, nc + 1}};
  for (const auto& pq : pairs) {
    std::vector<double> Cp = C0, Cm = C0;
    rotate(Cp, n, pq[0], pq[1], h);
    rotate(Cm, n, pq[0], pq[1], -h);
    const double ep = frozen_energy(v, Cp), em = frozen_energy(v, Cm);
    const double slope = (ep - em) / (2 * h), curvature = (ep + em - 2 * E0) / (h * h);
    EXPECT_LT(std::fabs(slope), 2e-6) << pq[0] << " " << pq[1];
    EXPECT_GT(std::fabs(curvature), 1e-2) << pq[0] << " " << pq[1];
    if (getenv("SF_VERBOSE")) std::printf("rot %d %d slope %.3e curv %.5f\n", pq[0], pq[1], slope, curvature);
  }

  // E = 2 E_M - E_T with both determinants evaluated by the main SCF's
  // unrestricted build at the converged orbitals.
  std::vector<int> closed(nc);
  for (int i = 0; i < nc; ++i) closed[i] = i;
  std::vector<int> ma = closed, mb = closed, ta = closed;
  ma.push_back(nc);
  mb.push_back(nc + 1);
  ta.push_back(nc);
  ta.push_back(nc + 1);
  const double EM = determinant_energy(C0, n, ma, mb);
  const double ET = determinant_energy(C0, n, ta, closed);
  EXPECT_NEAR(2 * EM - ET, e[0], 1e-9) << EM << " " << ET;
  // The triplet lies below the mixed determinant (Hund's rule in methylene),
  // so the open-shell singlet lies above both.
  EXPECT_GT(EM - ET, 1e-3);

  // Translational invariance and central differences along y of H1.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(grad[k] + grad[3 + k] + grad[6 + k], 0.0, 1e-8) << k;
  const double d = 1e-3;
  const double fd = (converged_energy(d, C0) - converged_energy(-d, C0)) / (2 * d);
  EXPECT_NEAR(grad[4], fd, 2e-6);
  EXPECT_GT(std::fabs(grad[4]), 1e-3);
  if (getenv("SF_VERBOSE"))
    std::printf("E %.10f EM %.10f ET %.10f g %.10f fd %.10f\n", e[0], EM, ET, grad[4], fd);
}

}  // namespace

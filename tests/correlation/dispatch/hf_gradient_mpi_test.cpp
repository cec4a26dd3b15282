// Hartree-Fock nuclear gradients through the correlated-method dispatcher:
// analytic gradients against psi4's (closed and open shells, stored and
// direct SCF), against central differences of the energy (restricted open
// shell, an applied field), translational sums; the one-electron routine
// with the stored two-particle-density pass and the direct term, and the
// three-matrix term. Every process runs every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/writers.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "correlation/dispatch/hf_gradient_psi4_ref.inc"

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

// Input set-up, default start orbitals and the dispatcher with the
// gradient requested (derivative 0: energy only); the total energy.
double run(const std::vector<Atom>& atoms, int mult, const std::string& scf, const std::string& control = "",
           const std::string& integral = "", int derivative = 1) {
  sf::setup_input(" $control task=gradient theory=hf basis=basis.lib " + control + " $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13 " + integral + " $end\n" + molecule_text(atoms, mult));
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
  return sf::stored_double("Energy");
}

// Replaces the values of this process's entry of the integral stream by
// gamma of their function quartets (the record words stay).
template <class Gamma>
void overwrite_stream(const char* name, const Basis* b, const Gamma& gamma) {
  int64_t R = 0, V = 0;
  store_read(name, 0, &R, 8);
  store_read(name, 8, &V, 8);
  const int64_t start = 28 + 4 * static_cast<int64_t>(b->S);
  std::vector<double> area(R + V);
  if (R + V > 0) store_read(name, start, area.data(), 8 * (R + V));
  const int32_t* f = b->shell_first;
  int64_t p = 0;
  for (int64_t r = 0; r < R; ++r) {
    uint64_t word;
    std::memcpy(&word, &area[p++], 8);
    int a, bb, c, d;
    int2e_record_shells(word, &a, &bb, &c, &d);
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[bb]; j < f[bb + 1]; ++j)
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l) area[p++] = gamma(i, j, k, l);
  }
  ASSERT_EQ(p, R + V);
  if (R + V > 0) store_write(name, start, area.data(), 8 * (R + V));
}

std::vector<double> gradient(int N) { return gf::read_doubles("Gradient", 3 * N); }

void expect_translation_free(const std::vector<double>& g, double tol) {
  for (int k = 0; k < 3; ++k) {
    double s = 0;
    for (size_t a = 0; a < g.size() / 3; ++a) s += g[3 * a + k];
    EXPECT_NEAR(s, 0.0, tol) << k;
  }
}

// Central difference (h = 1e-3 bohr) of the energy along coordinate k of
// atom A.
double difference(std::vector<Atom> atoms, int mult, const std::string& scf, const std::string& control, int A,
                  int k) {
  const double h = 1e-3;
  double* c = k == 0 ? &atoms[A].x : k == 1 ? &atoms[A].y : &atoms[A].z;
  const double c0 = *c;
  *c = c0 + h;
  const double ep = run(atoms, mult, scf, control, "", 0);
  *c = c0 - h;
  const double em = run(atoms, mult, scf, control, "", 0);
  return (ep - em) / (2 * h);
}

// Closed shell: psi4's analytic gradient (def2-svp, d functions on oxygen)
// to 1e-7, after the stored-integral and the integral-direct SCF alike.
TEST(HartreeFockGradient, WaterMatchesPsi4StoredAndDirect) {
  for (const char* integral : {"", "direct=1"}) {
    const double E = run(kWater, 1, "convergence=1e-10", "", integral);
    EXPECT_NEAR(E, kWaterRhfEnergy, 1e-9);
    const std::vector<double> g = gradient(3);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(g[i], kWaterRhfGradient[i], 1e-7) << integral << " " << i;
    expect_translation_free(g, 1e-9);
  }
}

// Unrestricted open shell: psi4's analytic gradient.
TEST(HartreeFockGradient, UnrestrictedHydroxylMatchesPsi4) {
  for (const char* integral : {"", "direct=1"}) {
    run(kHydroxyl, 2, "restrict=0 convergence=1e-10", "", integral);
    const std::vector<double> g = gradient(2);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(g[i], kHydroxylUhfGradient[i], 1e-7) << integral << " " << i;
  }
}

// Restricted open shell: the analytic gradient against central differences
// of the energy (two coordinates), with a zero translational sum.
TEST(HartreeFockGradient, RestrictedOpenShellMatchesDifferences) {
  const std::string scf = "restrict=1 convergence=1e-10";
  run(kHydroxyl, 2, scf);
  const std::vector<double> g = gradient(2);
  expect_translation_free(g, 1e-9);
  EXPECT_NEAR(g[5], difference(kHydroxyl, 2, scf, "", 1, 2), 2e-6);
  EXPECT_NEAR(g[0], difference(kHydroxyl, 2, scf, "", 0, 0), 2e-6);
}

// An applied field: the gradient of the field-dependent energy against
// central differences; the field changes the gradient.
TEST(HartreeFockGradient, FieldTermMatchesDifferences) {
  const std::string scf = "convergence=1e-10";
  const std::string field = "field=0.02,-0.01,0.03";
  run(kWater, 1, scf, field);
  const std::vector<double> g = gradient(3);
  for (int i = 0; i < 9; ++i) EXPECT_GT(std::fabs(g[i] - kWaterRhfGradient[i]), 1e-5) << i;
  // The nuclei gain Z F, the electrons lose N F: neutral water stays free
  // of a net force.
  expect_translation_free(g, 1e-9);
  EXPECT_NEAR(g[1], difference(kWater, 1, scf, field, 0, 1), 2e-6);
  EXPECT_NEAR(g[8], difference(kWater, 1, scf, field, 2, 2), 2e-6);
}

// The one-electron routine overwrites what the gradient entry held; the
// stored two-electron pass and the direct term complete it alike; the
// three-matrix term adds nothing without a name and, with M = (P, 0, 0), the
// x column of the dipole derivatives of P.
TEST(HartreeFockGradient, OneElectronOverwritesAndThreeMatrixTermAdds) {
  run(kWater, 1, "convergence=1e-10", "", "", 0);
  const int N = 3;
  const double field[3] = {0, 0, 0};
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  if (msg_master) store_write("Gradient", 0, std::vector<double>(3 * N, 7.0).data(), 24 * N);
  scf_gradient_one_electron_ecp(1e-13, "Molecule", "Basis", nullptr, "D", "W", "Gradient", field);
  const std::vector<double> g1 = gradient(N);
  scf_gradient_overlap_deriv2(1e-13, "Molecule", "Basis", nullptr, "Gradient");
  EXPECT_EQ(gradient(N), g1);

  // The stored pass over the closed-shell two-particle density of the SCF
  // (the stream's values replaced by it) completes the gradient.
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int n = basis->nfunc;
  const int64_t p = int64_t{n} * (n + 1) / 2;
  std::vector<double> Da(p);
  if (msg_master) store_read("Da", 0, Da.data(), 8 * p);
  msg_op(Da.data(), static_cast<int>(p), MSG_DOUBLE, 0, 'b');
  auto D = [&](int i, int j) { return i >= j ? Da[int64_t{i} * (i + 1) / 2 + j] : Da[int64_t{j} * (j + 1) / 2 + i]; };
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-13);
  overwrite_stream("VNNNN", basis, [&](int a, int b, int c, int d) {
    return 16 * D(a, b) * D(c, d) - 4 * D(a, c) * D(b, d) - 4 * D(a, d) * D(b, c);
  });
  scf_gradient_two_electron(1e-13, "Molecule", "Basis", "VNNNN", "Gradient", 0, 0);
  const std::vector<double> gs = gradient(N);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(gs[i], kWaterRhfGradient[i], 1e-7) << i;

  // The direct term after the one-electron part gives the same.
  scf_gradient_one_electron_ecp(1e-13, "Molecule", "Basis", nullptr, "D", "W", "Gradient", field);
  std::vector<int64_t> counts(2 * (msg_nproc + 1));
  resp_gradient_two_electron("Molecule", "Basis", "Gradient", "Da", "Db", nullptr, nullptr, nullptr, nullptr, "QNN",
                             counts.data(), counts.data() + msg_nproc + 1, -1, 1, 0, 1e-13);
  const std::vector<double> g2 = gradient(N);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(g2[i], gs[i], 1e-10) << i;

  std::vector<double> M(3 * p, 0.0), dip(9 * N, 0.0);
  if (msg_master) store_read("D", 0, M.data(), 8 * p);
  int1e_dipole_derivative(basis, M.data(), dip.data(), 1e-13);
  if (msg_master) store_write("Wxyz", 0, M.data(), 24 * p);
  scf_gradient_overlap_deriv2(1e-13, "Molecule", "Basis", "Wxyz", "Gradient");
  const std::vector<double> g3 = gradient(N);
  if (msg_master) {
    for (int i = 0; i < 3 * N; ++i) EXPECT_NEAR(g3[i] - g2[i], dip[i], 1e-12) << i;
  }
  if (capture) testing::internal::GetCapturedStdout();
  mem_free(mol);
}

}  // namespace

// The relaxed densities of the TDDFT gradient phase: the relaxed
// excited-state dipole equals the field derivative of the excited-state
// energy (central differences of runs in a field), for a closed shell and
// an unrestricted open shell; the trace of the relaxed density is the
// electron count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "td_fixture.hpp"

using namespace tdf;

namespace {

// E_SCF and the excitation energy of state 1 in a field along z.
std::pair<double, double> energies_in_field(double F, const char* molecule, const std::string& scf) {
  char field[64];
  std::snprintf(field, sizeof field, "state=1,2 field=0,0,%.8f", F);
  setup(input(field, scf, molecule, true));
  run_point();
  return {stored("ESCF"), stored("Energy") - stored("ESCF")};
}

// tr(D z) of the packed total density D (electronic z moment, positive).
double z_moment(const char* Dname) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int N = basis->nfunc;
  const int64_t NN = int64_t{N} * (N + 1) / 2;
  std::vector<double> M(3 * NN), D(NN);
  int1e_dipole(basis, M.data(), 1e-14);
  store_read(Dname, 0, D.data(), 8 * NN);
  const double z = mat_trace(D.data(), M.data() + 2 * NN, N, 0, 0);
  mem_free(mol);
  return z;
}

// sum_A Z_A z_A of the stored molecule.
double z_nuclear() {
  Molecule* mol = mol_record_read(1, "Molecule");
  double z = 0.0;
  for (int a = 0; a < mol->N; ++a) z += mol->charge[a] * mol->xyz[3 * a + 2];
  mem_free(mol);
  return z;
}

TEST(TddftGradient, RelaxedDipoleIsTheFieldDerivative) {
  struct Case {
    const char* name;
    const char* molecule;
    const char* scf;
  } cases[] = {{"closed", kWaterMinimal, "convergence=1e-10"},
               {"unrestricted", kAmidogen, "convergence=1e-10 restrict=0"}};
  for (const Case& c : cases) {
    const double h = 1e-4;  // NH2 has a low-lying state: larger fields feel its hyperpolarisability
    const auto [Ep, wp] = energies_in_field(h, c.molecule, c.scf);
    const auto [Em, wm] = energies_in_field(-h, c.molecule, c.scf);
    setup(input("state=1,2", c.scf, c.molecule, true));
    run_point();
    const double mu0 = z_moment("D");
    // The gradient phase after the excitation energies.
    Functional f;
    store_read("functional", 0, &f, sizeof f);
    const int N = stored_int("Nbasis"), na = stored_int("Na"), nb = stored_int("Nb");
    const int restricted = stored_int("restrict");
    double cutij[2];
    store_read("cutij", 0, cutij, 16);
    double w = 0.0;
    testing::internal::CaptureStdout();
    td_excitation_energies(1e-10, "Molecule", "Basis", "Basis2", "Grid", "Ca", "Cb", "ea", "eb", "Da", "Db", "D",
                           "W", "Gradient", "invA", "da", "db", "fa", "fb", "atomic_d", "grid_W", &f, stored("ESCF"),
                           &w, cutij, na, nb, N, stored_int("Nfit"), 2, 0, 0, restricted, 30, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" Energy Gradient for State  1"), std::string::npos) << out;
    const double mu = z_moment("D");
    // dE/dF_z = sum_A Z_A z_A - tr(D z): the SCF energy, and its excitation
    // energy without the nuclear term.
    EXPECT_NEAR((Ep - Em) / (2 * h), z_nuclear() - mu0, 1e-5) << c.name;
    EXPECT_NEAR((wp - wm) / (2 * h), -(mu - mu0), 2e-5) << c.name;
    EXPECT_GT(std::fabs(mu - mu0), 1e-3) << c.name;  // the state's dipole differs from the ground state's
    // The relaxed density holds every electron; slot 1 is the ground state.
    const int64_t NN = int64_t{N} * (N + 1) / 2;
    std::vector<double> D(NN), S(NN), Da(2 * NN);
    store_read("D", 0, D.data(), 8 * NN);
    store_read("S", 0, S.data(), 8 * NN);
    EXPECT_NEAR(mat_trace(D.data(), S.data(), N, 0, 0), na + nb, 1e-9) << c.name;
    store_read("Da", 0, Da.data(), 8 * 2 * NN);
    EXPECT_NEAR(mat_trace(Da.data(), S.data(), N, 0, 0), na, 1e-9) << c.name;
    EXPECT_NEAR(mat_trace(Da.data() + NN, S.data(), N, 0, 0), na, 1e-9) << c.name;
  }
}

}  // namespace

namespace {

std::string diatomic(int za, int zb, double z, int mult, const char* set) {
  char text[256];
  std::snprintf(text, sizeof text,
                " $molecule units=bohr mult=%d cartesian set=%s\n  %d 0.0 0.0 0.0\n  %d 0.0 0.0 %.8f\n $end\n", mult,
                set, za, zb, z);
  return text;
}

// The nuclear gradient of the excited state along the axis of a diatomic
// (where the grid frames stay put) equals central differences of the
// excited-state energy: a singlet of the closed shell, unrestricted the
// lowest state (a triplet) of the same molecule, and a state of triplet NH
// (a spin-polarised reference; def2-SVP, where its SCF gradient itself
// matches differences).
TEST(TddftGradient, NuclearGradientEqualsDifferences) {
  struct Case {
    const char* name;
    int za, zb, mult;
    double z;
    const char* scf;
    const char* state;
    const char* set;
  } cases[] = {{"HF closed", 9, 1, 1, 1.75, "convergence=1e-10 iterations=40,16", "state=1,2", "sto-3g"},
               {"HF unrestricted", 9, 1, 1, 1.75, "convergence=1e-10 iterations=40,16 restrict=0", "state=1,2",
                "sto-3g"},
               {"NH triplet", 7, 1, 3, 2.1, "convergence=1e-10 iterations=40,16 restrict=0", "state=1,2",
                "def2-svp"}};
  for (const Case& c : cases) {
    const double h = 1e-3;
    double e[2];
    for (int k = 0; k < 2; ++k) {
      const std::string mol = diatomic(c.za, c.zb, c.z + (k == 0 ? h : -h), c.mult, c.set);
      setup(input(c.state, c.scf, mol.c_str(), true));
      run_point();
      e[k] = stored("Energy");
    }
    const std::string mol = diatomic(c.za, c.zb, c.z, c.mult, c.set);
    setup(input(std::string(c.state) + " task=gradient", c.scf, mol.c_str(), true));
    testing::internal::CaptureStdout();
    task_calc_point(1);
    testing::internal::GetCapturedStdout();
    double g[6];
    store_read("Gradient", 0, g, sizeof g);
    const double fd = (e[0] - e[1]) / (2 * h);
    EXPECT_NEAR(g[5], fd, 1e-5) << c.name;
    EXPECT_NEAR(g[2] + g[5], 0.0, 1e-8) << c.name;
    if (getenv("SF_VERBOSE")) std::printf("%s: %.10f %.10f\n", c.name, g[5], fd);
  }
}

}  // namespace

namespace {

// LYP correlation: the gradient is refused before the excited states.
TEST(TddftGradient, LypGradientIsRefused) {
  const std::string mol = diatomic(9, 1, 1.75, 1, "sto-3g");
  std::string text = input("state=1,2 task=gradient", "convergence=1e-8", mol.c_str(), true);
  text.replace(text.find("functional=pbe"), 14, "functional=blyp");
  setup(text);
  EXPECT_FATAL(task_calc_point(1), "The TDDFT gradient is not available with LYP correlation");
}

}  // namespace

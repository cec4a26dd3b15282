// The scalar-relativistic SCF and its gradient on hydrogen chloride: the
// SCF converges, its energy lies below the non-relativistic one by about
// the relativistic correction of the chlorine core, and the analytic
// gradient equals central differences of the SCF energy along the axis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

// The shipped library with a second (small-component) coefficient column
// equal to the first in every orbital set: kinetic balance within each
// contraction. Written once into a folder of this process's own (every
// rank and every concurrent run writes its copy); returns the folder.
std::string relativistic_library() {
  static std::string dir;
  if (!dir.empty()) return dir;
  char name[] = "/tmp/vendrel_relbasis_XXXXXX";
  if (mkdtemp(name) == nullptr) ADD_FAILURE() << "no temporary folder";
  dir = name;
  std::ifstream in(test_source_path("data/basis.lib"));
  std::ofstream out(dir + "/basis-rel.lib");
  std::string line;
  bool orbital_group = false;
  while (std::getline(in, line)) {
    if (line.rfind("$basis2", 0) == 0 || line.rfind("$ecp", 0) == 0) orbital_group = false;
    else if (line.rfind("$basis", 0) == 0) orbital_group = true;
    std::istringstream words(line);
    std::string a, b, c;
    if (orbital_group && (words >> a >> b) && !(words >> c) && a.find('.') != std::string::npos &&
        b.find('.') != std::string::npos)
      line += "  " + b;
    out << line << '\n';
  }
  return dir;
}

const char* kGrid = " $grid accuracy=1,1 cutoff=1e-10,1e-7 nradial(1)=24 nradial(17)=34 $end\n";

// Input set-up with the basis folder dir, core-Hamiltonian start orbitals.
void setup(double z, int four, const std::string& dir) {
  const bool quiet = getenv("SF_VERBOSE") == nullptr && msg_master;
  std::string text = " $control task=gradient theory=dft four=" + std::to_string(four) + " basis=" +
                     (four != 0 ? "basis-rel.lib" : "basis.lib") + " $end\n $scf convergence=1e-9 $end\n" + kGrid +
                     " $molecule units=bohr cartesian\n  17 0 0 0\n  1 0 0 " + std::to_string(z) + "\n $end\n";
  // The input set-up of sf::setup_input with the library folder of the run.
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", four != 0 ? dir.c_str() : test_source_path("data").c_str(), 1);
  static std::string path;
  if (msg_master) {
    if (!path.empty()) std::remove(path.c_str());
    path = test_temp_file(text);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  }
  if (quiet) testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  if (quiet) testing::internal::GetCapturedStdout();
  gf::store_model_atoms();
  if (quiet) testing::internal::CaptureStdout();
  sf::core_guess();
  if (quiet) testing::internal::GetCapturedStdout();
}

// SCF energy; the report in *report when given.
double energy(double z, int four, const std::string& dir, std::string* report = nullptr) {
  setup(z, four, dir);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  if (four == 0)
    scf_run();
  else
    scf_run_scalar_rel();
  const std::string out = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (report) *report = out;
  EXPECT_EQ(sf::stored_int("scf_converged"), 1) << four << "\n" << out;
  return sf::stored_double("Energy");
}

TEST(ScalarRelativisticScf, ConvergesBelowTheNonRelativisticEnergyWithItsGradient) {
  const std::string dir = relativistic_library();
  const double z = 2.4;
  const double e0 = energy(z, 0, dir);
  std::string report;
  const double e1 = energy(z, 1, dir, &report);
  if (msg_master && getenv("SF_VERBOSE") == nullptr) {
    EXPECT_NE(report.find(" Scalar Relativistic Density Functional Calculation:"), std::string::npos);
    EXPECT_NE(report.find(" converged!"), std::string::npos);
  }
  // The relativistic correction of the chlorine atom is about -1.4 hartree
  // (Dirac-Fock minus Hartree-Fock); the molecule's is the same to a few mE.
  EXPECT_LT(e1 - e0, -0.8) << e0 << " " << e1;
  EXPECT_GT(e1 - e0, -2.0) << e0 << " " << e1;
  // The dipole and the kinetic-type energy the driver prints exist.
  const std::vector<double> dip = gf::read_doubles("Dipole", 3);
  EXPECT_NEAR(dip[0], 0.0, 1e-8);
  EXPECT_GT(std::fabs(dip[2]), 0.1);
  EXPECT_GT(sf::stored_double("ET"), 400.0);

  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  scf_gradient_four1();
  if (capture) testing::internal::GetCapturedStdout();
  const std::vector<double> g = gf::read_doubles("Gradient", 6);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k], 0.0, 1e-9) << k;
  const double h = 1e-3;
  const double fd = (energy(z + h, 1, dir) - energy(z - h, 1, dir)) / (2 * h);
  EXPECT_NEAR(g[5], fd, 2e-6);
  EXPECT_GT(std::fabs(g[5]), 1e-3);
  if (getenv("SF_VERBOSE")) std::printf("E0 %.8f E1 %.8f g %.10f fd %.10f\n", e0, e1, g[5], fd);
  std::filesystem::remove_all(dir);
}

}  // namespace

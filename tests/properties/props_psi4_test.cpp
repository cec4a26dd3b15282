// Properties of water (RHF/def2-svp, a low-symmetry geometry) against psi4:
// the printed energy block and dipole, and the finite-field polarisability
// and hyperpolarisability of task DIPOLE. References: tools/props_psi4_ref.py
// (psi4 1.3.2) -> props_psi4_ref.inc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "driver/control.hpp"
#include "driver/energy_results.hpp"
#include "driver/print_results.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "geometry/optimize/optimize.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "props_psi4_ref.inc"

const char* kWater =
    " $scf convergence=1e-12 $end\n"
    " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// A fresh store and the input set-up of text, as the program does it.
void setup(const std::string& text) {
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", test_source_path("data").c_str(), 1);
  const std::string path = test_temp_file(text);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  testing::internal::GetCapturedStdout();
  opt_set_calc_point(task_calc_point);
  opt_set_energy_printer(out_punch_energy);
}

// The number after `key` on the first line of text that starts with `head`.
double value_after(const std::string& text, const std::string& head, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(head, 0) == 0) {
      const auto p = line.find(key);
      if (p != std::string::npos) return std::strtod(line.c_str() + p + key.size(), nullptr);
    }
  ADD_FAILURE() << "no line '" << head << "' with '" << key << "'";
  return NAN;
}

// Every number of the lines that start with `head`, in order.
std::vector<double> numbers_of(const std::string& text, const std::string& head) {
  std::istringstream in(text);
  std::string line;
  std::vector<double> v;
  while (std::getline(in, line))
    if (line.rfind(head, 0) == 0) {
      const char* p = line.c_str() + head.size();
      for (;;) {
        while (*p && !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.')) ++p;
        if (!*p) break;
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        if (end == p) break;
        v.push_back(x);
        p = end;
      }
    }
  return v;
}

TEST(PropertiesPsi4, EnergyBlockAndDipoleOfWater) {
  setup(" $control task=energy theory=hf basis=basis.lib $end\n" + std::string(kWater));
  testing::internal::CaptureStdout();
  task_calc_point(0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The printed block carries 8 decimals.
  EXPECT_NEAR(value_after(out, "  E  =", "E  ="), kWaterEnergy, 1e-6);
  EXPECT_NEAR(value_after(out, "  T  =", "T  ="), kWaterTerms[0], 1e-6);
  EXPECT_NEAR(value_after(out, "  T  =", "V  ="), kWaterTerms[1], 1e-6);
  EXPECT_NEAR(value_after(out, "  T  =", "J  ="), kWaterTerms[2], 1e-6);
  EXPECT_NEAR(value_after(out, "  Ex =", "Ex ="), kWaterTerms[3], 1e-6);
  EXPECT_NEAR(value_after(out, "  Ex =", "Ec ="), 0.0, 1e-12);
  const double norm = std::sqrt(kWaterDipole[0] * kWaterDipole[0] + kWaterDipole[1] * kWaterDipole[1] +
                                kWaterDipole[2] * kWaterDipole[2]);
  EXPECT_NEAR(value_after(out, "  dipole =", "dipole ="), norm, 1e-6);
  EXPECT_NEAR(value_after(out, "  dipole =", "au ("), norm * kDebyePerAu, 1e-6);
  // Hartree-Fock: every orbital energy (5 occupied, 19 virtual).
  EXPECT_NE(out.find("   1   -20.5"), std::string::npos) << out;
  EXPECT_NE(out.find("  24     4.2"), std::string::npos) << out;
}

TEST(PropertiesPsi4, FiniteFieldPolarizabilityOfWater) {
  setup(" $control task=dipole theory=hf basis=basis.lib field=-0.005 print=-energies $end\n" +
        std::string(kWater));
  testing::internal::CaptureStdout();
  prop_finite_field();
  const std::string out = testing::internal::GetCapturedStdout();
  // Exactly 19 calculations.
  size_t count = 0;
  for (size_t p = out.find("  E  ="); p != std::string::npos; p = out.find("  E  =", p + 1)) ++count;
  EXPECT_EQ(count, 19u);
  EXPECT_EQ(out.find("One-Electron Energies"), std::string::npos);
  // The results group holds d2E/dF2 = -alpha with 9 digits: alpha to 1e-7.
  const std::vector<double> A = numbers_of(out.substr(out.find("num> A=")), "num> ");
  ASSERT_GE(A.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(-A[i], kPolarizability[i], 1e-7) << i;
  // The printed table: alpha positive; the energy column agrees as well.
  const char* pair[6] = {"   xx :", "   xy :", "   yy :", "   xz :", "   yz :", "   zz :"};
  const std::string pol = out.substr(out.find("  Polarizability:"));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(value_after(pol, pair[i], ":"), kPolarizability[i], 1e-6) << i;
  EXPECT_NEAR(value_after(pol, "   xx :", "("), kPolarizabilityFromEnergy[0], 1e-6);
  EXPECT_NEAR(value_after(pol, "   zz :", "("), kPolarizabilityFromEnergy[2], 1e-6);
  // The hyperpolarisability divides dipoles by F^2 = 2.5e-5; both programs
  // converge their dipoles to about 1e-11, and the table has 6 decimals.
  const char* tri[10] = {"  xxx :", "  xxy :", "  xyy :", "  yyy :", "  xxz :",
                         "  xyz :", "  yyz :", "  xzz :", "  yzz :", "  zzz :"};
  const std::string hyp = out.substr(out.find("  Hyperpolarizability:"));
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(value_after(hyp, tri[i], ":"), kHyperpolarizability[i], 2e-6) << i;
  // The field is zero again.
  double f[3] = {1, 1, 1};
  store_read("field", 0, f, 24);
  EXPECT_EQ(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 0.0);
}

// After an energy: the potential at fixed points through the isodensity
// code's kernel, and at the nuclei and the field gradients through the EFG
// option (psi4: GRID_ESP, ESP_AT_NUCLEI, and the field gradient by central
// differences of GRID_FIELD).
TEST(PropertiesPsi4, PotentialAndFieldGradientsOfWater) {
  setup(" $control task=energy theory=hf basis=basis.lib print=efg $end\n" + std::string(kWater));
  testing::internal::CaptureStdout();
  task_calc_point(0);
  store_write("esp_points", 0, kEspXyz, sizeof kEspXyz);
  prop_esp_points("Molecule", "Basis", "D", "esp_points", "esp_values", kEspPoints, 0, 1e-16);
  const std::string out = testing::internal::GetCapturedStdout();
  double v[kEspPoints];
  store_read("esp_values", 0, v, sizeof v);
  for (int i = 0; i < kEspPoints; ++i) EXPECT_NEAR(v[i], kEspValue[i], 1e-7) << i;

  // The potential at the nuclei, each without its own charge: the blocks
  // the EFG option starts from hold minus it.
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  std::vector<double> D(300), V(30, 0.0);
  store_read("D", 0, D.data(), 8 * 300);
  prop_nuclear_potential_points(V.data(), mol->xyz, mol->xyz, mol->charge, 2, 3, 3);
  int1e_potential_at_nuclei(mol, basis, D.data(), 2, V.data());
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(-V[10 * a], kEspNuclei[a], 1e-7) << a;
  mem_free(mol);

  // The EFG block: V (minus the potential) at the nuclei is checked through
  // the traceless tensors printed with 6 decimals.
  const std::string efg = out.substr(out.find(" Electric Field Gradient Tensors:"));
  for (int a = 0; a < 3; ++a) {
    char head[32];
    std::snprintf(head, sizeof head, " atom %3d", a + 1);
    const size_t p = efg.find(head);
    ASSERT_NE(p, std::string::npos) << efg;
    std::istringstream in(efg.substr(p));
    std::string l1, l2, l3, l4;
    std::getline(in, l1), std::getline(in, l2), std::getline(in, l3), std::getline(in, l4);
    const double q[6] = {std::strtod(l2.c_str(), nullptr), std::strtod(l3.c_str(), nullptr),
                         std::strtod(l3.c_str() + 11, nullptr), std::strtod(l4.c_str(), nullptr),
                         std::strtod(l4.c_str() + 11, nullptr), std::strtod(l4.c_str() + 22, nullptr)};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(q[k], kEfg[a][k], 2e-6) << a << " " << k;
    EXPECT_NEAR(q[0] + q[2] + q[5], 0.0, 2e-6);
    const std::vector<double> e = numbers_of(l1.substr(l1.find("eigenvalues:")), "eigenvalues:");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_NEAR(e[0] + e[1] + e[2], 0.0, 3e-6);
    EXPECT_LE(e[0], e[1]);
    EXPECT_LE(e[1], e[2]);
  }
}

}  // namespace

// One atom: the surface is a sphere about the nucleus, so every ray ends at
// the same radius s, the area weights sum to 4 pi s^2 and the volume is
// 4 pi s^3 / 3; the spherical density has no field gradient.
TEST(Isodensity, OneAtomGivesASphere) {
  setup(" $control task=energy theory=hf basis=basis.lib print=efg+isodensity $end\n $espmap n=50 d=1e-3 $end\n"
        " $molecule units=bohr cartesian\n  10 0.3 -0.2 0.1\n $end\n");
  testing::internal::CaptureStdout();
  task_calc_point(0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<double> rwg(7 * 50);
  store_read("iso_rwg", 0, rwg.data(), 8 * 350);
  const double c[3] = {0.3, -0.2, 0.1};
  double s = 0.0, smin = 1e9, smax = 0.0, area = 0.0;
  for (int i = 0; i < 50; ++i) {
    const double* r = &rwg[3 * i];
    s = std::sqrt((r[0] - c[0]) * (r[0] - c[0]) + (r[1] - c[1]) * (r[1] - c[1]) + (r[2] - c[2]) * (r[2] - c[2]));
    smin = std::fmin(smin, s), smax = std::fmax(smax, s);
    area += rwg[150 + i];
    // Outward normals along the rays.
    const double* n = &rwg[200 + 3 * i];
    EXPECT_NEAR(n[0] * (r[0] - c[0]) + n[1] * (r[1] - c[1]) + n[2] * (r[2] - c[2]), s, 1e-8);
  }
  EXPECT_LT(smax - smin, 1e-9);
  EXPECT_GT(s, 1.0);
  EXPECT_NEAR(area, 4 * M_PI * s * s, 1e-8 * s * s);
  EXPECT_NEAR(value_after(out, " surface area =", "surface area ="), 4 * M_PI * s * s, 2e-6);
  EXPECT_NEAR(value_after(out, " surface area =", "volume ="), 4 * M_PI * s * s * s / 3, 2e-6);
  // Without other nuclei the potential on the sphere is that of the atom's
  // net charge, zero: nothing outside the density.
  std::vector<double> v(50);
  store_read("iso_v", 0, v.data(), 8 * 50);
  for (int i = 1; i < 50; ++i) EXPECT_NEAR(v[i], v[0], 1e-10);
  // A zero field-gradient tensor.
  const std::string efg = out.substr(out.find(" Electric Field Gradient Tensors:"));
  const std::vector<double> e = numbers_of(efg.substr(efg.find("eigenvalues:")), "eigenvalues:");
  ASSERT_EQ(e.size(), 3u);
  for (double x : e) EXPECT_NEAR(x, 0.0, 1e-6);
}

// The surface potential of neutral HBr holds no net charge: the charges
// fitted to it sum to zero within the fit's error (four 0: 3.8e-4). With
// four 1 the density includes the small-component term; left out, the
// potential carried its charge, 0.068 electron (sum 0.068). With four 2 the
// small component is a block of its own that the potential does not take:
// the option is skipped with a message (it printed sum 0.067).
TEST(Isodensity, RelativisticDensityHoldsTheWholeCharge) {
  struct Case {
    int four;
    const char* library;
  };
  for (const Case c : {Case{0, "basis.lib"}, Case{1, "basis-rel.lib"}, Case{2, "basis-2c.lib"}}) {
    char control[160];
    std::snprintf(control, sizeof control,
                  " $control task=energy theory=dft four=%d basis=%s print=isodensity-energies $end\n", c.four,
                  c.library);
    setup(std::string(control) +
          " $dft functional=pbe $end\n $espmap n=50 $end\n"
          " $molecule\n  cartesian\n  35  0.0  0.0  0.0\n  1   0.0  0.3  1.414\n $end\n");
    testing::internal::CaptureStdout();
    task_calc_point(0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.four > 1) {
      EXPECT_NE(out.find(" PRINT=ISODENSITY skipped: "), std::string::npos) << out;
      EXPECT_EQ(out.find("esp>"), std::string::npos);
      continue;
    }
    EXPECT_NEAR(value_after(out, "sum=", "sum="), 0.0, 2e-3) << "four=" << c.four;
  }
}

// PRINT=DIPOLE: the lowest rows of the one-electron excitation table.
TEST(PropertiesPsi4, OneElectronExcitationsOfWater) {
  setup(" $control task=energy theory=hf basis=basis.lib print=dipole-energies $end\n" + std::string(kWater));
  testing::internal::CaptureStdout();
  task_calc_point(0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::istringstream in(out.substr(out.find("  io   iv")));
  std::string line;
  std::getline(in, line);
  double last = -1.0;
  int rows = 0;
  while (std::getline(in, line)) {
    double r[6];
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf", r, r + 1, r + 2, r + 3, r + 4, r + 5) != 6) break;
    EXPECT_GE(r[2], last);  // ascending energy differences
    last = r[2];
    if (rows < 3) {
      EXPECT_EQ(r[0], kExcitations[rows][1]);
      EXPECT_EQ(r[1], kExcitations[rows][2]);
      EXPECT_NEAR(r[2], kExcitations[rows][0], 1e-6);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(std::fabs(r[3 + c]), kExcitations[rows][3 + c], 1e-7) << rows;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 5 * 19);  // every occupied-virtual pair once
}

// COMPARE: a density printed as a "dm>" block, read back from the input.
// Against itself the difference is zero; alone (no `matrix1`) the result is
// the alpha density's own Coulomb energy, a quarter of psi4's J term.
TEST(Compare, DensityBlockReadBack) {
  setup(" $control task=energy theory=hf basis=basis.lib $end\n" + std::string(kWater));
  testing::internal::CaptureStdout();
  task_calc_point(0);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  prop_print_matrix("Da", "matrix", "Da", 24);
  std::string block = testing::internal::GetCapturedStdout();
  for (size_t p = block.find("dm>"); p != std::string::npos; p = block.find("dm>", p)) block.erase(p, 3);
  std::string block1 = block;
  block1.replace(block1.find("$matrix"), 7, "$matrix1");

  const std::string molecule = kWater;
  for (int twice = 0; twice < 2; ++twice) {
    setup(" $control task=compare theory=hf basis=basis.lib $end\n" + molecule + block + (twice ? block1 : ""));
    testing::internal::CaptureStdout();
    prop_read_density_text("Da_0", "Db_0", "matrix", "da", "db", "Nbasis");
    prop_read_density_text("Da_1", "Db_1", "matrix1", "da", "db", "Nbasis");
    double r[2] = {-1, -1};
    prop_compare_densities("Molecule", "Basis", "Da_0", "Db_0", "Da_1", "Db_1", r);
    const std::string out = testing::internal::GetCapturedStdout();
    if (twice) {
      EXPECT_NE(out.find(" ra=0.0000000000\n rb=0.0000000000\n"), std::string::npos) << out;
      EXPECT_EQ(r[0], 0.0);
    } else {
      EXPECT_NEAR(r[0], kWaterTerms[2] / 4, 1e-8);
      EXPECT_EQ(r[1], r[0]);  // db taken from da
    }
  }
}

// ESR of the OH radical (UHF): the spin density at each nucleus from the
// potential's Laplacian (Poisson) equals the spin density Da - Db evaluated
// from the basis functions at the nucleus; the spin tensor is traceless.
TEST(FieldGradients, SpinDensityAtNucleiByPoisson) {
  setup(" $control task=energy theory=hf basis=basis.lib print=esr-energies $end\n"
        " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n");
  testing::internal::CaptureStdout();
  task_calc_point(0);
  const std::string out = testing::internal::GetCapturedStdout();
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  int2e_shell_extents(basis, 1e-20);
  const int n = basis->nfunc;
  const int64_t nn = int64_t(n) * (n + 1) / 2;
  std::vector<double> Da(nn), Db(nn), v(11);
  store_read("Da", 0, Da.data(), 8 * nn);
  store_read("Db", 0, Db.data(), 8 * nn);
  for (int64_t i = 0; i < nn; ++i) Da[i] -= Db[i];
  const std::string spin = out.substr(out.find(" Spin Density at the Nuclei:"));
  for (int a = 0; a < 2; ++a) {
    grid_orbital_density_point(basis, Da.data(), mol->xyz + 3 * a, v.data());
    char head[16];
    std::snprintf(head, sizeof head, " %3d  ", a + 1);
    const double printed = value_after(spin, head, a == 0 ? "O" : "H");
    EXPECT_NEAR(printed, v[0], 2e-6) << a;
  }
  const std::string efg = out.substr(out.find(" Electric Field Gradient Tensors:", out.find(" Spin Density")));
  const std::vector<double> e = numbers_of(efg.substr(efg.find("eigenvalues:")), "eigenvalues:");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_NEAR(e[0] + e[1] + e[2], 0.0, 3e-6);
  mem_free(mol);
}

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
#include "properties/properties.hpp"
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
  EXPECT_NEAR(value_after(out, "  dipole =", "au ("), norm * 2.541766, 1e-6);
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
  // The hyperpolarisability divides dipoles by F^2 = 2.5e-5: a dipole
  // converged to 1e-10 leaves 4e-6, so 2e-5 covers both programs.
  const char* tri[10] = {"  xxx :", "  xxy :", "  xyy :", "  yyy :", "  xxz :",
                         "  xyz :", "  yyz :", "  xzz :", "  yzz :", "  zzz :"};
  const std::string hyp = out.substr(out.find("  Hyperpolarizability:"));
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(value_after(hyp, tri[i], ":"), kHyperpolarizability[i], 2e-5) << i;
  // The field is zero again.
  double f[3] = {1, 1, 1};
  store_read("field", 0, f, 24);
  EXPECT_EQ(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 0.0);
}

}  // namespace

// Task DIPOLE: the polarisability and hyperpolarisability are first and
// second differences of the dipoles over the field 1e-4, so they carry their
// printed six decimals only when the field calculations' SCF is converged far
// below the default orbital-rotation gradient of 1e-6.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "properties/properties.hpp"
#include "runtime/store.hpp"
#include "td_fixture.hpp"

using namespace tdf;

namespace {

struct FiniteField {
  std::string out;
  std::vector<double> alpha;  // xx (E) xy (E) ... iso. (E): dipole and energy differences
  std::vector<double> beta;   // xxx xxy xyy yyy xxz xyz yyz xzz yzz zzz iso.
  double asym3 = 0.0;
};

FiniteField run_dipole(const std::string& scf) {
  setup(" $control task=dipole theory=hf basis=basis.lib $end\n" + scf + kWater);
  testing::internal::CaptureStdout();
  prop_finite_field();
  FiniteField r;
  r.out = testing::internal::GetCapturedStdout();
  const size_t a = r.out.find("  Polarizability:");
  const size_t b = r.out.find("  Hyperpolarizability:");
  const size_t c = r.out.find(" Atomic Polar Tensors:");
  const size_t s = r.out.find(" asym(3) =");
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos || s == std::string::npos) return r;
  r.alpha = numbers_of(r.out.substr(a, b - a), "   ");
  const std::vector<double> iso = numbers_of(r.out.substr(a, b - a), " iso.");
  r.alpha.insert(r.alpha.end(), iso.begin(), iso.end());
  r.beta = numbers_of(r.out.substr(b, c - b), "  ");
  const std::vector<double> biso = numbers_of(r.out.substr(b, c - b), " iso.");
  r.beta.insert(r.beta.end(), biso.begin(), biso.end());
  r.asym3 = std::stod(r.out.substr(s + 10));
  return r;
}

// Reference: the same task with the SCF at the program's tightest 1e-12,
// where the asymmetry of the second differences (their noise) is 1e-4. At
// the default settings the SCF stopped near 1e-7 and the hyperpolarisability
// came out as noise (asym(3) = 57.7, yyy = -62.0 against -0.239).
TEST(FiniteField, DefaultSettingsGiveTheDigitsOfAConvergedScf) {
  const FiniteField ref = run_dipole(" $scf convergence=1e-12 $end\n");
  ASSERT_EQ(ref.alpha.size(), 14u) << ref.out;
  ASSERT_EQ(ref.beta.size(), 11u) << ref.out;
  EXPECT_EQ(ref.out.find("converge the SCF to"), std::string::npos) << "a tighter setting is kept";

  const FiniteField def = run_dipole("");
  ASSERT_EQ(def.alpha.size(), 14u) << def.out;
  ASSERT_EQ(def.beta.size(), 11u) << def.out;
  EXPECT_NE(def.out.find(" the field calculations converge the SCF to 1.0e-10"), std::string::npos) << def.out;
  EXPECT_LT(def.asym3, 0.02) << def.out;
  // Even entries from the dipoles; odd ones (in parentheses) from second
  // differences of energies of some 76 hartree, whose last bits alone move
  // them by 1e-6..1e-5.
  for (size_t k = 0; k < def.alpha.size(); ++k)
    EXPECT_NEAR(def.alpha[k], ref.alpha[k], k % 2 == 0 ? 2e-6 : 1e-4) << k;
  for (size_t k = 0; k < def.beta.size(); ++k) EXPECT_NEAR(def.beta[k], ref.beta[k], 5e-3) << k;

  // The scf group's own pair is back in place for what follows the task.
  double conv[2];
  store_read("convergence", 0, conv, 16);
  EXPECT_DOUBLE_EQ(conv[0], 1e-6);
  EXPECT_DOUBLE_EQ(conv[1], 1e-3);
}

}  // namespace

// Overlap, kinetic energy, nuclear attraction, dipole and second moments of
// water (cc-pVDZ) and HSO (cc-pVTZ, f functions on S and O) against psi4.
// The reference matrices were made by tools/oneel_psi4_ref.py with psi4
// 1.3.2 (MintsHelper ao_overlap, ao_kinetic, ao_potential, ao_dipole,
// ao_quadrupole), mapped to this program's conventions there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

// The twelve matrices in the fixture order: S, T, V, x, y, z, xx, yy, zz,
// xy, xz, yz, each packed.
std::vector<double> our_matrices(const Molecule* molecule, const Basis* basis) {
  const int64_t np = static_cast<int64_t>(basis->nfunc) * (basis->nfunc + 1) / 2;
  std::vector<double> all(12 * np, 0.0);
  const double thr = 1e-15;
  int1e_overlap(basis, all.data(), thr);
  int1e_kinetic(basis, all.data() + np, thr);
  int1e_nuclear_attraction(molecule, basis, all.data() + 2 * np, thr);  // adds into the zeros
  int1e_dipole(basis, all.data() + 3 * np, thr);
  int1e_second_moments(basis, all.data() + 6 * np, thr);
  return all;
}

// Compares the matrices with the fixture; stride 0: every element, else
// matrix m holds the elements k with k % stride == m % stride.
void compare(const char* group, const char* fixture, int stride, int nfunc_expected) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* molecule = nullptr;
  Basis* basis = nullptr;
  const std::string tag = std::string(fixture).substr(5, 3);
  oneel_read_system(group, ("M" + tag).c_str(), ("B" + tag).c_str(), &molecule, &basis);
  ASSERT_EQ(basis->nfunc, nfunc_expected);
  const std::vector<double> ours = our_matrices(molecule, basis);
  const std::vector<double> ref = oneel_read_doubles(std::string("tests/integrals/oneel/") + fixture);
  const int64_t np = static_cast<int64_t>(basis->nfunc) * (basis->nfunc + 1) / 2;
  const char* names[12] = {"S", "T", "V", "x", "y", "z", "xx", "yy", "zz", "xy", "xz", "yz"};
  size_t r = 0;
  int compared = 0;
  for (int m = 0; m < 12; ++m) {
    int bad = 0;
    for (int64_t k = 0; k < np; ++k) {
      if (stride && k % stride != m % stride) continue;
      ASSERT_LT(r, ref.size()) << "fixture too short";
      const double want = ref[r++], got = ours[m * np + k];
      // The two programs agree to 2e-13 (kinetic and attraction of the S
      // core functions); 1e-11 absolute is the bound asked of them.
      if (std::fabs(got - want) > 1e-11 && bad++ < 5)
        ADD_FAILURE() << names[m] << " packed element " << k << ": " << got << " vs psi4 " << want;
      ++compared;
    }
  }
  EXPECT_EQ(r, ref.size()) << "fixture longer than the matrices";
  EXPECT_GT(compared, 3000);
  mem_free(mark);
}

TEST(OneElectronReference, WaterCcPVDZAgreesWithPsi4) {
  compare(kOneelWater, "psi4_water_ccpvdz.bin", 0, 24);
}

TEST(OneElectronReference, HSOCcPVTZWithFFunctionsAgreesWithPsi4) {
  compare(kOneelHSO, "psi4_hso_ccpvtz.bin", 11, 78);
}

}  // namespace

// Derivative matrices of the overlap, kinetic-energy and nuclear-attraction
// integrals, and their second derivatives contracted with a fixed matrix,
// of water (cc-pVDZ, d on O) and HSO (cc-pVTZ, d and f) against psi4. The
// references were made by tools/oneel_deriv_psi4_ref.py with psi4 1.3.2
// (MintsHelper ao_oei_deriv1 and ao_oei_deriv2 for OVERLAP, KINETIC and
// POTENTIAL; the derivative of V there includes the moving nucleus).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

// stride 0: every element of the 27 derivative matrices; else matrix m
// (counted over S, T, V) keeps the packed elements k with k % stride == m % stride.
void compare(const char* group, const char* tag, const char* fixture, int stride, int nfunc_expected) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  oneel_read_system(group, (std::string("DRM") + tag).c_str(), (std::string("DRB") + tag).c_str(), &mol, &basis);
  ASSERT_EQ(basis->nfunc, nfunc_expected);
  const int N = basis->N, n3 = 3 * N, nh = n3 * (n3 + 1) / 2;
  const int64_t np = static_cast<int64_t>(basis->nfunc) * (basis->nfunc + 1) / 2;
  // Primitive pairs are kept down to mu R^2 = 46: at the usual 1e-15 the
  // kinetic second derivatives of the S-O pair lose 1.5e-10 (a skipped pair
  // of tight S and O primitives, whose factors grow with the exponents).
  const double thr = 1e-20;

  // dS, dT, dV of all atoms, one after another (3N matrices each).
  std::vector<double> d(3 * n3 * np, 0.0);
  int1e_overlap_deriv1(basis, 0, N, d.data(), thr);
  int1e_kinetic_deriv1(basis, 0, N, d.data() + n3 * np, thr);
  int1e_potential_deriv1(mol, basis, d.data() + 2 * n3 * np, 0, N, thr);  // adds into the zeros

  // Second derivatives of sum M X for X = S, T, V, with the tool's M.
  std::vector<double> M(np);
  for (int64_t k = 0; k < np; ++k) M[k] = 0.3 * std::sin(0.731 * k + 1.1);
  std::vector<double> H(3 * nh, 0.0);
  int1e_overlap_hessian(basis, M.data(), H.data(), thr);
  int1e_kinetic_hessian(basis, M.data(), H.data() + nh, thr);
  int1e_nuclear_deriv2(mol, basis, M.data(), H.data() + 2 * nh, thr);

  const std::vector<double> ref = oneel_read_doubles(std::string("tests/integrals/oneel/") + fixture);
  const char* ops[3] = {"S", "T", "V"};
  size_t r = 0;
  int compared = 0;
  for (int m = 0; m < 3 * n3; ++m) {
    int bad = 0;
    for (int64_t k = 0; k < np; ++k) {
      if (stride && k % stride != m % stride) continue;
      ASSERT_LT(r, ref.size()) << "fixture too short";
      const double want = ref[r++], got = d[m * np + k];
      if (std::fabs(got - want) > 1e-11 && bad++ < 5)
        ADD_FAILURE() << "d" << ops[m / n3] << "/dX" << m % n3 << " packed element " << k << ": " << got
                      << " vs psi4 " << want;
      ++compared;
    }
  }
  EXPECT_GT(compared, 7000);
  for (int op = 0; op < 3; ++op)
    for (int k = 0; k < nh; ++k) {
      ASSERT_LT(r, ref.size()) << "fixture too short";
      const double want = ref[r++];
      // Observed: 2e-11 absolute for V (values up to 32), 1e-11 for S and T.
      EXPECT_NEAR(H[op * nh + k], want, 1e-10 * std::max(1.0, std::fabs(want)))
          << "second derivatives of " << ops[op] << ", packed element " << k;
    }
  EXPECT_EQ(r, ref.size()) << "fixture longer than the derivatives";
  // Translational invariance: every row summed over the atoms of one direction is zero.
  for (int op = 0; op < 3; ++op)
    for (int row = 0; row < n3; ++row)
      for (int c = 0; c < 3; ++c) {
        double s = 0, size = 0;
        for (int b = 0; b < N; ++b) {
          const int col = 3 * b + c, hi = std::max(row, col), lo = std::min(row, col);
          s += H[op * nh + hi * (hi + 1) / 2 + lo];
          size += std::fabs(H[op * nh + hi * (hi + 1) / 2 + lo]);
        }
        EXPECT_NEAR(s, 0.0, 1e-12 * std::max(1.0, size)) << ops[op] << " row " << row << " direction " << c;
      }
  mem_free(mark);
}

TEST(OneElectronDerivativeReference, WaterCcPVDZAgreesWithPsi4) {
  compare(kOneelWater, "W", "psi4_deriv_water_ccpvdz.bin", 0, 24);
}

TEST(OneElectronDerivativeReference, HSOCcPVTZAgreesWithPsi4) {
  compare(kOneelHSO, "H", "psi4_deriv_hso_ccpvtz.bin", 11, 78);
}

}  // namespace

// The spin-orbital transformation and the CI and CC solvers on water in
// STO-3G, with the molecular-orbital integrals of psi4's SCF orbitals as the
// "atomic-orbital" integrals and unit orbitals: the reference energy must be
// the SCF energy, Fov must vanish, and the solvers must give psi4's CISD,
// CISDT, FCI (tools/dci_psi4_ref.py), CID and CCD (tools/ref_ci_psi4_ref.py).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_incore.hpp"
#include "support/test_support.hpp"

namespace {

#include "../mcscf/dci_psi4_ref.inc"
#include "ref_ci_psi4_ref.inc"

// Runs water from spatial integrals to correlated energies and compares the results with stored
// reference values. The struct owns the reference energy, the Fock blocks and the packed
// antisymmetrised integrals over spin orbitals; one helper sizes and fills it, and the tests hand
// its arrays to the solvers. The blocks must be sized before the transformation writes into them.
// Solver output is captured, and in some tests searched for convergence messages or printed
// energies.
struct SoBlocks {
  int No, Nv;
  double E;
  std::vector<double> Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov;
};

// Builds the blocks with the lowest Ncore orbitals frozen. Freezing removes two occupied spin
// orbitals per core orbital and no virtual ones: Ncore = 1 gives No = 8 instead of 10, while Nv
// stays at 2N - 10.
SoBlocks transform(int Ncore) {
  const int N = kWaterN, noa = 5 - Ncore, nob = noa, n = N - Ncore;
  SoBlocks b;
  b.No = noa + nob;
  b.Nv = 2 * n - b.No;
  const int64_t Poo = b.No * (b.No - 1) / 2, Pvv = b.Nv * (b.Nv - 1) / 2, OV = b.No * b.Nv;
  b.Foo.resize(b.No * (b.No + 1) / 2);
  b.Fvv.resize(b.Nv * (b.Nv + 1) / 2);
  b.Fov.resize(OV);
  // Blocks symmetric under exchange of their two compound indices are stored as triangles: No = 10
  // has 45 hole pairs and 45*46/2 = 1035 elements. Mixed blocks such as Vvvoo are full rectangles.
  b.Voooo.resize(Poo * (Poo + 1) / 2);
  b.Vvvoo.resize(Poo * Pvv);
  b.Vovov.resize(OV * (OV + 1) / 2);
  b.Vvvvv.resize(Pvv * (Pvv + 1) / 2);
  b.Vooov.resize(OV * Poo);
  b.Vvvov.resize(OV * Pvv);
  std::vector<double> C(N * N, 0.0);
  for (int k = 0; k < N; ++k) C[k * N + k] = 1.0;
  // The transformation adds to the energy passed in, so starting from the nuclear repulsion makes
  // b.E the total reference energy.
  b.E = kWaterEnuc;
  // The coefficient pointers skip the core rows. The core still contributes to the energy, which
  // is why both values of Ncore must reproduce the same SCF energy.
  ref_so_transform(&b.E, b.Foo.data(), b.Fvv.data(), b.Fov.data(), b.Voooo.data(), b.Vvvoo.data(), b.Vovov.data(),
                   b.Vvvvv.data(), b.Vooov.data(), b.Vvvov.data(), C.data() + Ncore * N, C.data() + Ncore * N, kWaterH,
                   kWaterR, Ncore, noa, nob, N);
  return b;
}

TEST(RefWaterCi, TransformGivesTheScfReference) {
  test_runtime_init();
  for (int Ncore : {0, 1}) {
    testing::internal::CaptureStdout();
    const SoBlocks b = transform(Ncore);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(b.E, kWaterScf, 1e-9) << Ncore;
    double fov = 0.0;
    for (double v : b.Fov) fov = std::max(fov, std::fabs(v));
    EXPECT_LT(fov, 1e-6);
    // Canonical orbitals: Foo diagonal, alpha and beta blocks equal.
    const int noa = b.No / 2;
    for (int i = 0; i < noa; ++i) {
      // Alpha spin orbitals come first and beta ones follow at offset noa, so with noa = 5 the
      // first beta diagonal element is at 5*6/2+5 = 20.
      const double ea = b.Foo[i * (i + 1) / 2 + i], eb = b.Foo[(i + noa) * (i + noa + 1) / 2 + i + noa];
      EXPECT_NEAR(ea, eb, 1e-12);
      for (int j = 0; j < i; ++j) EXPECT_NEAR(b.Foo[i * (i + 1) / 2 + j], 0.0, 1e-6);
    }
    EXPECT_NE(out.find("E[0] = "), std::string::npos);
  }
}

TEST(RefWaterCi, SolversMatchPsi4) {
  test_runtime_init();
  testing::internal::CaptureStdout();
  const SoBlocks b = transform(0);
  const double* E = &b.E;
  double cisd[16], cisdt = 0, cid = 0, ccd = 0, ci2 = 0, ci3 = 0, ci4 = 0;
  ref_cisd_solver(E, b.Foo.data(), b.Fvv.data(), b.Fov.data(), b.Voooo.data(), b.Vvvoo.data(), b.Vovov.data(),
                  b.Vvvvv.data(), b.Vooov.data(), b.Vvvov.data(), b.No, b.Nv, cisd);
  ref_cisdt_solver(E, b.Foo.data(), b.Fvv.data(), b.Fov.data(), b.Voooo.data(), b.Vvvoo.data(), b.Vovov.data(),
                   b.Vvvvv.data(), b.Vooov.data(), b.Vvvov.data(), b.No, b.Nv, &cisdt);
  ref_cid_solver(E, b.Foo.data(), b.Fvv.data(), b.Voooo.data(), b.Vvvoo.data(), b.Vovov.data(), b.Vvvvv.data(), b.No,
                 b.Nv, &cid);
  ref_ccd_solver(E, b.Foo.data(), b.Fvv.data(), b.Voooo.data(), b.Vvvoo.data(), b.Vovov.data(), b.Vvvvv.data(), b.No,
                 b.Nv, &ccd);
  double* ci[3] = {&ci2, &ci3, &ci4};
  // STO-3G water has 14 spin orbitals, 10 of them occupied. At most four electrons can be excited
  // into the other four, so level 4 is already the full CI.
  for (int n = 2; n <= 4; ++n)
    ref_ci_level_solver(E, b.Foo.data(), b.Fvv.data(), b.Fov.data(), b.Voooo.data(), b.Vvvoo.data(), b.Vovov.data(),
                        b.Vvvvv.data(), b.Vooov.data(), b.Vvvov.data(), b.No, b.Nv, n, 1, ci[n - 2]);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("not converged"), std::string::npos);
  // The "E2" line of the first-order doubles is the MP2 correlation energy
  // (printed with 8 decimals).
  const size_t at = out.find("E2        = ");
  // A missing label must stop the test here, since the substring call below would throw.
  ASSERT_NE(at, std::string::npos);
  // The label is 12 characters long and the number is read from the next 13. The tolerance is just
  // above half a unit in the eighth printed decimal.
  EXPECT_NEAR(std::stod(out.substr(at + 12, 13)), kWaterMp2Correlation, 6e-9);
  EXPECT_NEAR(cisd[0], kWaterCisd, 1e-8);
  EXPECT_NEAR(cisdt, kWaterCisdt, 1e-8);
  EXPECT_NEAR(cid, kWaterCid, 1e-8);
  EXPECT_NEAR(ccd, kWaterCcd, 1e-8);
  EXPECT_NEAR(ci2, kWaterCisd, 1e-8);
  EXPECT_NEAR(ci3, kWaterCisdt, 1e-8);
  EXPECT_NEAR(ci4, kWaterFci, 1e-8);
}

// CIS over spin orbitals covers every Ms sector: each psi4 (Ms = 0) singlet
// appears once and each triplet three times among the No Nv excitation
// energies.
TEST(RefWaterCi, CisExcitationEnergiesInEveryMsSector) {
  test_runtime_init();
  testing::internal::CaptureStdout();
  const SoBlocks b = transform(0);
  std::vector<double> cis(b.No * b.Nv);
  ref_cis_solver(&b.E, b.Foo.data(), b.Fvv.data(), b.Vovov.data(), b.No, b.Nv, cis.data());
  testing::internal::GetCapturedStdout();
  // Entry 0 stays unused because root 0 is skipped in the loops below.
  std::vector<int> count(21, 0);
  for (double e : cis) {
    int match = -1;
    // The solver returns excitation energies, so the reference energy is added before comparing
    // with total energies.
    for (int r = 1; r < 21; ++r)
      if (std::fabs(e + b.E - kWaterCisRoots[r]) < 1e-7) match = r;
    // Stops before an unmatched energy could index the counts with -1.
    ASSERT_GE(match, 0) << "CIS energy " << e + b.E << " is no psi4 root";
    ++count[match];
  }
  int singlets = 0, triplets = 0;
  for (int r = 1; r < 21; ++r) {
    EXPECT_TRUE(count[r] == 1 || count[r] == 3) << r << " " << count[r];
    singlets += count[r] == 1;
    triplets += count[r] == 3;
  }
  // Ten singlets counted once and ten triplets counted three times account for all 10*4 = 40
  // excitation energies.
  EXPECT_EQ(singlets, 10);
  EXPECT_EQ(triplets, 10);
}

TEST(RefWaterCi, FrozenCoreFullCi) {
  test_runtime_init();
  testing::internal::CaptureStdout();
  const SoBlocks b = transform(1);
  double e = 0;
  // Level 8 equals the number of correlated electrons. With four virtual spin orbitals the blocks
  // above level 4 are empty, so this is the full CI in the active space.
  ref_ci_level_solver(&b.E, b.Foo.data(), b.Fvv.data(), b.Fov.data(), b.Voooo.data(), b.Vvvoo.data(), b.Vovov.data(),
                      b.Vvvvv.data(), b.Vooov.data(), b.Vvvov.data(), b.No, b.Nv, 8, 1, &e);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(e, kWaterFrozenCoreFci3[0], 1e-8);
}

}  // namespace

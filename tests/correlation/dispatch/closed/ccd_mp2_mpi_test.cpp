// CCD in the virtual space of a second basis with second order outside
// (CCD&MP2) through the dispatcher, from input text to the stored energy,
// on water (oxygen 1s frozen). With the second basis equal to the first the
// inner space is every virtual orbital and the energy is CCD (the
// spin-orbital CCD of tools/amplitude_psi4_ref.py); with STO-3G inside
// def2-SVP the rotated virtual orbitals are orthonormal, keep the occupied
// ones, and diagonalise the Fock matrix within the inner space and within
// its complement; a run without a second
// basis or with a gradient is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/dispatch/closed/ccd_mp2.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string run(const std::string& sets, const std::string& task = "energy", const std::string& scf = "") {
  sf::setup_input(" $control task=" + task + " theory=ccd&mp2 basis=basis.lib $end\n $scf convergence=1e-10 " + scf +
                  " $end\n $integral cutij=1e-14 $end\n"
                  " $molecule units=bohr cartesian set=" + sets +
                  "\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n");
  if (msg_master) store_write_int("Derivative", task == "gradient" ? 1 : 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

TEST(CcdMp2, SecondBasisEqualToTheFirstIsCcd) {
  const std::string out = run("def2-svp&def2-svp");
  EXPECT_NEAR(sf::stored_double("Ec"), kWaterCcdFrozenCore, 1e-8);
  if (msg_master) EXPECT_TRUE(has(out, " Nc=1 No=4 Nv=19+0 N=24,24\n")) << out;
}

TEST(CcdMp2, SmallBasisSplitsTheVirtualOrbitals) {
  const std::string out = run("def2-svp&sto-3g");
  const double ec = sf::stored_double("Ec");
  // Two inner virtual orbitals at CCD, seventeen at second order: a
  // correlation energy of the size of CCD's, not equal to it.
  EXPECT_LT(ec, -0.2);
  EXPECT_GT(std::fabs(ec - kWaterCcdFrozenCore), 1e-4);
  if (msg_master) EXPECT_TRUE(has(out, " Nc=1 No=4 Nv=2+17 N=24,7\n")) << out;

  // The rotation itself, on the stored reference and overlaps.
  const int N = 24, N1 = 7, nocc = 5, nv1 = N1 - nocc;
  const int64_t np = N * (N + 1) / 2;
  if (msg_master) store_alloc("test.Cno", 8 * N * N);
  corr_ccd_mp2_orbital_rotation("test.Cno", "Ca", "Fa", "proj_Sfp", "proj_Spp", nocc, N, N1);
  const std::vector<double> R = gf::read_doubles("test.Cno", N * N), C = gf::read_doubles("Ca", N * N),
                            S = gf::read_doubles("S", np), F = gf::read_doubles("Fa", np);
  if (msg_master) store_free("test.Cno");
  auto sym = [&](const std::vector<double>& A, int m, int n) { return A[m >= n ? m * (m + 1) / 2 + n : n * (n + 1) / 2 + m]; };
  auto braket = [&](const std::vector<double>& A, int p, int q) {
    double s = 0.0;
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n) s += R[m + N * p] * sym(A, m, n) * R[n + N * q];
    return s;
  };
  for (int k = 0; k < N * nocc; ++k) EXPECT_EQ(R[k], C[k]) << k;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      EXPECT_NEAR(braket(S, p, q), p == q ? 1.0 : 0.0, 1e-9) << p << " " << q;
      // Within the inner space and within its complement the Fock matrix
      // is diagonal (the coupling between the two is what the rotation
      // left out).
      const bool same = (p < nocc + nv1) == (q < nocc + nv1);
      if (q >= nocc && p != q && same) EXPECT_NEAR(braket(F, p, q), 0.0, 1e-9) << p << " " << q;
    }
  // Each group in ascending orbital energy.
  for (int p = nocc + 1; p < N; ++p)
    if (p != nocc + nv1) EXPECT_LT(braket(F, p - 1, p - 1), braket(F, p, p)) << p;
}

TEST(CcdMp2, RefusedRequests) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  setenv("SF_VERBOSE", "1", 1);
  EXPECT_FATAL(run("sto-3g&sto-3g", "gradient"), "theory CCD&MP2 has no analytic gradient");
  EXPECT_FATAL(run("def2-svp&sto-3g", "energy", "restrict=0"), "CCD&MP2: not available for this reference");
}

}  // namespace

// CI to a general excitation level against the eigenvalues of the
// second-quantised Hamiltonian truncated at the same level (level = number
// of electrons: full CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/support/so_model.hpp"
#include "runtime/linalg/eig.hpp"
#include "support/test_support.hpp"

namespace {

// Packs the lower triangle of the row-major matrix for eig_sym; the upper half is never read, so H
// must be symmetric. The callers compare the result root by root from the lowest.
std::vector<double> lowest_eigenvalues(const std::vector<double>& H, int n) {
  std::vector<double> A(n * (n + 1) / 2), V(n * n), e(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i * (i + 1) / 2 + j] = H[i * n + j];
  eig_sym(A.data(), V.data(), e.data(), n);
  return e;
}

TEST(RefCiLevel, RootsEqualTruncatedAndFullCi) {
  test_runtime_init();
  const double Eref = -3.25;
  // With three electrons, level 3 already reaches the full CI space, so both the truncated and the
  // complete case are covered.
  for (int level : {2, 3}) {
    SoModel m = so_model(3, 4, kAll, 41);
    const auto H = so_reference_matrix(m, level);
    // The dimension is the sum over excitation levels: 1 + 12 + 18 = 31 determinants at level 2
    // and 4 more, 35, at level 3.
    int NT = 0;
    for (int64_t s : so_level_sizes(3, 4, level)) NT += static_cast<int>(s);
    const auto ref = lowest_eigenvalues(H, NT);
    const int nroots = 3;
    std::vector<double> got(nroots);
    testing::internal::CaptureStdout();
    ref_ci_level_solver(&Eref, m.Foo.data(), m.Fvv.data(), m.Fov.data(), m.Voooo.data(), m.Vvvoo.data(),
                        m.Vovov.data(), m.Vvvvv.data(), m.Vooov.data(), m.Vvvov.data(), 3, 4, level, nroots,
                        got.data());
    const std::string out = testing::internal::GetCapturedStdout();
    // The matrix is relative to the reference, so Eref is added before comparing with the total
    // energies of the solver.
    for (int r = 0; r < nroots; ++r) EXPECT_NEAR(got[r], ref[r] + Eref, 1e-8) << "level " << level << " root " << r;
    EXPECT_NE(out.find(" Configuration Interaction:"), std::string::npos);
    EXPECT_EQ(out.find("not converged"), std::string::npos);
  }
}

TEST(RefCiLevel, LevelOneStopsAfterTheStart) {
  test_runtime_init();
  SoModel m = so_model(2, 3, kAll, 5);
  const auto H = so_reference_matrix(m, 1);
  // Reference plus 2 * 3 singles make 7 determinants. All roots are compared, and got needs just 7
  // places although 99 states are requested.
  const auto ref = lowest_eigenvalues(H, 7);
  const double Eref = 0.0;
  std::vector<double> got(7);
  testing::internal::CaptureStdout();
  // nstate beyond No Nv + 1 follows No Nv + 1 roots.
  ref_ci_level_solver(&Eref, m.Foo.data(), m.Fvv.data(), m.Fov.data(), m.Voooo.data(), m.Vvvoo.data(),
                      m.Vovov.data(), m.Vvvvv.data(), m.Vooov.data(), m.Vvvov.data(), 2, 3, 1, 99, got.data());
  const std::string out = testing::internal::GetCapturedStdout();
  for (int r = 0; r < 7; ++r) EXPECT_NEAR(got[r], ref[r], 1e-12);
  EXPECT_EQ(out.find("excitation level"), std::string::npos);
  // Roots are numbered from 0, so E( 6) is the seventh and last.
  EXPECT_NE(out.find("  E( 6) = "), std::string::npos);
}

}  // namespace

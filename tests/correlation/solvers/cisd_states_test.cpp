// Several-state CISD: the lowest roots of random systems equal the dense
// eigenvalues of H_N over the determinants of excitation level 0 to 2 (all
// of them for the spin-orbital solver, those of the reference's spin
// projection for the unrestricted one), and the densities of the selected
// unrestricted state reproduce its energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "correlation/solvers/solvers.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
#include "correlation/support/det_space.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using namespace solvers_fixture;

std::vector<double> numbers_after_last(const std::string& out, const std::string& title, int n) {
  const size_t at = out.rfind(title + "\n");
  std::vector<double> v;
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + title.size() + 1));
  double x;
  for (int k = 0; k < n && (in >> x); ++k) v.push_back(x);
  return v;
}

// Eigenvalues of H_N over the determinants of level <= 2 with Noa alpha and
// Nob beta electrons (spin orbitals: occupied alpha, occupied beta, virtual
// alpha, virtual beta).
std::vector<double> ms_block_eigenvalues(const SoModel& so) {
  const int n = so.n();
  auto alpha = [&](int p) { return p < so.Noa || (p >= so.No && p < so.No + so.Nva); };
  std::vector<uint32_t> dets;
  for (uint32_t m = 0; m < (1u << n); ++m) {
    int na = 0, nb = 0, lev = 0;
    for (int p = 0; p < n; ++p)
      if (m >> p & 1) {
        (alpha(p) ? na : nb)++;
        if (p >= so.No) ++lev;
      }
    if (na == so.Noa && nb == so.Nob && lev <= 2) dets.push_back(m);
  }
  const int d = static_cast<int>(dets.size());
  std::vector<double> A(d * (d + 1) / 2), V(d * d), e(d);
  for (int i = 0; i < d; ++i) {
    DetState s(n);
    s.c[dets[i]] = 1.0;
    const DetState h = det_apply_h(so, s);
    for (int j = 0; j <= i; ++j) A[i * (i + 1) / 2 + j] = h.c[dets[j]];
  }
  eig_sym(A.data(), V.data(), e.data(), d);
  return e;
}

}  // namespace

TEST(CisdStates, SpinOrbitalRootsEqualDenseEigenvalues) {
  test_runtime_init();
  std::mt19937 rng(29);
  const SpatialSystem s = spatial_random(4, 2, 2, true, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(s);
  put("s_", s_blocks(so));
  const Names n("s_", kNine);
  const int NE = 4;
  testing::internal::CaptureStdout();
  sd_cisd_states_s(n.data(), so.No, so.Nv, NE);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> roots = numbers_after_last(out, " E:", NE);
  const std::vector<double> exact = det_eigenvalues(so, 0b111);
  ASSERT_EQ(static_cast<int>(roots.size()), NE) << out;
  // The run stops when the largest squared residual norm is at most 1e-6,
  // and a root errs by about that much.
  for (int k = 0; k < NE; ++k) EXPECT_NEAR(roots[k], exact[k], 2e-6) << k;
  EXPECT_EQ(out.find("no convergence"), std::string::npos) << out;
  EXPECT_EQ(store_exists("ci_TN"), 0);
  EXPECT_EQ(store_exists("ci_GN"), 0);
  EXPECT_FATAL(sd_cisd_states_s(n.data(), so.No, so.Nv, 0), "\"state\" out of range");
}

TEST(CisdStates, UnrestrictedRootsAndDensitiesOfTheGroundState) {
  test_runtime_init();
  std::mt19937 rng(31);
  const SpatialSystem s = spatial_random(4, 2, 1, false, 0.2, 4.0, rng);
  const SoModel so = so_from_spatial(s);
  const Blocks U = u_blocks(so);
  put("u_", U);
  std::vector<std::string> l = kU27;
  for (const std::string& b : kU27) l.push_back(dens_name(b));
  const Names n("u_", l);
  const int NE = 2, IE = 0;
  double e = 0.0;
  testing::internal::CaptureStdout();
  sd_cisd_states_u(n.data(), &e, 2, 1, 2, 3, NE, IE);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> exact = ms_block_eigenvalues(so);
  const std::vector<double> roots = numbers_after_last(out, " E:", NE);
  ASSERT_EQ(static_cast<int>(roots.size()), NE) << out;
  // The ground state converges fast; the excited one slowly (the
  // preconditioner carries no shift) and stops at the iteration limit.
  EXPECT_NEAR(roots[0], exact[0], 1e-9);
  EXPECT_NEAR(roots[1], exact[1], 1e-6);
  EXPECT_NEAR(e, exact[IE], 1e-10);
  // The density blocks of the normalised state give its energy.
  EXPECT_NEAR(contract_u("u_", U, kU27), e, 1e-10);
  EXPECT_FATAL(sd_cisd_states_u(n.data(), &e, 2, 1, 2, 3, 2, 2), "\"state\" out of range");
}

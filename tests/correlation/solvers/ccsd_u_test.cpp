// Unrestricted CCSD: the OH radical in 6-31G (UHF orbitals) against psi4's
// UHF-CCSD (tools/sdsolve_psi4_ref.py), closed-shell blocks against the
// closed-shell solver, and the densities of an open-shell
// random system as derivatives of the energy.
#include <gtest/gtest.h>

#include <random>

#include "correlation/solvers/solvers.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/sdk/sdk_psi4_ref.inc"
#include "correlation/solvers/solvers_psi4_ref.inc"

using namespace solvers_fixture;

SpatialSystem oh() {
  SpatialSystem s;
  s.n = kOhN;
  s.Noa = kOhNoa;
  s.Nob = kOhNob;
  s.Fa.assign(kOhFa, kOhFa + kOhN * kOhN);
  s.Fb.assign(kOhFb, kOhFb + kOhN * kOhN);
  s.aa = eri_unpack8(kOhEriAa, kOhN);
  s.bb = eri_unpack8(kOhEriBb, kOhN);
  s.ab = eri_unpack4(kOhEriAb, kOhN);
  return s;
}

double ccsd_u(const std::string& pre, const SpatialSystem& s) {
  put(pre, u_blocks(so_from_spatial(s)));
  std::vector<std::string> l = kU27;
  l.insert(l.end(), {"Tvoa", "Tvob", "Tvvooaa", "Tvvoobb", "Tvvooab"});
  for (const std::string& b : kU27) l.push_back(dens_name(b));
  const Names n(pre, l);
  double e = 0.0;
  sd_ccsd_u(n.data(), &e, s.Noa, s.Nob, s.Nva(), s.Nvb());
  return e;
}

}  // namespace

TEST(CcsdU, HydroxylEqualsPsi4) {
  test_runtime_init();
  const SpatialSystem s = oh();
  const double e = ccsd_u("oh_", s);
  EXPECT_NEAR(e, kRefOhCcsd, 1e-9);
  EXPECT_NEAR(contract_u("oh_", u_blocks(so_from_spatial(s)), kU27), e, 1e-9);
}

// Closed-shell blocks: the unrestricted solver reaches the closed-shell
// energy (the water blocks in the closed-shell test reach psi4's).
TEST(CcsdU, ClosedShellBlocksEqualClosedShellSolver) {
  test_runtime_init();
  std::mt19937 rng(23);
  const SpatialSystem s = spatial_random(6, 2, 2, true, 0.3, 3.0, rng);
  put("cr_", r_blocks(s));
  const Names n("cr_", kNine);
  double er = 0.0;
  sd_ccsd_r(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], "cr_Tvo", "cr_Tvvoo", &er, 2, 4, 1e-10);
  EXPECT_NEAR(ccsd_u("cu_", s), er, 1e-9);
}

// Open shell (3 alpha, 2 beta electrons in 5 orbitals), not a Hartree-Fock
// reference: the 27 density blocks give the derivative of the energy.
TEST(CcsdU, DensityDerivatives) {
  test_runtime_init();
  std::mt19937 rng(17);
  const SpatialSystem s = spatial_random(5, 3, 2, false, 0.3, 3.0, rng);
  const SpatialSystem dir = spatial_random(5, 3, 2, false, 0.3, 0.0, rng);
  const double h = 1e-3;
  const double fd = (ccsd_u("p_", displaced(s, dir, h)) - ccsd_u("m_", displaced(s, dir, -h))) / (2 * h);
  ccsd_u("x_", s);
  EXPECT_NEAR(contract_u("x_", u_blocks(so_from_spatial(dir)), kU27), fd, 1e-5);
}

// CID solvers of the three families: water in 6-31G against psi4 (detci
// with doubles alone, tools/sdsolve_psi4_ref.py), the lowest eigenvalue of
// H_N over the reference and doubles determinants of a random system, and
// the density blocks as derivatives of the energy (central differences
// along a random direction of the Hamiltonian).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "correlation/solvers/solvers.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
#include "correlation/support/det_space.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/sdk/sdk_psi4_ref.inc"
#include "correlation/solvers/solvers_psi4_ref.inc"

using namespace solvers_fixture;

const std::vector<std::string> kSix = {"Foo", "Fvv", "Roooo", "Rvvoo", "Rvovo", "Rvvvv"};

SpatialSystem water() {
  SpatialSystem s;
  s.n = kWaterN;
  s.Noa = s.Nob = kWaterNo;
  s.Fa.assign(kWaterF, kWaterF + kWaterN * kWaterN);
  s.Fb = s.Fa;
  s.aa = eri_unpack8(kWaterEri, kWaterN);
  s.bb = s.ab = s.aa;
  return s;
}

// Each solver on the blocks written under prefix; returns the energy.
double cid_r(const std::string& pre, const Blocks& B, int No, int Nv, int flag) {
  put(pre, B);
  const Names in(pre, kSix), out(pre, dens_names(kSix));
  double e = 0.0;
  sd_cid_r(in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3], out[4], out[5], &e, No, Nv, flag);
  return e;
}
double cid_s(const std::string& pre, const Blocks& B, int No, int Nv) {
  put(pre, B);
  const Names in(pre, kSix), out(pre, dens_names(kSix));
  double e = 0.0;
  sd_cid_s(in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3], out[4], out[5], &e, No, Nv);
  return e;
}
std::vector<std::string> u_list() {
  std::vector<std::string> l = kU17;
  for (const std::string& b : kU17) l.push_back(dens_name(b));
  return l;
}
double cid_u(const std::string& pre, const Blocks& B, const UDims& d, bool ab_only = false) {
  put(pre, B);
  const Names n(pre, u_list());
  double e = 0.0;
  if (ab_only)
    sd_cidab_u(n.data(), &e, d.Noa, d.Nob, d.Nva, d.Nvb);
  else
    sd_cid_u(n.data(), &e, d.Noa, d.Nob, d.Nva, d.Nvb);
  return e;
}

}  // namespace

TEST(Cid, WaterEqualsPsi4InEveryFamily) {
  test_runtime_init();
  const SpatialSystem s = water();
  const int No = s.Noa, Nv = s.n - s.Noa;
  const Blocks R = r_blocks(s);
  const double er = cid_r("wr_", R, No, Nv, 0);
  EXPECT_NEAR(er, kRefWaterCid, 1e-9);
  // The stored densities reproduce the energy: sum of D.F and P.R.
  EXPECT_NEAR(contract("wr_", R, kSix), er, 1e-9);
  EXPECT_NEAR(cid_r("wm_", R, No, Nv, 1), kRefWaterCid, 1e-9);
  const SoModel so = so_from_spatial(s);
  const Blocks S = s_blocks(so);
  const double es = cid_s("ws_", S, so.No, so.Nv);
  EXPECT_NEAR(es, kRefWaterCid, 1e-9);
  EXPECT_NEAR(contract("ws_", S, kSix), es, 1e-9);
  // Unrestricted on the blocks of the closed shell (threshold 1e-6 on the
  // residual; the quotient energy errs by its square).
  const Blocks U = u_blocks(so);
  const UDims d{s.Noa, s.Nob, s.Nva(), s.Nvb()};
  const double eu = cid_u("wu_", U, d);
  EXPECT_NEAR(eu, kRefWaterCid, 1e-9);
  EXPECT_NEAR(contract_u("wu_", U, kU17), eu, 1e-9);
}

// A random closed-shell system (5 orbitals, 2 doubly occupied): CID is the
// lowest eigenvalue of H_N over the reference and the doubles; CIDAB of a
// two-electron system (no same-spin pairs) is CID itself; the densities of
// each family are the derivatives of the energy.
TEST(Cid, RandomSystemEigenvalueAndDensityDerivatives) {
  test_runtime_init();
  std::mt19937 rng(62);
  const SpatialSystem s = spatial_random(5, 2, 2, true, 0.3, 3.0, rng);
  const SpatialSystem dir = spatial_random(5, 2, 2, true, 0.3, 0.0, rng);
  const int No = 2, Nv = 3;
  const SoModel so = so_from_spatial(s);
  const double exact = det_eigenvalues(so, 0b101)[0];
  const UDims d{2, 2, 3, 3};
  EXPECT_NEAR(cid_r("rr_", r_blocks(s), No, Nv, 0), exact, 1e-10);
  EXPECT_NEAR(cid_s("rs_", s_blocks(so), so.No, so.Nv), exact, 1e-10);
  EXPECT_NEAR(cid_u("ru_", u_blocks(so), d), exact, 1e-9);

  const double h = 1e-3;
  const SpatialSystem sp = displaced(s, dir, h), sm = displaced(s, dir, -h);
  // Closed shell.
  const double fd_r = (cid_r("rp_", r_blocks(sp), No, Nv, 0) - cid_r("rm_", r_blocks(sm), No, Nv, 0)) / (2 * h);
  cid_r("rr_", r_blocks(s), No, Nv, 0);
  EXPECT_NEAR(contract("rr_", r_blocks(dir), kSix), fd_r, 1e-5);
  // Spin orbitals.
  const SoModel sop = so_from_spatial(sp), som = so_from_spatial(sm), sod = so_from_spatial(dir);
  const double fd_s = (cid_s("sp_", s_blocks(sop), 4, 6) - cid_s("sm_", s_blocks(som), 4, 6)) / (2 * h);
  cid_s("rs_", s_blocks(so), 4, 6);
  EXPECT_NEAR(contract("rs_", s_blocks(sod), kSix), fd_s, 1e-5);
  EXPECT_NEAR(fd_s, fd_r, 1e-6);
  // Unrestricted.
  const double fd_u = (cid_u("up_", u_blocks(sop), d) - cid_u("um_", u_blocks(som), d)) / (2 * h);
  cid_u("ru_", u_blocks(so), d);
  EXPECT_NEAR(contract_u("ru_", u_blocks(sod), kU17), fd_u, 1e-5);

  // One alpha and one beta electron: CIDAB equals CID.
  const SpatialSystem two = spatial_random(4, 1, 1, true, 0.3, 2.0, rng);
  const SoModel so2 = so_from_spatial(two);
  const UDims d2{1, 1, 3, 3};
  const double e2 = cid_u("tu_", u_blocks(so2), d2);
  EXPECT_NEAR(e2, det_eigenvalues(so2, 0b101)[0], 1e-10);
  EXPECT_NEAR(cid_u("ta_", u_blocks(so2), d2, true), e2, 1e-10);
  for (const std::string& b : kU17) {
    const std::vector<double> z = get("ta_" + dens_name(b), static_cast<int64_t>(u_blocks(so2).m.at(b).size()));
    for (double x : z) ASSERT_EQ(x, 0.0) << b;
  }
}

// Bad input ends the run with a message: a Fock matrix holding NaN, an
// arena too small for the work block; a loop that misses its threshold
// ends the run with status 1 and says by how much.
TEST(Cid, BadInputAndNonConvergence) {
  test_runtime_init();
  std::mt19937 rng(7);
  const SpatialSystem s = spatial_random(5, 2, 2, true, 0.3, 2.0, rng);
  Blocks B = r_blocks(s);
  B["Foo"][3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FATAL(cid_r("nan_", B, 2, 3, 0), "CID: the energy or the residual is not a finite number");
  EXPECT_FATAL(
      {
        mem_alloc(mem_left() - 256);
        cid_r("mem_", r_blocks(s), 2, 3, 0);
      },
      "we need [0-9]+ bytes of memory");
  // Strong coupling against a small gap: 32 unrestricted iterations do not
  // reach 1e-6.
  const SpatialSystem hard = spatial_random(5, 2, 2, true, 0.6, 0.3, rng);
  const SoModel so = so_from_spatial(hard);
  EXPECT_FATAL(cid_u("hard_", u_blocks(so), UDims{2, 2, 3, 3}),
               "CID did not converge in 32 iterations: residual norm [0-9.]+e[-+][0-9]+ above the threshold "
               "1.000e-06; no result of the method");
}

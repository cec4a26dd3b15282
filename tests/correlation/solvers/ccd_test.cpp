// CCD solvers: water in 6-31G against a reference CCD (numpy on psi4's
// integrals; psi4 1.3.2 has no conventional CCD) and psi4's LCCD
// (tools/sdsolve_psi4_ref.py); CCD = CID for one closed-shell pair; the
// densities as derivatives of the energy.
#include <gtest/gtest.h>

#include <random>

#include "correlation/solvers/solvers.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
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

enum class Kind { CCD, CCD1, CID };

double run_r(const std::string& pre, const Blocks& B, int No, int Nv, Kind k, int selector = 0) {
  put(pre, B);
  const Names in(pre, kSix), out(pre, dens_names(kSix));
  const std::string t = pre + "Tvvoo";
  double e = 0.0;
  if (k == Kind::CCD)
    sd_ccd_r(in[0], in[1], in[2], in[3], in[4], in[5], t.c_str(), out[0], out[1], out[2], out[3], out[4], out[5], &e,
             No, Nv, selector);
  else if (k == Kind::CCD1)
    sd_ccd1_r(in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3], out[4], out[5], &e, No, Nv,
              selector);
  else
    sd_cid_r(in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3], out[4], out[5], &e, No, Nv, 0);
  return e;
}

double run_s(const std::string& pre, const Blocks& B, int No, int Nv) {
  put(pre, B);
  const Names in(pre, kSix), out(pre, dens_names(kSix));
  double e = 0.0;
  sd_ccd_s(in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3], out[4], out[5], &e, No, Nv);
  return e;
}

double run_u(const std::string& pre, const Blocks& B, const UDims& d) {
  put(pre, B);
  std::vector<std::string> l = kU17;
  for (const std::string& b : kU17) l.push_back(dens_name(b));
  const Names n(pre, l);
  double e = 0.0;
  sd_ccd_u(n.data(), &e, d.Noa, d.Nob, d.Nva, d.Nvb);
  return e;
}

}  // namespace

TEST(Ccd, WaterEqualsReferenceInEveryFamily) {
  test_runtime_init();
  const SpatialSystem s = water();
  const int No = s.Noa, Nv = s.n - s.Noa;
  const Blocks R = r_blocks(s);
  const double e0 = run_r("w0_", R, No, Nv, Kind::CCD, 0);
  EXPECT_NEAR(e0, kRefWaterCcd, 1e-9);
  // At the solution the functional is the energy: sum of D.F and P.R.
  EXPECT_NEAR(contract("w0_", R, kSix), e0, 1e-9);
  EXPECT_NEAR(run_r("w1_", R, No, Nv, Kind::CCD, 1), kRefWaterCcd, 1e-9);
  EXPECT_NEAR(run_r("wl_", R, No, Nv, Kind::CCD1, 1), kRefWaterLccd, 1e-9);
  EXPECT_NEAR(contract("wl_", R, kSix), kRefWaterLccd, 1e-9);
  const SoModel so = so_from_spatial(s);
  // Spin orbitals stop at a residual norm of 1e-6.
  EXPECT_NEAR(run_s("ws_", s_blocks(so), so.No, so.Nv), kRefWaterCcd, 1e-8);
  const Blocks U = u_blocks(so);
  const double eu = run_u("wu_", U, UDims{No, No, Nv, Nv});
  EXPECT_NEAR(eu, kRefWaterCcd, 1e-9);
  EXPECT_NEAR(contract_u("wu_", U, kU17), eu, 1e-9);
}

// One closed-shell pair: the quadratic term vanishes and CCD is CID (spin
// orbitals: two occupied). A random closed shell with two pairs: the closed-
// shell and unrestricted densities are the derivatives of the CCD energy and
// the closed-shell LCCD densities those of the LCCD energy.
TEST(Ccd, OnePairEqualsCidAndDensityDerivatives) {
  test_runtime_init();
  std::mt19937 rng(11);
  const SpatialSystem one = spatial_random(4, 1, 1, true, 0.3, 3.0, rng);
  const double cid = run_r("oc_", r_blocks(one), 1, 3, Kind::CID);
  EXPECT_NEAR(run_r("od_", r_blocks(one), 1, 3, Kind::CCD), cid, 1e-10);
  EXPECT_NEAR(run_s("os_", s_blocks(so_from_spatial(one)), 2, 6), cid, 1e-8);

  const SpatialSystem s = spatial_random(5, 2, 2, true, 0.3, 3.0, rng);
  const SpatialSystem dir = spatial_random(5, 2, 2, true, 0.3, 0.0, rng);
  const double h = 1e-3;
  const SpatialSystem sp = displaced(s, dir, h), sm = displaced(s, dir, -h);
  for (Kind k : {Kind::CCD, Kind::CCD1}) {
    const double fd = (run_r("p_", r_blocks(sp), 2, 3, k) - run_r("m_", r_blocks(sm), 2, 3, k)) / (2 * h);
    run_r("x_", r_blocks(s), 2, 3, k);
    EXPECT_NEAR(contract("x_", r_blocks(dir), kSix), fd, 1e-5) << static_cast<int>(k);
  }
  const UDims d{2, 2, 3, 3};
  const double fd_u =
      (run_u("up_", u_blocks(so_from_spatial(sp)), d) - run_u("um_", u_blocks(so_from_spatial(sm)), d)) / (2 * h);
  run_u("ux_", u_blocks(so_from_spatial(s)), d);
  EXPECT_NEAR(contract_u("ux_", u_blocks(so_from_spatial(dir)), kU17), fd_u, 1e-5);
}

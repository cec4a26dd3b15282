// CCSD and CC2 solvers: water in 6-31G against psi4's ccenergy (CCSD, the
// (T) correction as E32 + E31, CC2; tools/sdsolve_psi4_ref.py) in the
// closed-shell and spin-orbital families; two electrons, where CCSD is full
// CI; the left-hand densities as derivatives of the energy.
#include <gtest/gtest.h>

#include <random>

#include "correlation/solvers/solvers.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
#include "correlation/support/det_space.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/sdk/sdk_psi4_ref.inc"
#include "correlation/solvers/solvers_psi4_ref.inc"

using namespace solvers_fixture;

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

double value_after(const std::string& out, const std::string& key) {
  const size_t at = out.find(key);
  return at == std::string::npos ? 1e300 : std::stod(out.substr(at + key.size()));
}

// Closed-shell CCSD and its left-hand equations (mode 0); returns the energy.
double ccsd_r(const std::string& pre, const Blocks& B, int No, int Nv, bool lambda = true) {
  put(pre, B);
  const Names in(pre, kNine);
  std::vector<std::string> l = kNine;
  for (const std::string& b : kNineD) l.push_back(b);
  l.insert(l.end(), {"Tvo", "Tvvoo", "Fvo", "Rvvoo"});
  const Names all(pre, l);
  double e = 0.0;
  sd_ccsd_r(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], all[18], all[19], &e, No, Nv, 1e-10);
  if (lambda) sd_ccsd_lambda_r(all.data(), &e, No, Nv, 0, 1e-10);
  return e;
}

double ccsd_s(const std::string& pre, const Blocks& B, int No, int Nv, bool lambda = true) {
  put(pre, B);
  std::vector<std::string> l = kNine;
  l.insert(l.end(), {"Tvo", "Tvvoo", "Zvo", "Zvvoo"});
  for (const std::string& b : kNineD) l.push_back(b);
  const Names n(pre, l);
  double e = 0.0;
  sd_ccsd_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10], &e, No, Nv);
  if (lambda) sd_ccsd_lambda_s(n.data(), No, Nv);
  return e;
}

}  // namespace

TEST(Ccsd, WaterClosedShellEqualsPsi4) {
  test_runtime_init();
  const SpatialSystem s = water();
  const int No = s.Noa, Nv = s.n - s.Noa;
  const Blocks R = r_blocks(s);
  testing::internal::CaptureStdout();
  const double e = ccsd_r("wr_", R, No, Nv);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(e, kRefWaterCcsd, 1e-9);
  // (T) = E32 + E31, printed with 10 decimals.
  EXPECT_NEAR(value_after(out, " E32=") + value_after(out, " E31="), kRefWaterT, 2e-10) << out;
  EXPECT_NEAR(value_after(out, " E  ="), kRefWaterCcsd + kRefWaterT, 2e-10);
  // The functional of the stored densities is the energy.
  EXPECT_NEAR(contract("wr_", R, kNine), e, 1e-9);

  put("wr_", R);
  double e2 = 0.0;
  sd_cc2_r("wr_Foo", "wr_Fvo", "wr_Fvv", "wr_Roooo", "wr_Rvooo", "wr_Rvvoo", "wr_Rvovo", "wr_Rvvvo", "wr_Rvvvv",
           "wr_T2vo", "wr_T2vvoo", &e2, No, Nv, 1e-10);
  EXPECT_NEAR(e2, kRefWaterCc2, 1e-9);
}

TEST(Ccsd, WaterSpinOrbitalEqualsPsi4) {
  test_runtime_init();
  const SoModel so = so_from_spatial(water());
  const Blocks S = s_blocks(so);
  const double e = ccsd_s("ws_", S, so.No, so.Nv);
  EXPECT_NEAR(e, kRefWaterCcsd, 1e-9);
  EXPECT_NEAR(contract("ws_", S, kNine), e, 1e-9);
}

// Two electrons: CCSD and CISD are full CI (spin-orbital and closed-shell).
// A random closed shell with two pairs and f_ia != 0: every density block of
// both families is the derivative of the CCSD energy.
TEST(Ccsd, TwoElectronsAndDensityDerivatives) {
  test_runtime_init();
  std::mt19937 rng(5);
  const SpatialSystem two = spatial_random(4, 1, 1, true, 0.3, 3.0, rng);
  const SoModel so2 = so_from_spatial(two);
  const double fci = det_eigenvalues(so2, ~0u)[0];
  EXPECT_NEAR(ccsd_s("t_", s_blocks(so2), 2, 6, false), fci, 1e-9);
  EXPECT_NEAR(ccsd_r("tr_", r_blocks(two), 1, 3, false), fci, 1e-9);
  put("tc_", r_blocks(two));
  std::vector<std::string> l = kNine;
  for (const std::string& b : kNineD) l.push_back(b);
  const Names nc("tc_", l);
  double ecisd = 0.0;
  sd_cisd_r(nc.data(), &ecisd, 1, 3);
  EXPECT_NEAR(ecisd, fci, 1e-9);

  const SpatialSystem s = spatial_random(5, 2, 2, true, 0.3, 3.0, rng);
  const SpatialSystem dir = spatial_random(5, 2, 2, true, 0.3, 0.0, rng);
  const double h = 1e-3;
  const SpatialSystem sp = displaced(s, dir, h), sm = displaced(s, dir, -h);
  const double fd_r = (ccsd_r("p_", r_blocks(sp), 2, 3, false) - ccsd_r("m_", r_blocks(sm), 2, 3, false)) / (2 * h);
  ccsd_r("x_", r_blocks(s), 2, 3);
  EXPECT_NEAR(contract("x_", r_blocks(dir), kNine), fd_r, 1e-5);
  const double fd_s = (ccsd_s("ps_", s_blocks(so_from_spatial(sp)), 4, 6, false) -
                       ccsd_s("ms_", s_blocks(so_from_spatial(sm)), 4, 6, false)) /
                      (2 * h);
  ccsd_s("xs_", s_blocks(so_from_spatial(s)), 4, 6);
  EXPECT_NEAR(contract("xs_", s_blocks(so_from_spatial(dir)), kNine), fd_s, 1e-5);
  EXPECT_NEAR(fd_s, fd_r, 1e-6);
}

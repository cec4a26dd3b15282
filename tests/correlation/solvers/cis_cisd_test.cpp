// CIS and single-state CISD solvers: water in 6-31G against psi4 (TDA
// singlets, detci CISD; tools/sdsolve_psi4_ref.py), the spin structure of
// the CIS spectra, determinant-space eigenvalues of a random system and the
// CISD densities as derivatives of the energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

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

// The n numbers printed after the line `title` (the first one after pos).
std::vector<double> numbers_after(const std::string& out, const std::string& title, int n, size_t* pos = nullptr) {
  size_t at = out.find(title + "\n", pos ? *pos : 0);
  std::vector<double> v;
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + title.size() + 1));
  for (int k = 0; k < n; ++k) {
    double x;
    if (!(in >> x)) break;
    v.push_back(x);
  }
  if (pos) *pos = at + 1;
  return v;
}

double trace(const std::vector<double>& m, int n) {
  double t = 0.0;
  for (int k = 0; k < n && k * n + k < static_cast<int>(m.size()); ++k) t += m[k * n + k];
  return t;
}

double cisd(const std::string& pre, const Blocks& B, int No, int Nv, bool spin_orbital) {
  put(pre, B);
  std::vector<std::string> l = kNine;
  for (const std::string& b : kNineD) l.push_back(b);
  const Names n(pre, l);
  double e = 0.0;
  if (spin_orbital)
    sd_cisd_s(n.data(), &e, No, Nv);
  else
    sd_cisd_r(n.data(), &e, No, Nv);
  return e;
}

}  // namespace

// Closed-shell singlets equal psi4's; the spin-orbital spectrum holds every
// singlet once and every triplet (the spin-flip CISM roots on the closed
// shell) three times; the unrestricted one each once; the one-particle
// blocks of a normalised state have traces -1 and +1.
TEST(Cis, WaterSpectraAndDensityTraces) {
  test_runtime_init();
  const SpatialSystem s = water();
  const int No = s.Noa, Nv = s.n - s.Noa, n = No * Nv;
  const Blocks R = r_blocks(s);
  put("cr_", R);
  testing::internal::CaptureStdout();
  sd_cis_r("cr_Foo", "cr_Fvv", "cr_Rvovo", "cr_Rvvoo", No, Nv, n);
  const std::vector<double> singlets = numbers_after(testing::internal::GetCapturedStdout(), " E(CIS):", n);
  ASSERT_EQ(static_cast<int>(singlets.size()), n);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(singlets[k], kRefWaterCisSinglets[k], 1e-9) << k;

  const SoModel so = so_from_spatial(s);
  const Blocks U = u_blocks(so);
  put("cu_", U);
  double e_t = 0.0;
  testing::internal::CaptureStdout();
  sd_cism_u("cu_Fooa", "cu_Fvvb", "cu_Rvovoba", "x", "x", "x", &e_t, No, Nv, n, 0);
  const std::vector<double> triplets = numbers_after(testing::internal::GetCapturedStdout(), " E(CIS):", n);
  ASSERT_EQ(static_cast<int>(triplets.size()), n);
  EXPECT_NEAR(e_t, triplets[0], 1e-10);  // printed with 10 decimals
  EXPECT_LT(triplets[0], singlets[0]);

  testing::internal::CaptureStdout();
  sd_cis_u("cu_Fooa", "cu_Foob", "cu_Fvva", "cu_Fvvb", "cu_Rvovoaa", "cu_Rvovobb", "cu_Rvvooba", "cu_Rvvooab", No, No,
           Nv, Nv, 2 * n);
  const std::vector<double> unr = numbers_after(testing::internal::GetCapturedStdout(), " E(CIS):", 2 * n);
  std::vector<double> expect_u = singlets;
  expect_u.insert(expect_u.end(), triplets.begin(), triplets.end());
  std::sort(expect_u.begin(), expect_u.end());
  ASSERT_EQ(unr.size(), expect_u.size());
  // Printed with 10 - trunc(log10 |x|) decimals (core excitations reach 20).
  for (size_t k = 0; k < unr.size(); ++k) EXPECT_NEAR(unr[k], expect_u[k], 2e-9) << k;

  const Blocks S = s_blocks(so);
  put("cs_", S);
  const int ns = so.No * so.Nv;
  double e0 = 0.0;
  testing::internal::CaptureStdout();
  sd_cis_s("cs_Foo", "cs_Fvv", "cs_Rvovo", &e0, so.No, so.Nv, ns, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> roots = numbers_after(out, " E(CIS):", ns);
  std::vector<double> expect_s = singlets;
  for (int r = 0; r < 3; ++r) expect_s.insert(expect_s.end(), triplets.begin(), triplets.end());
  std::sort(expect_s.begin(), expect_s.end());
  ASSERT_EQ(roots.size(), expect_s.size());
  for (size_t k = 0; k < roots.size(); ++k) EXPECT_NEAR(roots[k], expect_s[k], 2e-9) << k;
  EXPECT_NEAR(e0, triplets[0], 1e-10);
  EXPECT_NEAR(trace(numbers_after(out, "Doo:", so.No * so.No), so.No), -1.0, 1e-9);
  EXPECT_NEAR(trace(numbers_after(out, "Dvv:", so.Nv * so.Nv), so.Nv), 1.0, 1e-9);

  // Out-of-range states.
  EXPECT_FATAL(sd_cis_s("cs_Foo", "cs_Fvv", "cs_Rvovo", &e0, so.No, so.Nv, ns + 1, 0), "\"state\" out of range");
  EXPECT_FATAL(sd_cis_s("cs_Foo", "cs_Fvv", "cs_Rvovo", &e0, so.No, so.Nv, 3, ns), "\"state\" out of range");
  EXPECT_FATAL(sd_cism_u("cu_Fooa", "cu_Fvvb", "cu_Rvovoba", "x", "x", "x", &e0, No, Nv, 1, -1),
               "\"state\" out of range");
}

TEST(Cisd, WaterEqualsPsi4InBothFamilies) {
  test_runtime_init();
  const SpatialSystem s = water();
  const Blocks R = r_blocks(s);
  const double er = cisd("dr_", R, s.Noa, s.n - s.Noa, false);
  EXPECT_NEAR(er, kRefWaterCisd, 1e-9);
  EXPECT_NEAR(contract("dr_", R, kNine), er, 1e-9);
  const SoModel so = so_from_spatial(s);
  const Blocks S = s_blocks(so);
  const double es = cisd("ds_", S, so.No, so.Nv, true);
  EXPECT_NEAR(es, kRefWaterCisd, 1e-9);
  EXPECT_NEAR(contract("ds_", S, kNine), es, 1e-9);
}

// A random closed shell that is not a Hartree-Fock reference (f_ia != 0):
// CISD is the lowest eigenvalue over the determinants of levels 0 to 2, and
// every density block is the derivative of the energy. (Its orbital gap lets
// the spin-orbital solver reach 1e-10 within its 32 iterations, which end
// the run when they do not.)
TEST(Cisd, RandomSystemEigenvalueAndDensityDerivatives) {
  test_runtime_init();
  std::mt19937 rng(3);
  const SpatialSystem s = spatial_random(5, 2, 2, true, 0.3, 4.0, rng);
  const SpatialSystem dir = spatial_random(5, 2, 2, true, 0.3, 0.0, rng);
  const SoModel so = so_from_spatial(s), sod = so_from_spatial(dir);
  const double exact = det_eigenvalues(so, 0b111)[0];
  EXPECT_NEAR(cisd("xr_", r_blocks(s), 2, 3, false), exact, 1e-10);
  EXPECT_NEAR(cisd("xs_", s_blocks(so), 4, 6, true), exact, 1e-10);
  const double h = 1e-3;
  const SpatialSystem sp = displaced(s, dir, h), sm = displaced(s, dir, -h);
  const double fd_r = (cisd("pr_", r_blocks(sp), 2, 3, false) - cisd("mr_", r_blocks(sm), 2, 3, false)) / (2 * h);
  cisd("xr_", r_blocks(s), 2, 3, false);
  EXPECT_NEAR(contract("xr_", r_blocks(dir), kNine), fd_r, 1e-5);
  const double fd_s = (cisd("ps_", s_blocks(so_from_spatial(sp)), 4, 6, true) -
                       cisd("ms_", s_blocks(so_from_spatial(sm)), 4, 6, true)) /
                      (2 * h);
  cisd("xs_", s_blocks(so), 4, 6, true);
  EXPECT_NEAR(contract("xs_", s_blocks(sod), kNine), fd_s, 1e-5);
  EXPECT_NEAR(fd_s, fd_r, 1e-6);
}

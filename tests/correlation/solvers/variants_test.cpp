// CCD variants and the explicit-product CCSD step: the explicit-quadruples
// CCD equals the spin-orbital CCD; CCDAB of one alpha and one beta electron
// equals CCD and CCDAA returns the second-order pair energy, both writing
// zero densities; CCD4S without a singles source equals CCD; the explicit-
// product CCSD step equals the kernel form of the same step, and its
// printed density kernels equal the unit-integral derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/solvers.hpp"
#include "correlation/solvers/solvers_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace solvers_fixture;

const std::vector<std::string> kSix = {"Foo", "Fvv", "Roooo", "Rvvoo", "Rvovo", "Rvvvv"};

// The n numbers after the k-th line `title` (k from 0).
std::vector<double> block_after(const std::string& out, const std::string& title, int k, int n) {
  size_t at = 0;
  for (int q = 0; q <= k; ++q) {
    at = out.find(title + "\n", q ? at + 1 : 0);
    if (at == std::string::npos) return {};
  }
  std::istringstream in(out.substr(at + title.size() + 1));
  std::vector<double> v;
  double x;
  for (int q = 0; q < n && (in >> x); ++q) v.push_back(x);
  return v;
}

double ccd_u(const std::string& pre, const Blocks& B, const UDims& d, int which) {
  put(pre, B);
  std::vector<std::string> l = kU17;
  for (const std::string& b : kU17) l.push_back(dens_name(b));
  const Names n(pre, l);
  double e = 0.0;
  if (which == 0) sd_ccd_u(n.data(), &e, d.Noa, d.Nob, d.Nva, d.Nvb);
  if (which == 1) sd_ccdab_u(n.data(), &e, d.Noa, d.Nob, d.Nva, d.Nvb);
  if (which == 2) sd_ccdaa_u(n.data(), &e, d.Noa, d.Nob, d.Nva, d.Nvb);
  return e;
}

}  // namespace

TEST(CcdVariants, ExplicitQuadruplesAndPartialPairSpaces) {
  test_runtime_init();
  std::mt19937 rng(43);
  const SoModel so = so_from_spatial(spatial_random(4, 2, 2, true, 0.3, 3.0, rng));
  put("n_", s_blocks(so));
  const Names in("n_", kSix), out("n_", dens_names(kSix));
  double e8 = 0.0, e = 0.0;
  sd_ccd_n8_s(in[0], in[1], in[2], in[3], in[4], in[5], &e8, so.No, so.Nv);
  sd_ccd_s(in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3], out[4], out[5], &e, so.No,
           so.Nv);
  EXPECT_NEAR(e8, e, 1e-10);

  const SoModel two = so_from_spatial(spatial_random(4, 1, 1, true, 0.3, 3.0, rng));
  const Blocks U = u_blocks(two);
  const UDims d{1, 1, 3, 3};
  const double eccd = ccd_u("c_", U, d, 0);
  testing::internal::CaptureStdout();
  const double eab = ccd_u("a_", U, d, 1);
  const double eaa = ccd_u("s_", U, d, 2);
  const std::string txt = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(eab, eccd, 1e-9);
  EXPECT_NE(txt.find(" E2aa=  0.00000000"), std::string::npos) << txt;
  const size_t at = txt.find(" E2ab=");
  ASSERT_NE(at, std::string::npos);
  const double e2ab = std::stod(txt.substr(at + 6));
  EXPECT_NEAR(eaa, e2ab, 1e-8);  // printed with 8 decimals
  for (const std::string& b : kU17) {
    const int64_t n = static_cast<int64_t>(U.m.at(b).size());
    for (double x : get("a_" + dens_name(b), n)) ASSERT_EQ(x, 0.0) << b;
  }
}

TEST(CcdVariants, SinglesCorrectedCcdWithoutSinglesSource) {
  test_runtime_init();
  std::mt19937 rng(47);
  SpatialSystem s = spatial_random(5, 2, 2, true, 0.3, 3.0, rng);
  Blocks B = r_blocks(s);
  // No Fvo, Rvooo, Rvvvo: the singles right-hand side vanishes.
  for (const char* b : {"Fvo", "Rvooo", "Rvvvo"}) std::fill(B.m[b].begin(), B.m[b].end(), 0.0);
  put("q_", B);
  std::vector<std::string> l = kNine;
  for (const std::string& b : kNineD) l.push_back(b);
  const Names n("q_", l);
  double e4 = 0.0, e = 0.0;
  sd_ccd4s_r(n.data(), &e4, 2, 3);
  const Names in("q_", kSix), out("r_", dens_names(kSix));
  sd_ccd_r(in[0], in[1], in[2], in[3], in[4], in[5], "r_Tvvoo", out[0], out[1], out[2], out[3], out[4], out[5], &e, 2,
           3, 0);
  EXPECT_NEAR(e4, e, 1e-9);
  // The left-hand equations are those of CCD: the same density blocks.
  for (const std::string& b : kSix) {
    const int64_t m = static_cast<int64_t>(B.m.at(b).size());
    EXPECT_LT(max_diff(get("q_" + dens_name(b), m), get("r_" + dens_name(b), m)), 1e-7) << b;
  }
}

TEST(CcsdN8, OneStepEqualsKernelFormAndDensityChecksAgree) {
  test_runtime_init();
  std::mt19937 rng(53);
  const SoModel so = so_from_spatial(spatial_random(4, 2, 2, true, 0.3, 3.0, rng));
  const Blocks B = s_blocks(so);
  const int No = so.No, Nv = so.Nv, o1 = No * Nv, len = o1 * o1;
  put("e_", B);
  const Names n("e_", kNine);
  double e = 0.0;
  testing::internal::CaptureStdout();
  sd_ccsd_n8_s(n.data(), &e, No, Nv);
  const std::string out = testing::internal::GetCapturedStdout();

  // The same step with the nonlinear kernels of the coefficient form.
  std::vector<double> c1(o1, 0.0), c2(len, 0.0), G1(B["Fvo"], B["Fvo"] + o1), G2(B["Rvvoo"], B["Rvvoo"] + len), X;
  sdk_t1_update_s(c1.data(), B["Fvo"], B["Foo"], B["Fvv"], No, Nv, 0.0);
  sdk_t2_update_s(c2.data(), B["Rvvoo"], B["Foo"], B["Fvv"], No, Nv, 0.0);
  sdk_h11_s(G1.data(), c1.data(), B["Foo"], B["Fvv"], B["Rvovo"], No, Nv);
  sdk_h12_s(G1.data(), c2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  sdk_h21_s(G2.data(), c1.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  sdk_h22_s(G2.data(), c2.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  X = c2;
  sdk_t2_add_t1t1_s(X.data(), c1.data(), c1.data(), No, Nv, -1.0 / 3.0);
  sdk_r1_nl_s(G1.data(), c1.data(), X.data(), B["Rvvoo"], No, Nv, 1.0);
  sdk_r2_nl_s(G2.data(), c1.data(), X.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  sdk_r2_quad_s(G2.data(), c2.data(), c2.data(), B["Rvvoo"], No, Nv, 1.0);
  sdk_r2_t1high_s(G2.data(), c1.data(), c1.data(), B["Rvvoo"], No, Nv, -1.0 / 12.0);
  double lin = 0.0, gc = 0.0, nrm = 0.0;
  for (int k = 0; k < o1; ++k) lin += B["Fvo"][k] * c1[k], gc += G1[k] * c1[k], nrm += c1[k] * c1[k];
  for (int k = 0; k < len; ++k)
    lin += 0.25 * B["Rvvoo"][k] * c2[k], gc += 0.25 * G2[k] * c2[k], nrm += 0.25 * c2[k] * c2[k];
  EXPECT_NEAR(e, (lin + gc) / (1.0 + nrm), 1e-12);

  // Kernel values (first print) against the derivatives: Dvo raw (second
  // print), Pvooo, Pvvvo, Pvvoo antisymmetrised (third print).
  const struct {
    const char* title;
    int n, k;
  } checks[] = {{"Dvo:", o1, 1}, {"Pvooo:", No * No * o1, 2}, {"Pvvvo:", o1 * Nv * Nv, 2}, {"Pvvoo:", len, 2}};
  for (const auto& ch : checks) {
    const std::vector<double> a = block_after(out, ch.title, 0, ch.n), b = block_after(out, ch.title, ch.k, ch.n);
    ASSERT_EQ(static_cast<int>(a.size()), ch.n) << ch.title;
    ASSERT_EQ(static_cast<int>(b.size()), ch.n) << ch.title;
    EXPECT_LT(max_diff(a, b), 2e-10) << ch.title;
  }
}

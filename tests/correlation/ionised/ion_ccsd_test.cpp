// Coupled-cluster terms of the ionised-state sigma vector against the
// determinant space: the bare blocks plus the amplitude terms (stored
// doubles c2 = t2 + T1^T1) are exp(-T) (H - E_ref) exp(T) on the 1h and 2h1p
// levels in the basis where the 2h1p part carries X1^T1; the unrestricted
// kernels equal the spin-orbital ones block by block; the kernels add f
// times their terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/support/det_space.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using namespace ionfix;

// The spin-orbital sigma of the CCSD-based solver, with the stored doubles C2.
void sigma_cc(const Blocks& B, const Vec& T1, const Vec& C2, const Vec& X1, const Vec& X2, int No, int Nv, Vec* S1,
              Vec* S2) {
  const int64_t n2 = static_cast<int64_t>(No) * No * Nv * Nv;
  Vec P = C2, Q(n2, 0.0), Y(X2.size(), 0.0);
  sdk_t2_add_t1t1_s(P.data(), T1.data(), T1.data(), No, Nv, -1.0);
  sdk_t2_add_t1t1_s(Q.data(), T1.data(), T1.data(), No, Nv, 1.0);
  ion_prod_s(Y.data(), T1.data(), X1.data(), No, Nv, 1.0);
  S1->assign(No, 0.0);
  S2->assign(X2.size(), 0.0);
  double* s1 = S1->data();
  double* s2 = S2->data();
  ion_h11_s(s1, X1.data(), B["Foo"], No);
  ion_h12_s(s1, X2.data(), B["Fvo"], B["Rvooo"], No, Nv);
  ion_h21_s(s2, X1.data(), B["Fvo"], B["Rvooo"], No, Nv);
  ion_h22_s(s2, X2.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], No, Nv);
  ion_ccsd_h12_s(s1, T1.data(), X2.data(), B["Rvvoo"], No, Nv, 1.0);
  ion_ccsd_h11_s(s1, P.data(), X1.data(), B["Rvvoo"], No, Nv, 1.0);
  ion_ccsd_h22_s(s2, T1.data(), X2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  ion_ccsd_h21_s(s2, P.data(), X1.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  ion_ccsd_oovv_s(s2, C2.data(), X2.data(), B["Rvvoo"], No, Nv, 1.0);
  ion_ccsd_oovv_s(s2, Q.data(), Y.data(), B["Rvvoo"], No, Nv, -0.3333333333333333);
}

// The factorised sigma acts on the vector M X = (X1, X2 + X1^T1): for
// every X, sigma(M X) = M Hbar X with Hbar = exp(-T) (H - E_ref) exp(T)
// (the two operators share their eigenvalues). Returns the largest
// deviation over both levels.
double similarity_error(const SoModel& so, const Blocks& B, const Vec& T1, const Vec& T2, const Vec& X1,
                        const Vec& X2) {
  const int No = so.No, Nv = so.Nv;
  Vec C2 = T2;
  sdk_t2_add_t1t1_s(C2.data(), T1.data(), T1.data(), No, Nv, 0.5);
  Vec MX2 = X2;
  ion_prod_s(MX2.data(), T1.data(), X1.data(), No, Nv, 1.0);
  Vec S1, S2;
  sigma_cc(B, T1, C2, X1, MX2, No, Nv, &S1, &S2);
  DetState x(so.n());
  ion_det_add_level(x, X1.data(), 1, No, Nv);
  ion_det_add_level(x, X2.data(), 2, No, Nv);
  Vec mT1 = T1, mT2 = T2;
  for (double& t : mT1) t = -t;
  for (double& t : mT2) t = -t;
  const DetState hx =
      det_exp_t(mT1.data(), mT2.data(), det_apply_h(so, det_exp_t(T1.data(), T2.data(), x, No, Nv)), No, Nv);
  const Vec h1 = ion_det_projection(hx, 1, No, Nv);
  Vec h2 = ion_det_projection(hx, 2, No, Nv);
  ion_prod_s(h2.data(), T1.data(), h1.data(), No, Nv, 1.0);
  return std::max(max_diff(S1, h1), max_diff(S2, h2));
}

TEST(IonCcsd, KernelsAddFTimesTheirTerms) {
  test_runtime_init();
  std::mt19937 rng(2);
  const int No = 3, Nv = 2;
  const SoModel so = so_random(No, Nv, 0.3, 1.0, rng);
  const Blocks B = s_blocks(so);
  const Vec T1 = random_vec(No * Nv, 0.2, rng), T2 = random_antisym(No, Nv, 0.2, rng);
  const Vec X1 = random_vec(No, 1.0, rng), X2 = random_x2(No, Nv, rng);
  const Vec S0 = random_vec(static_cast<int64_t>(No) * No * Nv, 1.0, rng);
  auto twice = [&](auto&& kernel) {
    Vec a = S0, b = S0;
    kernel(a.data(), 2.0);
    kernel(b.data(), 1.0);
    kernel(b.data(), 1.0);
    return max_diff(a, b);
  };
  EXPECT_LT(twice([&](double* s, double f) {
              ion_ccsd_h21_s(s, T2.data(), X1.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, f);
            }),
            1e-14);
  EXPECT_LT(twice([&](double* s, double f) {
              ion_ccsd_h22_s(s, T1.data(), X2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, f);
            }),
            1e-14);
  EXPECT_LT(twice([&](double* s, double f) { ion_ccsd_oovv_s(s, T2.data(), X2.data(), B["Rvvoo"], No, Nv, f); }),
            1e-14);
  // With T1 = 0 the 2h1p-from-2h1p term adds nothing.
  Vec s = S0;
  const Vec zero(T1.size(), 0.0);
  ion_ccsd_h22_s(s.data(), zero.data(), X2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
  EXPECT_EQ(max_diff(s, S0), 0.0);
}

}  // namespace

namespace {

// The unrestricted kernels add, block by block, what the spin-orbital ones
// add on the assembled spin-orbital arrays (unequal spin counts).
TEST(IonCcsd, UnrestrictedEqualsSpinOrbital) {
  test_runtime_init();
  std::mt19937 rng(31);
  const SpatialSystem sp = spatial_random(5, 3, 2, false, 0.3, 1.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{so.Noa, so.Nob, so.Nva, so.Nvb};
  const int No = d.No(), Nv = d.Nv();
  const Blocks Bs = s_blocks(so), Bu = u_blocks(so);
  const Vec t1a = random_vec(d.Noa * d.Nva, 0.2, rng), t1b = random_vec(d.Nob * d.Nvb, 0.2, rng);
  const Vec Paa = random_antisym(d.Noa, d.Nva, 0.2, rng), Pbb = random_antisym(d.Nob, d.Nvb, 0.2, rng);
  const Vec Pab = random_vec(static_cast<int64_t>(d.Nob) * d.Noa * d.Nvb * d.Nva, 0.2, rng);
  const Vec T1 = s_singles(t1a.data(), t1b.data(), d), P = s_doubles(Paa.data(), Pbb.data(), Pab.data(), d);
  const UIon X = random_u(d, rng);
  Vec X1, X2;
  s_from_u(X, d, &X1, &X2);
  auto zero_u = [&] { return random_u(d, rng, true); };
  // 1h kernels.
  {
    UIon Su = zero_u();
    ion_ccsd_h11_u(Su.x1a.data(), Su.x1b.data(), Paa.data(), Pbb.data(), Pab.data(), X.x1a.data(), X.x1b.data(),
                   Bu["Rvvooaa"], Bu["Rvvoobb"], Bu["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb, 1.0);
    ion_ccsd_h12_u(Su.x1a.data(), Su.x1b.data(), t1a.data(), t1b.data(), X.aaa.data(), X.bbb.data(), X.baa.data(),
                   X.abb.data(), Bu["Rvvooaa"], Bu["Rvvoobb"], Bu["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb, 1.0);
    Vec S1(No, 0.0);
    ion_ccsd_h11_s(S1.data(), P.data(), X1.data(), Bs["Rvvoo"], No, Nv, 1.0);
    ion_ccsd_h12_s(S1.data(), T1.data(), X2.data(), Bs["Rvvoo"], No, Nv, 1.0);
    const UIon R = u_from_s(S1, Vec(X2.size(), 0.0), d);
    EXPECT_LT(max_diff(Su.x1a, R.x1a), 1e-13);
    EXPECT_LT(max_diff(Su.x1b, R.x1b), 1e-13);
  }
  // 2h1p kernels, each alone.
  using UK = std::function<void(UIon&)>;
  using SK = std::function<void(double*)>;
  const std::vector<std::pair<UK, SK>> cases = {
      {[&](UIon& S) {
         ion_ccsd_oovv_u(S.aaa.data(), S.bbb.data(), S.baa.data(), S.abb.data(), Paa.data(), Pbb.data(), Pab.data(),
                         X.aaa.data(), X.bbb.data(), X.baa.data(), X.abb.data(), Bu["Rvvooaa"], Bu["Rvvoobb"],
                         Bu["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb, 1.0);
       },
       [&](double* S) { ion_ccsd_oovv_s(S, P.data(), X2.data(), Bs["Rvvoo"], No, Nv, 1.0); }},
      {[&](UIon& S) {
         ion_ccsd_h21_u(S.aaa.data(), S.bbb.data(), S.baa.data(), S.abb.data(), Paa.data(), Pbb.data(), Pab.data(),
                        X.x1a.data(), X.x1b.data(), Bu["Fvoa"], Bu["Fvob"], Bu["Rvoooaa"], Bu["Rvooobb"],
                        Bu["Rvoooab"], Bu["Rvoooba"], Bu["Rvvvoaa"], Bu["Rvvvobb"], Bu["Rvvvoab"], Bu["Rvvvoba"],
                        d.Noa, d.Nob, d.Nva, d.Nvb, 1.0);
       },
       [&](double* S) {
         ion_ccsd_h21_s(S, P.data(), X1.data(), Bs["Fvo"], Bs["Rvooo"], Bs["Rvvvo"], No, Nv, 1.0);
       }},
      {[&](UIon& S) {
         ion_ccsd_h22_u(S.aaa.data(), S.bbb.data(), S.baa.data(), S.abb.data(), t1a.data(), t1b.data(), X.aaa.data(),
                        X.bbb.data(), X.baa.data(), X.abb.data(), Bu["Fvoa"], Bu["Fvob"], Bu["Rvoooaa"],
                        Bu["Rvooobb"], Bu["Rvoooab"], Bu["Rvoooba"], Bu["Rvvvoaa"], Bu["Rvvvobb"], Bu["Rvvvoab"],
                        Bu["Rvvvoba"], d.Noa, d.Nob, d.Nva, d.Nvb, 1.0);
       },
       [&](double* S) {
         ion_ccsd_h22_s(S, T1.data(), X2.data(), Bs["Fvo"], Bs["Rvooo"], Bs["Rvvvo"], No, Nv, 1.0);
       }},
      {[&](UIon& S) {
         ion_prod_u(S.aaa.data(), S.bbb.data(), S.baa.data(), S.abb.data(), t1a.data(), t1b.data(), X.x1a.data(),
                    X.x1b.data(), d.Noa, d.Nob, d.Nva, d.Nvb, 1.0);
       },
       [&](double* S) { ion_prod_s(S, T1.data(), X1.data(), No, Nv, 1.0); }},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    UIon Su = zero_u();
    cases[c].first(Su);
    Vec S2(X2.size(), 0.0);
    cases[c].second(S2.data());
    const UIon R = u_from_s(Vec(No, 0.0), S2, d);
    EXPECT_LT(max_diff(Su.aaa, R.aaa), 1e-13) << c;
    EXPECT_LT(max_diff(Su.bbb, R.bbb), 1e-13) << c;
    EXPECT_LT(max_diff(Su.baa, R.baa), 1e-13) << c;
    EXPECT_LT(max_diff(Su.abb, R.abb), 1e-13) << c;
  }
}

}  // namespace

namespace {

// The relation holds for any amplitudes (they need not solve the CCSD
// equations), with every Fock block present; with T1 = 0 it is sigma = Hbar.
TEST(IonCcsd, SigmaIsTheSimilarityTransformedHamiltonian) {
  test_runtime_init();
  std::mt19937 rng(43);
  for (const auto& [No, Nv] : {std::pair{4, 3}, std::pair{4, 2}, std::pair{2, 3}, std::pair{3, 3}}) {
    const SoModel so = so_random(No, Nv, 0.3, 1.0, rng);
    const Vec T2 = random_antisym(No, Nv, 0.2, rng);
    const Vec X1 = random_vec(No, 1.0, rng), X2 = random_x2(No, Nv, rng);
    for (const double t1 : {0.0, 0.2}) {
      const Vec T1 = random_vec(static_cast<int64_t>(No) * Nv, t1, rng);
      EXPECT_LT(similarity_error(so, s_blocks(so), T1, T2, X1, X2), 1e-12) << No << Nv << t1;
    }
  }
}

}  // namespace

namespace {

// Closed-shell 1h kernels: the alpha 1h block of the spin-orbital kernels on
// the spin-orbital arrays of the closed-shell ones.
TEST(IonCcsd, ClosedShellOneHoleKernelsAreTheAlphaSector) {
  test_runtime_init();
  std::mt19937 rng(47);
  const SpatialSystem sp = spatial_random(5, 2, 2, true, 0.3, 1.0, rng);
  const SoModel so = so_from_spatial(sp);
  const int no = sp.Noa, nv = sp.Nva(), No = so.No, Nv = so.Nv;
  const UDims d{no, no, nv, nv};
  const Blocks Br = r_blocks(sp), Bs = s_blocks(so);
  const Vec t1 = random_vec(no * nv, 0.2, rng), P = random_pairsym(no, nv, 0.2, rng);
  const Vec x1 = random_vec(no, 1.0, rng), x2 = random_vec(static_cast<int64_t>(no) * no * nv, 1.0, rng);
  // Spin-orbital images: T1 on both spins, P by its spin blocks, the state
  // in the alpha sector.
  const Vec T1 = s_singles(t1.data(), t1.data(), d);
  Vec ab(P.size());
  for (int J = 0; J < no; ++J)
    for (int i = 0; i < no; ++i)
      for (int B = 0; B < nv; ++B)
        for (int a = 0; a < nv; ++a) ab[((J * no + i) * nv + B) * nv + a] = P[((i * no + J) * nv + a) * nv + B];
  const Vec same = r_same_spin(P, no, nv);
  const Vec Ps = s_doubles(same.data(), same.data(), ab.data(), d);
  Vec X1, X2;
  s_from_u(u_from_r(x1, x2, no, nv), d, &X1, &X2);
  Vec Sr(no, 0.0), Ss(No, 0.0);
  ion_ccsd_h11_r(Sr.data(), P.data(), x1.data(), Br["Rvvoo"], no, nv, 1.0);
  ion_ccsd_h12_r(Sr.data(), t1.data(), x2.data(), Br["Rvvoo"], no, nv, 1.0);
  ion_ccsd_h11_s(Ss.data(), Ps.data(), X1.data(), Bs["Rvvoo"], No, Nv, 1.0);
  ion_ccsd_h12_s(Ss.data(), T1.data(), X2.data(), Bs["Rvvoo"], No, Nv, 1.0);
  Ss.resize(no);
  EXPECT_LT(max_diff(Sr, Ss), 1e-13);
}

}  // namespace

namespace {

// Closed-shell 2h1p kernel: the alpha sector (i alpha, j beta, a beta) of the
// spin-orbital terms it carries, i.e. those through Fvo and the K term
// X2[I][J][c] K[A][c], K[a][c] = sum_kd T1[k][d] <vv|vo>[k][a][d][c], on the
// spin-orbital arrays of the closed-shell ones; no term through Rvooo enters.
TEST(IonCcsd, ClosedShellTwoHoleKernelIsTheAlphaSector) {
  test_runtime_init();
  std::mt19937 rng(53);
  const SpatialSystem sp = spatial_random(6, 2, 2, true, 0.3, 1.0, rng);
  const SoModel so = so_from_spatial(sp);
  const int no = sp.Noa, nv = sp.Nva(), No = so.No, Nv = so.Nv;
  const UDims d{no, no, nv, nv};
  const Blocks Br = r_blocks(sp), Bs = s_blocks(so);
  const Vec t1 = random_vec(no * nv, 0.2, rng), x2 = random_vec(static_cast<int64_t>(no) * no * nv, 1.0, rng);
  const Vec T1 = s_singles(t1.data(), t1.data(), d);
  Vec X1, X2;
  s_from_u(u_from_r(Vec(no, 0.0), x2, no, nv), d, &X1, &X2);
  Vec Sr(x2.size(), 0.0), Sr2(x2.size(), 0.0), Ss(X2.size(), 0.0);
  ion_ccsd_h22_r(Sr.data(), t1.data(), x2.data(), Br["Fvo"], Br["Rvooo"], Br["Rvvvo"], no, nv, 1.0);
  ion_ccsd_h22_r(Sr.data(), t1.data(), x2.data(), Br["Fvo"], Br["Rvooo"], Br["Rvvvo"], no, nv, 1.0);
  ion_ccsd_h22_r(Sr2.data(), t1.data(), x2.data(), Br["Fvo"], Br["Rvooo"], Br["Rvvvo"], no, nv, 2.0);
  EXPECT_LT(max_diff(Sr, Sr2), 1e-14);
  // Spin-orbital reference: the Fvo terms from the spin-orbital kernel with
  // both integral blocks zero, the K term written out.
  const Vec zooo(static_cast<size_t>(No) * No * No * Nv, 0.0), zvvvo(static_cast<size_t>(No) * Nv * Nv * Nv, 0.0);
  ion_ccsd_h22_s(Ss.data(), T1.data(), X2.data(), Bs["Fvo"], zooo.data(), zvvvo.data(), No, Nv, 1.0);
  const double* R = Bs["Rvvvo"];
  Vec K(static_cast<size_t>(Nv) * Nv, 0.0);
  for (int a = 0; a < Nv; ++a)
    for (int c = 0; c < Nv; ++c)
      for (int k = 0; k < No; ++k)
        for (int e = 0; e < Nv; ++e)
          K[a * Nv + c] += T1[k * Nv + e] * R[((static_cast<int64_t>(k) * Nv + a) * Nv + e) * Nv + c];
  double dev = 0.0, size = 0.0;
  for (int I = 0; I < no; ++I)
    for (int J = 0; J < no; ++J)
      for (int A = 0; A < nv; ++A) {
        const int64_t s = i3(I, no + J, nv + A, No, Nv);
        double v = Ss[s];
        for (int c = 0; c < Nv; ++c) v += X2[i3(I, no + J, c, No, Nv)] * K[(nv + A) * Nv + c];
        dev = std::max(dev, std::fabs(2.0 * v - Sr[i3(I, J, A, no, nv)]));
        size = std::max(size, std::fabs(v));
      }
  EXPECT_GT(size, 1e-3);
  EXPECT_LT(dev, 1e-13);
}

// The diagnostic contractions print only with "DEBUG" among the print
// options, eight labelled blocks; with No = Nv = 1 and T1 = 0 each is one
// number of closed form (x = X2, r = <vv|vo>, s = <vo|oo>): Q1 = x r,
// Q2 = 0, K' = 0, Q3 = -x s, Q4 = x s, Q5 = -x s, Q6 = x s, Q7 = 0; S2 is
// unchanged.
TEST(IonCcsd, ClosedShellTwoHoleKernelDiagnosticPrints) {
  test_runtime_init();
  const double t1 = 0.0, x2 = 0.5, fvo = 0.7, rooo = 2.0, rvvo = 3.0;
  double s2 = 0.25;
  testing::internal::CaptureStdout();
  ion_ccsd_h22_r(&s2, &t1, &x2, &fvo, &rooo, &rvvo, 1, 1, 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const char print[128] = "DEBUG";
  store_write("PRINT", 0, print, sizeof print);
  testing::internal::CaptureStdout();
  ion_ccsd_h22_r(&s2, &t1, &x2, &fvo, &rooo, &rvvo, 1, 1, 1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  store_free("PRINT");
  EXPECT_EQ(s2, 0.25);
  const std::vector<std::pair<std::string, double>> want = {{"Quuo:", 1.5}, {"Qvvo:", 0.0}, {"Qvv:", 0.0},
                                                            {"Qooo:", -1.0}, {"Qo:", 1.0},   {"Quuo:", -1.0},
                                                            {"Qvvo:", 1.0}, {"Qoo:", 0.0}};
  std::vector<std::string> lines;
  for (size_t p = 0, e; p < out.size(); p = e + 1) {
    e = out.find('\n', p);
    if (e == std::string::npos) e = out.size();
    lines.push_back(out.substr(p, e - p));
  }
  ASSERT_EQ(lines.size(), 2 * want.size()) << out;
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(lines[2 * k], want[k].first);
    EXPECT_DOUBLE_EQ(std::strtod(lines[2 * k + 1].c_str(), nullptr), want[k].second) << lines[2 * k + 1];
  }
}

}  // namespace

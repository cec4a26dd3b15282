// Excited states on the coupled-cluster singles-doubles ground state (spin
// orbitals), H4 chain in STO-3G (psi4 RHF orbitals). References: psi4's
// ccenergy CCSD for the ground state (tools/hx_cc_ref.py), and the state
// equations built in the space of determinants: with the CCSD amplitudes
// solved there (exp(T) as an operator series), each state energy E makes
// M - E N singular, where M and N are the singles-doubles projections of
// H mu exp(T)|0> and mu exp(T)|0> over the singles and distinct doubles mu.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/excited/excited.hpp"
#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/support/det_space.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/excited/hx_cc_ref.inc"
#include "correlation/ionised/ion_psi4_ref.inc"

using namespace ionfix;

SoModel h4() {
  SpatialSystem sp;
  sp.n = kH4N;
  sp.Noa = sp.Nob = kH4No;
  sp.Fa.assign(kH4F, kH4F + kH4N * kH4N);
  sp.Fb = sp.Fa;
  sp.aa = eri_unpack8(kH4Eri, kH4N);
  sp.bb = sp.ab = sp.aa;
  return so_from_spatial(sp);
}

// Singles, then distinct doubles (i < j, a < b) of a state.
std::vector<double> project(const DetState& x, int No, int Nv) {
  std::vector<double> r = det_singles(x, No, Nv);
  const std::vector<double> d = det_doubles(x, No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = i + 1; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = a + 1; b < Nv; ++b) r.push_back(d[((i * No + j) * Nv + a) * Nv + b]);
  return r;
}

// CCSD amplitudes (every signed copy) by Jacobi steps on the projected
// equations <mu|(H - E) exp(T)|0> = 0.
void ccsd(const SoModel& so, std::vector<double>& T1, std::vector<double>& T2) {
  const int No = so.No, Nv = so.Nv;
  T1.assign(No * Nv, 0.0);
  T2.assign(No * No * Nv * Nv, 0.0);
  const DetState ref = det_reference(so);
  for (int it = 0; it < 200; ++it) {
    const DetState c = det_exp_t(T1.data(), T2.data(), ref, No, Nv);
    const DetState hc = det_apply_h(so, c);
    const double E = det_ref_coef(hc, No);
    const std::vector<double> h1 = det_singles(hc, No, Nv), c1 = det_singles(c, No, Nv);
    const std::vector<double> h2 = det_doubles(hc, No, Nv), c2 = det_doubles(c, No, Nv);
    double g = 0.0;
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        const double r = h1[i * Nv + a] - E * c1[i * Nv + a];
        g += r * r;
        T1[i * Nv + a] += r / (so.F(i, i) - so.F(No + a, No + a));
      }
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            const size_t p = ((i * No + j) * Nv + a) * Nv + b;
            const double r = h2[p] - E * c2[p];
            g += 0.25 * r * r;
            T2[p] += r / (so.F(i, i) + so.F(j, j) - so.F(No + a, No + a) - so.F(No + b, No + b));
          }
    if (std::sqrt(g) < 1e-13) break;
  }
}

// Smallest singular value of M - E N.
double singular(const SoModel& so, const std::vector<double>& T1, const std::vector<double>& T2, double E) {
  const int No = so.No, Nv = so.Nv;
  const DetState c = det_exp_t(T1.data(), T2.data(), det_reference(so), No, Nv);
  std::vector<std::vector<double>> K;
  std::vector<double> t1(No * Nv), t2(No * No * Nv * Nv);
  auto add = [&](const DetState& v) {
    std::vector<double> h = project(det_apply_h(so, v), No, Nv);
    const std::vector<double> s = project(v, No, Nv);
    for (size_t k = 0; k < h.size(); ++k) h[k] -= E * s[k];
    K.push_back(h);
  };
  for (int p = 0; p < No * Nv; ++p) {
    std::fill(t1.begin(), t1.end(), 0.0);
    t1[p] = 1.0;
    add(det_apply_t1(t1.data(), c, No, Nv));
  }
  auto at = [&](int i, int j, int a, int b) -> double& { return t2[((i * No + j) * Nv + a) * Nv + b]; };
  for (int i = 0; i < No; ++i)
    for (int j = i + 1; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = a + 1; b < Nv; ++b) {
          std::fill(t2.begin(), t2.end(), 0.0);
          at(i, j, a, b) = at(j, i, b, a) = 1.0;
          at(i, j, b, a) = at(j, i, a, b) = -1.0;
          add(det_apply_t2(t2.data(), c, No, Nv));
        }
  const int n = static_cast<int>(K.size());
  std::vector<double> A(n * (n + 1) / 2), V(n * n), e(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double x = 0.0;
      for (int r = 0; r < n; ++r) x += K[i][r] * K[j][r];
      A[i * (i + 1) / 2 + j] = x;
    }
  eig_sym(A.data(), V.data(), e.data(), n);
  return std::sqrt(std::max(e[0], 0.0));
}

TEST(HxCcsdsd, SpinOrbitalStatesSolveTheirEquations) {
  test_runtime_init(64, 64);
  const SoModel so = h4();
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  testing::internal::CaptureStdout();
  hx_ccsdsd_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
              so.No, so.Nv, 5);
  const std::string out = testing::internal::GetCapturedStdout();
  int count = 0;
  const double* p = ion_last_energies(&count);
  ASSERT_EQ(count, 5);
  const std::vector<double> e(p, p + count);
  EXPECT_NEAR(e[0], kHxH4CcsdPsi4, 1e-9);
  std::vector<double> T1, T2;
  ccsd(so, T1, T2);
  for (int k = 1; k < 5; ++k) {
    const double s0 = singular(so, T1, T2, e[k]), s1 = singular(so, T1, T2, e[k] + 1e-4);
    EXPECT_LT(s0, 1e-3 * s1) << k << " " << e[k] << " " << s0 << " " << s1;
  }
  // The lowest triplet (three components) lies between the ground state and
  // the first excited singlet.
  EXPECT_NEAR(e[1], e[2], 1e-7);
  EXPECT_NEAR(e[1], e[3], 1e-7);
  EXPECT_NE(out.find("\n CCSDSD:\n N1=16, N2= 256\n"), std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find("G1:"), std::string::npos);
  EXPECT_NE(out.find(" St.  4: E="), std::string::npos);

  // The explicit-product form solves the same equations.
  testing::internal::CaptureStdout();
  hx_ccsdsd_n8_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
                 so.No, so.Nv, 5, 0);
  const std::string out8 = testing::internal::GetCapturedStdout();
  p = ion_last_energies(&count);
  ASSERT_EQ(count, 5);
  EXPECT_NEAR(p[0], kHxH4CcsdPsi4, 1e-9);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(p[k], e[k], 1e-7) << k;
  EXPECT_NE(out8.find(" N1=16, N2= 256, N3=  4096, N4=   65536\n"), std::string::npos) << out8.substr(0, 200);
  EXPECT_NE(out8.find("A:\n"), std::string::npos);
  EXPECT_EQ(out8.find("no convergence"), std::string::npos);

  // The unrestricted form (UHF = RHF here) has the Ms = 0 states: each of
  // its energies is one of the spin-orbital ones; state IE goes to E_out.
  const char* const letters[27] = {"Fooa",    "Foob",    "Fvoa",    "Fvob",    "Fvva",    "Fvvb",    "Rooooaa",
                                   "Roooobb", "Rooooab", "Rvoooaa", "Rvooobb", "Rvoooab", "Rvoooba", "Rvvooaa",
                                   "Rvvoobb", "Rvvooab", "Rvovoaa", "Rvovobb", "Rvovoab", "Rvovoba", "Rvvvoaa",
                                   "Rvvvobb", "Rvvvoab", "Rvvvoba", "Rvvvvaa", "Rvvvvbb", "Rvvvvab"};
  const Blocks U = u_blocks(so);
  StoreArrays su;
  std::vector<std::string> un;
  for (const char* l : letters) {
    un.push_back(std::string("ci_") + l);
    su.put(un.back(), U.m.at(l));
  }
  std::vector<const char*> n;
  for (const std::string& x : un) n.push_back(x.c_str());
  const int no = so.No / 2, nv = so.Nv / 2;
  double Eu = 7.0;
  testing::internal::CaptureStdout();
  hx_ccsdsd_u(n.data(), &Eu, no, no, nv, nv, 3, 2);
  const std::string outu = testing::internal::GetCapturedStdout();
  p = ion_last_energies(&count);
  ASSERT_EQ(count, 3);
  EXPECT_NEAR(p[0], kHxH4CcsdPsi4, 1e-9);
  EXPECT_EQ(Eu, p[2]);
  for (int k = 1; k < 3; ++k) {
    double best = 1.0;
    for (int j = 1; j < 5; ++j) best = std::min(best, std::fabs(p[k] - e[j]));
    EXPECT_LT(best, 1e-7) << k << " " << p[k];
  }
  EXPECT_NE(outu.find(" St.  2: E="), std::string::npos) << outu;
}

// A random closed-shell model with off-diagonal Fock elements: the singles
// amplitudes are large enough for every product term to count.
TEST(HxCcsdsd, RandomModelStatesSolveTheirEquations) {
  test_runtime_init(64, 64);
  std::mt19937 rng(7);
  // An orbital gap the ground-state iteration converges with in its 128 iterations.
  const SoModel so = so_from_spatial(spatial_random(4, 2, 2, true, 0.15, 1.5, rng));
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  testing::internal::CaptureStdout();
  hx_ccsdsd_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
              so.No, so.Nv, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  int count = 0;
  const double* p = ion_last_energies(&count);
  ASSERT_EQ(count, 3);
  std::vector<double> T1, T2;
  ccsd(so, T1, T2);
  for (int k = 1; k < 3; ++k) {
    const double s0 = singular(so, T1, T2, p[k]), s1 = singular(so, T1, T2, p[k] + 1e-4);
    EXPECT_LT(s0, 1e-3 * s1) << k << " " << p[k] << " " << s0 << " " << s1;
  }
  EXPECT_EQ(out.find("no convergence"), std::string::npos) << out;
}

// The closed-shell form on the stored CCSD amplitudes of H4 (the fixture of
// the ionised-state tests, T2 the whole doubles coefficient): its singlet is
// one of the spin-orbital states; the left-hand iteration ends at the
// right-hand energy; the density and source arrays are written.
TEST(HxCcsdsd, ClosedShellSingletAndLeftHandVector) {
  test_runtime_init(64, 64);
  const SoModel so = h4();
  std::vector<double> es;
  {
    StoreArrays st;
    st.put_blocks(s_blocks(so));
    testing::internal::CaptureStdout();
    hx_ccsdsd_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
                "ci_Rvvvv", so.No, so.Nv, 9);
    testing::internal::GetCapturedStdout();
    int count = 0;
    const double* p = ion_last_energies(&count);
    es.assign(p, p + count);
  }
  SpatialSystem sp;
  sp.n = kH4N;
  sp.Noa = sp.Nob = kH4No;
  sp.Fa.assign(kH4F, kH4F + kH4N * kH4N);
  sp.Fb = sp.Fa;
  sp.aa = eri_unpack8(kH4Eri, kH4N);
  sp.bb = sp.ab = sp.aa;
  const int No = kH4No, Nv = kH4N - kH4No, m = No * Nv;
  StoreArrays st;
  st.put_blocks(r_blocks(sp));
  st.put("ci_Tvo", std::vector<double>(kH4T1, kH4T1 + m));
  st.put("ci_Tvvoo", std::vector<double>(kH4C2, kH4C2 + m * m));
  // The density arrays exist with their sizes before the solver writes them.
  const Blocks R = r_blocks(sp);
  for (const char* l : {"oo", "vo", "vv"})
    st.put(std::string("ci_D") + l, std::vector<double>(R.m.at(std::string("F") + l).size(), 0.0));
  for (const char* l : {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"})
    st.put(std::string("ci_P") + l, std::vector<double>(R.m.at(std::string("R") + l).size(), 0.0));
  st.put("ci_Yvo", std::vector<double>(m, 0.0));
  st.put("ci_Yvvoo", std::vector<double>(m * m, 0.0));
  double E = 0.0;
  testing::internal::CaptureStdout();
  hx_ccsdsd_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
              "ci_Tvo", "ci_Tvvoo", "ci_Doo", "ci_Dvo", "ci_Dvv", "ci_Poooo", "ci_Pvooo", "ci_Pvvoo", "ci_Pvovo",
              "ci_Pvvvo", "ci_Pvvvv", "ci_Yvo", "ci_Yvvoo", &E, No, Nv, 3, 1, 1e-8);
  const std::string out = testing::internal::GetCapturedStdout();
  double best = 1.0;
  for (size_t j = 1; j < es.size(); ++j) best = std::min(best, std::fabs(E - es[j]));
  EXPECT_LT(best, 1e-7) << E;
  // E - E0 with E0 the CCSD energy of the stored amplitudes.
  char line[96];
  std::snprintf(line, sizeof line, " St.  1: E=%11.8lf,E-E0=%11.8lf,", E, E - kH4Ccsd);
  EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // The last left-hand line (after the state line) prints <X|S> = E.
  const size_t left = out.rfind(" iter=");
  ASSERT_GT(left, out.find(" St.  1:"));
  EXPECT_NEAR(std::strtod(out.c_str() + out.find("E=", left) + 2, nullptr), E, 1e-7);
  std::vector<double> doo(No * No), y2(m * m);
  store_read("ci_Doo", 0, doo.data(), 8 * No * No);
  store_read("ci_Yvvoo", 0, y2.data(), 8 * m * m);
  double dnorm = 0.0, ynorm = 0.0;
  for (double x : doo) dnorm += x * x;
  for (double x : y2) ynorm += x * x;
  EXPECT_GT(dnorm, 1e-6);
  EXPECT_GT(ynorm, 1e-10);
}

}  // namespace

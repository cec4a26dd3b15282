// States of the product form (c0 + s + D)(1 + T1 + T2) on the CISD ground
// state, H4 chain in STO-3G (psi4 RHF orbitals). Reference: the same
// products built in the space of determinants: the CISD vector from the
// Hamiltonian matrix over the determinants with at most two holes, one
// product vector per distinct parameter, and the generalised eigenproblem
// over them (variational form) or the singles-doubles projection (per-state
// projected form, whose energies make M - E N singular).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/excited/excited.hpp"
#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/support/det_space.hpp"
#include "runtime/linalg/eig.hpp"
#include "support/test_support.hpp"

namespace {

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

int level(unsigned mask, int No) { return No - std::popcount(mask & ((1u << No) - 1)); }

// Keeps the determinants of at most maxlevel holes.
DetState truncate(DetState s, int No, int maxlevel) {
  for (size_t k = 0; k < s.c.size(); ++k)
    if (level(static_cast<unsigned>(k), No) > maxlevel) s.c[k] = 0.0;
  return s;
}

struct Products {
  double ecisd = 0.0;
  std::vector<DetState> v;  // c0, singles (i, a), doubles i < j, a < b
};

// The CISD vector (intermediate normalisation) and the product vector of
// every distinct parameter; maxlevel 3 drops the quadruples.
Products products(const SoModel& so, int maxlevel, bool with_reference) {
  const int No = so.No, Nv = so.Nv, n = so.n();
  std::vector<int> dets;
  for (int k = 0; k < (1 << n); ++k)
    if (std::popcount(static_cast<unsigned>(k)) == No && level(k, No) <= 2) dets.push_back(k);
  const int nd = static_cast<int>(dets.size());
  std::vector<double> A(nd * (nd + 1) / 2), V(nd * nd), e(nd);
  for (int j = 0; j < nd; ++j) {
    DetState u(n);
    u.c[dets[j]] = 1.0;
    const DetState hu = det_apply_h(so, u);
    for (int i = j; i < nd; ++i) A[i * (i + 1) / 2 + j] = hu.c[dets[i]];
  }
  eig_sym(A.data(), V.data(), e.data(), nd);
  DetState psi(n);
  for (int i = 0; i < nd; ++i) psi.c[dets[i]] = V[i];
  const double c0 = det_ref_coef(psi, No);
  for (double& x : psi.c) x /= c0;
  Products p;
  p.ecisd = e[0];
  if (with_reference) p.v.push_back(truncate(psi, No, maxlevel));
  std::vector<double> t1(No * Nv), t2(No * No * Nv * Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      std::fill(t1.begin(), t1.end(), 0.0);
      t1[i * Nv + a] = 1.0;
      p.v.push_back(truncate(det_apply_t1(t1.data(), psi, No, Nv), No, maxlevel));
    }
  auto at = [&](int i, int j, int a, int b) -> double& { return t2[((i * No + j) * Nv + a) * Nv + b]; };
  for (int i = 0; i < No; ++i)
    for (int j = i + 1; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = a + 1; b < Nv; ++b) {
          std::fill(t2.begin(), t2.end(), 0.0);
          at(i, j, a, b) = at(j, i, b, a) = 1.0;
          at(i, j, b, a) = at(j, i, a, b) = -1.0;
          p.v.push_back(truncate(det_apply_t2(t2.data(), psi, No, Nv), No, maxlevel));
        }
  return p;
}

// Ascending eigenvalues of H c = E S c over the product vectors (canonical
// orthogonalisation).
std::vector<double> generalised(const SoModel& so, const std::vector<DetState>& v) {
  const int n = static_cast<int>(v.size());
  std::vector<DetState> hv;
  for (const DetState& x : v) hv.push_back(det_apply_h(so, x));
  std::vector<double> S(n * (n + 1) / 2), U(n * n), s(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) S[i * (i + 1) / 2 + j] = det_overlap(v[i], v[j]);
  eig_sym(S.data(), U.data(), s.data(), n);
  std::vector<int> keep;
  for (int k = 0; k < n; ++k)
    if (s[k] > 1e-10 * s[n - 1]) keep.push_back(k);
  const int nk = static_cast<int>(keep.size());
  std::vector<double> Hm(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Hm[i * n + j] = det_overlap(v[i], hv[j]);
  std::vector<double> Ht(nk * (nk + 1) / 2), W(nk * nk), e(nk);
  for (int k = 0; k < nk; ++k)
    for (int l = 0; l <= k; ++l) {
      double x = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) x += U[keep[k] * n + i] * Hm[i * n + j] * U[keep[l] * n + j];
      Ht[k * (k + 1) / 2 + l] = x / std::sqrt(s[keep[k]] * s[keep[l]]);
    }
  eig_sym(Ht.data(), W.data(), e.data(), nk);
  return e;
}

// Smallest singular value of M - E N, M = <mu|H|v_nu>, N = <mu|v_nu> over
// the singles and distinct doubles mu.
double singular(const SoModel& so, const std::vector<DetState>& v, double E) {
  const int No = so.No, Nv = so.Nv, n = static_cast<int>(v.size());
  auto project = [&](const DetState& x) {
    std::vector<double> r = det_singles(x, No, Nv);
    const std::vector<double> d = det_doubles(x, No, Nv);
    for (int i = 0; i < No; ++i)
      for (int j = i + 1; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = a + 1; b < Nv; ++b) r.push_back(d[((i * No + j) * Nv + a) * Nv + b]);
    return r;
  };
  std::vector<std::vector<double>> K;
  for (const DetState& x : v) {
    std::vector<double> h = project(det_apply_h(so, x));
    const std::vector<double> s = project(x);
    for (size_t k = 0; k < h.size(); ++k) h[k] -= E * s[k];
    K.push_back(h);
  }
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

// Values after key on every line that starts with it.
std::vector<double> values(const std::string& out, const std::string& key) {
  std::vector<double> v;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key, 0) == 0) v.push_back(std::strtod(line.c_str() + key.size(), nullptr));
  return v;
}

const char* kN[9] = {"ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv"};

std::vector<double> last() {
  int n = 0;
  const double* e = ion_last_energies(&n);
  return std::vector<double>(e, e + n);
}

TEST(HxCisdsd, GeneralisedProductStates) {
  test_runtime_init(64, 64);
  const SoModel so = h4();
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  const int No = so.No, Nv = so.Nv;
  for (int flag : {1, 0}) {
    const Products p = products(so, flag ? 4 : 3, true);
    const std::vector<double> ref = generalised(so, p.v);
    testing::internal::CaptureStdout();
    hx_cisdsd_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], No, Nv, flag, 4, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<double> e = last();
    ASSERT_EQ(e.size(), 4u);
    // The ground state and the three components of the lowest triplet.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(e[k], ref[k], 1e-9) << flag << " " << k;
    EXPECT_NEAR(values(out, " E =").back(), p.ecisd, 1e-8);
    // Norm and energy quotient through the adjoint map and directly.
    const std::vector<double> xx = values(out, "xx="), ta = values(out, "TA="), xy = values(out, "XY="),
                              tg = values(out, "TG=");
    ASSERT_EQ(xx.size(), ta.size());
    ASSERT_EQ(xy.size(), tg.size());
    ASSERT_GT(xx.size(), 4u);
    for (size_t k = 0; k < xx.size(); ++k) {
      EXPECT_NEAR(ta[k], xx[k], 2e-8) << k;
      EXPECT_NEAR(tg[k], xy[k], 2e-8) << k;
    }
    EXPECT_NE(out.find(flag ? " N4=   65536\n" : " N4=       0\n"), std::string::npos) << out.substr(0, 200);
    if (!flag) EXPECT_EQ(out.find("X4=0.0000001"), std::string::npos);
    EXPECT_NE(out.find(" dropped=0\n"), std::string::npos);
  }
}

// A random closed-shell model (off-diagonal Fock elements; couplings weak
// enough for the plain Jacobi steps of the ground state) in which the
// triples and quadruples parts of the products carry weight, so the blocks
// between them count.
TEST(HxCisdsd, RandomModelWithQuadruples) {
  test_runtime_init(64, 64);
  std::mt19937 rng(7);
  // An orbital gap the ground-state iteration converges with in its 128 iterations.
  const SoModel so = so_from_spatial(spatial_random(4, 2, 2, true, 0.15, 1.5, rng));
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  const Products p = products(so, 4, true);
  const std::vector<double> ref = generalised(so, p.v);
  testing::internal::CaptureStdout();
  hx_cisdsd_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], so.No, so.Nv, 1, 3, 0);
  testing::internal::GetCapturedStdout();
  const std::vector<double> e = last();
  ASSERT_EQ(e.size(), 3u);
  // The ground-state amplitudes stop at a residual of 1e-8, which the
  // excited states feel to first order.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(e[k], ref[k], 5e-8) << k;
}

// One state from the reference start: its first subspace energy, XY / TA^2
// of the first basis vector, is the CISD energy.
TEST(HxCisdsd, OneStateStartsAtCisd) {
  test_runtime_init(64, 64);
  const SoModel so = h4();
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  testing::internal::CaptureStdout();
  hx_cisdsd_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], so.No, so.Nv, 0, 1, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const double ta = values(out, "TA=")[0], xy = values(out, "XY=")[0];
  EXPECT_NEAR(xy / (ta * ta), values(out, " E =").back(), 3e-8);
  const Products p = products(so, 3, true);
  EXPECT_NEAR(last()[0], generalised(so, p.v)[0], 1e-9);
}

// Per state: each converged energy makes the projected problem singular.
TEST(HxCisdsd, ProjectedStatesSolveTheirEquations) {
  test_runtime_init(64, 64);
  const SoModel so = h4();
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  for (int flag : {1, 0}) {
    testing::internal::CaptureStdout();
    hx_cisdsd_p_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], so.No, so.Nv, flag, 3, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<double> e = last();
    ASSERT_EQ(e.size(), 3u);
    const Products p = products(so, flag ? 4 : 3, false);
    EXPECT_NEAR(e[0], p.ecisd, 1e-9);
    for (int k = 1; k < 3; ++k) {
      const double s0 = singular(so, p.v, e[k]), s1 = singular(so, p.v, e[k] + 1e-4);
      EXPECT_LT(s0, 1e-3 * s1) << flag << " " << k << " " << s0 << " " << s1;
    }
    EXPECT_NE(out.find(" State  2:\n"), std::string::npos);
    EXPECT_EQ(out.find(" iter=31"), std::string::npos) << out;
  }
  // One state: no excited state line.
  testing::internal::CaptureStdout();
  hx_cisdsd_p_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], so.No, so.Nv, 0, 1, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("State"), std::string::npos);
}

}  // namespace

namespace {

// More states than the reference and the CIS vectors can start; a
// closed-shell CCSDSD state outside the CIS vectors.
TEST(HxCisdsd, RefusesStatesItCannotStart) {
  test_runtime_init(64, 64);
  // Four occupied and four virtual spin orbitals: 16 singles, at most 17 states.
  EXPECT_FATAL(hx_cisdsd_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], 4, 4, 1, 18, 0),
               "CISDSD: 18 states requested; 1 to 17 can be computed");
  EXPECT_FATAL(hx_cisdsd_p_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], 4, 4, 0, 0, 0),
               "CISDSD_P: 0 states requested");
  EXPECT_FATAL(hx_ccsdsd_s(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], 4, 4, 18),
               "CCSDSD: 18 states requested; 1 to 17 can be computed");
  double E = 0.0;
  EXPECT_FATAL(hx_ccsdsd_r(kN[0], kN[1], kN[2], kN[3], kN[4], kN[5], kN[6], kN[7], kN[8], "ci_Tvo", "ci_Tvvoo",
                           "ci_Doo", "ci_Dvo", "ci_Dvv", "ci_Poooo", "ci_Pvooo", "ci_Pvvoo", "ci_Pvovo", "ci_Pvvvo",
                           "ci_Pvvvv", "ci_Yvo", "ci_Yvvoo", &E, 2, 2, 3, 5, 1e-8),
               "CCSDSD: state 5 selected; the closed-shell form computes one of the states 1 to 4");
}

}  // namespace

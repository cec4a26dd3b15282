// Product corrections to CIS states on the H4 chain in STO-3G (psi4 RHF
// orbitals): CISS and CISSD against an independent stationary search of the
// same energy quotient in the space of determinants, where the trial
// vector is X|0> + X S1|0> (+ X S2|0>) with X, S1, S2 excitation operators;
// and the overlaps the solvers print twice (directly and through the
// adjoint products) agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/excited/excited.hpp"
#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/sdk/sdk.hpp"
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

// Stationary value of <Psi|H|Psi>/<Psi|Psi> over Psi = X|0> + X S1|0>
// (+ X S2|0> with doubles) by preconditioned gradient steps on the distinct
// amplitudes, each derivative dPsi = X E_mu|0> formed in the determinant
// space.
double stationary(const SoModel& so, const std::vector<double>& X, bool doubles) {
  const int No = so.No, Nv = so.Nv, m = No * Nv;
  const DetState ref = det_reference(so);
  const DetState x0 = det_apply_t1(X.data(), ref, No, Nv);
  // Distinct amplitudes: singles (i, a), then doubles i < j, a < b.
  struct Amp {
    int r, i, j, a, b;
    double delta;
  };
  std::vector<Amp> amps;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) amps.push_back({1, i, 0, a, 0, so.F(No + a, No + a) - so.F(i, i)});
  if (doubles)
    for (int i = 0; i < No; ++i)
      for (int j = i + 1; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = a + 1; b < Nv; ++b)
            amps.push_back({2, i, j, a, b,
                            so.F(No + a, No + a) + so.F(No + b, No + b) - so.F(i, i) - so.F(j, j)});
  // X E_mu |0> for every amplitude.
  std::vector<DetState> dpsi;
  for (const Amp& p : amps) {
    std::vector<double> t1(m, 0.0), t2(static_cast<size_t>(m) * m, 0.0);
    DetState e(so.n());
    if (p.r == 1) {
      t1[p.i * Nv + p.a] = 1.0;
      e = det_apply_t1(t1.data(), ref, No, Nv);
    } else {
      auto at = [&](int i, int j, int a, int b) -> double& { return t2[((i * No + j) * Nv + a) * Nv + b]; };
      at(p.i, p.j, p.a, p.b) = at(p.j, p.i, p.b, p.a) = 1.0;
      at(p.i, p.j, p.b, p.a) = at(p.j, p.i, p.a, p.b) = -1.0;
      e = det_apply_t2(t2.data(), ref, No, Nv);
    }
    dpsi.push_back(det_apply_t1(X.data(), e, No, Nv));
  }
  std::vector<double> s(amps.size(), 0.0);
  double E = 0.0;
  for (int it = 0; it < 500; ++it) {
    DetState psi = x0;
    for (size_t k = 0; k < amps.size(); ++k) psi = det_add(psi, dpsi[k], s[k]);
    const DetState hpsi = det_apply_h(so, psi);
    const double nn = det_overlap(psi, psi);
    E = det_overlap(psi, hpsi) / nn;
    const DetState r = det_add(hpsi, psi, -E);
    double g2 = 0.0;
    std::vector<double> g(amps.size());
    for (size_t k = 0; k < amps.size(); ++k) {
      g[k] = det_overlap(dpsi[k], r);
      g2 += g[k] * g[k];
    }
    if (std::sqrt(g2) < 1e-12) break;
    for (size_t k = 0; k < amps.size(); ++k) s[k] -= g[k] / amps[k].delta;
  }
  return E;
}

// Values after key on every line that has it, in order.
std::vector<std::vector<double>> values(const std::string& out, const std::string& key, int count) {
  std::vector<std::vector<double>> v;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t p = line.find(key);
    if (p == std::string::npos) continue;
    std::vector<double> row;
    const char* c = line.c_str() + p + key.size();
    for (int k = 0; k < count; ++k) {
      char* end = nullptr;
      row.push_back(std::strtod(c, &end));
      // Past the comma and the label of the next value, if any.
      c = end + (*end == ',' ? 1 : 0);
      const char* eq = std::strchr(c, '=');
      const char* comma = std::strchr(c, ',');
      if (eq != nullptr && (comma == nullptr || eq < comma)) c = eq + 1;
    }
    v.push_back(row);
  }
  return v;
}

TEST(HxCiss, CissAndCissdAreStationaryQuotients) {
  test_runtime_init(64, 64);
  const SoModel so = h4();
  const int No = so.No, Nv = so.Nv, m = No * Nv;
  const Blocks B = s_blocks(so);
  StoreArrays st;
  st.put_blocks(B);
  // The CIS states of the test's own; the first state whose energy no other
  // shares (a singlet: the triplets come in threes) has a unique vector.
  std::vector<double> M(m * (m + 1) / 2), C(m * m), w(m);
  sdk_cis_matrix_s(M.data(), B["Foo"], B["Fvv"], B["Rvovo"], No, Nv);
  eig_sym(M.data(), C.data(), w.data(), m);
  int k = 0;
  while (k < m && ((k > 0 && w[k] - w[k - 1] < 1e-6) || (k + 1 < m && w[k + 1] - w[k] < 1e-6))) ++k;
  ASSERT_LT(k, m);
  const std::vector<double> X(C.begin() + k * m, C.begin() + (k + 1) * m);
  const char* n[9] = {"ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv"};

  testing::internal::CaptureStdout();
  hx_ciss_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], No, Nv, k + 1);
  std::string out = testing::internal::GetCapturedStdout();
  int count = 0;
  const double* e = ion_last_energies(&count);
  ASSERT_EQ(count, k + 1);
  const double ciss = e[k];
  EXPECT_NEAR(ciss, stationary(so, X, false), 1e-9);
  EXPECT_LT(ciss, w[k] - 1e-4);
  EXPECT_EQ(out.rfind("\n CISS:\n E(CIS):\n", 0), 0u) << out;
  // TT = T^2 and the GT line = the GT of the iteration line.
  const auto tt = values(out, " TT=", 1), gt = values(out, " GT=", 1), it = values(out, " YT=", 5);
  ASSERT_EQ(tt.size(), it.size());
  ASSERT_GT(it.size(), 2u);
  for (size_t r = 0; r < it.size(); ++r) {
    EXPECT_NEAR(tt[r][0], it[r][2] * it[r][2], 2e-8) << r;
    EXPECT_NEAR(gt[2 * r][0], it[r][1], 1e-8) << r;  // " GT=" lines and the GT of " YT=" lines alternate
  }

  testing::internal::CaptureStdout();
  hx_cissd_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], No, Nv, k + 1, k);
  out = testing::internal::GetCapturedStdout();
  e = ion_last_energies(&count);
  ASSERT_EQ(count, 1);
  EXPECT_NEAR(e[0], stationary(so, X, true), 1e-9);
  EXPECT_LT(e[0], ciss - 1e-6);
  const auto tt2 = values(out, " TT=", 2), qt = values(out, " QT=", 9);
  const auto yx2 = values(out, " YX=", 2);
  ASSERT_EQ(tt2.size(), qt.size());
  for (size_t r = 0; r < qt.size(); ++r) {
    EXPECT_NEAR(tt2[r][0], qt[r][4] * qt[r][4], 2e-8) << r;
    EXPECT_NEAR(tt2[r][1], qt[r][5] * qt[r][5], 2e-8) << r;
    // Lines starting " YX=" alternate with the YX pair inside " QT=" lines.
    EXPECT_NEAR(yx2[2 * r][0], qt[r][2], 1e-8) << r;
    EXPECT_NEAR(yx2[2 * r][1], qt[r][3], 1e-8) << r;
  }

  // No state: the header alone; a selection outside the states: no state.
  testing::internal::CaptureStdout();
  hx_ciss_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], No, Nv, 0);
  hx_cissd_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], No, Nv, 2, 2);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("\n CISS:\n\n CISSD:\n E(CIS):\n"), 0u) << out;
  EXPECT_EQ(out.find("State"), std::string::npos) << out;
}

}  // namespace

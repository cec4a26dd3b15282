// The several-state CI solvers beyond doubles on the H4 chain in STO-3G
// (psi4 RHF orbitals): CISDT in the spin-orbital and closed-shell families,
// CISDTQ (= full CI for four electrons) and the CI with an uncoupled
// five-fold section, the single-state CISDT iteration, the CIS(DT)
// corrections, CIS2 and CIDS. References: the determinant-space tool and psi4's
// detci (tools/hx_psi4_ref.py): the spin-orbital solvers reach singlets and
// the three components of triplets, the closed-shell solver singlets only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

#include "correlation/excited/hx_psi4_ref.inc"
#include "correlation/ionised/ion_psi4_ref.inc"

using namespace ionfix;

// The CI12345 records take 8 MB each; the store holds 6 NE of them.
void init() { test_runtime_init(64, 160); }

SpatialSystem h4() {
  SpatialSystem sp;
  sp.n = kH4N;
  sp.Noa = sp.Nob = kH4No;
  sp.Fa.assign(kH4F, kH4F + kH4N * kH4N);
  sp.Fb = sp.Fa;
  sp.aa = eri_unpack8(kH4Eri, kH4N);
  sp.bb = sp.ab = sp.aa;
  return sp;
}

std::vector<double> last() {
  int n = 0;
  const double* e = ion_last_energies(&n);
  return std::vector<double>(e, e + n);
}

enum class Method { kCisdt, kCisdtq, kCi12345 };

std::vector<double> run_s(Method method, int No, int Nv, int NE) {
  const char* n[9] = {"ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv"};
  if (method == Method::kCisdt) hx_cisdt_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], No, Nv, NE);
  if (method == Method::kCisdtq) hx_cisdtq_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], No, Nv, NE);
  if (method == Method::kCi12345) hx_ci12345_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], No, Nv, NE);
  return last();
}

TEST(HxCi, SpinOrbitalCisdtAndCisdtqOnH4) {
  init();
  const SoModel so = so_from_spatial(h4());
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  testing::internal::CaptureStdout();
  const std::vector<double> e3 = run_s(Method::kCisdt, so.No, so.Nv, 5);
  const std::vector<double> e4 = run_s(Method::kCisdtq, so.No, so.Nv, 5);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(e3.size(), 5u);
  ASSERT_EQ(e4.size(), 5u);
  // Ground state, the lowest triplet (three times) and the next triplet.
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(e3[k], kHxCisdtSpectrum[k], 1e-8) << k;
    EXPECT_NEAR(e4[k], kHxFciSpectrum[k], 1e-8) << k;
  }
  EXPECT_NEAR(e3[0], kHxCisdtDetciSinglets[0], 1e-8);
  EXPECT_NEAR(e3[1], kHxCisdtDetciTriplet, 1e-8);
  EXPECT_NEAR(e4[0], kHxFciDetciSinglets[0], 1e-8);
  EXPECT_NEAR(e4[1], kHxFciDetciTriplet, 1e-8);
  EXPECT_NE(out.find("\n CISDT:\n E:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n CISDTQ:\n"), std::string::npos);
  EXPECT_NE(out.find(",T3="), std::string::npos);
  EXPECT_NE(out.find(",T4="), std::string::npos);
  EXPECT_NE(out.find(" L="), std::string::npos);
  EXPECT_EQ(out.find("no convergence"), std::string::npos);
}

TEST(HxCi, FiveFoldSectionLeavesCisdtqEnergies) {
  init();
  const SoModel so = so_from_spatial(h4());
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  testing::internal::CaptureStdout();
  const std::vector<double> e5 = run_s(Method::kCi12345, so.No, so.Nv, 2);
  const std::vector<double> e4 = run_s(Method::kCisdtq, so.No, so.Nv, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(e5[k], e4[k], 1e-10) << k;
  EXPECT_NEAR(e5[0], kHxFciDetciSinglets[0], 1e-8);
  // m = 16: 1 + m + m^2 + m^3 + m^4 + m^5.
  EXPECT_NE(out.find("\n CI12345: N=1118481\n"), std::string::npos);
  EXPECT_NE(out.find(",T5=0.00000000\n"), std::string::npos);
}

TEST(HxCi, ClosedShellCisdtGivesTheSinglets) {
  init();
  StoreArrays st;
  st.put_blocks(r_blocks(h4()));
  const int No = kH4No, Nv = kH4N - kH4No;
  double E = 0.0;
  testing::internal::CaptureStdout();
  hx_cisdt_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
             "ci_Doo", "ci_Dvo", "ci_Dvv", "ci_Poooo", "ci_Pvooo", "ci_Pvvoo", "ci_Pvovo", "ci_Pvvvo", "ci_Pvvvv", &E, No,
             Nv, 3, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> e = last();
  ASSERT_EQ(e.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(e[k], kHxCisdtDetciSinglets[k], 1e-8) << k;
  EXPECT_EQ(E, e[1]);
  EXPECT_NE(out.find("\n CISDT: NT1=4,NT2=16,NT3=64\n"), std::string::npos) << out;
  EXPECT_NE(out.find(", T3="), std::string::npos);
}

TEST(HxCi, SingleStateCisdtIsTheGroundState) {
  init();
  const SoModel so = so_from_spatial(h4());
  const Blocks B = s_blocks(so);
  StoreArrays st;
  st.put_blocks(B);
  testing::internal::CaptureStdout();
  hx_cisdt1_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
              so.No, so.Nv);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> e = last();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NEAR(e[0], kHxCisdtSpectrum[0], 1e-8);
  EXPECT_EQ(out.find("no convergence"), std::string::npos) << out;
  // The start line carries the second-order energy sum |<ij||ab>|^2 / D / 4
  // (Fvo = 0 on canonical orbitals).
  const int No = so.No, Nv = so.Nv;
  const double* R = B["Rvvoo"];
  double e2 = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double v = R[((i * No + j) * Nv + a) * Nv + b];
          e2 += 0.25 * v * v / (so.F(i, i) + so.F(j, j) - so.F(No + a, No + a) - so.F(No + b, No + b));
        }
  char line[64];
  std::snprintf(line, sizeof line, "\n E2=%12.8lf, T2=", e2);
  EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// CIS(DT) against its closed form: for each CIS state X (eigenvector of
// the CIS matrix), sum over the doubles and triples projections P of
// H_N X in the determinant space of P^2 / (omega - Delta) over the distinct
// excitations (1/4 and 1/36 over every signed copy), Delta the
// orbital-energy difference. The closed-shell singlets carry the same
// corrections as the spin-orbital states of equal CIS energy.
TEST(HxCi, CisdtCorrectionsEqualTheirClosedForm) {
  init();
  const SpatialSystem sp = h4();
  const SoModel so = so_from_spatial(sp);
  const int No = so.No, Nv = so.Nv, m = No * Nv;
  std::vector<double> es, er;
  {
    const Blocks B = s_blocks(so);
    StoreArrays st;
    st.put_blocks(B);
    testing::internal::CaptureStdout();
    hx_cisdt2_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", No, Nv, m + 1);
    const std::string out = testing::internal::GetCapturedStdout();
    es = last();
    ASSERT_EQ(es.size(), static_cast<size_t>(m + 1));
    EXPECT_GT(std::fabs(es[1]), 1e-3);
    EXPECT_NE(out.find("\n CIS(DT):\n E:\n"), std::string::npos);
    // CIS eigenpairs of the test's own.
    std::vector<double> M(m * (m + 1) / 2), C(m * m), w(m);
    sdk_cis_matrix_s(M.data(), B["Foo"], B["Fvv"], B["Rvovo"], No, Nv);
    eig_sym(M.data(), C.data(), w.data(), m);
    const DetState ref = det_reference(so);
    for (int k = 1; k <= m; ++k) {
      const DetState hx = det_apply_h(so, det_apply_t1(C.data() + (k - 1) * m, ref, No, Nv));
      double e2 = 0.0;
      for (int r = 2; r <= 3; ++r) {
        const std::vector<double> P = det_projection(hx, r, No, Nv);
        // Index tuple [i1..ir][a1..ar], the last fastest.
        for (size_t p = 0; p < P.size(); ++p) {
          if (P[p] == 0.0) continue;
          size_t q = p;
          double delta = 0.0;
          for (int t = 0; t < r; ++t, q /= Nv) delta -= so.F(No + q % Nv, No + q % Nv);
          for (int t = 0; t < r; ++t, q /= No) delta += so.F(q % No, q % No);
          e2 += P[p] * P[p] / (w[k - 1] + delta) / (r == 2 ? 4.0 : 36.0);
        }
      }
      EXPECT_NEAR(es[k], e2, 1e-11) << k;
    }
  }
  StoreArrays st;
  st.put_blocks(r_blocks(sp));
  const int no = kH4No, nv = kH4N - kH4No;
  testing::internal::CaptureStdout();
  hx_cisdt2_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", no, nv, no * nv + 1);
  const std::string out = testing::internal::GetCapturedStdout();
  er = last();
  EXPECT_NE(out.find("+"), std::string::npos);
  // The closed-shell CIS energies of the singlets, in the spin-orbital list.
  std::vector<double> M(no * nv * (no * nv + 1) / 2), C(no * nv * no * nv), w(no * nv);
  {
    const Blocks R = r_blocks(sp);
    sdk_cis_matrix_r(M.data(), R["Foo"], R["Fvv"], R["Rvovo"], R["Rvvoo"], no, nv);
    eig_sym(M.data(), C.data(), w.data(), no * nv);
  }
  std::vector<double> ws(m * (m + 1) / 2), Cs(m * m), wso(m);
  {
    const Blocks B = s_blocks(so);
    sdk_cis_matrix_s(ws.data(), B["Foo"], B["Fvv"], B["Rvovo"], No, Nv);
    eig_sym(ws.data(), Cs.data(), wso.data(), m);
  }
  for (int k = 1; k <= no * nv; ++k) {
    int hit = -1;
    for (int l = 0; l < m; ++l)
      if (std::fabs(wso[l] - w[k - 1]) < 1e-10) hit = l;
    ASSERT_GE(hit, 0) << k;
    EXPECT_NEAR(er[k], es[hit + 1], 1e-10) << k;
  }
  // The unrestricted form: the Ms = 0 states, each with the correction of
  // the spin-orbital state of equal CIS energy.
  const Blocks U = u_blocks(so);
  const char* letters[21] = {"Fooa",    "Foob",    "Fvoa",    "Fvob",    "Fvva",    "Fvvb",    "Rvoooaa",
                             "Rvooobb", "Rvoooab", "Rvoooba", "Rvvooaa", "Rvvoobb", "Rvvooab", "Rvovoaa",
                             "Rvovobb", "Rvovoab", "Rvovoba", "Rvvvoaa", "Rvvvobb", "Rvvvoab", "Rvvvoba"};
  StoreArrays su;
  std::vector<std::string> un;
  for (const char* l : letters) {
    un.push_back(std::string("ci_") + l);
    su.put(un.back(), U.m.at(l));
  }
  const int mu = 2 * no * nv;
  testing::internal::CaptureStdout();
  hx_cisdt2_u(un[0].c_str(), un[1].c_str(), un[2].c_str(), un[3].c_str(), un[4].c_str(), un[5].c_str(),
              un[6].c_str(), un[7].c_str(), un[8].c_str(), un[9].c_str(), un[10].c_str(), un[11].c_str(),
              un[12].c_str(), un[13].c_str(), un[14].c_str(), un[15].c_str(), un[16].c_str(), un[17].c_str(),
              un[18].c_str(), un[19].c_str(), un[20].c_str(), no, no, nv, nv, mu + 1);
  const std::string outu = testing::internal::GetCapturedStdout();
  const std::vector<double> eu = last();
  ASSERT_EQ(eu.size(), static_cast<size_t>(mu + 1));
  std::vector<double> Mu(mu * (mu + 1) / 2), Cu(mu * mu), wu(mu);
  sdk_cis_matrix_u(Mu.data(), U["Fooa"], U["Foob"], U["Fvva"], U["Fvvb"], U["Rvovoaa"], U["Rvovobb"], U["Rvvooab"], no,
                   no, nv, nv);
  eig_sym(Mu.data(), Cu.data(), wu.data(), mu);
  for (int k = 1; k <= mu; ++k) {
    int hit = -1;
    for (int l = 0; l < m; ++l)
      if (std::fabs(wso[l] - wu[k - 1]) < 1e-10) hit = l;
    ASSERT_GE(hit, 0) << k;
    EXPECT_NEAR(eu[k], es[hit + 1], 1e-10) << k;
  }
}

// CIS2 prints the second-order matrix over the singles and over the CIS
// eigenvectors: an orthogonal similarity, so the traces of its first three
// powers (hence its eigenvalues) agree; read back from the printed rows
// (10 decimals).
TEST(HxCi, Cis2MatricesAreSimilar) {
  init();
  const SoModel so = so_from_spatial(h4());
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  const int m = so.No * so.Nv;
  testing::internal::CaptureStdout();
  hx_cis2_s("ci_Foo", "ci_Fvv", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", so.No, so.Nv, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  auto matrix = [&](size_t at) {
    std::vector<double> A(m * m);
    const char* p = out.c_str() + at + 6;
    for (int k = 0; k < m * m; ++k) {
      char* end = nullptr;
      A[k] = std::strtod(p, &end);
      p = end;
    }
    return A;
  };
  const size_t first = out.find("H(2):\n");
  ASSERT_NE(first, std::string::npos);
  const size_t second = out.find("H(2):\n", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(out.find("H(0):\n"), std::string::npos);
  const std::vector<double> A = matrix(first), B = matrix(second);
  auto traces = [&](const std::vector<double>& X) {
    std::vector<double> X2(m * m, 0.0), t(3, 0.0);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) X2[i * m + j] += X[i * m + k] * X[k * m + j];
    for (int i = 0; i < m; ++i) {
      t[0] += X[i * m + i];
      t[1] += X2[i * m + i];
      for (int k = 0; k < m; ++k) t[2] += X2[i * m + k] * X[k * m + i];
    }
    return t;
  };
  const std::vector<double> ta = traces(A), tb = traces(B);
  EXPECT_GT(std::fabs(ta[1]), 1e-4);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(ta[k], tb[k], 1e-7) << k;
}

// Unrestricted CISDT on the closed-shell H4 (UHF = RHF): the Ms = 0 states,
// singlets and one component of each triplet.
const char* const kULetters[27] = {"Fooa",    "Foob",    "Fvoa",    "Fvob",    "Fvva",    "Fvvb",    "Rooooaa",
                                   "Roooobb", "Rooooab", "Rvoooaa", "Rvooobb", "Rvoooab", "Rvoooba", "Rvvooaa",
                                   "Rvvoobb", "Rvvooab", "Rvovoaa", "Rvovobb", "Rvovoab", "Rvovoba", "Rvvvoaa",
                                   "Rvvvobb", "Rvvvoab", "Rvvvoba", "Rvvvvaa", "Rvvvvbb", "Rvvvvab"};

// Store names of the 27 unrestricted blocks and of their 27 density blocks
// (zero on entry).
std::vector<std::string> u_names(const Blocks& B, StoreArrays& st) {
  std::vector<std::string> names;
  for (const char* l : kULetters) {
    names.push_back(std::string("ci_") + l);
    st.put(names.back(), B.m.at(l));
  }
  for (const char* l : kULetters) {
    names.push_back(std::string("ci_") + (l[0] == 'F' ? "D" : "P") + (l + 1));
    st.put(names.back(), std::vector<double>(B.m.at(l).size(), 0.0));
  }
  return names;
}

// The densities of a state of H2 (one electron pair: no triples, so the
// state is all reference, singles and doubles) contract with the blocks to
// its energy, <x|H_N|x> for the unit vector x; the weights count the
// spin-orbital blocks one stored opposite-spin block stands for.
TEST(HxCi, UnrestrictedDensitiesGiveTheEnergy) {
  init();
  SpatialSystem sp;
  sp.n = kH2N;
  sp.Noa = sp.Nob = kH2No;
  sp.Fa.assign(kH2F, kH2F + kH2N * kH2N);
  sp.Fb = sp.Fa;
  sp.aa = eri_unpack8(kH2Eri, kH2N);
  sp.bb = sp.ab = sp.aa;
  const SoModel so = so_from_spatial(sp);
  const Blocks B = u_blocks(so);
  StoreArrays st;
  const std::vector<std::string> names = u_names(B, st);
  std::vector<const char*> n;
  for (const std::string& s : names) n.push_back(s.c_str());
  const int No = kH2No, Nv = kH2N - kH2No;
  for (int ie = 0; ie < 2; ++ie) {
    double E = 0.0;
    testing::internal::CaptureStdout();
    hx_cisdt_u(n.data(), &E, No, No, Nv, Nv, 2, ie);
    testing::internal::GetCapturedStdout();
    double c = 0.0;
    for (int k = 0; k < 27; ++k) {
      const std::string l = kULetters[k];
      const double w = l == "Rooooab" || l == "Rvvooab" || l == "Rvvvvab" ? 4.0 : 1.0;
      const std::vector<double>& H = B.m.at(l);
      std::vector<double> D(H.size());
      store_read(n[27 + k], 0, D.data(), static_cast<int64_t>(D.size()) * 8);
      for (size_t p = 0; p < H.size(); ++p) c += w * D[p] * H[p];
    }
    EXPECT_NEAR(c, E, 1e-10) << ie;
    if (ie == 0) EXPECT_NEAR(E, det_eigenvalues(so, ~0u)[0], 1e-10);
  }
}

TEST(HxCi, UnrestrictedCisdtGivesTheMsZeroStates) {
  init();
  const SoModel so = so_from_spatial(h4());
  const Blocks B = u_blocks(so);
  StoreArrays st;
  const std::vector<std::string> names = u_names(B, st);
  std::vector<const char*> n;
  for (const std::string& s : names) n.push_back(s.c_str());
  const int No = kH4No, Nv = kH4N - kH4No;
  double E = 0.0;
  testing::internal::CaptureStdout();
  hx_cisdt_u(n.data(), &E, No, No, Nv, Nv, 4, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> e = last();
  ASSERT_EQ(e.size(), 4u);
  const int pick[4] = {0, 1, 4, 7};  // ground, triplet, triplet, singlet
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(e[k], kHxCisdtSpectrum[pick[k]], 1e-8) << k;
  EXPECT_EQ(E, e[0]);
  // NT1 = 2 No Nv, NT2 = 3 No^2 Nv^2, NT3 = 4 No^3 Nv^3 per spin.
  EXPECT_NE(out.find("\n CISDT: NT1=8,NT2=48,NT3=256\n"), std::string::npos) << out;
  // The ground-state densities: the reference-singles-doubles part of the
  // vector has a nonzero reference-doubles block.
  std::vector<double> P(B.m.at("Rvvooab").size());
  store_read("ci_Pvvooab", 0, P.data(), static_cast<int64_t>(P.size()) * 8);
  double pp = 0.0;
  for (double v : P) pp += v * v;
  EXPECT_GT(pp, 1e-6);
}

// CIDS: the product states contain the CID state (c0 = 1, X = 0) and are
// genuine states, so the lowest lies between full CI and CID (determinant
// eigenvalues), and the CID iteration reaches the CID energy.
TEST(HxCi, CidsLiesBetweenFullCiAndCid) {
  init();
  const SoModel so = so_from_spatial(h4());
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  testing::internal::CaptureStdout();
  hx_cids_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv", so.No,
            so.Nv, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> e = last();
  ASSERT_EQ(e.size(), 3u);
  const double cid = det_eigenvalues(so, 0b101)[0];
  EXPECT_LE(e[0], cid + 1e-10);
  EXPECT_GE(e[0], kHxFciSpectrum[0] - 1e-10);
  EXPECT_LT(e[0], cid - 1e-6);  // the singles and triples products lower it
  char line[64];
  std::snprintf(line, sizeof line, " E =%12.8lf,", cid);
  EXPECT_NE(out.find(line), std::string::npos) << line;
}

// Water in STO-3G with a frozen core (the blocks of the six active RHF
// orbitals): CISDT and CISDTQ against psi4's detci; the lowest excited
// states are the three components of a triplet, below the first excited
// singlet. The closed-shell CISDT gives the two lowest singlets.
TEST(HxCi, WaterFrozenCoreAgainstDetci) {
  init();
  SpatialSystem sp;
  sp.n = kHxWaterN;
  sp.Noa = sp.Nob = kHxWaterNo;
  sp.Fa.assign(kHxWaterF, kHxWaterF + kHxWaterN * kHxWaterN);
  sp.Fb = sp.Fa;
  sp.aa = eri_unpack8(kHxWaterEri, kHxWaterN);
  sp.bb = sp.ab = sp.aa;
  const SoModel so = so_from_spatial(sp);
  std::vector<double> e3, e4, er;
  testing::internal::CaptureStdout();
  {
    StoreArrays st;
    st.put_blocks(s_blocks(so));
    e3 = run_s(Method::kCisdt, so.No, so.Nv, 4);
    e4 = run_s(Method::kCisdtq, so.No, so.Nv, 2);
  }
  {
    StoreArrays st;
    st.put_blocks(r_blocks(sp));
    double E = 0.0;
    const int No = kHxWaterNo, Nv = kHxWaterN - kHxWaterNo;
    hx_cisdt_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
               "ci_Doo", "ci_Dvo", "ci_Dvv", "ci_Poooo", "ci_Pvooo", "ci_Pvvoo", "ci_Pvovo", "ci_Pvvvo", "ci_Pvvvv", &E,
               No, Nv, 2, 0);
    er = last();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("no convergence"), std::string::npos);
  ASSERT_EQ(e3.size(), 4u);
  ASSERT_EQ(e4.size(), 2u);
  ASSERT_EQ(er.size(), 2u);
  EXPECT_NEAR(e3[0], kHxWaterCisdtSinglets[0], 1e-8);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(e3[k], kHxWaterCisdtTriplet, 1e-8) << k;
  EXPECT_NEAR(e4[0], kHxWaterCisdtqSinglets[0], 1e-8);
  EXPECT_NEAR(e4[1], kHxWaterCisdtqTriplet, 1e-8);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(er[k], kHxWaterCisdtSinglets[k], 1e-8) << k;
}

TEST(HxCi, RefusesRequestsItCannotServe) {
  init();
  const char* n[9] = {"ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv"};
  // Four spin orbitals of each kind: 16 singles, so at most 17 states.
  EXPECT_FATAL(hx_cisdt_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], 4, 4, 18),
               "CISDT: 18 states requested; 1 to 17 can be computed");
  EXPECT_FATAL(hx_cisdtq_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], 4, 4, 0),
               "CISDTQ: 0 states requested");
  EXPECT_FATAL(hx_ci12345_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], 10, 10, 1),
               "CI12345: the level-5 section of 10000000000 doubles exceeds 2147483647 elements");
  EXPECT_FATAL(hx_cisdtq_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], 12, 10, 1),
               "CISDTQ: [0-9]+ bytes of memory needed, [0-9]+ available");
  double E = 0.0;
  EXPECT_FATAL(hx_cisdt_r(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], "", "", "", "", "", "", "", "", "",
                          &E, 2, 2, 2, 2),
               "CISDT: state 2 selected; it must lie in 0 to 1");
}

}  // namespace

// CISD(I) solvers of the three families on the H4 chain in STO-3G (psi4
// RHF orbitals, tools/ion_psi4_ref.py): their ionisation energies equal the
// eigenvalues of H - E_ref over the N-1 electron determinants with at most
// two holes (the tool's Slater-Condon reference); H2, where that space is
// the whole cation, gives psi4's UHF energy of H2+ minus the RHF energy of
// H2. The closed-shell densities reproduce the energy and their block
// shares equal central differences under scaling each block. Frame cases
// and refused requests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/support/ion_space.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/ionised/ion_psi4_ref.inc"

using namespace ionfix;

SpatialSystem fixture_system(int n, int no, const double* F, const double* eri) {
  SpatialSystem s;
  s.n = n;
  s.Noa = s.Nob = no;
  s.Fa.assign(F, F + n * n);
  s.Fb = s.Fa;
  s.aa = eri_unpack8(eri, n);
  s.bb = s.ab = s.aa;
  return s;
}

std::vector<double> last_energies() {
  int n = 0;
  const double* e = ion_last_energies(&n);
  return std::vector<double>(e, e + n);
}

std::vector<double> run_s(const Blocks& B, int No, int Nv, int NE) {
  StoreArrays st;
  st.put_blocks(B);
  ion_cisd_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv", No,
             Nv, NE);
  return last_energies();
}

std::vector<double> run_u(const Blocks& B, const UDims& d, int NE, int IE, double* E) {
  StoreArrays st;
  st.put_blocks(B);
  ion_cisd_u("ci_Fooa", "ci_Foob", "ci_Fvoa", "ci_Fvob", "ci_Fvva", "ci_Fvvb", "ci_Rooooaa", "ci_Roooobb",
             "ci_Rooooab", "ci_Rvoooaa", "ci_Rvooobb", "ci_Rvoooab", "ci_Rvoooba", "ci_Rvvooaa", "ci_Rvvoobb",
             "ci_Rvvooab", "ci_Rvovoaa", "ci_Rvovobb", "ci_Rvovoab", "ci_Rvovoba", nullptr, E, d.Noa, d.Nob, d.Nva,
             d.Nvb, NE, IE);
  return last_energies();
}

const char* kDens[7] = {"ci_Doo", "ci_Dvo", "ci_Dvv", "ci_Poooo", "ci_Pvooo", "ci_Pvvoo", "ci_Pvovo"};
const char* kInts[7] = {"Foo", "Fvo", "Fvv", "Roooo", "Rvooo", "Rvvoo", "Rvovo"};

// Runs the closed-shell solver; dens receives the seven density blocks.
std::vector<double> run_r(const Blocks& B, int No, int Nv, int NE, int IE, double* E,
                          std::vector<Vec>* dens = nullptr) {
  StoreArrays st;
  st.put_blocks(B);
  for (int k = 0; k < 7; ++k) st.put(kDens[k], Vec(B.m.at(kInts[k]).size(), 7.0));
  ion_cisd_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Doo", "ci_Dvo",
             "ci_Dvv", "ci_Poooo", "ci_Pvooo", "ci_Pvvoo", "ci_Pvovo", E, No, Nv, NE, IE);
  if (dens) {
    dens->resize(7);
    for (int k = 0; k < 7; ++k) {
      (*dens)[k].resize(B.m.at(kInts[k]).size());
      store_read(kDens[k], 0, (*dens)[k].data(), 8 * static_cast<int64_t>((*dens)[k].size()));
    }
  }
  return last_energies();
}

TEST(IonCisd, ThreeFamiliesOnH4MatchTheDeterminantSpace) {
  test_runtime_init();
  const SpatialSystem sp = fixture_system(kH4N, kH4No, kH4F, kH4Eri);
  const SoModel so = so_from_spatial(sp);
  const int No = so.No, Nv = so.Nv;
  // The C++ determinant space agrees with the committed reference.
  const std::vector<double> det = ion_det_eigenvalues(so, 2);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(det[k], kH4Cisd[k], 1e-11);
  const std::vector<double> es = run_s(s_blocks(so), No, Nv, 4);
  ASSERT_EQ(es.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(es[k], kH4Cisd[k], 1e-8) << k;
  double Eu = 0.0;
  const UDims d{so.Noa, so.Nob, so.Nva, so.Nvb};
  const std::vector<double> eu = run_u(u_blocks(so), d, 4, 2, &Eu);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(eu[k], kH4Cisd[k], 1e-8) << k;
  EXPECT_EQ(Eu, eu[2]);
  // Closed shell: one state of each degenerate pair (the doublets).
  double Er = 0.0;
  const std::vector<double> er = run_r(r_blocks(sp), sp.Noa, sp.Nva(), 2, 1, &Er);
  EXPECT_NEAR(er[0], kH4Cisd[0], 1e-8);
  EXPECT_NEAR(er[1], kH4Cisd[2], 1e-8);
  EXPECT_EQ(Er, er[1]);
}

TEST(IonCisd, H2GivesTheExactCation) {
  test_runtime_init();
  const SpatialSystem sp = fixture_system(kH2N, kH2No, kH2F, kH2Eri);
  const SoModel so = so_from_spatial(sp);
  double E = 0.0;
  const std::vector<double> er = run_r(r_blocks(sp), 1, 1, 1, 0, &E);
  EXPECT_NEAR(E, kH2Cation, 1e-10);
  const std::vector<double> es = run_s(s_blocks(so), so.No, so.Nv, 2);
  EXPECT_NEAR(es[0], kH2Cation, 1e-10);
  EXPECT_NEAR(es[1], kH2Cation, 1e-10);
}

TEST(IonCisd, ClosedShellDensitiesGiveTheEnergyAndItsBlockShares) {
  test_runtime_init();
  const SpatialSystem sp = fixture_system(kH4N, kH4No, kH4F, kH4Eri);
  const int No = sp.Noa, Nv = sp.Nva();
  const Blocks B = r_blocks(sp);
  double E = 0.0;
  std::vector<Vec> D;
  run_r(B, No, Nv, 2, 1, &E, &D);
  double total = 0.0;
  std::vector<double> share(7, 0.0);
  for (int k = 0; k < 7; ++k) {
    const Vec& A = B.m.at(kInts[k]);
    for (size_t p = 0; p < A.size(); ++p) share[k] += D[k][p] * A[p];
    total += share[k];
  }
  EXPECT_NEAR(total, E, 1e-10);
  // dE/dh with one block scaled by 1 + h is its share (the energy is an
  // eigenvalue of a Hamiltonian linear in h). A share is first order in the
  // error of the vector, which the stop rule (squared residual 1e-12) leaves
  // near 1e-6; the sum above is second order.
  const double h = 1e-4;
  for (int k = 0; k < 7; ++k) {
    double Ep = 0.0, Em = 0.0;
    Blocks Bp = B, Bm = B;
    for (double& x : Bp.m[kInts[k]]) x *= 1.0 + h;
    for (double& x : Bm.m[kInts[k]]) x *= 1.0 - h;
    run_r(Bp, No, Nv, 2, 1, &Ep);
    run_r(Bm, No, Nv, 2, 1, &Em);
    EXPECT_NEAR((Ep - Em) / (2 * h), share[k], 1e-5) << kInts[k];
  }
  // Doo and Dvv are symmetric.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) EXPECT_NEAR(D[0][i * No + j], D[0][j * No + i], 1e-14);
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) EXPECT_NEAR(D[2][a * Nv + b], D[2][b * Nv + a], 1e-14);
}

TEST(IonCisd, UncoupledGuessesAreExactAndStopAfterOneIteration) {
  test_runtime_init();
  // Diagonal Foo, zero Fvo and integrals: E = the NE smallest -f_i, no
  // correction added.
  std::mt19937 rng(1);
  SoModel so = so_random(3, 2, 0.3, 1.0, rng);
  Blocks B = s_blocks(so);
  for (auto& [name, v] : B.m)
    if (name != "Foo" && name != "Fvv") v.assign(v.size(), 0.0);
  const double f[3] = {-0.9, -0.5, -0.7};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) B["Foo"][i * 3 + j] = i == j ? f[i] : 0.0;
  testing::internal::CaptureStdout();
  const std::vector<double> e = run_s(B, 3, 2, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e[0], 0.5);
  EXPECT_EQ(e[1], 0.7);
  EXPECT_EQ(out.find(" g:"), out.rfind(" g:")) << out;  // one iteration
  EXPECT_EQ(out.find("no convergence"), std::string::npos);
  EXPECT_NE(out.find(" St.  0: E= 0.50000000, T1=1.00000000, T2=0.00000000"), std::string::npos) << out;
  // NE = 1 on a coupled problem converges to the lowest eigenvalue.
  const std::vector<double> det = ion_det_eigenvalues(so, 2);
  testing::internal::CaptureStdout();
  const std::vector<double> e1 = run_s(s_blocks(so), 3, 2, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(e1[0], det[0], 1e-8);
}

TEST(IonCisdDeath, RefusesBadRequests) {
  test_runtime_init();
  const SpatialSystem sp = fixture_system(kH4N, kH4No, kH4F, kH4Eri);
  const Blocks B = r_blocks(sp);
  double E = 0.0;
  EXPECT_FATAL(run_r(B, 2, 2, 3, 0, &E), "CISD\\(I\\): 3 states requested; 1 to 2 can be computed");
  EXPECT_FATAL(run_r(B, 2, 2, 2, 2, &E), "CISD\\(I\\): state 2 selected; it must lie in 0 to 1");
  Blocks Z = B;
  Z["Foo"][3] = 0.0;
  EXPECT_FATAL(run_r(Z, 2, 2, 1, 0, &E), "CISD\\(I\\): orbital-energy denominator 0 of a 1h configuration");
  const SoModel so = so_from_spatial(sp);
  // 2h1p section of 70000^2 * 500 doubles. The sizes of the arrays (70000^4
  // does not fit in 64 bits) are counted only after this check, on the
  // spin-orbital and on the closed-shell path (a signed overflow there was
  // reported by the undefined-behaviour sanitizer).
  EXPECT_FATAL(run_s(s_blocks(so), 70000, 500, 1), "CISD\\(I\\): the 2h1p section of 2450000000000 doubles");
  EXPECT_FATAL(run_r(B, 70000, 500, 1, 0, &E), "CISD\\(I\\): the 2h1p section of 2450000000000 doubles");
}

}  // namespace

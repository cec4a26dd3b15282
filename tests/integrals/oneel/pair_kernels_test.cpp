// The one-dimensional-table kernels: closed forms for s functions, the
// Hermite engine's overlap and the harmonic kinetic identity for shells up
// to l = 6, the semiempirical shell-pair kernels with their derivatives,
// the per-function integrals and moments, and the three-centre overlap with
// the product-fit check.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_fixture.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

class PairKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    mark_ = mem_alloc(0);
  }
  void TearDown() override { mem_free(mark_); }
  void* mark_ = nullptr;
};

const double kRA[3] = {0.3, -0.2, 0.5}, kRB[3] = {-0.4, 0.6, 1.2};

// Two unit-coefficient s primitives: S = (pi/p)^(3/2) exp(-mu R^2),
// T = mu (3 - 2 mu R^2) S, x_A = (P_x - A_x) S, x_A^2 = ((P_x - A_x)^2 + 1/(2p)) S,
// x_A y_A = (P_x - A_x)(P_y - A_y) S.
TEST_F(PairKernels, TwoSPrimitivesMatchTheClosedForms) {
  const double a = 0.9, b = 0.4, p = a + b, mu = a * b / p;
  AtomBasis* A = test_atom_basis({{0, {a}, {1.0}}});
  AtomBasis* B = test_atom_basis({{0, {b}, {1.0}}});
  double R2 = 0, PA[3];
  for (int c = 0; c < 3; ++c) {
    R2 += (kRA[c] - kRB[c]) * (kRA[c] - kRB[c]);
    PA[c] = (a * kRA[c] + b * kRB[c]) / p - kRA[c];
  }
  const double S = std::pow(M_PI / p, 1.5) * std::exp(-mu * R2);
  double out[10];
  int1e_overlap_pair_kernel(out, A, B, kRA, kRB, 0.0);
  EXPECT_NEAR(out[0], S, 1e-15);
  int1e_kinetic_pair_kernel(kRA, kRB, A, B, out, 0.0);
  EXPECT_NEAR(out[0], mu * (3 - 2 * mu * R2) * S, 1e-15);
  int1e_second_moment_pair_kernel(kRA, kRB, A, B, out, 0.0);
  const double ref[10] = {S,
                          PA[0] * S,
                          PA[1] * S,
                          PA[2] * S,
                          (PA[0] * PA[0] + 0.5 / p) * S,
                          (PA[1] * PA[1] + 0.5 / p) * S,
                          (PA[2] * PA[2] + 0.5 / p) * S,
                          PA[0] * PA[1] * S,
                          PA[0] * PA[2] * S,
                          PA[1] * PA[2] * S};
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(out[k], ref[k], 1e-15) << k;
  double dip[4];
  int1e_dipole_pair_kernel(dip, A, B, kRA, kRB, 0.0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(dip[k], ref[k], 1e-15) << k;
  // On one centre the first moments vanish and x_A^2 is S/(2p).
  int1e_second_moment_pair_kernel(kRA, kRA, A, B, out, 0.0);
  const double S0 = std::pow(M_PI / p, 1.5);
  EXPECT_NEAR(out[0], S0, 1e-15);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(out[k], 0.0);
  EXPECT_NEAR(out[4], S0 / (2 * p), 1e-15);
}

// Thresholds: the bound is -ln(thr), 50 for thr <= 0, and a pair at the
// bound still counts.
TEST_F(PairKernels, ScreeningBound) {
  const double a = 1.0, b = 1.0;  // mu = 1/2
  AtomBasis* A = test_atom_basis({{0, {a}, {1.0}}});
  AtomBasis* B = test_atom_basis({{0, {b}, {1.0}}});
  const double RA[3] = {0, 0, 0}, RB[3] = {0, 0, 8};  // mu R^2 = 32 exactly
  double s;
  int1e_overlap_pair_kernel(&s, A, B, RA, RB, 0.0);
  EXPECT_GT(s, 0.0);
  int1e_overlap_pair_kernel(&s, A, B, RA, RB, 1e-10);  // bound 23.03
  EXPECT_EQ(s, 0.0);
  const double thr = std::exp(-32.0);
  ASSERT_EQ(-std::log(thr), 32.0);
  int1e_overlap_pair_kernel(&s, A, B, RA, RB, thr);  // exactly at the bound
  EXPECT_GT(s, 0.0);
  int1e_overlap_pair_kernel(&s, A, B, RA, RB, std::exp(-31.9));
  EXPECT_EQ(s, 0.0);
}

// Shells of degree 0..6: a two-primitive contraction per degree on A, one
// primitive per degree on B.
std::vector<TestShell> shells_a() {
  std::vector<TestShell> s;
  for (int l = 0; l <= 6; ++l) s.push_back({l, {0.9 + 0.05 * l, 0.35}, {0.7, 0.4 - 0.03 * l}});
  return s;
}
std::vector<TestShell> shells_b() {
  std::vector<TestShell> s;
  for (int l = 0; l <= 6; ++l) s.push_back({l, {0.5 + 0.1 * l}, {1.0 - 0.05 * l}});
  return s;
}

// The overlap by the Hermite engine: a zero potential plus a unit charge
// contracts to the overlap of every function pair.
TEST_F(PairKernels, OverlapAgreesWithTheHermiteEngineUpToL6) {
  AtomBasis* A = test_atom_basis(shells_a());
  AtomBasis* B = test_atom_basis(shells_b());
  const int nA = A->nfunc, nB = B->nfunc;
  ASSERT_EQ(nA, 49);
  std::vector<double> S(nA * nB), H(nA * nB);
  int1e_overlap_pair_kernel(S.data(), A, B, kRA, kRB, 0.0);
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kRA, kRB, A, B, 0.0, 0, 1, 0);
  const double one = 1.0;
  prim_pair_contract(list, n, &one, kRA, kRB, A, B, H.data(), 1);
  for (int k = 0; k < nA * nB; ++k) ASSERT_NEAR(S[k], H[k], 1e-13 * (1 + std::fabs(H[k]))) << k;
}

// Solid harmonics are harmonic, so for chi_b = R_lm(r - B) exp(-b r_B^2):
// -1/2 nabla^2 chi_b = (b (2l + 3) - 2 b^2 r_B^2) chi_b, and
// T(mu, nu) = b (2l+3) S(mu, nu) - 2 b^2 <mu| r_B^2 |nu>, the second moments
// taken about B by the moment kernel with B as its first atom. Also
// T(mu, nu) from (A, B) equals T(nu, mu) from (B, A).
TEST_F(PairKernels, KineticEnergyAgreesWithTheHarmonicIdentityUpToL6) {
  AtomBasis* A = test_atom_basis(shells_a());
  AtomBasis* B = test_atom_basis(shells_b());
  const int nA = A->nfunc, nB = B->nfunc;
  std::vector<double> T(nA * nB), Tt(nA * nB), S(nA * nB), M(10 * nA * nB);
  int1e_kinetic_pair_kernel(kRA, kRB, A, B, T.data(), 0.0);
  int1e_kinetic_pair_kernel(kRB, kRA, B, A, Tt.data(), 0.0);
  int1e_overlap_pair_kernel(S.data(), A, B, kRA, kRB, 0.0);
  int1e_second_moment_pair_kernel(kRB, kRA, B, A, M.data(), 0.0);
  const int nb = nA * nB;
  for (int kb = 0; kb < B->S; ++kb) {
    const int l = B->con_l[kb];
    const double b = 0.5 + 0.1 * l;
    for (int t = 0; t < 2 * l + 1; ++t) {
      const int nu = B->con_first[kb] + t;
      for (int mu = 0; mu < nA; ++mu) {
        const int bm = nu + nB * mu;  // element (nu, mu) of the B-first blocks
        const double r2 = M[4 * nb + bm] + M[5 * nb + bm] + M[6 * nb + bm];
        const double ref = b * (2 * l + 3) * S[mu + nA * nu] - 2 * b * b * r2;
        ASSERT_NEAR(T[mu + nA * nu], ref, 1e-12 * (1 + std::fabs(ref))) << mu << " " << nu;
        ASSERT_NEAR(T[mu + nA * nu], Tt[bm], 1e-12 * (1 + std::fabs(ref))) << mu << " " << nu;
      }
    }
  }
}

// ---- semiempirical shell pairs ------------------------------------------------

struct StoShell {
  int n, l;
  double zeta;
  double exps[3], coefs[3];
};
StoShell sto(int n, int l, double zeta) {
  StoShell s{n, l, zeta, {}, {}};
  bas_sto_ng_expand(s.exps, s.coefs, n, l, 3, zeta);
  return s;
}
AtomBasis* record_of(const StoShell& s) {
  return test_atom_basis({{s.l, {s.exps[0], s.exps[1], s.exps[2]}, {s.coefs[0], s.coefs[1], s.coefs[2]}}});
}

TEST_F(PairKernels, SemiempiricalKernelsAgreeWithTheAtomKernels) {
  const StoShell pairs[][2] = {{sto(1, 0, 1.2), sto(2, 1, 1.6)}, {sto(2, 1, 1.9), sto(3, 2, 1.4)},
                               {sto(3, 2, 2.1), sto(2, 0, 1.1)}};
  for (const auto& pr : pairs) {
    const StoShell &a = pr[0], &b = pr[1];
    const int nb = (2 * a.l + 1) * (2 * b.l + 1);
    std::vector<double> k(10 * nb), r(10 * nb);
    AtomBasis* A = record_of(a);
    AtomBasis* B = record_of(b);
    int1e_nddo_kernel_a(k.data(), kRA, kRB, a.exps, b.exps, a.coefs, b.coefs, 3, 3, a.l, b.l, 0, 1e-15);
    int1e_overlap_pair_kernel(r.data(), A, B, kRA, kRB, 1e-15);
    for (int i = 0; i < nb; ++i) EXPECT_NEAR(k[i], r[i], 1e-15) << a.l << b.l << " S " << i;
    int1e_nddo_kernel_b(k.data(), kRA, kRB, a.exps, b.exps, a.coefs, b.coefs, 3, 3, a.l, b.l, 1e-15);
    int1e_second_moment_pair_kernel(kRA, kRB, A, B, r.data(), 1e-15);
    for (int i = 0; i < 10 * nb; ++i) EXPECT_NEAR(k[i], r[i], 1e-14) << a.l << b.l << " moments " << i;
    int1e_nddo_kernel_c(k.data(), kRA, kRB, a.exps, b.exps, a.coefs, b.coefs, 3, 3, a.l, b.l, 0, 1e-15);
    int1e_kinetic_pair_kernel(kRA, kRB, A, B, r.data(), 1e-15);
    for (int i = 0; i < nb; ++i) EXPECT_NEAR(k[i], r[i], 1e-14) << a.l << b.l << " T " << i;
  }
  // Two s primitives with unit coefficients: the closed forms.
  const double ea = 0.7, eb = 1.3, one = 1.0, p = ea + eb, mu = ea * eb / p;
  double R2 = 0;
  for (int c = 0; c < 3; ++c) R2 += (kRA[c] - kRB[c]) * (kRA[c] - kRB[c]);
  const double S = std::pow(M_PI / p, 1.5) * std::exp(-mu * R2);
  double v;
  int1e_nddo_kernel_a(&v, kRA, kRB, &ea, &eb, &one, &one, 1, 1, 0, 0, 0, 1e-15);
  EXPECT_NEAR(v, S, 1e-15);
  int1e_nddo_kernel_c(&v, kRA, kRB, &ea, &eb, &one, &one, 1, 1, 0, 0, 0, 1e-15);
  EXPECT_NEAR(v, mu * (3 - 2 * mu * R2) * S, 1e-15);
  // d/dA_x of S = -2 mu (A_x - B_x) S; zero on one centre.
  double d[3];
  int1e_nddo_kernel_a(d, kRA, kRB, &ea, &eb, &one, &one, 1, 1, 0, 0, 1, 1e-15);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(d[c], -2 * mu * (kRA[c] - kRB[c]) * S, 1e-15);
  int1e_nddo_kernel_a(d, kRA, kRA, &ea, &eb, &one, &one, 1, 1, 0, 0, 1, 1e-15);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(d[c], 0.0);
}

// First derivatives against central differences of the values when A moves
// (and minus those when B moves); second derivatives against differences
// of the first. Step 1e-4: errors of order 1e-9.
TEST_F(PairKernels, SemiempiricalDerivativesAgainstDifferences) {
  const StoShell a = sto(2, 1, 1.7), b = sto(3, 2, 1.3);
  const int nb = 3 * 5;
  const double h = 1e-4;
  static const int pairs2[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
  for (int kind = 0; kind < 2; ++kind) {
    auto kernel = [&](double* out, const double* RA, const double* RB, int nd) {
      if (kind == 0)
        int1e_nddo_kernel_a(out, RA, RB, a.exps, b.exps, a.coefs, b.coefs, 3, 3, a.l, b.l, nd, 1e-15);
      else
        int1e_nddo_kernel_c(out, RA, RB, a.exps, b.exps, a.coefs, b.coefs, 3, 3, a.l, b.l, nd, 1e-15);
    };
    std::vector<double> d1(3 * nb), d2(6 * nb), vp(nb), vm(nb), gp(3 * nb), gm(3 * nb);
    kernel(d1.data(), kRA, kRB, 1);
    kernel(d2.data(), kRA, kRB, 2);
    for (int c = 0; c < 3; ++c) {
      double Ap[3] = {kRA[0], kRA[1], kRA[2]}, Am[3] = {kRA[0], kRA[1], kRA[2]};
      Ap[c] += h;
      Am[c] -= h;
      kernel(vp.data(), Ap, kRB, 0);
      kernel(vm.data(), Am, kRB, 0);
      for (int i = 0; i < nb; ++i)
        EXPECT_NEAR(d1[c * nb + i], (vp[i] - vm[i]) / (2 * h), 1e-8) << kind << " d/dA " << c << " " << i;
      double Bp[3] = {kRB[0], kRB[1], kRB[2]}, Bm[3] = {kRB[0], kRB[1], kRB[2]};
      Bp[c] += h;
      Bm[c] -= h;
      kernel(vp.data(), kRA, Bp, 0);
      kernel(vm.data(), kRA, Bm, 0);
      for (int i = 0; i < nb; ++i)
        EXPECT_NEAR(d1[c * nb + i], -(vp[i] - vm[i]) / (2 * h), 1e-8) << kind << " d/dB " << c << " " << i;
      kernel(gp.data(), Ap, kRB, 1);
      kernel(gm.data(), Am, kRB, 1);
      for (int q = 0; q < 6; ++q) {
        if (pairs2[q][0] != c) continue;  // d/dA_c of the first derivative along pairs2[q][1]
        const int e = pairs2[q][1];
        for (int i = 0; i < nb; ++i)
          EXPECT_NEAR(d2[q * nb + i], (gp[e * nb + i] - gm[e * nb + i]) / (2 * h), 1e-7)
              << kind << " d2 " << q << " " << i;
      }
    }
  }
}

// ---- per-function integrals and moments ------------------------------------

TEST_F(PairKernels, FunctionIntegralsAndMoments) {
  // s (two primitives), p, d: only s integrates to a non-zero value.
  AtomBasis* A = test_atom_basis({{0, {1.1, 0.3}, {0.6, 0.5}}, {1, {0.8}, {1.0}}, {2, {0.6}, {1.0}}});
  std::vector<double> v(A->nfunc), m(4 * A->nfunc);
  int1e_atom_function_integrals(A, v.data());
  EXPECT_NEAR(v[0], 0.6 * std::pow(M_PI / 1.1, 1.5) + 0.5 * std::pow(M_PI / 0.3, 1.5), 1e-13);
  for (int k = 1; k < A->nfunc; ++k) EXPECT_EQ(v[k], 0.0) << k;
  int1e_atom_function_moments(m.data(), A);
  const int n = A->nfunc;
  for (int k = 0; k < n; ++k) EXPECT_NEAR(m[k], v[k], 1e-13) << k;
  // About the atom's own centre: the s function has no first moment; the
  // p function m = +1 (sqrt3 x) only an x moment, sqrt3 int x^2 exp(-a r^2)
  // = sqrt3 (pi/a)^(3/2) / (2a); m = 0 (sqrt3 z) only a z moment.
  const double px = std::sqrt(3.0) * std::pow(M_PI / 0.8, 1.5) / (2 * 0.8);
  const double want[3][3] = {{0, 0, px}, {px, 0, 0}, {0, px, 0}};  // functions 1 (z), 2 (x), 3 (y)
  for (int q = 1; q <= 3; ++q) {
    EXPECT_EQ(m[q * n + 0], 0.0);
    for (int f = 0; f < 3; ++f) EXPECT_NEAR(m[q * n + 1 + f], want[f][q - 1], 1e-14) << q << " " << f;
    for (int k = 4; k < n; ++k) EXPECT_NEAR(m[q * n + k], 0.0, 1e-15) << q << " " << k;
  }
}

// ---- three-centre overlap and the product fit ----------------------------------

// An auxiliary s function of exponent 0 and coefficient 1 is the constant 1:
// the three-centre overlap becomes the overlap block (order 1 in its
// layout, the other order transposed).
TEST_F(PairKernels, ThreeCentreOverlapWithAConstantIsTheOverlap) {
  AtomBasis* A = test_atom_basis({{0, {1.1, 0.3}, {0.6, 0.5}}, {1, {0.8, 0.2}, {0.7, 0.4}}, {3, {0.6}, {1.0}}});
  AtomBasis* B = test_atom_basis({{0, {0.9}, {1.0}}, {2, {0.5, 1.4}, {0.5, 0.6}}});
  AtomBasis* F = test_atom_basis({{0, {0.0}, {1.0}}});
  const int nA = A->nfunc, nB = B->nfunc;
  std::vector<double> S(nA * nB), O1(nA * nB), O2(nA * nB);
  int1e_overlap_pair_kernel(S.data(), A, B, kRA, kRB, 0.0);
  int1e_three_centre_overlap(kRA, kRB, A, B, F, O1.data(), 1, 0.0);
  int1e_three_centre_overlap(kRA, kRB, A, B, F, O2.data(), -1, 0.0);
  for (int nu = 0; nu < nB; ++nu)
    for (int mu = 0; mu < nA; ++mu) {
      EXPECT_NEAR(O1[mu + nA * nu], S[mu + nA * nu], 1e-14) << mu << " " << nu;
      EXPECT_NEAR(O2[mu * nB + nu], S[mu + nA * nu], 1e-14) << mu << " " << nu;
    }
}

// The last printed matrix of a fit check (after the last "Q:").
std::vector<double> last_matrix(const std::string& out) {
  std::vector<double> v;
  std::istringstream in(out.substr(out.rfind("Q:\n") + 3));
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Products of s Gaussians on one centre are Gaussians of the summed
// exponents: an auxiliary set holding every sum fits each product exactly
// and every charge error is zero.
TEST_F(PairKernels, ProductFitOfOneAtomIsExactWhenTheAuxiliarySetSpansIt) {
  AtomBasis* A = test_atom_basis({{0, {1.0}, {1.0}}, {0, {0.25}, {1.0}}});
  AtomBasis* F = test_atom_basis({{0, {2.0}, {1.0}}, {0, {1.25}, {1.0}}, {0, {0.5}, {1.0}}});
  std::vector<double> C(3 * 4);
  testing::internal::CaptureStdout();
  int1e_pair_fit_test_b(kRA, A, F, C.data(), 0.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("P:\n"), std::string::npos);
  const std::vector<double> err = last_matrix(out);
  ASSERT_EQ(err.size(), 4u) << out;
  for (double e : err) EXPECT_EQ(e, 0.0) << out;  // printed to 10 decimals
}

// Two atoms: B's only function is the constant, so every product is a
// function of A, which the auxiliary set on A holds.
TEST_F(PairKernels, ProductFitOfTwoAtomsIsExactWhenTheAuxiliarySetSpansIt) {
  AtomBasis* A = test_atom_basis({{0, {1.0}, {1.0}}, {1, {0.6}, {1.0}}});
  AtomBasis* B = test_atom_basis({{0, {0.0}, {1.0}}});
  AtomBasis* FA = test_atom_basis({{0, {1.0}, {1.0}}, {1, {0.6}, {1.0}}});
  AtomBasis* FB = test_atom_basis({{0, {0.9}, {1.0}}});
  std::vector<double> C(5 * 4);
  testing::internal::CaptureStdout();
  int1e_pair_fit_test(kRA, kRB, A, B, FA, FB, C.data(), 0.0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<double> err = last_matrix(out);
  ASSERT_EQ(err.size(), 4u) << out;
  for (double e : err) EXPECT_EQ(e, 0.0) << out;
  // The fit puts each product on its own function of FA: C(kappa, mu) = delta.
  for (int mu = 0; mu < 4; ++mu)
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(C[k + 5 * mu], k == mu ? 1.0 : 0.0, 1e-10) << k << " " << mu;
}

}  // namespace

// Sigma blocks of the 3h2p and 4h3p levels against the determinant space
// (each block K <- L equals the level-K projection of H - E_ref applied to
// a level-L state), the writers' rewriting of the signed copies, and the
// CISDT(I) and CISDTQ(I) solvers on the H4 chain in STO-3G: they reproduce
// the eigenvalues of the N-1 electron determinants with at most three and
// four holes; the latter is the full CI of the cation (psi4's detci).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/support/det_space.hpp"
#include "correlation/support/ion_space.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/ionised/ion_psi4_ref.inc"

using namespace ionfix;

// A random level-r array with every signed copy (the projection of a random
// state of that level).
Vec random_level(const SoModel& so, int r, std::mt19937& rng) {
  const Vec raw = random_vec(ion_level_size(r, so.No, so.Nv), 1.0, rng);
  DetState s(so.n());
  ion_det_add_level(s, raw.data(), r, so.No, so.Nv);
  return ion_det_projection(s, r, so.No, so.Nv);
}

TEST(IonHigh, BlocksEqualDeterminantProjections) {
  test_runtime_init();
  std::mt19937 rng(17);
  const SoModel so = so_random(4, 3, 0.3, 1.0, rng);
  const int No = so.No, Nv = so.Nv;
  const Blocks B = s_blocks(so);
  using K = std::function<void(double*, const double*)>;
  struct Case {
    int k, l;
    K kernel;
  };
  const std::vector<Case> cases = {
      {1, 3, [&](double* S, const double* X) { ion_h13_s(S, X, B["Rvvoo"], No, Nv); }},
      {3, 1, [&](double* S, const double* X) { ion_h31_s(S, X, B["Rvvoo"], No, Nv); }},
      {2, 3, [&](double* S, const double* X) { ion_h23_s(S, X, B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv); }},
      {3, 2, [&](double* S, const double* X) { ion_h32_s(S, X, B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv); }},
      {3, 3,
       [&](double* S, const double* X) {
         ion_h33_s(S, X, B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
       }},
      {2, 4, [&](double* S, const double* X) { ion_h24_s(S, X, B["Rvvoo"], No, Nv); }},
      {4, 2, [&](double* S, const double* X) { ion_h42_s(S, X, B["Rvvoo"], No, Nv); }},
      {3, 4, [&](double* S, const double* X) { ion_h34_s(S, X, B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv); }},
      {4, 3, [&](double* S, const double* X) { ion_h43_s(S, X, B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv); }},
      {4, 4,
       [&](double* S, const double* X) {
         ion_h44_s(S, X, B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
       }},
  };
  for (const Case& c : cases) {
    const Vec X = random_level(so, c.l, rng);
    // The output starts from an antisymmetric array, to which the block adds.
    const Vec S0 = random_level(so, c.k, rng);
    Vec S = S0;
    c.kernel(S.data(), X.data());
    DetState x(so.n());
    ion_det_add_level(x, X.data(), c.l, No, Nv);
    Vec ref = ion_det_projection(det_apply_h(so, x), c.k, No, Nv);
    for (size_t p = 0; p < ref.size(); ++p) ref[p] += S0[p];
    EXPECT_LT(max_diff(S, ref), 1e-12) << c.k << " <- " << c.l;
  }
}

TEST(IonHigh, WritersDiscardNonCanonicalValues) {
  test_runtime_init();
  std::mt19937 rng(4);
  const SoModel so = so_random(4, 3, 0.3, 1.0, rng);
  const int No = so.No, Nv = so.Nv;
  const Blocks B = s_blocks(so);
  const Vec X1 = random_vec(No, 1.0, rng);
  // Arbitrary values everywhere: only the canonical ones are kept.
  Vec S = random_vec(ion_level_size(3, No, Nv), 1.0, rng);
  const Vec zero(S.size(), 0.0);
  Vec canon = S;
  {
    // ion_x3_update_s with a zero residual rewrites every copy from the
    // canonical element.
    Vec foo(static_cast<size_t>(No) * No, 0.0), fvv(static_cast<size_t>(Nv) * Nv, 0.0);
    for (int i = 0; i < No; ++i) foo[i * No + i] = -1.0;
    ion_x3_update_s(canon.data(), zero.data(), foo.data(), fvv.data(), No, Nv, 0.0);
  }
  DetState s(so.n());
  ion_det_add_level(s, canon.data(), 3, No, Nv);
  // An antisymmetric array is left as it is by the projection (12 copies,
  // weight 1/12).
  EXPECT_LT(max_diff(ion_det_projection(s, 3, No, Nv), canon), 1e-14);
  ion_h31_s(S.data(), X1.data(), B["Rvvoo"], No, Nv);
  ion_h31_s(canon.data(), X1.data(), B["Rvvoo"], No, Nv);
  EXPECT_EQ(max_diff(S, canon), 0.0);
}

std::vector<double> run_level(const Blocks& B, int No, int Nv, int NE, int levels) {
  StoreArrays st;
  st.put_blocks(B);
  if (levels == 3)
    ion_cisdt_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
                No, Nv, NE);
  else
    ion_cisdtq_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
                 "ci_Rvvvv", No, Nv, NE);
  int n = 0;
  const double* e = ion_last_energies(&n);
  return std::vector<double>(e, e + n);
}

TEST(IonHigh, CisdtAndCisdtqOnH4) {
  test_runtime_init();
  SpatialSystem sp;
  sp.n = kH4N;
  sp.Noa = sp.Nob = kH4No;
  sp.Fa.assign(kH4F, kH4F + kH4N * kH4N);
  sp.Fb = sp.Fa;
  sp.aa = eri_unpack8(kH4Eri, kH4N);
  sp.bb = sp.ab = sp.aa;
  const SoModel so = so_from_spatial(sp);
  const Blocks B = s_blocks(so);
  testing::internal::CaptureStdout();
  const std::vector<double> e3 = run_level(B, so.No, so.Nv, 4, 3);
  const std::vector<double> e4 = run_level(B, so.No, so.Nv, 4, 4);
  const std::string out = testing::internal::GetCapturedStdout();
  // The stop rule (squared residual at most 1e-6) leaves the upper pair
  // within about 2e-6; the lowest pair converges further.
  for (int k = 0; k < 4; ++k) {
    const double tol = k < 2 ? 1e-8 : 1e-5;
    EXPECT_NEAR(e3[k], kH4Cisdt[k], tol) << k;
    EXPECT_NEAR(e4[k], kH4Cisdtq[k], tol) << k;
  }
  EXPECT_NEAR(e4[0], kH4FciCation, 1e-8);
  EXPECT_NE(out.find("\n CISDTQ(I):\n"), std::string::npos);
  EXPECT_NE(out.find(", T4="), std::string::npos);
}

}  // namespace

namespace {

TEST(IonHighDeath, RefusesARunTheArenaCannotHold) {
  test_runtime_init();
  // 4h3p records of 12^4 10^3 doubles: the check comes before any array is read.
  EXPECT_FATAL(ion_cisdtq_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
                            "ci_Rvvvv", 12, 10, 1),
               "CISDTQ\\(I\\): [0-9]+ bytes of memory needed, [0-9]+ available");
}

}  // namespace

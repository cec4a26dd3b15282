// Products of singles arrays into doubles arrays and their singles
// contractions: spin-orbital kernels against determinant-space projections
// and against each other (the contraction is the adjoint of the product),
// unrestricted kernels against the spin-orbital ones on assembled arrays,
// closed-shell kernels against the opposite-spin unrestricted blocks; the
// small closed-shell accumulation kernels against closed forms.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "correlation/sdk/sdk.hpp"
#include "correlation/support/det_space.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

Vec zeros(size_t n) { return Vec(n, 0.0); }

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

}  // namespace

// <Phi_ij^ab| T_A T_B |0> is the product with f = 1, for two different
// singles and for one singles array with f = 1/2 (the T1^2/2 doubles), 4
// occupied and 4 virtual spin orbitals; the contraction R[i][a] =
// sum X[i][j][a][b] T[j][b] is the adjoint: Y.R = 1/4 X.(Y ^ T).
TEST(SdkProducts, SpinOrbitalProductsAndContraction) {
  test_runtime_init();
  std::mt19937 rng(61);
  const int No = 4, Nv = 4;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Vec A = random_vec(No * Nv, 0.4, rng), B = random_vec(No * Nv, 0.4, rng);
  const DetState ref = det_reference(so);
  const Vec ab = det_doubles(det_apply_t1(A.data(), det_apply_t1(B.data(), ref, No, Nv), No, Nv), No, Nv);
  const Vec aa = det_doubles(det_apply_t1(A.data(), det_apply_t1(A.data(), ref, No, Nv), No, Nv), No, Nv);
  const Vec X0 = random_antisym(No, Nv, 0.3, rng);
  Vec x = X0;
  sdk_t2_add_t1t1_s(x.data(), A.data(), B.data(), No, Nv, 1.0);
  for (size_t k = 0; k < x.size(); ++k) x[k] -= X0[k];
  EXPECT_LT(max_diff(x, ab), 1e-14);
  Vec y = zeros(x.size()), z = zeros(x.size());
  sdk_t2_add_t1t1_s(y.data(), A.data(), A.data(), No, Nv, 0.25);
  sdk_t2_add_t1t1_s(y.data(), A.data(), A.data(), No, Nv, 0.25);
  for (double& v : y) v *= 2.0;
  EXPECT_LT(max_diff(y, aa), 1e-14);
  // Swapping the two singles gives the same increment.
  sdk_t2_add_t1t1_s(z.data(), B.data(), A.data(), No, Nv, 1.0);
  EXPECT_LT(max_diff(z, ab), 1e-14);

  const Vec X = random_antisym(No, Nv, 0.3, rng), T = random_vec(No * Nv, 0.4, rng);
  Vec r = random_vec(No * Nv, 0.1, rng);
  const Vec r0 = r;
  sdk_r1_x2t1_s(r.data(), T.data(), X.data(), No, Nv, -2.0 / 3.0);
  for (size_t k = 0; k < r.size(); ++k) r[k] -= r0[k];
  Vec yt = zeros(X.size());
  sdk_t2_add_t1t1_s(yt.data(), T.data(), A.data(), No, Nv, 1.0);
  EXPECT_NEAR(dot(A, r), -2.0 / 3.0 * 0.25 * dot(X, yt), 1e-13);
  // No < 1 leaves the outputs untouched.
  sdk_t2_add_t1t1_s(z.data(), B.data(), A.data(), 0, Nv, 1.0);
  sdk_r1_x2t1_s(r.data(), T.data(), X.data(), 0, Nv, 1.0);
  EXPECT_LT(max_diff(z, ab), 1e-14);
}

// Unrestricted = spin-orbital kernel on assembled arrays (Noa = 3, Nob = 2,
// Nva = 2, Nvb = 3); Nob = 0 touches only the alpha block.
TEST(SdkProducts, UnrestrictedEqualsSpinOrbital) {
  test_runtime_init();
  std::mt19937 rng(62);
  const UDims d{3, 2, 2, 3};
  const Vec Aa = random_vec(d.Noa * d.Nva, 0.4, rng), Ab = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec Ba = random_vec(d.Noa * d.Nva, 0.4, rng), Bb = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec A = s_singles(Aa.data(), Ab.data(), d), B = s_singles(Ba.data(), Bb.data(), d);
  Vec X = zeros(static_cast<size_t>(d.No()) * d.No() * d.Nv() * d.Nv());
  sdk_t2_add_t1t1_s(X.data(), A.data(), B.data(), d.No(), d.Nv(), 0.7);
  Vec xaa = zeros(d.Noa * d.Noa * d.Nva * d.Nva), xbb = zeros(d.Nob * d.Nob * d.Nvb * d.Nvb),
      xab = zeros(d.Nob * d.Noa * d.Nvb * d.Nva), yaa, ybb, yab;
  sdk_t2_add_t1t1_u(xaa.data(), xbb.data(), xab.data(), Aa.data(), Ab.data(), Ba.data(), Bb.data(), d.Noa, d.Nob,
                    d.Nva, d.Nvb, 0.7);
  u_doubles(X, d, &yaa, &ybb, &yab);
  EXPECT_LT(max_diff(xaa, yaa), 1e-15);
  EXPECT_LT(max_diff(xbb, ybb), 1e-15);
  EXPECT_LT(max_diff(xab, yab), 1e-15);
  EXPECT_LT(max_diff(X, s_doubles(xaa.data(), xbb.data(), xab.data(), d)), 1e-15);

  const Vec Taa = random_antisym(d.Noa, d.Nva, 0.3, rng), Tbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec Tab = random_vec(xab.size(), 0.3, rng);
  const Vec T2 = s_doubles(Taa.data(), Tbb.data(), Tab.data(), d);
  Vec r = zeros(A.size()), ra = zeros(Aa.size()), rb = zeros(Ab.size()), sa, sb;
  sdk_r1_x2t1_s(r.data(), A.data(), T2.data(), d.No(), d.Nv(), -0.4);
  sdk_r1_x2t1_u(ra.data(), rb.data(), Aa.data(), Ab.data(), Taa.data(), Tbb.data(), Tab.data(), d.Noa, d.Nob, d.Nva,
                d.Nvb, -0.4);
  u_singles(r, d, &sa, &sb);
  EXPECT_LT(max_diff(ra, sa), 1e-15);
  EXPECT_LT(max_diff(rb, sb), 1e-15);

  // Nob = 0: the kernels end after the alpha block.
  Vec a2 = zeros(xaa.size()), b2 = {5.0}, c2 = {7.0}, rb2 = {3.0};
  sdk_t2_add_t1t1_u(a2.data(), b2.data(), c2.data(), Aa.data(), Ab.data(), Ba.data(), Bb.data(), d.Noa, 0, d.Nva,
                    d.Nvb, 1.0);
  EXPECT_EQ(b2[0], 5.0);
  EXPECT_EQ(c2[0], 7.0);
  Vec ra2 = zeros(Aa.size());
  sdk_r1_x2t1_u(ra2.data(), rb2.data(), Aa.data(), Ab.data(), Taa.data(), Tbb.data(), Tab.data(), d.Noa, 0, d.Nva,
                d.Nvb, 1.0);
  EXPECT_EQ(rb2[0], 3.0);
  // Without beta spin orbitals only the same-spin part reaches the alpha singles.
  Vec r4 = zeros(Aa.size());
  sdk_r1_x2t1_s(r4.data(), Aa.data(), Taa.data(), d.Noa, d.Nva, 1.0);
  EXPECT_LT(max_diff(ra2, r4), 1e-15);
}

// Closed shell: the product is the opposite-spin block of the unrestricted
// one with alpha = beta, and the contraction its alpha singles with the
// same-spin block X - X(swapped virtuals).
TEST(SdkProducts, ClosedShellEqualsUnrestricted) {
  test_runtime_init();
  std::mt19937 rng(63);
  const int No = 3, Nv = 4;
  const Vec A = random_vec(No * Nv, 0.4, rng), B = random_vec(No * Nv, 0.4, rng);
  Vec x = zeros(No * No * Nv * Nv), xaa = x, xbb = x, xab = x;
  sdk_t2_add_t1t1_r(x.data(), A.data(), B.data(), No, Nv, -0.5);
  sdk_t2_add_t1t1_u(xaa.data(), xbb.data(), xab.data(), A.data(), A.data(), B.data(), B.data(), No, No, Nv, Nv, -0.5);
  EXPECT_LT(max_diff(x, xab), 1e-15);
  // A = B, f = -1/2 subtracts exactly t[i][a] t[j][b].
  Vec w = zeros(x.size());
  sdk_t2_add_t1t1_r(w.data(), A.data(), A.data(), No, Nv, -0.5);
  EXPECT_EQ(w[((1 * No + 2) * Nv + 3) * Nv + 0], -A[1 * Nv + 3] * A[2 * Nv + 0]);

  const Vec X = random_pairsym(No, Nv, 0.3, rng), Xs = r_same_spin(X, No, Nv);
  Vec r = zeros(A.size()), ra = zeros(A.size()), rb = zeros(A.size());
  sdk_r1_x2t1_r(r.data(), A.data(), X.data(), No, Nv, 1.3);
  sdk_r1_x2t1_u(ra.data(), rb.data(), A.data(), A.data(), Xs.data(), Xs.data(), X.data(), No, No, Nv, Nv, 1.3);
  EXPECT_LT(max_diff(r, ra), 1e-14);
  EXPECT_LT(max_diff(r, rb), 1e-14);
}

// Closed forms of the small closed-shell kernels.
TEST(SdkProducts, SmallClosedShellKernels) {
  test_runtime_init();
  std::mt19937 rng(64);
  const int No = 2, Nv = 3;
  const size_t n2 = No * No * Nv * Nv;
  // X symmetric in the virtual pair adds f X; antisymmetric adds 3 f X.
  Vec sym = random_vec(n2, 0.5, rng), anti = sym;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          const size_t p = ((i * No + j) * Nv + a) * Nv + b, q = ((i * No + j) * Nv + b) * Nv + a;
          sym[q] = sym[p];
          anti[q] = -anti[p];
        }
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) anti[((i * No + j) * Nv + a) * Nv + a] = 0.0;
  Vec y = zeros(n2), z = zeros(n2), e1 = zeros(n2), e3 = zeros(n2);
  sdk_t2_contra_r(sym.data(), y.data(), No, Nv, 0.75);
  sdk_t2_contra_r(anti.data(), z.data(), No, Nv, 0.75);
  for (size_t k = 0; k < n2; ++k) {
    e1[k] = 0.75 * sym[k];
    e3[k] = 3.0 * 0.75 * anti[k];
  }
  EXPECT_LT(max_diff(y, e1), 1e-15);
  EXPECT_LT(max_diff(z, e3), 1e-15);
  sdk_t2_contra_r(sym.data(), y.data(), 0, Nv, 1.0);
  EXPECT_LT(max_diff(y, e1), 1e-15);

  // f = 1/2 adds X itself; an empty shape changes nothing.
  const Vec x = random_vec(No * Nv, 1.0, rng);
  Vec h = zeros(x.size());
  sdk_helper_r(x.data(), h.data(), No, Nv, 0.5);
  EXPECT_EQ(h, x);
  sdk_helper_r(x.data(), h.data(), 0, Nv, 0.5);
  sdk_helper_r(x.data(), h.data(), No, 0, 0.5);
  EXPECT_EQ(h, x);
}

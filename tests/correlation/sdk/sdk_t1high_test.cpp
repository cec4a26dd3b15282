// Doubles terms of second and fourth order in the singles: spin-orbital
// kernels against determinant-space projections, the mixed-argument form
// against a derivative of the equal-argument form, unrestricted against
// spin-orbital on assembled arrays and closed-shell against the
// opposite-spin unrestricted block.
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

// T1^n |0> / n!
DetState t1_power(const Vec& t, int n, const DetState& ref, int No, int Nv) {
  DetState s = ref;
  for (int k = 1; k <= n; ++k) {
    s = det_apply_t1(t.data(), s, No, Nv);
    for (double& c : s.c) c /= k;
  }
  return s;
}

// K(A + h D, A + h D) for the equal-argument kernel.
using Kernel = void (*)(double*, const double*, const double*, const double*, int, int, double);
Vec eval_shift(Kernel k, const Vec& A, const Vec& D, double h, const double* R, int No, int Nv, double f) {
  Vec x = A;
  for (size_t p = 0; p < x.size(); ++p) x[p] += h * D[p];
  Vec s = zeros(static_cast<size_t>(No) * No * Nv * Nv);
  k(s.data(), x.data(), x.data(), R, No, Nv, f);
  return s;
}

// 1/4 of the first derivative along D by the five-point rule (exact for the
// quartic polynomial in h) against K(A, D).
double quarter_derivative_error(Kernel k, const Vec& A, const Vec& D, const double* R, int No, int Nv, double f) {
  const double h = 0.1;
  const Vec p1 = eval_shift(k, A, D, h, R, No, Nv, f), m1 = eval_shift(k, A, D, -h, R, No, Nv, f);
  const Vec p2 = eval_shift(k, A, D, 2 * h, R, No, Nv, f), m2 = eval_shift(k, A, D, -2 * h, R, No, Nv, f);
  Vec kad = zeros(p1.size()), q = zeros(p1.size());
  k(kad.data(), A.data(), D.data(), R, No, Nv, f);
  for (size_t p = 0; p < q.size(); ++p) q[p] = 0.25 * (8.0 * (p1[p] - m1[p]) - (p2[p] - m2[p])) / (12.0 * h);
  return max_diff(kad, q);
}

}  // namespace

// <Phi_ij^ab| H_N T1^4/24 |0> (only the vvoo block de-excites the
// quadruples) and <Phi_ij^ab| H_N T1^2/2 |0> (the level-conserving Fock,
// oooo, vovo and vvvv blocks), 4 occupied and 5 virtual spin orbitals,
// 1e-12; the quartic term vanishes with 3 occupied or 3 virtual spin
// orbitals.
TEST(SdkT1High, SpinOrbitalEqualsDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(81);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Blocks B = s_blocks(so);
  const Vec t = random_vec(No * Nv, 0.4, rng), d = random_vec(No * Nv, 0.4, rng);
  const DetState ref = det_reference(so);
  const Vec q4 = det_doubles(det_apply_h(so, t1_power(t, 4, ref, No, Nv)), No, Nv);
  const Vec q2 = det_doubles(det_apply_h(so, t1_power(t, 2, ref, No, Nv)), No, Nv);
  Vec s4 = zeros(q4.size()), s2 = zeros(q2.size());
  sdk_r2_t1high_s(s4.data(), t.data(), t.data(), B["Rvvoo"], No, Nv, 1.0 / 48);
  sdk_r2_t1high_s(s4.data(), t.data(), t.data(), B["Rvvoo"], No, Nv, 1.0 / 48);
  EXPECT_GT(max_diff(q4, zeros(q4.size())), 1e-4);
  EXPECT_LT(max_diff(s4, q4), 1e-12);
  sdk_cc2_t1sq_s(s2.data(), t.data(), t.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv, 0.5);
  EXPECT_LT(max_diff(s2, q2), 1e-12);
  EXPECT_LT(quarter_derivative_error(sdk_r2_t1high_s, t, d, B["Rvvoo"], No, Nv, 0.7), 1e-12);

  const SoModel s3 = so_random(3, 4, 0.3, 2.0, rng);
  const Blocks B3 = s_blocks(s3);
  const Vec t3 = random_vec(12, 0.4, rng), d3 = random_vec(12, 0.4, rng);
  Vec z = zeros(3 * 3 * 4 * 4);
  sdk_r2_t1high_s(z.data(), t3.data(), t3.data(), B3["Rvvoo"], 3, 4, 1.0);
  sdk_r2_t1high_s(z.data(), t3.data(), d3.data(), B3["Rvvoo"], 3, 4, 1.0);
  // Zero up to the rounding of the cancelling connected and disconnected parts.
  EXPECT_LT(max_diff(z, zeros(z.size())), 1e-15);
  // Likewise with 3 virtual spin orbitals.
  const SoModel v3 = so_random(4, 3, 0.3, 2.0, rng);
  const Blocks C3 = s_blocks(v3);
  const Vec u3 = random_vec(12, 0.4, rng);
  Vec y = zeros(4 * 4 * 3 * 3);
  sdk_r2_t1high_s(y.data(), u3.data(), u3.data(), C3["Rvvoo"], 4, 3, 1.0);
  EXPECT_LT(max_diff(y, zeros(y.size())), 1e-15);
  // Empty spaces leave S2 unchanged.
  Vec u = s2;
  sdk_cc2_t1sq_s(u.data(), t.data(), t.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], 0, Nv, 0.5);
  sdk_r2_t1high_s(u.data(), t.data(), t.data(), B["Rvvoo"], No, 0, 1.0);
  EXPECT_EQ(u, s2);
}

// Unrestricted (Noa = 3, Nob = 2, Nva = 2, Nvb = 3) = spin-orbital kernel on
// the assembled arrays, with two different singles; closed shell = the
// opposite-spin unrestricted block, and its quarter-derivative property.
TEST(SdkT1High, UnrestrictedAndClosedShell) {
  test_runtime_init();
  std::mt19937 rng(82);
  const SpatialSystem sp = spatial_random(5, 3, 2, false, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{sp.Noa, sp.Nob, sp.Nva(), sp.Nvb()};
  const Blocks S = s_blocks(so), U = u_blocks(so);
  const Vec Aa = random_vec(d.Noa * d.Nva, 0.4, rng), Ab = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec Da = random_vec(d.Noa * d.Nva, 0.4, rng), Db = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec A = s_singles(Aa.data(), Ab.data(), d), D = s_singles(Da.data(), Db.data(), d);
  Vec s = zeros(static_cast<size_t>(d.No()) * d.No() * d.Nv() * d.Nv());
  sdk_r2_t1high_s(s.data(), A.data(), D.data(), S["Rvvoo"], d.No(), d.Nv(), -1.0 / 3);
  Vec saa = zeros(d.Noa * d.Noa * d.Nva * d.Nva), sbb = zeros(d.Nob * d.Nob * d.Nvb * d.Nvb),
      sab = zeros(d.Nob * d.Noa * d.Nvb * d.Nva), yaa, ybb, yab;
  sdk_r2_t1high_u(saa.data(), sbb.data(), sab.data(), Aa.data(), Ab.data(), Da.data(), Db.data(), U["Rvvooaa"],
                  U["Rvvoobb"], U["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb, -1.0 / 3);
  u_doubles(s, d, &yaa, &ybb, &yab);
  EXPECT_GT(max_diff(yab, zeros(yab.size())), 1e-4);
  EXPECT_LT(max_diff(saa, yaa), 1e-13);
  EXPECT_LT(max_diff(sbb, ybb), 1e-13);
  EXPECT_LT(max_diff(sab, yab), 1e-13);

  const int No = 3, Nv = 3;
  const SpatialSystem cs = spatial_random(No + Nv, No, No, true, 0.3, 2.0, rng);
  const Blocks R = r_blocks(cs);
  const Vec Rvvoo(R["Rvvoo"], R["Rvvoo"] + No * No * Nv * Nv);
  const Vec Rs = r_same_spin(Rvvoo, No, Nv);
  const Vec a = random_vec(No * Nv, 0.4, rng), dd = random_vec(No * Nv, 0.4, rng);
  Vec r = zeros(Rvvoo.size()), ua = zeros(Rvvoo.size()), ub = zeros(Rvvoo.size()), uab = zeros(Rvvoo.size());
  sdk_r2_t1high_r(r.data(), a.data(), dd.data(), Rvvoo.data(), No, Nv, -1.0 / 12);
  sdk_r2_t1high_u(ua.data(), ub.data(), uab.data(), a.data(), a.data(), dd.data(), dd.data(), Rs.data(), Rs.data(),
                  Rvvoo.data(), No, No, Nv, Nv, -1.0 / 12);
  EXPECT_GT(max_diff(r, zeros(r.size())), 1e-5);
  EXPECT_LT(max_diff(r, uab), 1e-13);
  EXPECT_LT(quarter_derivative_error(sdk_r2_t1high_r, a, dd, Rvvoo.data(), No, Nv, 0.9), 1e-12);
}

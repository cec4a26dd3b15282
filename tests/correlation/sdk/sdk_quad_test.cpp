// Doubles term quadratic in the doubles: spin-orbital kernel against the
// determinant-space projection of H_N T2^2/2, unrestricted against
// spin-orbital on assembled arrays, closed shell against the opposite-spin
// unrestricted block and the matrix-product form.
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

}  // namespace

// <Phi_ij^ab| H_N T2^2/2 |0> (only the vvoo block de-excites the
// quadruples), 4 occupied and 5 virtual spin orbitals, 1e-12; the term
// vanishes with 3 occupied or 3 virtual spin orbitals; f = 0 adds nothing.
TEST(SdkQuad, SpinOrbitalEqualsDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(91);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Blocks B = s_blocks(so);
  const Vec T = random_antisym(No, Nv, 0.3, rng);
  const DetState ref = det_reference(so);
  DetState t2 = det_apply_t2(T.data(), det_apply_t2(T.data(), ref, No, Nv), No, Nv);
  for (double& c : t2.c) c *= 0.5;
  const Vec q = det_doubles(det_apply_h(so, t2), No, Nv);
  Vec s = zeros(q.size());
  sdk_r2_quad_s(s.data(), T.data(), T.data(), B["Rvvoo"], No, Nv, 0.5);
  sdk_r2_quad_s(s.data(), T.data(), T.data(), B["Rvvoo"], No, Nv, 0.5);
  EXPECT_GT(max_diff(q, zeros(q.size())), 1e-4);
  EXPECT_LT(max_diff(s, q), 1e-12);
  Vec u = s;
  sdk_r2_quad_s(u.data(), T.data(), T.data(), B["Rvvoo"], No, Nv, 0.0);
  sdk_r2_quad_s(u.data(), T.data(), T.data(), B["Rvvoo"], 0, Nv, 1.0);
  EXPECT_EQ(u, s);

  const SoModel s3 = so_random(3, 4, 0.3, 2.0, rng);
  const Blocks B3 = s_blocks(s3);
  const Vec T3 = random_antisym(3, 4, 0.3, rng);
  Vec z = zeros(T3.size());
  sdk_r2_quad_s(z.data(), T3.data(), T3.data(), B3["Rvvoo"], 3, 4, 1.0);
  EXPECT_LT(max_diff(z, zeros(z.size())), 1e-15);
  const SoModel v3 = so_random(4, 3, 0.3, 2.0, rng);
  const Blocks C3 = s_blocks(v3);
  const Vec U3 = random_antisym(4, 3, 0.3, rng);
  Vec y = zeros(U3.size());
  sdk_r2_quad_s(y.data(), U3.data(), U3.data(), C3["Rvvoo"], 4, 3, 1.0);
  EXPECT_LT(max_diff(y, zeros(y.size())), 1e-15);
}

// Unrestricted (Noa = 3, Nob = 2, Nva = 2, Nvb = 3) with A != C = the
// spin-orbital kernel on assembled arrays; closed shell (A != C, both
// pair-symmetric) = the opposite-spin block of the unrestricted kernel fed
// with the spin-adapted blocks.
TEST(SdkQuad, UnrestrictedAndClosedShell) {
  test_runtime_init();
  std::mt19937 rng(92);
  const SpatialSystem sp = spatial_random(5, 3, 2, false, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{sp.Noa, sp.Nob, sp.Nva(), sp.Nvb()};
  const Blocks S = s_blocks(so), U = u_blocks(so);
  const Vec Aaa = random_antisym(d.Noa, d.Nva, 0.3, rng), Abb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec Caa = random_antisym(d.Noa, d.Nva, 0.3, rng), Cbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec Aab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng), Cab = random_vec(Aab.size(), 0.3, rng);
  const Vec A = s_doubles(Aaa.data(), Abb.data(), Aab.data(), d), C = s_doubles(Caa.data(), Cbb.data(), Cab.data(), d);
  Vec s = zeros(A.size());
  sdk_r2_quad_s(s.data(), A.data(), C.data(), S["Rvvoo"], d.No(), d.Nv(), -1.0 / 6);
  Vec saa = zeros(Aaa.size()), sbb = zeros(Abb.size()), sab = zeros(Aab.size()), yaa, ybb, yab;
  sdk_r2_quad_u(saa.data(), sbb.data(), sab.data(), Aaa.data(), Abb.data(), Aab.data(), Caa.data(), Cbb.data(),
                Cab.data(), U["Rvvooaa"], U["Rvvoobb"], U["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb, -1.0 / 6);
  u_doubles(s, d, &yaa, &ybb, &yab);
  EXPECT_GT(max_diff(yab, zeros(yab.size())), 1e-4);
  EXPECT_LT(max_diff(saa, yaa), 1e-13);
  EXPECT_LT(max_diff(sbb, ybb), 1e-13);
  EXPECT_LT(max_diff(sab, yab), 1e-13);

  const int No = 3, Nv = 3;
  const SpatialSystem cs = spatial_random(No + Nv, No, No, true, 0.3, 2.0, rng);
  const Blocks R = r_blocks(cs);
  const Vec Rv(R["Rvvoo"], R["Rvvoo"] + No * No * Nv * Nv), Rs = r_same_spin(Rv, No, Nv);
  const Vec a = random_pairsym(No, Nv, 0.3, rng), c = random_pairsym(No, Nv, 0.3, rng);
  const Vec as = r_same_spin(a, No, Nv), cs2 = r_same_spin(c, No, Nv);
  Vec r = zeros(a.size()), ua = zeros(a.size()), ub = zeros(a.size()), uab = zeros(a.size());
  sdk_r2_quad_r(r.data(), a.data(), c.data(), Rv.data(), No, Nv, 0.8);
  sdk_r2_quad_u(ua.data(), ub.data(), uab.data(), as.data(), as.data(), a.data(), cs2.data(), cs2.data(), c.data(),
                Rs.data(), Rs.data(), Rv.data(), No, No, Nv, Nv, 0.8);
  EXPECT_GT(max_diff(r, zeros(r.size())), 1e-4);
  EXPECT_LT(max_diff(r, uab), 1e-13);
  EXPECT_LT(max_diff(r_same_spin(r, No, Nv), ua), 1e-13);

  // The matrix-product form agrees for pair-symmetric A and C and any B
  // (No = 3, Nv = 4, B without symmetry).
  const int no = 3, nv = 4;
  const Vec a2 = random_pairsym(no, nv, 0.3, rng), c2 = random_pairsym(no, nv, 0.3, rng);
  const Vec b2 = random_vec(a2.size(), 0.3, rng), s0 = random_vec(a2.size(), 0.1, rng);
  Vec m = s0, n = s0;
  sdk_r2_quad_r(m.data(), a2.data(), c2.data(), b2.data(), no, nv, 1.3);
  sdk_r2_quad_mm_r(n.data(), a2.data(), c2.data(), b2.data(), no, nv, 1.3);
  EXPECT_GT(max_diff(m, s0), 1e-4);
  EXPECT_LT(max_diff(m, n), 1e-13);
}

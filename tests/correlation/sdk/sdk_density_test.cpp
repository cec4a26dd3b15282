// Density blocks bilinear in two amplitude arrays. The contraction of the
// blocks with the Fock and integral blocks of a model Hamiltonian,
// sum_blocks w D.H, must equal the determinant-space bilinear form
// <Psi_A|H_N|Psi_B> of the states the amplitudes stand for (T1|0>, T2|0>);
// w counts the spin-orbital blocks that one stored unrestricted or
// closed-shell block stands for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "correlation/sdk/sdk.hpp"
#include "correlation/support/det_space.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

Vec zeros(size_t n) { return Vec(n, 0.0); }

double dot(const Vec& a, const double* b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// Density blocks by name, each with the size of the Hamiltonian block of
// the same name.
struct Dens {
  std::vector<std::string> names;
  std::vector<Vec> v;
  Dens(const Blocks& H, std::vector<std::string> n) : names(std::move(n)) {
    for (const auto& s : names) v.push_back(zeros(H.m.at(s).size()));
  }
  double* operator[](const std::string& s) {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == s) return v[k].data();
    return nullptr;
  }
  double contract(const Blocks& H, const std::vector<double>& w) const {
    double e = 0.0;
    for (size_t k = 0; k < names.size(); ++k) {
      e += w[k] * dot(v[k], H[names[k]]);
    }
    return e;
  }
};

double form(const SoModel& so, const DetState& a, const DetState& b) {
  return det_overlap(a, det_apply_h(so, b));
}

}  // namespace

TEST(SdkDensity, SpinOrbitalEqualsDeterminantForm) {
  test_runtime_init();
  std::mt19937 rng(71);
  const int No = 4, Nv = 4;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Blocks H = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec A1 = random_vec(No * Nv, 0.4, rng), B1 = random_vec(No * Nv, 0.4, rng);
  const Vec A2 = random_antisym(No, Nv, 0.3, rng), B2 = random_antisym(No, Nv, 0.3, rng);
  const DetState a1 = det_apply_t1(A1.data(), ref, No, Nv), b1 = det_apply_t1(B1.data(), ref, No, Nv);
  const DetState a2 = det_apply_t2(A2.data(), ref, No, Nv), b2 = det_apply_t2(B2.data(), ref, No, Nv);

  Dens t1(H, {"Foo", "Fvv", "Rvovo"});
  sdk_dens_t1_s(A1.data(), B1.data(), t1["Foo"], t1["Fvv"], t1["Rvovo"], No, Nv);
  EXPECT_NEAR(t1.contract(H, {1, 1, 1}), form(so, a1, b1), 1e-12);

  Dens b(H, {"Fvo", "Rvooo", "Rvvvo"});
  sdk_dens_b_s(A1.data(), B2.data(), b["Fvo"], b["Rvooo"], b["Rvvvo"], No, Nv);
  EXPECT_NEAR(b.contract(H, {1, 1, 1}), form(so, a1, b2), 1e-12);

  Dens t2(H, {"Foo", "Fvv", "Roooo", "Rvovo", "Rvvvv"});
  sdk_dens_t2_s(A2.data(), B2.data(), t2["Foo"], t2["Fvv"], t2["Roooo"], t2["Rvovo"], t2["Rvvvv"], No, Nv);
  EXPECT_NEAR(t2.contract(H, {1, 1, 1, 1, 1}), form(so, a2, b2), 1e-12);
}

// Unrestricted blocks (Noa = 3, Nob = 2, Nva = 2, Nvb = 3) against the form
// of the assembled states. The opposite-spin Poooo, Pvvoo and Pvvvv blocks
// count four times: each stands for the four spin-orbital blocks whose
// positions carry one alpha and one beta pair of indices (for Pvvoo the
// exchange-type elements of the spin-orbital Pvovo); the Pvooo, Pvovo and
// Pvvvo mixed blocks are stored for each spin pattern ("ab" and "ba").
TEST(SdkDensity, UnrestrictedEqualsDeterminantForm) {
  test_runtime_init();
  std::mt19937 rng(72);
  const SpatialSystem sp = spatial_random(5, 3, 2, false, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{sp.Noa, sp.Nob, sp.Nva(), sp.Nvb()};
  const int No = d.No(), Nv = d.Nv();
  const Blocks H = u_blocks(so);
  const DetState ref = det_reference(so);
  const Vec Aa = random_vec(d.Noa * d.Nva, 0.4, rng), Ab = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec Ba = random_vec(d.Noa * d.Nva, 0.4, rng), Bb = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec Aaa = random_antisym(d.Noa, d.Nva, 0.3, rng), Abb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec Aab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng);
  const Vec Baa = random_antisym(d.Noa, d.Nva, 0.3, rng), Bbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec Bab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng);
  const Vec A1 = s_singles(Aa.data(), Ab.data(), d), B1 = s_singles(Ba.data(), Bb.data(), d);
  const Vec A2 = s_doubles(Aaa.data(), Abb.data(), Aab.data(), d);
  const Vec B2 = s_doubles(Baa.data(), Bbb.data(), Bab.data(), d);
  const DetState a1 = det_apply_t1(A1.data(), ref, No, Nv), b1 = det_apply_t1(B1.data(), ref, No, Nv);
  const DetState a2 = det_apply_t2(A2.data(), ref, No, Nv), b2 = det_apply_t2(B2.data(), ref, No, Nv);

  Dens t1(H, {"Fooa", "Foob", "Fvva", "Fvvb", "Rvovoaa", "Rvovobb", "Rvvooab"});
  sdk_dens_t1_u(Aa.data(), Ab.data(), Ba.data(), Bb.data(), t1["Fooa"], t1["Foob"], t1["Fvva"], t1["Fvvb"],
                t1["Rvovoaa"], t1["Rvovobb"], t1["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb);
  EXPECT_NEAR(t1.contract(H, {1, 1, 1, 1, 1, 1, 4}), form(so, a1, b1), 1e-12);

  Dens b(H, {"Fvoa", "Fvob", "Rvoooaa", "Rvooobb", "Rvoooab", "Rvoooba", "Rvvvoaa", "Rvvvobb", "Rvvvoab", "Rvvvoba"});
  sdk_dens_b_u(Aa.data(), Ab.data(), Baa.data(), Bbb.data(), Bab.data(), b["Fvoa"], b["Fvob"], b["Rvoooaa"],
               b["Rvooobb"], b["Rvoooab"], b["Rvoooba"], b["Rvvvoaa"], b["Rvvvobb"], b["Rvvvoab"], b["Rvvvoba"], d.Noa,
               d.Nob, d.Nva, d.Nvb);
  EXPECT_NEAR(b.contract(H, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), form(so, a1, b2), 1e-12);

  Dens t2(H, {"Fooa", "Foob", "Fvva", "Fvvb", "Rooooaa", "Roooobb", "Rooooab", "Rvovoaa", "Rvovobb", "Rvovoab",
              "Rvovoba", "Rvvooab", "Rvvvvaa", "Rvvvvbb", "Rvvvvab"});
  sdk_dens_t2_u(Aaa.data(), Abb.data(), Aab.data(), Baa.data(), Bbb.data(), Bab.data(), t2["Fooa"], t2["Foob"],
                t2["Fvva"], t2["Fvvb"], t2["Rooooaa"], t2["Roooobb"], t2["Rooooab"], t2["Rvovoaa"], t2["Rvovobb"],
                t2["Rvovoab"], t2["Rvovoba"], t2["Rvvooab"], t2["Rvvvvaa"], t2["Rvvvvbb"], t2["Rvvvvab"], d.Noa, d.Nob,
                d.Nva, d.Nvb);
  EXPECT_NEAR(t2.contract(H, {1, 1, 1, 1, 1, 1, 4, 1, 1, 1, 1, 4, 1, 1, 4}), form(so, a2, b2), 1e-12);
}

// Closed-shell blocks (No = 2, Nv = 3) against the form of the singlet
// states: singles t on both spins, doubles with the same-spin blocks
// X - X(swapped virtuals) and the opposite-spin block X.
TEST(SdkDensity, ClosedShellEqualsDeterminantForm) {
  test_runtime_init();
  std::mt19937 rng(73);
  const int no = 2, nv = 3;
  const SpatialSystem sp = spatial_random(no + nv, no, no, true, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{no, no, nv, nv};
  const Blocks H = r_blocks(sp);
  const DetState ref = det_reference(so);
  const Vec A1 = random_vec(no * nv, 0.4, rng), B1 = random_vec(no * nv, 0.4, rng);
  const Vec A2 = random_pairsym(no, nv, 0.3, rng), B2 = random_pairsym(no, nv, 0.3, rng);
  const Vec A2s = r_same_spin(A2, no, nv), B2s = r_same_spin(B2, no, nv);
  const Vec SA1 = s_singles(A1.data(), A1.data(), d), SB1 = s_singles(B1.data(), B1.data(), d);
  const Vec SA2 = s_doubles(A2s.data(), A2s.data(), A2.data(), d), SB2 = s_doubles(B2s.data(), B2s.data(), B2.data(), d);
  const int No = d.No(), Nv = d.Nv();
  const DetState a1 = det_apply_t1(SA1.data(), ref, No, Nv), b1 = det_apply_t1(SB1.data(), ref, No, Nv);
  const DetState a2 = det_apply_t2(SA2.data(), ref, No, Nv), b2 = det_apply_t2(SB2.data(), ref, No, Nv);

  Dens t1(H, {"Foo", "Fvv", "Rvovo", "Rvvoo"});
  sdk_dens_t1_r(A1.data(), B1.data(), t1["Foo"], t1["Fvv"], t1["Rvovo"], t1["Rvvoo"], no, nv);
  EXPECT_NEAR(t1.contract(H, {1, 1, 1, 1}), form(so, a1, b1), 1e-12);

  Dens b(H, {"Fvo", "Rvooo", "Rvvvo"});
  sdk_dens_b_r(A1.data(), B2.data(), b["Fvo"], b["Rvooo"], b["Rvvvo"], no, nv);
  EXPECT_NEAR(b.contract(H, {1, 1, 1}), form(so, a1, b2), 1e-12);

  Dens t2(H, {"Foo", "Fvv", "Roooo", "Rvovo", "Rvvoo", "Rvvvv"});
  sdk_dens_t2_r(A2.data(), B2.data(), t2["Foo"], t2["Fvv"], t2["Roooo"], t2["Rvovo"], t2["Rvvoo"], t2["Rvvvv"], no,
                nv);
  EXPECT_NEAR(t2.contract(H, {1, 1, 1, 1, 1, 1}), form(so, a2, b2), 1e-12);
}

// Optional blocks: a null block leaves the others as the full call makes
// them; the closed-shell doubles-doubles Doo and Dvv are cancelled by the
// f = -1 helper; without beta orbitals
// the unrestricted kernels touch no beta or mixed block.
TEST(SdkDensity, OptionalBlocksAndEdges) {
  test_runtime_init();
  std::mt19937 rng(74);
  const int No = 3, Nv = 3;
  const size_t n1 = No * Nv, n2 = n1 * n1;
  const Vec A1 = random_vec(n1, 0.4, rng), B1 = random_vec(n1, 0.4, rng);
  const Vec A2 = random_pairsym(No, Nv, 0.3, rng), B2 = random_pairsym(No, Nv, 0.3, rng);
  Vec doo = zeros(No * No), dvv = zeros(Nv * Nv), p1 = zeros(n2), p2 = zeros(n2), p3 = zeros(n2), p4 = zeros(n2);
  Vec doo2 = doo, dvv2 = dvv;
  sdk_dens_t2_s(A2.data(), B2.data(), doo.data(), dvv.data(), p1.data(), p2.data(), p3.data(), No, Nv);
  sdk_dens_t2_s(A2.data(), B2.data(), doo2.data(), dvv2.data(), nullptr, nullptr, nullptr, No, Nv);
  EXPECT_EQ(doo, doo2);
  EXPECT_EQ(dvv, dvv2);
  sdk_dens_t1_s(A1.data(), B1.data(), doo.data(), dvv.data(), p1.data(), No, Nv);
  sdk_dens_t1_s(A1.data(), B1.data(), doo2.data(), dvv2.data(), nullptr, No, Nv);
  EXPECT_EQ(doo, doo2);
  EXPECT_EQ(dvv, dvv2);

  // Closed shell: the helper with f = -1 cancels Doo and Dvv exactly.
  Vec rdoo = zeros(No * No), rdvv = zeros(Nv * Nv), q1 = zeros(n2);
  sdk_dens_t2_r(A2.data(), B2.data(), rdoo.data(), rdvv.data(), nullptr, q1.data(), nullptr, nullptr, No, Nv);
  sdk_pt4_helper_r(A2.data(), B2.data(), rdoo.data(), nullptr, No, Nv, -1.0);
  EXPECT_LT(max_diff(rdoo, zeros(No * No)), 1e-15);
  sdk_pt4_helper_r(A2.data(), B2.data(), nullptr, rdvv.data(), No, Nv, -1.0);
  EXPECT_LT(max_diff(rdvv, zeros(Nv * Nv)), 1e-15);
  // Closed-shell singles with null two-particle blocks, singles-doubles with a null Dvo.
  Vec c1 = zeros(No * No), c2 = zeros(Nv * Nv), c3 = zeros(No * No), c4 = zeros(Nv * Nv), pv = zeros(n2), pw = zeros(n2);
  sdk_dens_t1_r(A1.data(), B1.data(), c1.data(), c2.data(), pv.data(), pw.data(), No, Nv);
  sdk_dens_t1_r(A1.data(), B1.data(), c3.data(), c4.data(), nullptr, nullptr, No, Nv);
  EXPECT_EQ(c1, c3);
  EXPECT_EQ(c2, c4);
  Vec dvo = zeros(n1), po = zeros(No * No * No * Nv), pvv = zeros(No * Nv * Nv * Nv), po2 = po, pvv2 = pvv;
  sdk_dens_b_r(A1.data(), B2.data(), dvo.data(), po.data(), pvv.data(), No, Nv);
  sdk_dens_b_r(A1.data(), B2.data(), nullptr, po2.data(), pvv2.data(), No, Nv);
  EXPECT_EQ(po, po2);
  EXPECT_EQ(pvv, pvv2);

  // Unrestricted without beta orbitals: beta and mixed sentinels untouched.
  const Vec X = random_antisym(No, Nv, 0.3, rng);
  Vec s[16];
  for (Vec& v : s) v = {9.0};
  Vec da = zeros(No * No), va = zeros(Nv * Nv), pa = zeros(n2), ea = zeros(No * No), wa = zeros(Nv * Nv),
      pb = zeros(n2);
  sdk_dens_t1_u(A1.data(), s[0].data(), B1.data(), s[1].data(), da.data(), s[2].data(), va.data(), s[3].data(),
                pa.data(), s[4].data(), s[5].data(), No, 0, Nv, 0);
  sdk_dens_t1_s(A1.data(), B1.data(), ea.data(), wa.data(), pb.data(), No, Nv);
  EXPECT_EQ(da, ea);
  EXPECT_EQ(pa, pb);
  Vec oo = zeros(n2 * No / Nv), vv = zeros(n2 * Nv / No);
  sdk_dens_t2_u(X.data(), s[0].data(), s[1].data(), X.data(), s[0].data(), s[1].data(), da.data(), s[2].data(),
                va.data(), s[3].data(), oo.data(), s[4].data(), s[5].data(), pa.data(), s[6].data(), s[7].data(),
                s[8].data(), s[9].data(), vv.data(), s[10].data(), s[11].data(), No, 0, Nv, 0);
  for (const Vec& v : s) EXPECT_EQ(v[0], 9.0);
}

// The linear blocks H11, H12, H21, H22 and the CIS matrices: spin-orbital
// kernels against projections in the determinant space, unrestricted
// kernels against the spin-orbital ones on assembled arrays, closed-shell
// kernels against the unrestricted ones, and the CIS excitation energies of
// water against numpy on psi4's integrals and the determinant CI at level 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/support/det_space.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/sdk/sdk_psi4_ref.inc"

using Vec = std::vector<double>;

Vec zeros(int64_t n) { return Vec(n, 0.0); }

// Ascending eigenvalues of a packed symmetric matrix of order n.
Vec eigenvalues(Vec A, int n) {
  Vec V(static_cast<size_t>(n) * n), e(n);
  eig_sym(A.data(), V.data(), e.data(), n);
  return e;
}

}  // namespace

// <Phi_mu| H_N |0>, <Phi_mu| H_N T1 |0> and <Phi_mu| H_N T2 |0> on singles
// and doubles equal Fvo and Rvvoo, H11 and H21, H12 and H22 (1e-12), for a
// model without spin structure (4 occupied, 5 virtual spin orbitals).
TEST(SdkLinearBlocks, SpinOrbitalEqualsDeterminantSpace) {
  std::mt19937 rng(11);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec T1 = random_vec(No * Nv, 0.3, rng), T2 = random_antisym(No, Nv, 0.3, rng);

  const DetState h0 = det_apply_h(so, ref);
  EXPECT_LT(max_diff(det_singles(h0, No, Nv), Vec(B["Fvo"], B["Fvo"] + No * Nv)), 1e-12);
  EXPECT_LT(max_diff(det_doubles(h0, No, Nv), Vec(B["Rvvoo"], B["Rvvoo"] + T2.size())), 1e-12);

  const DetState h1 = det_apply_h(so, det_apply_t1(T1.data(), ref, No, Nv));
  Vec r1 = zeros(No * Nv), r2 = zeros(T2.size());
  sdk_h11_s(r1.data(), T1.data(), B["Foo"], B["Fvv"], B["Rvovo"], No, Nv);
  sdk_h21_s(r2.data(), T1.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  EXPECT_LT(max_diff(r1, det_singles(h1, No, Nv)), 1e-12);
  EXPECT_LT(max_diff(r2, det_doubles(h1, No, Nv)), 1e-12);

  const DetState h2 = det_apply_h(so, det_apply_t2(T2.data(), ref, No, Nv));
  r1 = zeros(No * Nv);
  r2 = zeros(T2.size());
  sdk_h12_s(r1.data(), T2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  sdk_h22_s(r2.data(), T2.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  EXPECT_LT(max_diff(r1, det_singles(h2, No, Nv)), 1e-12);
  EXPECT_LT(max_diff(r2, det_doubles(h2, No, Nv)), 1e-12);
  // The Fock part alone: the full block with zero integrals.
  Vec rf = zeros(T2.size()), rg = zeros(T2.size()), z4 = zeros(static_cast<int64_t>(Nv) * Nv * Nv * Nv);
  sdk_h22_fock_s(rf.data(), T2.data(), B["Foo"], B["Fvv"], No, Nv);
  sdk_h22_s(rg.data(), T2.data(), B["Foo"], B["Fvv"], zeros(No * No * No * No).data(), zeros(T2.size()).data(),
            z4.data(), No, Nv);
  EXPECT_LT(max_diff(rf, rg), 1e-14);
  // The CIS matrix is H_N over the singles: <Phi_i^a|H_N|Phi_j^b> = A(ia, jb).
  Vec A(No * Nv * (No * Nv + 1) / 2);
  sdk_cis_matrix_s(A.data(), B["Foo"], B["Fvv"], B["Rvovo"], No, Nv);
  for (int jb = 0; jb < No * Nv; ++jb) {
    Vec u = zeros(No * Nv);
    u[jb] = 1.0;
    const Vec col = det_singles(det_apply_h(so, det_apply_t1(u.data(), ref, No, Nv)), No, Nv);
    for (int ia = jb; ia < No * Nv; ++ia) EXPECT_NEAR(A[ia * (ia + 1) / 2 + jb], col[ia], 1e-12);
  }
}

// Unrestricted kernels on spin blocks equal the spin-orbital kernels on the
// assembled arrays (Noa = 3, Nob = 2, Nva = 2, Nvb = 3; random spin-conserving
// integrals, non-diagonal Fock blocks).
TEST(SdkLinearBlocks, UnrestrictedEqualsSpinOrbital) {
  std::mt19937 rng(12);
  const SpatialSystem sp = spatial_random(5, 3, 2, false, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{sp.Noa, sp.Nob, sp.Nva(), sp.Nvb()};
  const int No = d.No(), Nv = d.Nv();
  const Blocks S = s_blocks(so), U = u_blocks(so);
  const Vec t1a = random_vec(d.Noa * d.Nva, 0.3, rng), t1b = random_vec(d.Nob * d.Nvb, 0.3, rng);
  const Vec taa = random_antisym(d.Noa, d.Nva, 0.3, rng), tbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec tab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng);
  const Vec T1 = s_singles(t1a.data(), t1b.data(), d), T2 = s_doubles(taa.data(), tbb.data(), tab.data(), d);
  // Residuals start from random blocks (the kernels add).
  const Vec r1a0 = random_vec(t1a.size(), 1.0, rng), r1b0 = random_vec(t1b.size(), 1.0, rng);
  const Vec r2aa0 = random_antisym(d.Noa, d.Nva, 1.0, rng), r2bb0 = random_antisym(d.Nob, d.Nvb, 1.0, rng);
  const Vec r2ab0 = random_vec(tab.size(), 1.0, rng);

  auto check1 = [&](const Vec& R1, const Vec& ra, const Vec& rb, const char* what) {
    Vec xa, xb;
    u_singles(R1, d, &xa, &xb);
    EXPECT_LT(max_diff(xa, ra), 1e-12) << what;
    EXPECT_LT(max_diff(xb, rb), 1e-12) << what;
  };
  auto check2 = [&](const Vec& R2, const Vec& raa, const Vec& rbb, const Vec& rab, const char* what) {
    Vec xaa, xbb, xab;
    u_doubles(R2, d, &xaa, &xbb, &xab);
    EXPECT_LT(max_diff(xaa, raa), 1e-12) << what;
    EXPECT_LT(max_diff(xbb, rbb), 1e-12) << what;
    EXPECT_LT(max_diff(xab, rab), 1e-12) << what;
  };

  {  // H11 (also with the Fock blocks omitted)
    for (bool fock : {true, false}) {
      Vec R1 = s_singles(r1a0.data(), r1b0.data(), d), ra = r1a0, rb = r1b0;
      sdk_h11_s(R1.data(), T1.data(), fock ? S["Foo"] : nullptr, fock ? S["Fvv"] : nullptr, S["Rvovo"], No, Nv);
      sdk_h11_u(ra.data(), rb.data(), t1a.data(), t1b.data(), fock ? U["Fooa"] : nullptr, fock ? U["Foob"] : nullptr,
                fock ? U["Fvva"] : nullptr, fock ? U["Fvvb"] : nullptr, U["Rvovoaa"], U["Rvovobb"], U["Rvvooab"],
                d.Noa, d.Nob, d.Nva, d.Nvb);
      check1(R1, ra, rb, "h11");
    }
  }
  {  // H12
    Vec R1 = s_singles(r1a0.data(), r1b0.data(), d), ra = r1a0, rb = r1b0;
    sdk_h12_s(R1.data(), T2.data(), S["Fvo"], S["Rvooo"], S["Rvvvo"], No, Nv);
    sdk_h12_u(ra.data(), rb.data(), taa.data(), tbb.data(), tab.data(), U["Fvoa"], U["Fvob"], U["Rvoooaa"],
              U["Rvooobb"], U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"], U["Rvvvoab"], U["Rvvvoba"], d.Noa,
              d.Nob, d.Nva, d.Nvb);
    check1(R1, ra, rb, "h12");
  }
  {  // H21
    Vec R2 = s_doubles(r2aa0.data(), r2bb0.data(), r2ab0.data(), d), raa = r2aa0, rbb = r2bb0, rab = r2ab0;
    sdk_h21_s(R2.data(), T1.data(), S["Fvo"], S["Rvooo"], S["Rvvvo"], No, Nv);
    sdk_h21_u(raa.data(), rbb.data(), rab.data(), t1a.data(), t1b.data(), U["Fvoa"], U["Fvob"], U["Rvoooaa"],
              U["Rvooobb"], U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"], U["Rvvvoab"], U["Rvvvoba"], d.Noa,
              d.Nob, d.Nva, d.Nvb);
    check2(R2, raa, rbb, rab, "h21");
  }
  {  // H22, and its opposite-spin block without same-spin amplitudes
    Vec R2 = s_doubles(r2aa0.data(), r2bb0.data(), r2ab0.data(), d), raa = r2aa0, rbb = r2bb0, rab = r2ab0;
    sdk_h22_s(R2.data(), T2.data(), S["Foo"], S["Fvv"], S["Roooo"], S["Rvovo"], S["Rvvvv"], No, Nv);
    sdk_h22_u(raa.data(), rbb.data(), rab.data(), taa.data(), tbb.data(), tab.data(), U["Fooa"], U["Foob"], U["Fvva"],
              U["Fvvb"], U["Rooooaa"], U["Roooobb"], U["Rooooab"], U["Rvovoaa"], U["Rvovobb"], U["Rvovoab"],
              U["Rvovoba"], U["Rvvooab"], U["Rvvvvaa"], U["Rvvvvbb"], U["Rvvvvab"], d.Noa, d.Nob, d.Nva, d.Nvb);
    check2(R2, raa, rbb, rab, "h22");
    const Vec zaa = zeros(taa.size()), zbb = zeros(tbb.size());
    Vec xaa = r2aa0, xbb = r2bb0, xab = r2ab0, yab = r2ab0;
    sdk_h22_u(xaa.data(), xbb.data(), xab.data(), zaa.data(), zbb.data(), tab.data(), U["Fooa"], U["Foob"], U["Fvva"],
              U["Fvvb"], U["Rooooaa"], U["Roooobb"], U["Rooooab"], U["Rvovoaa"], U["Rvovobb"], U["Rvovoab"],
              U["Rvovoba"], U["Rvvooab"], U["Rvvvvaa"], U["Rvvvvbb"], U["Rvvvvab"], d.Noa, d.Nob, d.Nva, d.Nvb);
    sdk_h22_cid_u(yab.data(), tab.data(), U["Fooa"], U["Foob"], U["Fvva"], U["Fvvb"], U["Rooooab"], U["Rvovoaa"],
                  U["Rvovobb"], U["Rvovoab"], U["Rvovoba"], U["Rvvvvab"], d.Noa, d.Nob, d.Nva, d.Nvb);
    EXPECT_LT(max_diff(xab, yab), 1e-13);
  }
  {  // CIS: the unrestricted matrix is the spin-orbital one over the
     // spin-conserving excitations (alpha ones first, then beta ones).
    const int n = No * Nv, nu = d.Noa * d.Nva + d.Nob * d.Nvb;
    Vec As(n * (n + 1) / 2), Au(nu * (nu + 1) / 2);
    sdk_cis_matrix_s(As.data(), S["Foo"], S["Fvv"], S["Rvovo"], No, Nv);
    sdk_cis_matrix_u(Au.data(), U["Fooa"], U["Foob"], U["Fvva"], U["Fvvb"], U["Rvovoaa"], U["Rvovobb"], U["Rvvooab"],
                     d.Noa, d.Nob, d.Nva, d.Nvb);
    std::vector<int> map;
    for (int i = 0; i < d.Noa; ++i)
      for (int a = 0; a < d.Nva; ++a) map.push_back(i * Nv + a);
    for (int I = 0; I < d.Nob; ++I)
      for (int A = 0; A < d.Nvb; ++A) map.push_back((d.Noa + I) * Nv + d.Nva + A);
    for (int p = 0; p < nu; ++p)
      for (int q = 0; q <= p; ++q) {
        const int P = std::max(map[p], map[q]), Q = std::min(map[p], map[q]);
        EXPECT_NEAR(Au[p * (p + 1) / 2 + q], As[P * (P + 1) / 2 + Q], 1e-14) << p << " " << q;
      }
  }
}

// Closed-shell kernels equal the unrestricted ones on the blocks of a
// closed-shell system: H11 and H12 the alpha block, H21 and H22 the
// opposite-spin block, for pair-symmetric amplitudes.
TEST(SdkLinearBlocks, ClosedShellEqualsUnrestricted) {
  std::mt19937 rng(13);
  const int No = 3, Nv = 3;
  const SpatialSystem sp = spatial_random(No + Nv, No, No, true, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(sp);
  const Blocks R = r_blocks(sp), U = u_blocks(so);
  const Vec t1 = random_vec(No * Nv, 0.3, rng), t2 = random_pairsym(No, Nv, 0.3, rng), ts = r_same_spin(t2, No, Nv);
  const Vec r10 = random_vec(No * Nv, 1.0, rng), r20 = random_pairsym(No, Nv, 1.0, rng);
  const Vec r2s0 = r_same_spin(r20, No, Nv);

  Vec r1 = r10, ra = r10, rb = r10;
  sdk_h11_r(r1.data(), t1.data(), R["Foo"], R["Fvv"], R["Rvovo"], R["Rvvoo"], No, Nv);
  sdk_h11_u(ra.data(), rb.data(), t1.data(), t1.data(), U["Fooa"], U["Foob"], U["Fvva"], U["Fvvb"], U["Rvovoaa"],
            U["Rvovobb"], U["Rvvooab"], No, No, Nv, Nv);
  EXPECT_LT(max_diff(r1, ra), 1e-12);
  EXPECT_LT(max_diff(r1, rb), 1e-12);

  r1 = ra = rb = r10;
  sdk_h12_r(r1.data(), t2.data(), R["Fvo"], R["Rvooo"], R["Rvvvo"], No, Nv);
  sdk_h12_u(ra.data(), rb.data(), ts.data(), ts.data(), t2.data(), U["Fvoa"], U["Fvob"], U["Rvoooaa"], U["Rvooobb"],
            U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"], U["Rvvvoab"], U["Rvvvoba"], No, No, Nv, Nv);
  EXPECT_LT(max_diff(r1, ra), 1e-12);
  EXPECT_LT(max_diff(r1, rb), 1e-12);

  Vec r2 = r20, raa = r2s0, rbb = r2s0, rab = r20;
  sdk_h21_r(r2.data(), t1.data(), R["Fvo"], R["Rvooo"], R["Rvvvo"], No, Nv);
  sdk_h21_u(raa.data(), rbb.data(), rab.data(), t1.data(), t1.data(), U["Fvoa"], U["Fvob"], U["Rvoooaa"], U["Rvooobb"],
            U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"], U["Rvvvoab"], U["Rvvvoba"], No, No, Nv, Nv);
  EXPECT_LT(max_diff(r2, rab), 1e-12);
  // The same-spin block is the antisymmetrised closed-shell one.
  EXPECT_LT(max_diff(raa, r_same_spin(r2, No, Nv)), 1e-12);

  r2 = r20;
  raa = rbb = r2s0;
  rab = r20;
  sdk_h22_r(r2.data(), t2.data(), R["Foo"], R["Fvv"], R["Roooo"], R["Rvovo"], R["Rvvoo"], R["Rvvvv"], No, Nv);
  sdk_h22_u(raa.data(), rbb.data(), rab.data(), ts.data(), ts.data(), t2.data(), U["Fooa"], U["Foob"], U["Fvva"],
            U["Fvvb"], U["Rooooaa"], U["Roooobb"], U["Rooooab"], U["Rvovoaa"], U["Rvovobb"], U["Rvovoab"],
            U["Rvovoba"], U["Rvvooab"], U["Rvvvvaa"], U["Rvvvvbb"], U["Rvvvvab"], No, No, Nv, Nv);
  EXPECT_LT(max_diff(r2, rab), 1e-12);
  EXPECT_LT(max_diff(raa, r_same_spin(r2, No, Nv)), 1e-12);
}

// Water STO-3G (psi4 orbitals): the lowest closed-shell singlet and triplet
// CIS eigenvalues equal numpy's (tools/sdk_psi4_ref.py), and the singlet and
// triplet spectra together equal the determinant CI at excitation level 1
// (whose lowest root, the reference, is 0 by Brillouin's theorem).
TEST(SdkCis, WaterSingletTripletAndDeterminantCi) {
  test_runtime_init();
  const int n = kCisN, No = kCisNo, Nv = n - No, nov = No * Nv;
  SpatialSystem sp;
  sp.n = n;
  sp.Noa = sp.Nob = No;
  sp.Fa.assign(kCisF, kCisF + n * n);
  sp.aa = eri_unpack8(kCisEri, n);
  const Blocks R = r_blocks(sp);
  Vec A(nov * (nov + 1) / 2);
  sdk_cis_matrix_r(A.data(), R["Foo"], R["Fvv"], R["Rvovo"], R["Rvvoo"], No, Nv);
  const Vec singlet = eigenvalues(A, nov);
  // The spin-flip kernel with the mixed-spin block, here equal to Rvovo.
  sdk_cis_matrix_triplet_r(A.data(), R["Foo"], R["Fvv"], R["Rvovo"], No, Nv);
  const Vec triplet = eigenvalues(A, nov);
  EXPECT_NEAR(singlet[0], kCisSinglet, 1e-10);
  EXPECT_NEAR(triplet[0], kCisTriplet, 1e-10);

  // Determinant CI at level 1 over all 7 orbitals: h = F - sum_i (2 J_i - K_i).
  const int m = n * (n + 1) / 2;
  Vec h(m);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double v = kCisF[p * n + q];
      for (int i = 0; i < No; ++i) v -= 2.0 * sp.eri(sp.aa, p, q, i, i) - sp.eri(sp.aa, p, i, q, i);
      h[p * (p + 1) / 2 + q] = v;
    }
  const int64_t NT = dci_block_dimensions(No, No, n, 1).NT;
  ASSERT_EQ(NT, 1 + 2 * nov);
  if (msg_master) {
    store_write("sdk.H", 0, h.data(), m * 8);
    store_write("sdk.R", 0, kCisEri, static_cast<int64_t>(m) * (m + 1) / 2 * 8);
    store_alloc("sdk.T", NT * NT * 8);
  }
  Vec e(NT, 0.0);
  double E0 = 0.0;
  dci_start_vectors("sdk.H", "sdk.R", "sdk.T", &E0, e.data(), No, No, n, 1, static_cast<int>(NT), static_cast<int>(NT));
  if (msg_master) {
    Vec both = singlet;
    both.insert(both.end(), triplet.begin(), triplet.end());
    std::sort(both.begin(), both.end());
    EXPECT_NEAR(e[0], 0.0, 1e-10);
    for (int k = 0; k < 2 * nov; ++k) EXPECT_NEAR(e[k + 1], both[k], 1e-10) << k;
    store_free("sdk.T");
    store_free("sdk.R");
    store_free("sdk.H");
  }
}

// The general excitations of the determinant-space reference: ranks 1 and 2
// equal the singles and doubles operators, and projecting an antisymmetric
// triples operator applied to the reference returns its amplitudes.
TEST(SdkDeterminantSpace, GeneralExcitations) {
  std::mt19937 rng(14);
  const int No = 3, Nv = 3;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const DetState ref = det_reference(so);
  const Vec T1 = random_vec(No * Nv, 0.3, rng), T2 = random_antisym(No, Nv, 0.3, rng);
  const DetState s12 = det_apply_t1(T1.data(), det_apply_t2(T2.data(), ref, No, Nv), No, Nv);
  const DetState g12 =
      det_apply_excitation(T1.data(), 1, det_apply_excitation(T2.data(), 2, ref, No, Nv), No, Nv);
  EXPECT_LT(max_diff(s12.c, g12.c), 1e-15);
  EXPECT_LT(max_diff(det_projection(s12, 2, No, Nv), det_doubles(s12, No, Nv)), 1e-15);
  // Antisymmetric T3[i][j][k][a][b][c] from random numbers.
  const int perm[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  const double sgn[6] = {1, 1, 1, -1, -1, -1};
  const int64_t n3 = static_cast<int64_t>(No * No * No) * Nv * Nv * Nv;
  const Vec R = random_vec(n3, 0.3, rng);
  Vec T3(n3, 0.0);
  auto at6 = [&](const int* o, const int* v) {
    return ((((static_cast<int64_t>(o[0]) * No + o[1]) * No + o[2]) * Nv + v[0]) * Nv + v[1]) * Nv + v[2];
  };
  for (int64_t p = 0; p < n3; ++p) {
    int64_t q = p;
    int v[3], o[3];
    for (int t = 2; t >= 0; --t) v[t] = q % Nv, q /= Nv;
    for (int t = 2; t >= 0; --t) o[t] = q % No, q /= No;
    for (int P = 0; P < 6; ++P)
      for (int Q = 0; Q < 6; ++Q) {
        const int op[3] = {o[perm[P][0]], o[perm[P][1]], o[perm[P][2]]};
        const int vq[3] = {v[perm[Q][0]], v[perm[Q][1]], v[perm[Q][2]]};
        T3[p] += sgn[P] * sgn[Q] * R[at6(op, vq)] / 36.0;
      }
  }
  const DetState s3 = det_apply_excitation(T3.data(), 3, ref, No, Nv);
  EXPECT_LT(max_diff(det_projection(s3, 3, No, Nv), T3), 1e-15);
  EXPECT_GT(max_diff(T3, Vec(n3, 0.0)), 1e-3);
}

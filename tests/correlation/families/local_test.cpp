// Local and orbital-specific MP2 and the MP2 pair diagonalisation on blocks
// of the random integral set: OLMP2 equals MP2; LMP2 with full domains
// equals MP2 in one step, also over non-orthogonal virtual functions;
// MP2_DIAG keeping every pair vector reproduces E2.
#include <algorithm>
#include <random>

#include "correlation/families/families_fixture.hpp"
#include "correlation/sdk/sdk.hpp"

namespace {

using namespace fam_test;

// Ten orbitals less one frozen and three occupied leave kNv = 6, so a pair block holds kD =
// 3*3*6*6 = 324 doubles, stored in the order (i, j, a, b).
constexpr int kNc = 1, kNo = 3, kNv = kN - kNc - kNo;
constexpr int64_t kD = int64_t{kNo} * kNo * kNv * kNv;

// Non-canonical ("n_") and diagonal-Fock ("c_") closed-shell blocks.
void blocks() {
  // The flag is never reset, so later tests rely on the store entries written by the first call. A
  // test that needs to change a block should write it under another prefix, as the l_ and d_ names
  // below do.
  static bool made = false;
  if (made) return;
  made = true;
  model();
  std::mt19937 rng(21);
  const std::vector<double> C = mc_test::orthonormal(kN, kN, rng);
  const std::vector<double> f = mo_fock(kNc + kNo, 0.05, rng);
  std::vector<double> fc(kN * kN, 0.0);
  // Keeping only the diagonal of f gives the c_ set the same orbital levels as the n_ set without
  // the couplings. Both sets use the orbitals Cn, so their integral blocks agree and only the Fock
  // blocks differ.
  for (int p = 0; p < kN; ++p) fc[p * kN + p] = f[p * kN + p];
  put("Cn", C);
  put("Fn", ao_fock(C, f));
  put("Fc", ao_fock(C, fc));
  tran_r("n_", "Cn", "Fn", kNc, kNo);
  tran_r("c_", "Cn", "Fc", kNc, kNo);
}

// Reference MP2 energy. The densities and amplitudes go to the store under the prefix out, so
// callers that still need an earlier result must pass a different prefix; the printed report is
// dropped.
double mp2(const char* Foo, const char* Fvv, const char* K, const char* out) {
  double E = 0.0;
  const std::string o(out);
  capture([&] {
    mp_mp2_r(Foo, Fvv, K, (o + "Doo").c_str(), (o + "Dvv").c_str(), (o + "Pvvoo").c_str(), &E, kNo, kNv);
  });
  return E;
}

TEST(FamilyLocal, OrbitalSpecificMp2EqualsMp2) {
  test_runtime_init(64, 256);
  blocks();
  for (const char* pre : {"n_", "c_"}) {
    const std::string p(pre);
    // The m_ densities and amplitudes left behind by this call are compared element by element
    // with the o_ ones further down.
    const double Em = mp2((p + "Foo").c_str(), (p + "Fvv").c_str(), (p + "Rvvoo").c_str(), "m_");
    double E = 0.0;
    const std::string t = capture([&] {
      mp_olmp2_r((p + "Foo").c_str(), (p + "Fvv").c_str(), (p + "Rvvoo").c_str(), "o_Doo", "o_Dvv", "o_Pvvoo", &E,
                 kNo, kNv);
    });
    EXPECT_NEAR(E, Em, 1e-12) << pre;
    for (const char* b : {"Doo", "Dvv", "Pvvoo"}) {
      // The block name gives its length: Pvvoo has 324 elements, Doo has 9 and Dvv has 36.
      const int64_t n = b[0] == 'P' ? kD : b[1] == 'o' ? kNo * kNo : kNv * kNv;
      const std::vector<double> x = get(std::string("o_") + b, n), y = get(std::string("m_") + b, n);
      for (int64_t k = 0; k < n; ++k) ASSERT_NEAR(x[k], y[k], 1e-12) << b;
    }
    // The report prints E2 twice, first for the diagonal amplitudes and then for the final ones;
    // searching from first + 1 skips the first match. Printed values are compared to 1e-8 only,
    // while the returned E is held to 1e-12.
    const size_t first = t.find(" E2=");
    const double e1 = value_after(t, " E2="), e2 = value_after(t, " E2=", first + 1);
    EXPECT_NEAR(e2, Em, 1e-8);
    if (p == "c_") {
      EXPECT_NEAR(e1, e2, 1e-8) << "Hylleraas energy of the diagonal amplitudes";
    } else {
      // With couplings in the Fock blocks the two printed energies have to differ, which shows
      // that the n_ case really exercises the off-diagonal terms.
      EXPECT_GT(std::fabs(e1 - e2), 1e-7) << "diagonal amplitudes miss the couplings";
    }
    EXPECT_NE(t.find("nv=" + std::to_string(kNv)), std::string::npos);
  }
}

TEST(FamilyLocal, LocalMp2WithFullDomainsIsMp2InOneStep) {
  test_runtime_init(64, 256);
  blocks();
  // Diagonal occupied block, coupled virtual block.
  const std::vector<double> Foo = get("c_Foo", kNo * kNo), Fpsi = get("n_Fvv", kNv * kNv), Kpsi = get("n_Rvvoo", kD);
  // A diagonal occupied block leaves no coupling between different pairs (i, j), so each pair can
  // be solved by itself. That is what lets the solver finish without iterating, as checked at the
  // end of the loop.
  put("l_Foo", Foo);
  put("l_Fpsi", Fpsi);
  const double Emp2 = mp2("l_Foo", "l_Fpsi", "n_Rvvoo", "p_");
  EXPECT_LT(Emp2, -1e-3);
  // Function offsets of a single atom: it owns virtual functions 0 to 5, so its domain is the full
  // virtual space. Two 32-bit integers make the 8 bytes written.
  const int32_t one_atom[2] = {0, kNv};
  store_write("n_basis1", 0, one_atom, 8);
  // Virtual functions phi = psi B, non-orthogonal: S = B^T B, F = B^T F B,
  // K(i,j,a,b) transformed on both virtual indices.
  for (int nonorth = 0; nonorth < 2; ++nonorth) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> B(kNv * kNv);
    // In the first pass B is the unit matrix, so S is the identity and F and K are unchanged. The
    // second pass adds up to 0.3 to each element, which makes the functions overlap and lose their
    // normalisation.
    for (int a = 0; a < kNv; ++a)
      for (int c = 0; c < kNv; ++c) B[a * kNv + c] = (a == c ? 1.0 : 0.0) + (nonorth ? u(rng) : 0.0);  // B(c, a)
    auto Bm = [&](int c, int a) { return B[a * kNv + c]; };
    std::vector<double> S(kNv * kNv, 0.0), F(kNv * kNv, 0.0), K(kD, 0.0);
    for (int a = 0; a < kNv; ++a)
      for (int b = 0; b < kNv; ++b)
        for (int c = 0; c < kNv; ++c) {
          S[a * kNv + b] += Bm(c, a) * Bm(c, b);
          for (int d = 0; d < kNv; ++d) F[a * kNv + b] += Bm(c, a) * Fpsi[c * kNv + d] * Bm(d, b);
        }
    for (int64_t ij = 0; ij < kNo * kNo; ++ij)
      for (int a = 0; a < kNv; ++a)
        for (int b = 0; b < kNv; ++b) {
          double s = 0.0;
          for (int c = 0; c < kNv; ++c)
            for (int d = 0; d < kNv; ++d) s += Bm(c, a) * Bm(d, b) * Kpsi[(ij * kNv + c) * kNv + d];
          // Both virtual indices take the same B as S and F do. If one of the three were left in
          // the old basis, the equations would no longer describe the same virtual space.
          K[(ij * kNv + a) * kNv + b] = s;
        }
    put("l_Svv", S);
    put("l_Fvv", F);
    put("l_K", K);
    double E = 0.0;
    const std::string t = capture([&] { mp_lmp2_r("l_Foo", "l_Fvv", "l_Svv", "l_K", "n_basis1", &E, 1, kNo, kNv); });
    // The energy depends on the space the virtual functions span and not on the functions
    // themselves, so with an invertible B both passes must give the energy found over psi.
    EXPECT_NEAR(E, Emp2, 1e-10) << nonorth;
    EXPECT_NEAR(value_after(t, "E ="), Emp2, 1e-10) << "preconditioned start, " << nonorth;
    EXPECT_NEAR(value_after(t, "GT="), 0.0, 1e-12) << nonorth;
    EXPECT_NEAR(value_after(t, "c="), 1.0, 1e-5) << nonorth;
    // The starting amplitudes already solve the equations, so the report must not reach a second
    // iteration.
    EXPECT_EQ(t.find("iter= 1"), std::string::npos) << nonorth;
    EXPECT_EQ(t.find("not converged"), std::string::npos) << nonorth;
  }
}

TEST(FamilyLocal, DomainsCountOnlyFractionsAboveTheThreshold) {
  // Four atoms of one function each: fractions 0.25 each leave all out;
  // 0.5, 0.25, 0.25, 0 keep only atom 0.
  const int32_t off[5] = {0, 1, 2, 3, 4};
  // Row i holds the four atoms' weights for orbital i, and fractions are taken of the row sum: 2/4
  // = 0.5 and 1/4 = 0.25 in the second row. These are exact in binary, so a fraction equal to the
  // threshold 0.25 tests the strict comparison without rounding.
  const double Q[8] = {1, 1, 1, 1, 2, 1, 1, 0};
  double q[8], m[8], Mk[2 * 2 * 4 * 4];
  sdk_lmp2_domains(q, m, Q, off, 4, 2, 4, 0.25);
  for (int a = 0; a < 4; ++a) EXPECT_EQ(m[a], 0.0);
  EXPECT_EQ(q[0], 0.25);
  EXPECT_EQ(m[4], 1.0);
  EXPECT_EQ(m[5] + m[6] + m[7], 0.0);
  sdk_lmp2_pair_mask(Mk, m, 2, 4);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
          // A pair takes the union of its two orbitals' domains. Orbital 0 has an empty domain,
          // yet the pair (0, 1) still keeps function 0 because orbital 1 has it; only the pair (0,
          // 0) keeps nothing.
          const double want = (i == 1 || j == 1) && a == 0 && b == 0 ? 1.0 : 0.0;
          EXPECT_EQ(Mk[((i * 2 + j) * 4 + a) * 4 + b], want);
        }
}

TEST(FamilyLocal, PairDiagonalisationKeepingEveryVectorReproducesE2) {
  test_runtime_init(64, 256);
  blocks();
  // Integral pair matrix L L^T + 0.3 I over (ia, jb): positive definite, so
  // every eigenvalue of -T is positive.
  const int N = kNo * kNv;
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  std::vector<double> L(N * N), K(kD);
  for (double& x : L) x = u(rng);
  for (int r = 0; r < N; ++r)
    for (int s = 0; s < N; ++s) {
      double v = r == s ? 0.3 : 0.0;
      for (int k = 0; k < N; ++k) v += L[r * N + k] * L[s * N + k];
      // The compound index is r = i*6 + a, so r = 8 means i = 1, a = 2. Since v is symmetric in r
      // and s, K(i,j,a,b) = K(j,i,b,a) holds as for real integrals.
      const int i = r / kNv, a = r % kNv, j = s / kNv, b = s % kNv;
      K[((i * kNo + j) * kNv + a) * kNv + b] = v;
    }
  put("d_K", K);
  std::vector<double> Ksmall = K;
  // Scaling the integrals by 1e-4 scales the amplitudes and their eigenvalues alike, which pushes
  // every pair vector below the cut of the method.
  for (double& x : Ksmall) x *= 1e-4;
  put("d_Ks", Ksmall);
  for (const char* k : {"d_K", "d_Ks"}) {
    double E = 0.0;
    const std::string t = capture([&] { mp_mp2_diag_r("n_Foo", "n_Fvv", k, &E, kNo, kNv); });
    const double e1 = value_after(t, " E2="), e2 = value_after(t, " E2=", t.find(" E2=") + 1);
    // The returned energy is the full MP2 energy in both cases; the number of vectors kept affects
    // only the second printed E2.
    EXPECT_NEAR(E, mp2("n_Foo", "n_Fvv", k, "x_"), 1e-12);
    if (std::string(k) == "d_K") {
      // All 3*6 = 18 pair vectors are kept, so the energy rebuilt from them has to match the first
      // one.
      EXPECT_EQ(value_after(t, " M="), N);
      EXPECT_NEAR(e2, e1, 1e-8);
      EXPECT_LT(E, -1e-2);
    } else {
      EXPECT_EQ(value_after(t, " M="), 0);
      EXPECT_EQ(e2, 0.0);
    }
  }
}

TEST(FamilyLocal, UnrestrictedPairAnalysisOfAClosedShell) {
  test_runtime_init(64, 256);
  model();
  std::mt19937 rng(2);
  const std::vector<double> C = mc_test::orthonormal(kN, kN, rng);
  put("Cu", C);
  put("Fu", ao_fock(C, mo_fock(kNc + kNo, 0.05, rng)));
  // Both spins get the same orbitals, Fock matrix and occupation, so the alpha and beta blocks
  // coincide and Eaa must equal Ebb almost to rounding.
  tran_u("u_", "Cu", "Cu", "Fu", "Fu", kNc, kNo, kNo);
  const std::string t = capture([&] {
    mp_pair_u("u_Fooa", "u_Foob", "u_Fvva", "u_Fvvb", "u_Rvvooaa", "u_Rvvoobb", "u_Rvvooab", kNo, kNo, kNv, kNv);
  });
  const std::string m = capture([&] {
    mp_mp2_u("u_Fooa", "u_Foob", "u_Fvva", "u_Fvvb", "u_Rvvooaa", "u_Rvvoobb", "u_Rvvooab", kNo, kNo, kNv, kNv);
  });
  const double eaa = value_after(t, " Eaa="), ebb = value_after(t, " Ebb="), eab = value_after(t, " Eab=");
  EXPECT_NEAR(eaa, ebb, 1e-14);
  EXPECT_NEAR(eaa + ebb + eab, value_after(m, " E2="), 1e-8);
  EXPECT_NE(t.find("X:"), std::string::npos);
}

}  // namespace

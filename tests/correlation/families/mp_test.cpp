// MP2 and MP4 of the three families on one closed-shell system from the
// random integral set: the spin-orbital, unrestricted and closed-shell
// pieces agree; the full-Fock closed-shell MP2 equals the closed formula in
// the canonical orbitals of the same spaces; the two doubles solvers agree.
#include <algorithm>
#include <random>

#include "correlation/families/families_fixture.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/jacobi.hpp"

namespace {

using namespace fam_test;

constexpr int kNc = 1, kNo = 3, kNv = kN - kNc - kNo;

struct System {
  std::vector<double> C, f;
};

// Orbitals and an MO Fock matrix with occupied-virtual couplings (so the
// singles terms are alive) and non-diagonal occupied and virtual blocks.
const System& closed_system() {
  static const System s = [] {
    model();
    std::mt19937 rng(5);
    System x;
    x.C = mc_test::orthonormal(kN, kN, rng);
    x.f = mo_fock(kNc + kNo, 0.05, rng);
    put("Ca", x.C);
    put("Fa", ao_fock(x.C, x.f));
    return x;
  }();
  return s;
}

const char* kPieces[] = {" E(2)1=", " E(2)2=", " E(2) =", " E(3)1=", " E(3)2=", " E(3) =",
                         " E(4)1=", " E(4)2=", " E(4)3=", " E(4)4=", " E(4)r=", " E(4) ="};

TEST(FamilyMp, SpinOrbitalUnrestrictedAndClosedShellPiecesAgree) {
  test_runtime_init(64, 256);
  closed_system();
  const std::vector<std::string> s = tran_s("s_", "Ca", "Ca", "Fa", "Fa", kNc, kNo, kNo);
  tran_u("u_", "Ca", "Ca", "Fa", "Fa", kNc, kNo, kNo);
  const std::vector<std::string> r = tran_r("r_", "Ca", "Fa", kNc, kNo);
  const std::vector<std::string> u = u27("u_");
  std::vector<const char*> up;
  for (const std::string& x : u) up.push_back(x.c_str());
  const int No = 2 * kNo, Nv = 2 * kNv;
  double Es = 0.0, Eu = 0.0, Er = 0.0, En8 = -7.0;
  const std::string out_s = capture([&] {
    mp_mp4_s(s[0].c_str(), s[1].c_str(), s[2].c_str(), s[3].c_str(), s[4].c_str(), s[5].c_str(), s[6].c_str(),
             s[7].c_str(), s[8].c_str(), &Es, No, Nv);
  });
  const std::string out_n8 = capture([&] {
    mp_mp4_n8_s(s[0].c_str(), s[1].c_str(), s[2].c_str(), s[3].c_str(), s[4].c_str(), s[5].c_str(), s[6].c_str(),
                s[7].c_str(), s[8].c_str(), &En8, No, Nv);
  });
  const std::string out_u = capture([&] { mp_mp4_u(up.data(), &Eu, kNo, kNo, kNv, kNv); });
  const std::vector<std::string> d = names("r_", {"Doo", "Dvo", "Dvv", "Poooo", "Pvooo", "Pvvoo", "Pvovo", "Pvvvo",
                                                  "Pvvvv"});
  const std::string out_r = capture([&] {
    mp_mp4_r(r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str(), r[5].c_str(), r[6].c_str(),
             r[7].c_str(), r[8].c_str(), d[0].c_str(), d[1].c_str(), d[2].c_str(), d[3].c_str(), d[4].c_str(),
             d[5].c_str(), d[6].c_str(), d[7].c_str(), d[8].c_str(), &Er, kNo, kNv);
  });
  for (const char* piece : kPieces) {
    const double vs = value_after(out_s, piece), vu = value_after(out_u, piece), vr = value_after(out_r, piece),
                 vn = value_after(out_n8, piece);
    EXPECT_NEAR(vs, vu, 2e-10) << piece;
    EXPECT_NEAR(vs, vr, 2e-10) << piece;
    // The eight-index quadruples energy equals the quadratic doubles term.
    EXPECT_NEAR(vs, vn, 2e-10) << piece;
  }
  // The couplings make every piece nonzero (a dead term would show as 0).
  for (const char* piece : kPieces) EXPECT_GT(std::fabs(value_after(out_s, piece)), 1e-7) << piece;
  const double E2 = value_after(out_s, " E(2) ="), E3 = value_after(out_s, " E(3) ="), E4 = value_after(out_s, " E(4) =");
  EXPECT_NEAR(Es, E2 + E3 + E4, 1e-9);
  EXPECT_NEAR(Eu, Es, 1e-9);
  EXPECT_NEAR(Er, value_after(out_r, " E(4)3="), 1e-9);  // closed shell keeps the triples piece
  EXPECT_EQ(En8, -7.0);
  // Zero density blocks of the closed-shell MP4.
  const std::vector<double> pv = get(d[5], int64_t{kNo} * kNo * kNv * kNv);
  EXPECT_EQ(*std::max_element(pv.begin(), pv.end()), 0.0);
  EXPECT_EQ(*std::min_element(pv.begin(), pv.end()), 0.0);

  // MP2 lines: the spin-orbital and unrestricted E2 equal E(2)2.
  const std::string m2s = capture([&] { mp_mp2_s(s[0].c_str(), s[2].c_str(), s[5].c_str(), No, Nv); });
  const std::string m2u = capture([&] {
    mp_mp2_u("u_Fooa", "u_Foob", "u_Fvva", "u_Fvvb", "u_Rvvooaa", "u_Rvvoobb", "u_Rvvooab", kNo, kNo, kNv, kNv);
  });
  EXPECT_NEAR(value_after(m2s, " E2="), value_after(out_s, " E(2)2="), 1e-8);
  EXPECT_NEAR(value_after(m2u, " E2="), value_after(out_s, " E(2)2="), 1e-8);
  const std::string empty = capture([&] { mp_mp2_s(s[0].c_str(), s[2].c_str(), s[5].c_str(), 0, Nv); });
  EXPECT_EQ(empty, " E2=  0.00000000\n");
}

// E2 = sum K(ijab) (2 K(ijab) - K(ijba)) / (e_i + e_j - e_a - e_b) for
// diagonal Fock blocks.
double closed_formula(const std::vector<double>& K, const std::vector<double>& Foo, const std::vector<double>& Fvv) {
  double E = 0.0;
  for (int i = 0; i < kNo; ++i)
    for (int j = 0; j < kNo; ++j)
      for (int a = 0; a < kNv; ++a)
        for (int b = 0; b < kNv; ++b) {
          const double k = K[((i * kNo + j) * kNv + a) * kNv + b], x = K[((i * kNo + j) * kNv + b) * kNv + a];
          E += k * (2 * k - x) / (Foo[i * kNo + i] + Foo[j * kNo + j] - Fvv[a * kNv + a] - Fvv[b * kNv + b]);
        }
  return E;
}

TEST(FamilyMp, FullFockMp2EqualsCanonicalFormulaAndIsRotationInvariant) {
  test_runtime_init(64, 256);
  const System& sys = closed_system();
  // Canonical orbitals of the same spaces: eigenvectors of the occupied and
  // virtual blocks of f (the occupied-virtual couplings stay).
  std::vector<double> Ccan = sys.C;
  for (int blk = 0; blk < 2; ++blk) {
    const int first = blk == 0 ? kNc : kNc + kNo, n = blk == 0 ? kNo : kNv;
    std::vector<double> P(n * (n + 1) / 2), U(n * n), e(n);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) P[p * (p + 1) / 2 + q] = sys.f[(first + p) * kN + first + q];
    eig_jacobi(P.data(), U.data(), e.data(), n, 0);
    for (int k = 0; k < n; ++k)
      for (int mu = 0; mu < kN; ++mu) {
        double v = 0.0;
        for (int p = 0; p < n; ++p) v += U[k * n + p] * sys.C[(first + p) * kN + mu];
        Ccan[(first + k) * kN + mu] = v;
      }
  }
  put("Ccan", Ccan);
  const std::vector<std::string> c = tran_r("c_", "Ccan", "Fa", kNc, kNo);
  const std::vector<std::string> r = tran_r("q_", "Ca", "Fa", kNc, kNo);
  const int64_t n = int64_t{kNo} * kNo * kNv * kNv;
  const std::vector<double> Kc = get(c[5], n), Fooc = get(c[0], kNo * kNo), Fvvc = get(c[2], kNv * kNv);
  // The canonical blocks are diagonal.
  for (int i = 0; i < kNo; ++i)
    for (int j = 0; j < kNo; ++j)
      if (i != j) {
        EXPECT_NEAR(Fooc[i * kNo + j], 0.0, 1e-12);
      }
  const double Eref = closed_formula(Kc, Fooc, Fvvc);
  double Ecan = 0.0, Erot = 0.0;
  const std::string outc = capture([&] {
    mp_mp2_r(c[0].c_str(), c[2].c_str(), c[5].c_str(), "c_Doo", "c_Dvv", "c_Pvvoo", &Ecan, kNo, kNv);
  });
  const std::string outr = capture([&] {
    mp_mp2_r(r[0].c_str(), r[2].c_str(), r[5].c_str(), "q_Doo", "q_Dvv", "q_Pvvoo", &Erot, kNo, kNv);
  });
  EXPECT_NEAR(Ecan, Eref, 1e-12);
  EXPECT_NEAR(Erot, Eref, 1e-10);
  EXPECT_LT(Eref, -1e-3);
  EXPECT_EQ(outr.find("not converged"), std::string::npos);
  EXPECT_NE(outr.find("qvo:"), std::string::npos);
  EXPECT_NE(outr.find("o(2):"), std::string::npos);
  // Invariants of the rotated densities: traces.
  const std::vector<double> Dc = get("c_Doo", kNo * kNo), Dr = get("q_Doo", kNo * kNo);
  const std::vector<double> Vc = get("c_Dvv", kNv * kNv), Vr = get("q_Dvv", kNv * kNv);
  double tc = 0, tr = 0, uc = 0, ur = 0;
  for (int i = 0; i < kNo; ++i) tc += Dc[i * kNo + i], tr += Dr[i * kNo + i];
  for (int a = 0; a < kNv; ++a) uc += Vc[a * kNv + a], ur += Vr[a * kNv + a];
  EXPECT_NEAR(tc, tr, 1e-10);
  EXPECT_NEAR(uc, ur, 1e-10);
  EXPECT_NEAR(tc + uc, 0.0, 1e-10);  // the correlation part moves no electrons

  // Both solvers on the non-diagonal blocks give one X.
  const std::vector<double> K = get(r[5], n), Foo = get(r[0], kNo * kNo), Fvv = get(r[2], kNv * kNv);
  std::vector<double> X1(n), X2(n);
  sdk_t2_solve_r(X1.data(), K.data(), Foo.data(), Fvv.data(), kNo, kNv);
  sdk_t2_solve_eigen_r(X2.data(), K.data(), Foo.data(), Fvv.data(), kNo, kNv);
  double dx = 0.0;
  for (int64_t k = 0; k < n; ++k) dx = std::max(dx, std::fabs(X1[k] - X2[k]));
  EXPECT_LT(dx, 1e-11);
  // Round trip of the eigenbasis transformation with random orthogonal U.
  std::mt19937 rng(3);
  const std::vector<double> Uo = mc_test::orthonormal(kNo, kNo, rng), Uv = mc_test::orthonormal(kNv, kNv, rng);
  std::vector<double> Y = K;
  sdk_t2_eigen_tran_r(Y.data(), Uo.data(), Uv.data(), kNo, kNv, 1);
  double moved = 0.0;
  for (int64_t k = 0; k < n; ++k) moved = std::max(moved, std::fabs(Y[k] - K[k]));
  EXPECT_GT(moved, 1e-3);
  sdk_t2_eigen_tran_r(Y.data(), Uo.data(), Uv.data(), kNo, kNv, -1);
  for (int64_t k = 0; k < n; ++k) ASSERT_NEAR(Y[k], K[k], 1e-13);
  // Diagonal blocks: one step gives B / D exactly; B = 0 gives 0.
  std::vector<double> X3(n), Z(n, 0.0);
  sdk_t2_solve_r(X3.data(), Kc.data(), Fooc.data(), Fvvc.data(), kNo, kNv);
  for (int64_t k = 0; k < n; ++k) Z[k] = 0.0;
  sdk_t2_update_r(Z.data(), Kc.data(), Fooc.data(), Fvvc.data(), kNo, kNv, 0.0);
  // Rounding of the diagonal blocks (1e-16) allows a last-digit change.
  for (int64_t k = 0; k < n; ++k) ASSERT_NEAR(X3[k], Z[k], 1e-14);
  std::vector<double> zero(n, 0.0), X4(n, 1.0);
  sdk_t2_solve_r(X4.data(), zero.data(), Foo.data(), Fvv.data(), kNo, kNv);
  EXPECT_EQ(*std::max_element(X4.begin(), X4.end()), 0.0);
}

}  // namespace

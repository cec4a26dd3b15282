// Coulomb and exchange from the packed four-index list against dense
// contractions, the half transformation against its definition, and the
// dense SCF on water (STO-3G integrals over psi4's orbitals as the basis):
// closed-shell and unrestricted runs give psi4's SCF energy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "correlation/reference/ref_incore.hpp"
#include "support/test_support.hpp"

namespace {

#include "../mcscf/dci_psi4_ref.inc"
#include "ref_ci_psi4_ref.inc"

// Compares routines that work on packed symmetric storage with plain loops over a dense copy of
// the same numbers. The pair index below puts the larger index first, so (1,3) and (3,1) both give
// 3*4/2+1 = 7, and applying it twice addresses a four-index element. The random list feeds the
// contraction test, while the SCF test takes its integrals from the included water data and the
// last test expects a fatal error. The runtime is started before the routines are called.
int64_t pk(int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Random packed list with the symmetry of real integrals, and its dense form.
struct Eri {
  int N;
  std::vector<double> packed, dense;
  double operator()(int p, int q, int r, int s) const { return dense[((p * N + q) * N + r) * N + s]; }
};

// Draws one value per unique packed element and fills the dense array through the nested pair
// index, so permuted indices agree exactly. N = 5 gives 15 pairs, 120 packed values and 625 dense
// ones.
Eri random_eri(int N, unsigned seed) {
  Eri e{N, {}, std::vector<double>(N * N * N * N)};
  const int P = N * (N + 1) / 2;
  e.packed.resize(P * (P + 1) / 2);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double& v : e.packed) v = u(rng);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) e.dense[((p * N + q) * N + r) * N + s] = e.packed[pk(pk(p, q), pk(r, s))];
  return e;
}

TEST(RefIncore, CoulombExchangeAndHalfTransformEqualDenseContractions) {
  test_runtime_init();
  const int N = 5, P = 15;
  const Eri I = random_eri(N, 4);
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> Da(P), Db(P), C(2 * N);
  for (double& v : Da) v = u(rng);
  for (double& v : Db) v = u(rng);
  for (double& v : C) v = u(rng);
  std::vector<double> J(P), K(P), J2(P), Ka(P), Kb(P);
  ref_jk_from_packed_integrals(J.data(), K.data(), Da.data(), I.packed.data(), N);
  ref_jk_unrestricted(J2.data(), Ka.data(), Kb.data(), Da.data(), Db.data(), I.packed.data(), N);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double j = 0, jt = 0, k = 0, kb = 0;
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) {
          // Da holds the plain matrix elements of one spin. The 2 accounts for both spins, not for
          // symmetry, since the full loop over r and s already visits both orders of a pair.
          j += I(p, q, r, s) * 2.0 * Da[pk(r, s)];
          jt += I(p, q, r, s) * (Da[pk(r, s)] + Db[pk(r, s)]);
          // The exchange outputs carry their minus sign, so K is added to J rather than
          // subtracted.
          k -= I(p, r, q, s) * Da[pk(r, s)];
          kb -= I(p, r, q, s) * Db[pk(r, s)];
        }
      EXPECT_NEAR(J[pk(p, q)], j, 1e-12);
      EXPECT_NEAR(K[pk(p, q)], k, 1e-12);
      EXPECT_NEAR(J2[pk(p, q)], jt, 1e-12);
      EXPECT_NEAR(Ka[pk(p, q)], k, 1e-12);
      EXPECT_NEAR(Kb[pk(p, q)], kb, 1e-12);
    }
  std::vector<double> W(2 * N * P);
  ref_half_transform(W.data(), C.data(), I.packed.data(), N, 2);
  for (int m = 0; m < 2; ++m)
    for (int r = 0; r < N; ++r)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) {
          double x = 0;
          for (int s = 0; s < N; ++s) x += I(p, q, r, s) * C[m * N + s];
          // W runs over orbital, then r, then the packed pair: m = 1, r = 2 and pair (3,1) sit at
          // (1*5+2)*15+7 = 112.
          EXPECT_NEAR(W[(m * N + r) * P + pk(p, q)], x, 1e-12);
        }
}

TEST(RefIncore, DenseScfGivesPsi4Energy) {
  test_runtime_init();
  const int N = kWaterN, P = N * (N + 1) / 2;
  std::vector<double> S(P, 0.0);
  for (int p = 0; p < N; ++p) S[pk(p, p)] = 1.0;
  // Start: the orbitals rotated away from the SCF ones (a fixed mixing of
  // occupied and virtual orbitals), so the SCF has work to do.
  std::vector<double> C0(N * N, 0.0);
  for (int k = 0; k < N; ++k) C0[k * N + k] = 1.0;
  // Rotating neighbouring rows in turn keeps them orthonormal, as the unit overlap requires of a
  // starting guess.
  for (int k = 0; k + 1 < N; ++k) {
    const double c = std::cos(0.2), s = std::sin(0.2);
    for (int p = 0; p < N; ++p) {
      const double a = C0[k * N + p], b = C0[(k + 1) * N + p];
      C0[k * N + p] = c * a - s * b;
      C0[(k + 1) * N + p] = s * a + c * b;
    }
  }
  for (int closed : {1, 0}) {
    // Both runs need fresh copies, because the solver overwrites the orbitals. The closed-shell
    // run passes the alpha arrays for both spins.
    std::vector<double> Ca(C0), Cb(C0), ea(N), eb(N);
    double E = 0.0;
    testing::internal::CaptureStdout();
    if (closed)
      ref_dense_scf(S.data(), kWaterH, kWaterR, Ca.data(), Ca.data(), ea.data(), ea.data(), &E, N, 5, 5, 1);
    else
      ref_dense_scf(S.data(), kWaterH, kWaterR, Ca.data(), Cb.data(), ea.data(), eb.data(), &E, N, 5, 5, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The solver returns the electronic energy alone, so the nuclear repulsion is added before
    // comparing.
    EXPECT_NEAR(E + kWaterEnuc, kWaterScf, 1e-9) << closed;
    EXPECT_EQ(out.find("not converged"), std::string::npos);
    // Canonical orbitals: the orbital energies ascend.
    for (int k = 1; k < N; ++k) EXPECT_LE(ea[k - 1], ea[k]);
  }
}

TEST(RefIncore, MoreBetaThanAlphaIsRefused) {
  test_runtime_init();
  std::vector<double> S{1.0}, H{-1.0}, I{0.5}, C{1.0}, e{0.0};
  double E = 0;
  EXPECT_FATAL(ref_dense_scf(S.data(), H.data(), I.data(), C.data(), C.data(), e.data(), e.data(), &E, 1, 0, 1, 0),
               "at least as many alpha as beta");
}

}  // namespace

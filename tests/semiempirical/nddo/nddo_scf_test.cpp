// Contractions over the NDDO integral list against dense N^4 sums, pair
// densities against derivatives of the two-electron energy, and the
// orthogonaliser with its overlap weight against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

namespace {

int64_t pr(int a, int b) { return a >= b ? int64_t(a) * (a + 1) / 2 + b : int64_t(b) * (b + 1) / 2 + a; }

// Three atoms with 4, 1 and 4 functions.
const int kFirst[4] = {0, 4, 5, 9};
const int kN = 3, kn = 9, kP = 45, kQ = 21 * 22 / 2;


// The dense array (ab|cd) of a list: non-zero only when a, b share an atom
// and c, d share an atom; every permutation filled. Entries are addressed by
// walking the list in its storage order.
std::vector<double> dense(const std::vector<double>& G) {
  std::vector<double> V(size_t(kn) * kn * kn * kn, 0.0);
  int64_t k = 0;
  for (int A = 0; A < kN; ++A)
    for (int B = 0; B <= A; ++B)
      for (int mu = kFirst[A]; mu < kFirst[A + 1]; ++mu)
        for (int nu = kFirst[A]; nu <= mu; ++nu)
          for (int la = kFirst[B]; la < kFirst[B + 1]; ++la)
            for (int si = kFirst[B]; si <= la; ++si) {
              if (pr(la, si) > pr(mu, nu)) continue;
              const double g = G[k++];
              const int i[4] = {mu, nu, la, si};
              for (int s = 0; s < 8; ++s) {
                int a = i[0], b = i[1], c = i[2], d = i[3];
                if (s & 1) std::swap(a, b);
                if (s & 2) std::swap(c, d);
                if (s & 4) {
                  std::swap(a, c);
                  std::swap(b, d);
                }
                V[((size_t(a) * kn + b) * kn + c) * kn + d] = g;
              }
            }
  EXPECT_EQ(k, kQ);
  return V;
}

double full(const std::vector<double>& D, int a, int b) { return D[pr(a, b)]; }

TEST(NddoScf, ContractionsEqualDenseSumsAndPairDensitiesAreDerivatives) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> G(kQ), Da(kP), Db(kP), Pt(kP);
  for (double& g : G) g = u(rng);
  for (int p = 0; p < kP; ++p) {
    Da[p] = u(rng);
    Db[p] = u(rng);
    Pt[p] = Da[p] + Db[p];
  }
  const std::vector<double> V = dense(G);
  auto v = [&](int a, int b, int c, int d) { return V[((size_t(a) * kn + b) * kn + c) * kn + d]; };
  std::vector<double> J(kP, 0.5), K(kP, 0.5);
  nddo_coulomb_add(J.data(), Da.data(), G.data(), kFirst, kN);
  nddo_exchange_sub(K.data(), Da.data(), G.data(), kFirst, kN);
  for (int a = 0; a < kn; ++a)
    for (int b = 0; b <= a; ++b) {
      double j = 0, x = 0;
      for (int c = 0; c < kn; ++c)
        for (int d = 0; d < kn; ++d) {
          j += v(a, b, c, d) * full(Da, c, d);
          x += v(a, c, b, d) * full(Da, c, d);
        }
      EXPECT_NEAR(J[pr(a, b)], 0.5 + j, 1e-12) << a << " " << b;
      EXPECT_NEAR(K[pr(a, b)], 0.5 - x, 1e-12) << a << " " << b;
    }
  // E2 = 1/2 sum (ab|cd) (P_ab P_cd - Da_ac Da_bd - Db_ac Db_bd) is linear in
  // the list: its derivative with respect to entry k is E2 of the unit list.
  std::vector<double> Gam(kQ);
  nddo_pair_density_coulomb(Gam.data(), Pt.data(), kFirst, kN);
  nddo_pair_density_exchange(Gam.data(), Da.data(), kFirst, kN);
  nddo_pair_density_exchange(Gam.data(), Db.data(), kFirst, kN);
  std::vector<double> unit(kQ, 0.0);
  int64_t k = 0;
  for (int A = 0; A < kN; ++A)
    for (int B = 0; B <= A; ++B) {
      const int64_t pa = (kFirst[A + 1] - kFirst[A]) * (kFirst[A + 1] - kFirst[A] + 1) / 2;
      const int64_t pb = (kFirst[B + 1] - kFirst[B]) * (kFirst[B + 1] - kFirst[B] + 1) / 2;
      const int64_t size = A == B ? pa * (pa + 1) / 2 : pa * pb;
      for (int64_t e = 0; e < size; ++e, ++k) {
        if (A == B) continue;  // one-centre entries carry the Coulomb part at half weight
        unit[k] = 1.0;
        const std::vector<double> W = dense(unit);
        unit[k] = 0.0;
        double e2 = 0.0;
        for (int a = 0; a < kn; ++a)
          for (int b = 0; b < kn; ++b)
            for (int c = 0; c < kn; ++c)
              for (int d = 0; d < kn; ++d) {
                const double w = W[((size_t(a) * kn + b) * kn + c) * kn + d];
                if (w != 0.0)
                  e2 += 0.5 * w *
                        (full(Pt, a, b) * full(Pt, c, d) - full(Da, a, c) * full(Da, b, d) -
                         full(Db, a, c) * full(Db, b, d));
              }
        EXPECT_NEAR(Gam[k], e2, 1e-12) << k;
      }
    }
  EXPECT_EQ(k, kQ);
}

TEST(NddoScf, OverlapWeightIsTheDerivativeThroughTheOrthogonaliser) {
  test_runtime_init();
  const int n = 6, P = 21;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> S0(P), H(P), D(P);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      S0[pr(a, b)] = a == b ? 1.0 : 0.15 * u(rng);
      H[pr(a, b)] = u(rng);
      D[pr(a, b)] = u(rng);
    }
  auto energy = [&](const std::vector<double>& S) {
    std::vector<double> X(S), Hx(P), U(n * n), s(n);
    nddo_orthogonalize(Hx.data(), H.data(), X.data(), U.data(), s.data(), n);
    double e = 0.0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) e += D[pr(a, b)] * Hx[pr(a, b)];
    return e;
  };
  std::vector<double> X(S0), Hx(P), U(n * n), s(n), W(P), Dx(D);
  nddo_orthogonalize(Hx.data(), H.data(), X.data(), U.data(), s.data(), n);
  // X S X = 1.
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double v = 0.0;
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d) v += X[pr(a, c)] * S0[pr(c, d)] * X[pr(d, b)];
      EXPECT_NEAR(v, a == b ? 1.0 : 0.0, 1e-10);
    }
  nddo_orth_overlap_weight(W.data(), Dx.data(), X.data(), H.data(), U.data(), s.data(), n);
  // D becomes X D X: tr(X D X H) = tr(D Hx).
  double t1 = 0.0, t2 = 0.0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      t1 += Dx[pr(a, b)] * H[pr(a, b)];
      t2 += D[pr(a, b)] * Hx[pr(a, b)];
    }
  EXPECT_NEAR(t1, t2, 1e-12);
  const double h = 1e-4;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      std::vector<double> Sp(S0), Sm(S0);
      Sp[pr(a, b)] += h;
      Sm[pr(a, b)] -= h;
      const double fd = (energy(Sp) - energy(Sm)) / (2 * h);
      EXPECT_NEAR((a == b ? 1.0 : 2.0) * W[pr(a, b)], fd, 1e-7) << a << " " << b;
    }
}

TEST(NddoScf, PopulationsAndBondOrders) {
  test_runtime_init();
  // Atoms with 4 and 1 functions; closed shell Da = Db.
  const int first[3] = {0, 4, 5};
  std::vector<double> D(15);
  for (int p = 0; p < 15; ++p) D[p] = 0.1 * (p + 1);
  ::testing::internal::CaptureStdout();
  nddo_print_populations(D.data(), D.data(), first, 2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Diagonal elements at 0, 2, 5, 9, 14: s 2*0.1, p 2*(0.3+0.6+1.0), H 2*1.5.
  const std::string head = " pop:\n  0.20000  3.80000\n  3.00000\n bond:\n";
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  // Bond order of the pair: 4 times the sum of squares of the alpha block
  // (elements 10..13 of the packed matrix).
  const double bo = 4.0 * (1.1 * 1.1 + 1.2 * 1.2 + 1.3 * 1.3 + 1.4 * 1.4);
  const size_t row2 = out.find('\n', out.find(" bond:\n") + 7) + 1;
  EXPECT_NEAR(std::strtod(out.c_str() + row2, nullptr), bo, 1e-9) << out;
}

TEST(NddoScfDeathTest, NonPositiveOverlapIsRefused) {
  test_runtime_init();
  std::vector<double> S = {1.0, 1.5, 1.0}, H(3, 0.0), U(4), s(2), Hx(3);
  EXPECT_FATAL(nddo_orthogonalize(Hx.data(), H.data(), S.data(), U.data(), s.data(), 2),
               "the overlap matrix has the eigenvalue");
}

}  // namespace

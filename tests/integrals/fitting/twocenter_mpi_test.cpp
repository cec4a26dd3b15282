// The two-centre fit of a diatomic against the global constrained fit built
// from reference integrals, and its gradient against central differences
// (1 to 4 processes; two atoms, so 3 and 4 processes leave some idle).
#include <gtest/gtest.h>

#include <string>

#include "fit_fixture.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "ref3c.hpp"

namespace {

// HF off axis.
const char* kHF = "$molecule units=bohr cartesian\n 9 0.0 0.0 0.0\n 1 0.1 0.2 1.75\n$end\n";
constexpr double kThr = 1e-12;

struct Plan {
  std::vector<int32_t> owner, partners;
};
Plan plan_of(int N) {
  Plan p{std::vector<int32_t>(N), std::vector<int32_t>(static_cast<size_t>(N) * N)};
  if (msg_master) {
    store_read("Kpr", 0, p.owner.data(), 4 * N);
    store_read("Krr", 0, p.partners.data(), 4 * static_cast<int64_t>(N) * N);
  }
  msg_op(p.owner.data(), N, MSG_INT, 0, 'b');
  msg_op(p.partners.data(), N * N, MSG_INT, 0, 'b');
  return p;
}

// The coefficient entry of this process, pair by pair: f(A, P, block, count)
// with block 0 the coefficients on P's functions, 1 those on A's.
template <class F>
void each_block(const ft::System& s, const Plan& p, F f) {
  const int N = s.N();
  for (int A = 0; A < N; ++A) {
    if (p.owner[A] != msg_rank) continue;
    for (int k = 0; k < N; ++k) {
      const int P = p.partners[static_cast<size_t>(A) * N + k];
      if (P < 0) break;
      const int64_t prod = static_cast<int64_t>(s.orb->atoms[A]->nfunc) * s.orb->atoms[P]->nfunc;
      f(A, P, 0, prod * s.aux->atoms[P]->nfunc);
      if (P != A) f(A, P, 1, prod * s.aux->atoms[A]->nfunc);
    }
  }
}

TEST(FitTwoCentre, DiatomicEqualsTheGlobalConstrainedFit) {
  ft::System s = ft::load(kHF, 1);
  const int n = s.n(), naux = s.naux(), N = s.N();
  ::testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", nullptr, "IC", "Cmnn", nullptr,
                              nullptr, nullptr, nullptr, 0, 0, kThr, 1e-10);
  ::testing::internal::GetCapturedStdout();
  const Plan plan = plan_of(N);
  // Every process's pairs, gathered on the master as (A, P) -> coefficients.
  std::vector<double> X(static_cast<size_t>(N) * N * naux * n * n, 0.0);  // [A][P][a][b][K over the pair's set]
  auto at = [&](int A, int P) { return X.data() + (static_cast<size_t>(A) * N + P) * naux * n * n; };
  store_seek("Cmnn", 0, 0);
  each_block(s, plan, [&](int A, int P, int block, int64_t count) {
    std::vector<double> c(count);
    store_read("Cmnn", -1, c.data(), 8 * count);
    // Layout: a (outer), b, K; rows of the pair's local set: P's, then A's.
    const int nA = s.orb->atoms[A]->nfunc, nP = s.orb->atoms[P]->nfunc, nK = count / (nA * nP);
    const int M = s.aux->atoms[P]->nfunc + (P == A ? 0 : s.aux->atoms[A]->nfunc);
    const int row0 = block == 0 ? 0 : s.aux->atoms[P]->nfunc;
    for (int a = 0; a < nA; ++a)
      for (int b = 0; b < nP; ++b)
        for (int K = 0; K < nK; ++K) at(A, P)[(static_cast<size_t>(a) * nP + b) * M + row0 + K] = c[(a * nP + b) * nK + K];
  });
  msg_op(X.data(), static_cast<int>(X.size()), MSG_DOUBLE, 0, '+');
  std::vector<double> Vg(static_cast<size_t>(naux) * (naux + 1) / 2), Sg(s.np()), Qg(4 * naux);
  fit_metric_matrix(s.aux, Vg.data());
  int1e_overlap(s.orb, Sg.data(), 0.0);  // collective timer, values on the master
  if (msg_master) {
    int1e_function_moments(s.aux, Qg.data());
    const std::vector<double> T = ft::ref_tensor(s);
    for (int A = 0; A < N; ++A)
      for (int P = 0; P < N; ++P) {
        // The local set: P's auxiliary functions, then A's (P != A).
        std::vector<int> set;
        for (int K = s.aux->atom_first[P]; K < s.aux->atom_first[P + 1]; ++K) set.push_back(K);
        if (P != A)
          for (int K = s.aux->atom_first[A]; K < s.aux->atom_first[A + 1]; ++K) set.push_back(K);
        const int M = static_cast<int>(set.size());
        std::vector<double> V(static_cast<size_t>(M) * (M + 1) / 2), Q(M), u;
        for (int i = 0; i < M; ++i) {
          Q[i] = Qg[set[i]];
          for (int j = 0; j <= i; ++j) V[static_cast<size_t>(i) * (i + 1) / 2 + j] = ft::packed_at(Vg.data(), set[i], set[j]);
        }
        u = ft::solve(V.data(), Q.data(), M);
        double h = 0;
        for (int i = 0; i < M; ++i) h += Q[i] * u[i];
        const int fA = s.orb->atom_first[A], nA = s.orb->atom_first[A + 1] - fA;
        const int fP = s.orb->atom_first[P], nP = s.orb->atom_first[P + 1] - fP;
        for (int a = 0; a < nA; ++a)
          for (int b = 0; b < nP; ++b) {
            std::vector<double> B(M);
            for (int i = 0; i < M; ++i) B[i] = T[(static_cast<size_t>(fA + a) * n + fP + b) * naux + set[i]];
            std::vector<double> x = ft::solve(V.data(), B.data(), M);
            double r = ft::packed_at(Sg.data(), fA + a, fP + b);
            for (int i = 0; i < M; ++i) r -= B[i] * u[i];
            double charge = 0;
            const double* got = at(A, P) + (static_cast<size_t>(a) * nP + b) * M;
            for (int i = 0; i < M; ++i) {
              x[i] += u[i] * r / h;
              ASSERT_NEAR(got[i], x[i], 1e-9 * (1 + std::fabs(x[i]))) << A << P << " " << a << " " << b << " " << i;
              charge += Q[i] * got[i];
            }
            // The fitted density keeps the product's charge.
            EXPECT_NEAR(charge, ft::packed_at(Sg.data(), fA + a, fP + b), 1e-10);
          }
      }
  }
  mem_free(s.mol);
}

// sum W X over this process's pairs, summed onto the master.
double weighted(const ft::System& s, const Plan& p, double cut) {
  ri_two_center_fit("Cx", "ICx", s.orb, s.aux, p.owner.data(), p.partners.data(), 0, kThr, cut);
  double e = 0;
  int64_t k = 0;
  store_seek("Cx", 0, 0);
  each_block(s, p, [&](int, int, int, int64_t count) {
    std::vector<double> c(count);
    store_read("Cx", -1, c.data(), 8 * count);
    for (int64_t i = 0; i < count; ++i, ++k) e += std::cos(0.013 * k) * c[i];
  });
  msg_op(&e, 1, MSG_DOUBLE, 0, '+');
  return e;
}

TEST(FitTwoCentre, GradientMatchesCentralDifferences) {
  ft::System s = ft::load(kHF, 1);
  const int N = s.N();
  ::testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0, 0, kThr, 1e-10);
  ::testing::internal::GetCapturedStdout();
  const Plan plan = plan_of(N);
  weighted(s, plan, 1e-10);  // creates "Cx" and "ICx"
  // W in the layout of the coefficients.
  int64_t total = 0;
  each_block(s, plan, [&](int, int, int, int64_t count) { total += count; });
  std::vector<double> W(total);
  for (int64_t k = 0; k < total; ++k) W[k] = std::cos(0.013 * k);
  store_write("W", 0, W.data(), 8 * total);
  std::vector<double> G(3 * N, 0.0);
  ::testing::internal::CaptureStdout();
  ri_two_center_fit_gradient("W", "ICx", s.orb, s.aux, msg_master ? G.data() : nullptr, 0, kThr, 1e-10);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("dropped"), std::string::npos);
  const double h = 1e-4;
  for (int q = 0; q < 3 * N; ++q) {
    const double x0 = s.mol->xyz[q];
    s.mol->xyz[q] = x0 + h;
    const double ep = weighted(s, plan, 1e-10);
    s.mol->xyz[q] = x0 - h;
    const double em = weighted(s, plan, 1e-10);
    s.mol->xyz[q] = x0;
    if (msg_master) {
      EXPECT_NEAR(G[q], (ep - em) / (2 * h), 1e-7 * (1 + std::fabs(G[q]))) << q;
      EXPECT_GT(std::fabs(G[q]), 1e-4) << q;
    }
  }
  if (msg_master) {
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(G[x] + G[3 + x], 0.0, 1e-12);
  }
  // A cut inside the local spectra drops eigenvectors: the fit still keeps
  // the charges, and the gradient says that it is approximate.
  std::vector<double> G2(3 * N, 0.0);
  ::testing::internal::CaptureStdout();
  ri_two_center_fit_gradient("W", "ICx", s.orb, s.aux, msg_master ? G2.data() : nullptr, 0, kThr, 1e-3);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (msg_master) {
    EXPECT_NE(out.find("eigenvectors of local metrics below 0.001 were dropped"), std::string::npos) << out;
  }
  mem_free(s.mol);
}

}  // namespace

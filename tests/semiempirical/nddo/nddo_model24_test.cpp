// Model variants 2 and 4 end to end on the demonstration parameters: the
// gradient against central differences of the converged energy for closed
// and open shells, zero net force and torque, the open-shell equations with
// Na = Nb against the closed-shell ones, the full-array contractions against
// dense sums, the one-atom evaluation and the refusal of a singular overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_calc_support.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

int64_t pr(int64_t a, int64_t b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

struct Result {
  double E = 0.0;
  Vec grad;
  double dipole[9] = {};
  int converged = 0;
  std::string out;
};

// One molecule in variant 2 or 4 from the frame's default start orbitals
// (eigenvectors of the start matrix).
Result run(const NddoParameterTable& t, int variant, const std::vector<int>& Z, const Vec& xyz, int charge, int mult,
           int print = 0, bool capture = true) {
  const int N = static_cast<int>(Z.size());
  std::vector<const NddoElementRecord*> recs;
  std::vector<int> first(N + 1, 0);
  int Nel = -charge;
  for (int a = 0; a < N; ++a) {
    recs.push_back(&t.rec[Z[a]]);
    first[a + 1] = first[a] + t.rec[Z[a]].nfunc;
    Nel += t.rec[Z[a]].ne_total;
  }
  const int n = first[N], Nb = (Nel - mult + 1) / 2, Na = Nb + mult - 1;
  Vec F0(n * (n + 1) / 2), C(n * n), e(n);
  nddo_guess_matrix(F0.data(), xyz.data(), recs.data(), N);
  eig_sym(F0.data(), C.data(), e.data(), n);
  Result r;
  r.grad.assign(3 * N, 0.0);
  if (capture) ::testing::internal::CaptureStdout();
  r.converged = nddo_calculate_model24(variant, xyz.data(), recs.data(), first.data(), Na, Nb, N, C.data(), e.data(),
                                       &r.E, r.grad.data(), r.dipole, print);
  if (capture) r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

// Formaldehyde bent out of shape (bohr): O, C, H, H.
const std::vector<int> kZ = {8, 6, 1, 1};
const Vec kXyz = {0.05, -0.1, 2.30, 0.0, 0.02, 0.0, 1.80, 0.1, -1.05, -1.72, -0.15, -1.20};

TEST(NddoModel24, GradientEqualsCentralDifferencesClosedAndOpenShell) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  struct Case {
    int variant, charge, mult;
  };
  const Case cases[] = {{2, 0, 1}, {2, 1, 2}, {4, 0, 1}, {4, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant) + " multiplicity " + std::to_string(c.mult));
    const Result r = run(t, c.variant, kZ, kXyz, c.charge, c.mult);
    ASSERT_EQ(r.converged, 1) << r.out;
    const double h = 1e-4;
    Vec xyz = kXyz;
    for (size_t k = 0; k < xyz.size(); ++k) {
      xyz[k] = kXyz[k] + h;
      const double ep = run(t, c.variant, kZ, xyz, c.charge, c.mult).E;
      xyz[k] = kXyz[k] - h;
      const double em = run(t, c.variant, kZ, xyz, c.charge, c.mult).E;
      xyz[k] = kXyz[k];
      EXPECT_NEAR(r.grad[k], (ep - em) / (2 * h), 1e-6) << "coordinate " << k;
    }
    double force[3] = {}, torque[3] = {};
    for (int a = 0; a < 4; ++a) {
      const double* R = &kXyz[3 * a];
      const double* G = &r.grad[3 * a];
      for (int k = 0; k < 3; ++k) force[k] += G[k];
      torque[0] += R[1] * G[2] - R[2] * G[1];
      torque[1] += R[2] * G[0] - R[0] * G[2];
      torque[2] += R[0] * G[1] - R[1] * G[0];
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(force[k], 0.0, 1e-9);
      EXPECT_NEAR(torque[k], 0.0, 1e-8);
    }
  }
}

TEST(NddoModel24, OpenShellEquationsWithEqualSpinsGiveTheClosedShell) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  const int N = 4;
  std::vector<const NddoElementRecord*> recs;
  std::vector<int> first(N + 1, 0);
  for (int a = 0; a < N; ++a) {
    recs.push_back(&t.rec[kZ[a]]);
    first[a + 1] = first[a] + t.rec[kZ[a]].nfunc;
  }
  const int n = first[N];
  const int64_t P = n * (n + 1) / 2, R = P * (P + 1) / 2;
  for (int variant : {2, 4}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    Vec S(P, 0.0), H(P, 0.0), G(R);
    if (variant == 2) {
      nddo_full_integrals_model2(H.data(), G.data(), kXyz.data(), recs.data(), N);
      for (int a = 0; a < n; ++a) S[pr(a, a)] = 1.0;
    } else {
      nddo_overlap_matrix(S.data(), kXyz.data(), recs.data(), N);
      nddo_kinetic_matrix(H.data(), kXyz.data(), recs.data(), N, 1);
      nddo_attraction_matrix(H.data(), kXyz.data(), recs.data(), N, 1);
      nddo_full_coulomb_build(G.data(), kXyz.data(), recs.data(), N);
    }
    Vec W[2], Dt[2], C[2], e[2], Gam[2];
    double E[2];
    for (int form = 0; form < 2; ++form) {
      Vec F0(P);
      C[form].assign(n * n, 0.0);
      e[form].assign(n, 0.0);
      nddo_guess_matrix(F0.data(), kXyz.data(), recs.data(), N);
      eig_sym(F0.data(), C[form].data(), e[form].data(), n);
      W[form].assign(P, 0.0);
      Dt[form].assign(P, 0.0);
      Gam[form] = G;
      E[form] = 1.25;  // a core energy
      ::testing::internal::CaptureStdout();
      const int conv = nddo_scf_model24(S.data(), H.data(), Gam[form].data(), W[form].data(), Dt[form].data(),
                                        C[form].data(), e[form].data(), &E[form], first.data(), 6, 6, n, N, 256, 0,
                                        form);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(conv, 1);
    }
    EXPECT_NEAR(E[1], E[0], 1e-12);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(e[1][k], e[0][k], 1e-8) << "orbital energy " << k;
    for (int64_t p = 0; p < P; ++p) {
      EXPECT_NEAR(Dt[1][p], Dt[0][p], 1e-8) << "density " << p;
      EXPECT_NEAR(W[1][p], W[0][p], 1e-8) << "overlap weight " << p;
    }
    for (int64_t x = 0; x < R; ++x) ASSERT_NEAR(Gam[1][x], Gam[0][x], 1e-8) << "pair density " << x;
  }
}

TEST(NddoModel24, FullArrayContractionsEqualDenseSums) {
  test_runtime_init();
  // A random array with the 8-fold symmetry of the integrals and random
  // densities of two spins: J, K and the pair density against N^4 sums.
  const int n = 5;
  const int64_t P = n * (n + 1) / 2, R = P * (P + 1) / 2;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec G(R), Da(P), Db(P);
  for (double& v : G) v = u(rng);
  for (double& v : Da) v = u(rng);
  for (double& v : Db) v = u(rng);
  auto g = [&](int a, int b, int c, int d) { return G[pr(pr(a, b), pr(c, d))]; };
  Vec J(P), Ka(P), Kb(P), Ks(P), J2(P);
  nddo_full_coulomb_exchange(J.data(), Ka.data(), Kb.data(), Da.data(), Db.data(), G.data(), n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double j = 0.0, ka = 0.0, kb = 0.0;
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          j += g(p, q, r, s) * (Da[pr(r, s)] + Db[pr(r, s)]);
          ka -= g(p, r, q, s) * Da[pr(r, s)];
          kb -= g(p, r, q, s) * Db[pr(r, s)];
        }
      EXPECT_NEAR(J[pr(p, q)], j, 1e-12) << p << " " << q;
      EXPECT_NEAR(Ka[pr(p, q)], ka, 1e-12) << p << " " << q;
      EXPECT_NEAR(Kb[pr(p, q)], kb, 1e-12) << p << " " << q;
    }
  // One exchange array: only Ka is formed, and it equals the two-array one.
  nddo_full_coulomb_exchange(J2.data(), Ks.data(), Ks.data(), Da.data(), Db.data(), G.data(), n);
  for (int64_t p = 0; p < P; ++p) {
    EXPECT_NEAR(J2[p], J[p], 1e-14);
    EXPECT_NEAR(Ks[p], Ka[p], 1e-14);
  }
  // The pair density is the derivative of the two-electron energy
  // 1/2 sum (pq|rs) (P_pq P_rs - Da_pr Da_qs - Db_pr Db_qs) with respect to
  // each ordered integral: contracted with G over all orderings it gives
  // that energy back.
  Vec Gam(R);
  nddo_full_pair_density(Gam.data(), Da.data(), Db.data(), n);
  double e2 = 0.0, e2ref = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          const double Ppq = Da[pr(p, q)] + Db[pr(p, q)], Prs = Da[pr(r, s)] + Db[pr(r, s)];
          e2ref += 0.5 * g(p, q, r, s) *
                   (Ppq * Prs - Da[pr(p, r)] * Da[pr(q, s)] - Db[pr(p, r)] * Db[pr(q, s)]);
          e2 += Gam[pr(pr(p, q), pr(r, s))] * g(p, q, r, s);
        }
  EXPECT_NEAR(e2, e2ref, 1e-10 * (1.0 + std::fabs(e2ref)));
}

TEST(NddoModel24, OneAtomIsEvaluatedOnce) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  double E[2];
  for (int variant : {2, 4}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    // The oxygen atom as a triplet: the start orbitals are canonicalised and
    // their energy is the result; one iteration line.
    const Result r = run(t, variant, {8}, {0.3, -0.2, 1.0}, 0, 3, 1);
    EXPECT_NE(r.out.find(" it=  0:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" it=  1:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("evaluated once"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no convergence"), std::string::npos) << r.out;
    for (double g : r.grad) EXPECT_EQ(g, 0.0);
    E[variant / 4] = r.E;
  }
  // Variant 4 differs from variant 2 for one atom only through its computed
  // one-centre overlap, which is the unit matrix to the accuracy of the
  // Gaussian expansions.
  EXPECT_NEAR(E[1], E[0], 1e-4);
}

TEST(NddoModel24DeathTest, SingularOverlapIsRefusedNamingTheAtoms) {
  test_runtime_init();
  const NddoParameterTable t = nddo_demo_table(-1)[0];
  // Two hydrogen atoms on one point.
  const Vec xyz = {0, 0, 0, 0, 1.4, 1.0, 0, 1.4, 1.0};
  EXPECT_FATAL(run(t, 4, {8, 1, 1}, xyz, 0, 1, 0, false), "atoms 2 and 3 are too close");
  EXPECT_FATAL(run(t, 2, {8, 1, 1}, xyz, 0, 1, 0, false), "atoms 2 and 3 are too close");
}

}  // namespace

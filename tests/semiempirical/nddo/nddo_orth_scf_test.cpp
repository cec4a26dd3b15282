// The SCF routines of variants 1, 3 and 5 against each other: with a unit
// overlap matrix (X = 1), no orthogonal-basis correction and a mixed array
// that holds only the integrals between one-centre pairs, the energies of
// variants 1 and 3 are the NDDO energy that variant 5 minimises, so the
// three independent iterations must reach one value (closed and open
// shell). Also the response of a molecule without virtual orbitals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "semiempirical/nddo/nddo_calc_support.hpp"

namespace {

int64_t pr(int a, int b) { return a >= b ? int64_t{a} * (a + 1) / 2 + b : int64_t{b} * (b + 1) / 2 + a; }

struct System {
  int N = 3, n = 0, Nff = 0;
  std::vector<int> first;
  int64_t P = 0, Q = 0;
  std::vector<double> S, H, Hx, G, A3, F0;
};

// Water on the demonstration parameters: one-electron matrix, NDDO list,
// the list spread into the mixed-array layout, and the start matrix.
System water_system(const NddoParameterTable& t, NddoTestMolecule& m) {
  System s;
  s.N = static_cast<int>(m.Z.size());
  std::vector<const NddoElementRecord*> rec(s.N);
  s.first.assign(s.N + 1, 0);
  for (int a = 0; a < s.N; ++a) {
    rec[a] = &t.rec[m.Z[a]];
    s.first[a + 1] = s.first[a] + rec[a]->nfunc;
    s.Nff += rec[a]->nfunc * (rec[a]->nfunc + 1) / 2;
  }
  s.n = s.first[s.N];
  s.P = int64_t{s.n} * (s.n + 1) / 2;
  s.Q = int64_t{s.Nff} * (s.Nff + 1) / 2;
  s.S.assign(s.P, 0.0);
  for (int i = 0; i < s.n; ++i) s.S[pr(i, i)] = 1.0;
  s.H.assign(s.P, 0.0);
  s.Hx.assign(2 * s.P, 0.0);
  s.G.assign(s.Q, 0.0);
  const double* xyz = m.xyz.data();
  nddo_kinetic_matrix(s.H.data(), xyz, rec.data(), s.N, 1);
  nddo_core_projection_matrix(s.H.data(), xyz, rec.data(), s.N, 1);
  nddo_resonance_matrix(s.H.data(), xyz, rec.data(), s.N, 1);
  std::copy(s.H.begin(), s.H.end(), s.Hx.begin());
  nddo_guess_matrix(s.Hx.data() + s.P, xyz, rec.data(), s.N);
  s.F0.assign(s.Hx.begin() + s.P, s.Hx.end());
  nddo_integral_list_build(s.G.data(), xyz, rec.data(), s.N);
  // Entry k of the list is (mu nu|la si) over one-centre pairs, in the
  // storage order of the list; the mixed array holds it at both
  // (row mu nu, column la si) and (row la si, column mu nu).
  std::map<int64_t, int64_t> row;  // packed pair -> mixed-array row
  int64_t K = 0;
  for (int a = 0; a < s.N; ++a)
    for (int mu = s.first[a]; mu < s.first[a + 1]; ++mu)
      for (int nu = s.first[a]; nu <= mu; ++nu) row[pr(mu, nu)] = K++;
  s.A3.assign(s.P * s.Nff, 0.0);
  int64_t k = 0;
  for (int A = 0; A < s.N; ++A)
    for (int B = 0; B <= A; ++B)
      for (int mu = s.first[A]; mu < s.first[A + 1]; ++mu)
        for (int nu = s.first[A]; nu <= mu; ++nu)
          for (int la = s.first[B]; la < s.first[B + 1]; ++la)
            for (int si = s.first[B]; si <= la; ++si) {
              const int64_t p = pr(mu, nu), q = pr(la, si);
              if (q > p) continue;
              s.A3[row[p] * s.P + q] = s.G[k];
              s.A3[row[q] * s.P + p] = s.G[k];
              ++k;
            }
  EXPECT_EQ(k, s.Q);
  return s;
}

TEST(NddoOrthScf, Variants1And3ReduceToTheNddoEnergyOfVariant5) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = nddo_demo_table(-1);
  for (const auto& [Na, Nb] : {std::pair{4, 4}, std::pair{4, 3}, std::pair{5, 3}}) {
    SCOPED_TRACE("Na=" + std::to_string(Na) + " Nb=" + std::to_string(Nb));
    NddoTestMolecule m = nddo_test_water();
    System s = water_system(t[0], m);
    const int n = s.n;
    std::vector<double> C(n * n), e(n), C0(n * n), W(s.P), Dt(s.P), oPt(s.P), G2(s.Q), B3(s.P * s.Nff);
    std::vector<double> F = s.F0, H2(s.P, 0.0);
    eig_sym(F.data(), C0.data(), e.data(), n);
    ::testing::internal::CaptureStdout();
    double E5 = 0.0;
    C = C0;
    std::vector<double> G = s.G;
    EXPECT_EQ(nddo_scf_model5(s.Hx.data(), G.data(), C.data(), e.data(), &E5, s.first.data(), nullptr, Na, Nb, n,
                              s.N, 0),
              1);
    double E1 = 0.0;
    C = C0;
    EXPECT_EQ(nddo_scf_model1(s.S.data(), s.H.data(), H2.data(), s.G.data(), W.data(), Dt.data(), oPt.data(),
                              G2.data(), C.data(), e.data(), &E1, s.first.data(), Na, Nb, n, s.N, 0),
              1);
    double E3 = 0.0;
    C = C0;
    EXPECT_EQ(nddo_scf_model3(s.S.data(), s.H.data(), s.A3.data(), W.data(), Dt.data(), B3.data(), C.data(),
                              e.data(), &E3, s.first.data(), Na, Nb, n, s.N, 0),
              1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NEAR(E1, E5, 1e-9);
    EXPECT_NEAR(E3, E5, 1e-9);
    // X = 1: the two densities of variant 1 coincide (to the orthonormality
    // of the eigenvectors the eigen-solver returns for the sixfold
    // eigenvalue 1, near 1e-8).
    for (int64_t p = 0; p < s.P; ++p) EXPECT_NEAR(Dt[p], oPt[p], 1e-7);
  }
}

// Water with the charge -4: twelve valence electrons fill all six
// functions, no orbital is virtual, and each field direction stops after
// its first step with a zero residual.
TEST(NddoOrthScf, ResponseWithoutVirtualOrbitalsIsZero) {
  test_runtime_init();
  const std::vector<NddoParameterTable> t = nddo_demo_table(3);
  NddoTestMolecule m = nddo_test_water(-4, 1);
  const NddoTestResult r = nddo_test_run(t[0], m, nullptr, 1);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(r.response[k], 0.0);
  size_t count = 0;
  for (size_t at = r.out.find(" it= 0: g=0.0000000000\n"); at != std::string::npos;
       at = r.out.find(" it= 0: g=0.0000000000\n", at + 1))
    ++count;
  EXPECT_EQ(count, 3u) << r.out;
  EXPECT_EQ(r.out.find(" it= 1: g="), std::string::npos);
}

}  // namespace

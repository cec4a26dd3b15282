// The in-core three-centre array against psi4 and the on-the-fly passes,
// and the fitted Coulomb energy along nested fitting sets.
#include <gtest/gtest.h>

#include <algorithm>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

#include "fit_psi4_ref.inc"

// g and J contracted from the in-core array T ((ab|K), b <= a).
void contract(const std::vector<double>& T, int n, int naux, const double* D, const double* c, double* g,
              double* J) {
  std::fill(g, g + naux, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      const int64_t ab = static_cast<int64_t>(a) * (a + 1) / 2 + b;
      const double w = (a == b ? 1.0 : 2.0) * D[ab];
      double j = 0;
      for (int K = 0; K < naux; ++K) {
        g[K] += w * T[ab * naux + K];
        j += c[K] * T[ab * naux + K];
      }
      J[ab] = j;
    }
}

TEST(FitIncore, ContractionsMatchPsi4AndTheDirectPasses) {
  ft::System s = ft::load(ft::kWater);
  const int n = s.n(), naux = s.naux();
  std::vector<double> T(naux * s.np(), 5.0), g(naux), J(s.np());
  fit_3c_incore_all(s.orb, s.aux, T.data(), 1e-20);
  const std::vector<double> c = ft::pattern_cos(naux, 0.23, 0.1, 0.1);
  contract(T, n, naux, kWaterDensity, c.data(), g.data(), J.data());
  ft::expect_close(g.data(), kWaterG, naux, 1e-12, 1e-10, "g");
  ft::expect_close(J.data(), kWaterJ, s.np(), 1e-12, 1e-10, "J");
  // The on-the-fly passes without screening give the same numbers.
  std::vector<double> g2(naux), J2(s.np(), 0.0);
  fit_density_projection(s.orb, s.aux, kWaterDensity, g2.data(), 1, 0.0);
  fit_coulomb_matrix(s.orb, s.aux, J2.data(), c.data(), 1, 0.0);
  ft::expect_close(g2.data(), g.data(), naux, 1e-13, 1e-12, "g direct");
  ft::expect_close(J2.data(), J.data(), s.np(), 1e-13, 1e-12, "J direct");
  mem_free(s.mol);
}

TEST(FitIncore, OneAtomHoldsOnlyItsLowerTriangle) {
  ft::System s = ft::load("$molecule units=bohr cartesian\n 8 0.1 0.2 0.3\n$end\n");
  const int n = s.n(), naux = s.naux();
  std::vector<double> T(naux * s.np(), 5.0);
  fit_3c_incore_all(s.orb, s.aux, T.data(), 1e-20);
  // Against a density with one nonzero element on each side of the
  // diagonal: (ab|K) comes once, for b <= a.
  for (int a = 0; a < n; a += 5)
    for (int b = 0; b <= a; b += 3) {
      std::vector<double> D(s.np(), 0.0), g(naux);
      D[static_cast<int64_t>(a) * (a + 1) / 2 + b] = a == b ? 1.0 : 0.5;
      fit_density_projection(s.orb, s.aux, D.data(), g.data(), 1, 0.0);
      ft::expect_close(T.data() + (static_cast<int64_t>(a) * (a + 1) / 2 + b) * naux, g.data(), naux, 1e-13, 1e-12,
                       "(ab|K)");
    }
  mem_free(s.mol);
}

// The auxiliary basis restricted to its contractions of l <= lkeep, on the
// same atoms (arena; freed with the first record).
Basis* aux_subset(const ft::System& s, int lkeep, AtomBasis** first) {
  const int N = s.N();
  std::vector<AtomBasis*> recs(N);
  std::vector<int> pair(N);
  for (int a = 0; a < N; ++a) {
    const AtomBasis* r = s.aux->atoms[a];
    std::vector<ShellRecord> shells;
    for (int c = 0; c < r->S; ++c) {
      if (r->con_l[c] > lkeep) continue;
      ShellRecord x{};
      x.l = r->con_l[c];
      for (int e = 0; e < r->E; ++e) {
        const double v = r->c1[e * r->S + c];
        if (v == 0.0) continue;
        x.exps[x.nprim] = r->exps[e];
        x.c1[x.nprim] = x.c2[x.nprim] = v;
        ++x.nprim;
      }
      shells.push_back(x);
    }
    recs[a] = bas_build_element(shells.data(), static_cast<int>(shells.size()), 0);
    pair[a] = a;
  }
  *first = recs[0];
  return bas_assemble(N, pair.data(), recs.data(), s.mol->xyz);
}

// 1/2 g^T V^-1 g of the density in the given fitting basis.
double fitted_energy(const ft::System& s, const Basis* aux) {
  const int naux = aux->nfunc;
  std::vector<double> g(naux), V(static_cast<size_t>(naux) * (naux + 1) / 2);
  fit_density_projection(s.orb, aux, kWaterDensity, g.data(), 1, 1e-14);
  fit_metric_matrix(aux, V.data());
  const std::vector<double> c = ft::solve(V.data(), g.data(), naux);
  double e = 0;
  for (int k = 0; k < naux; ++k) e += 0.5 * g[k] * c[k];
  return e;
}

TEST(FitIncore, FittedEnergyBelowTheExactOneAndRisingAlongNestedSets) {
  ft::System s = ft::load(ft::kWater);
  // The whole set reproduces psi4's fitted energy.
  const double full = fitted_energy(s, s.aux);
  EXPECT_NEAR(full, kWaterEJFit, 1e-10 * kWaterEJFit);
  // E_J(exact) - E_J(fit) = 1/2 (rho - rho_fit | rho - rho_fit) >= 0 and
  // shrinks as the set grows: s, sp, spd, spdf, spdfg (the whole set).
  double previous = 0.0;
  for (int l = 0; l <= 4; ++l) {
    AtomBasis* first;
    Basis* sub = aux_subset(s, l, &first);
    const double e = fitted_energy(s, sub);
    const double error = kWaterEJExact - e;
    EXPECT_GE(error, 0.0) << "l <= " << l;
    if (l > 0) {
      EXPECT_GE(e, previous) << "l <= " << l;
    }
    if (l == 4) {
      EXPECT_NEAR(e, full, 1e-12 * full);
    }
    previous = e;
    mem_free(first);
  }
  // The fit is good to about a millihartree of 47 hartree.
  EXPECT_LT(kWaterEJExact - full, 2e-3);
  mem_free(s.mol);
}

// Run with two processes by incore_refusal_test.sh; alone it has nothing to do.
TEST(FitIncore, RefusesSeveralProcesses) {
  if (msg_nproc == 1) GTEST_SKIP() << "needs two processes (incore_refusal_test.sh)";
  ft::System s = ft::load(ft::kWater);
  std::vector<double> T(s.naux() * s.np());
  fit_3c_incore_all(s.orb, s.aux, T.data(), 1e-20);
  ADD_FAILURE() << "fit_3c_incore_all ran on " << msg_nproc << " processes";
}

}  // namespace

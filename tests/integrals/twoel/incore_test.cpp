// Small-system passes: the in-core supermatrix and the auxiliary-basis
// derivatives of contracted three- and two-centre Coulomb integrals.
#include "integrals/twoel/incore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/engine/coul3c_contr.hpp"
#include "integrals/engine/metric_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/coulomb.hpp"
#include "twoel_fixture.hpp"

namespace {

TEST(InCore, SupermatrixHoldsEveryUniqueIntegral) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  const int64_t n = s.basis->nfunc, NN = n * (n + 1) / 2;
  // The -1 prefill makes an entry that the pass leaves unwritten fail the comparison; with a zero
  // prefill it would go unnoticed wherever the integral vanishes by symmetry. It also requires the
  // pass to overwrite S, since adding to it would leave every value off by one.
  std::vector<double> S(NN * (NN + 1) / 2, -1.0);
  int2e_incore_all(s.basis, S.data(), 1e-20);
  const std::vector<double> X = test_reference_supermatrix(s.basis);
  for (size_t e = 0; e < X.size(); ++e) ASSERT_NEAR(S[e], X[e], 1e-13) << e;
}

// The direct Coulomb matrix equals J contracted from the in-core
// supermatrix.
TEST(InCore, DirectJEqualsTheInCoreJ) {
  TestSystem s = test_system(test_water("cc-pvtz"));
  const int64_t n = s.basis->nfunc, NN = n * (n + 1) / 2;
  std::vector<double> S(NN * (NN + 1) / 2);
  int2e_incore_all(s.basis, S.data(), 1e-16);
  // D and J are packed lower triangles with one entry per pair i >= j, the layout that also gives
  // S its rows and columns.
  std::vector<double> D(NN), J(NN, 0.0);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) D[int2e_pair_index(i, j)] = test_density(static_cast<int>(i), static_cast<int>(j));
  int2e_coulomb_matrix_direct(s.basis, J.data(), D.data(), 1, 1e-16);
  for (int64_t ij = 0; ij < NN; ++ij) {
    double ref = 0;
    // The square root inverts the packed index k(k+1)/2 + l. For kl = 4, (sqrt(33) - 1)/2 = 2.37
    // gives k = 2 and l = 4 - 3 = 1, weight 2; kl = 5 gives k = 2, l = 2, weight 1.
    for (int64_t kl = 0; kl < NN; ++kl) {
      // Off-diagonal pairs kl stand for (k,l) and (l,k).
      const int64_t k = static_cast<int64_t>((std::sqrt(8.0 * kl + 1) - 1) / 2), l = kl - k * (k + 1) / 2;
      // kl runs over all pairs, also those above ij, so this lookup relies on int2e_pair_index
      // giving the same entry for either order of its arguments.
      ref += (k == l ? 1.0 : 2.0) * S[int2e_pair_index(ij, kl)] * D[kl];
    }
    ASSERT_NEAR(J[ij], ref, 1e-11) << ij;
  }
}

TEST(InCoreDeathTest, MoreThanOneProcessEndsTheRun) {
  TestSystem s = test_system(test_water("sto-3g"));
  // One double is far too small for the supermatrix, so the process check has to end the run
  // before anything is written here.
  std::vector<double> S(1, 0.0);
  EXPECT_FATAL(
      {
        msg_nproc = 2;
        int2e_incore_all(s.basis, S.data(), 1e-12);
      },
      "int2e_incore_all: runs on one process only, not on 2");
  EXPECT_FATAL(
      {
        msg_nproc = 2;
        int2e_coulomb_small(1e-12, s.basis, s.basis, S.data(), S.data(), S.data());
      },
      "int2e_coulomb_small: runs on one process only");
}

// The fitting basis of the same water from the library's basis2 group, as
// a record of its own.
Basis* aux_basis(const TestSystem& s) {
  // Only the master parses the library, with its printout captured; the record read below runs on
  // every process and needs the entry to exist by then.
  if (msg_master) {
    const std::string lib = test_source_path("data/basis.lib");
    ::testing::internal::CaptureStdout();
    bas_read_input(lib.c_str(), "basis2", "Basis2", "Nbasis2", "n_basis2", 0, 0, 0);
    ::testing::internal::GetCapturedStdout();
  }
  return bas_record_read(1, "Basis2", s.mol);
}

// E3 = sum_{IJ, K} X[IJ][K] (ij|K), E2 = sum_{K, L} M[K][L] (K|L) from the
// engine's contracted blocks at the current exponents and coefficients.
double energy3(const Basis* b, const Basis* aux, const std::vector<double>& X) {
  double e = 0;
  const int64_t naux = aux->nfunc;
  for (int A = 0; A < b->N; ++A)
    for (int B = 0; B <= A; ++B) {
      PrimitiveRecord* pairs = nullptr;
      int32_t np = 0;
      // The primitive lists are rebuilt on every call. The central differences depend on this: a
      // list kept from an earlier call would not see a shifted exponent or coefficient.
      prim_pair_list_sph_norm(&pairs, &np, b->xyz + 3 * B, b->xyz + 3 * A, b->atoms[B], b->atoms[A], 0.0);
      if (np == 0) continue;
      const int fA = b->atom_first[A], nA = b->atom_first[A + 1] - fA, fB = b->atom_first[B],
                nB = b->atom_first[B + 1] - fB;
      for (int C = 0; C < aux->N; ++C) {
        const int fC = aux->atom_first[C], nK = aux->atom_first[C + 1] - fC;
        std::vector<double> blk(static_cast<size_t>(nK) * nA * nB);
        PrimitiveRecord* cl = nullptr;
        prim_atom_list_sph(&cl, aux->xyz + 3 * C, aux->atoms[C]);
        herm_pair_aux_coulomb_contracted(blk.data(), cl, pairs, np, aux->atoms[C], b->atoms[B], b->atoms[A]);
        mem_free(cl);
        for (int i = 0; i < nA; ++i)
          for (int j = 0; j < nB; ++j) {
            const int64_t I = fA + i, J = fB + j;
            // For A == B the block is a full square, while X has rows for I >= J only. Each
            // unordered pair therefore counts once, without a factor 2 for I != J.
            if (J > I) continue;
            // The auxiliary index runs fastest in both X and the block. The pair I = 3, J = 1
            // reads row 3*4/2 + 1 = 7 of X, starting at element 7 * naux.
            for (int k = 0; k < nK; ++k)
              e += X[(I * (I + 1) / 2 + J) * naux + fC + k] * blk[(static_cast<int64_t>(i) * nB + j) * nK + k];
          }
      }
      mem_free(pairs);
    }
  return e;
}

double energy2(const Basis* aux, const std::vector<double>& M) {
  double e = 0;
  // Unlike the pairs in energy3, both orders of K and L are summed, so an off-diagonal element of
  // the packed M enters twice.
  for (int K = 0; K < aux->N; ++K)
    for (int L = 0; L < aux->N; ++L) {
      const int fK = aux->atom_first[K], nK = aux->atom_first[K + 1] - fK, fL = aux->atom_first[L],
                nL = aux->atom_first[L + 1] - fL;
      PrimitiveRecord *lk = nullptr, *ll = nullptr;
      prim_atom_list_sph(&lk, aux->xyz + 3 * K, aux->atoms[K]);
      prim_atom_list_sph(&ll, aux->xyz + 3 * L, aux->atoms[L]);
      std::vector<double> blk(static_cast<size_t>(nK) * nL);
      herm_metric_block(blk.data(), lk, ll, aux->atoms[K], aux->atoms[L]);
      mem_free(lk);
      // The metric block has the K function running fastest, hence l * nK + k, although l is the
      // inner loop.
      for (int k = 0; k < nK; ++k)
        for (int l = 0; l < nL; ++l) e += M[int2e_pair_index(fK + k, fL + l)] * blk[static_cast<int64_t>(l) * nK + k];
    }
  return e;
}

TEST(AuxiliaryDerivatives, ExponentAndCoefficientDerivativesMatchCentralDifferences) {
  TestSystem s = test_system(test_water("sto-3g"));
  Basis* b = s.basis;
  const Basis* aux = aux_basis(s);
  const int64_t n = b->nfunc, NN = n * (n + 1) / 2, naux = aux->nfunc;
  std::vector<double> X(NN * naux), M(naux * (naux + 1) / 2);
  // Weights that vary from element to element make a contribution credited to the wrong pair or
  // auxiliary function change the derivatives.
  for (size_t e = 0; e < X.size(); ++e) X[e] = std::cos(0.37 * e + 0.2);
  for (size_t e = 0; e < M.size(); ++e) M[e] = std::sin(0.53 * e + 0.1);
  // The derivative arrays concatenate the atoms' slices in atom order: E entries per atom for
  // exponents, E * S for coefficients.
  int64_t nexp = 0, ncoef = 0;
  for (int C = 0; C < aux->N; ++C) {
    nexp += aux->atoms[C]->E;
    ncoef += static_cast<int64_t>(aux->atoms[C]->E) * aux->atoms[C]->S;
  }
  std::vector<double> ge3(nexp, 0.0), gc3(ncoef, 0.0), ge2(nexp, 0.0), gc2(ncoef, 0.0);
  int2e_coulomb_small(1e-16, b, aux, X.data(), ge3.data(), gc3.data());
  int2e_coulomb_small_helper(aux, M.data(), ge2.data(), gc2.data());
  // Central differences (h = 1e-6) in an exponent of the second hydrogen
  // (its slice starts after the oxygen's and the first hydrogen's
  // primitives) and in the oxygen's first nonzero coefficient (zero ones
  // are not parameters).
  AtomBasis* o = aux->atoms[0];
  AtomBasis* h2 = aux->atoms[2];
  // The final + 1 selects the second primitive of atom 2, matching exps[1] in the differences
  // below. With 10 and 4 primitives on the first two atoms the index would be 15.
  const int64_t e2 = aux->atoms[0]->E + aux->atoms[1]->E + 1;
  const double h = 1e-6;
  // The parameter is changed inside the basis that the energy lambdas read, then restored from the
  // saved value so that the next difference starts from the same basis. Rounding in the energies
  // is magnified by about 1/h.
  auto central = [&](double* param, auto energy) {
    const double x0 = *param;
    *param = x0 + h;
    const double p = energy();
    *param = x0 - h;
    const double m = energy();
    *param = x0;
    return (p - m) / (2 * h);
  };
  auto E3 = [&]() { return energy3(b, aux, X); };
  auto E2 = [&]() { return energy2(aux, M); };
  const double d3e = central(&h2->exps[1], E3), d2e = central(&h2->exps[1], E2);
  // The oxygen is atom 0, so its slice starts at zero and kc indexes both c1 and the coefficient
  // derivatives directly.
  int kc = 0;
  while (o->c1[kc] == 0.0) ++kc;
  const double d3c = central(&o->c1[kc], E3), d2c = central(&o->c1[kc], E2);
  EXPECT_NEAR(ge3[e2], d3e, 1e-6 * std::fabs(d3e) + 1e-8);
  EXPECT_NEAR(ge2[e2], d2e, 1e-6 * std::fabs(d2e) + 1e-8);
  EXPECT_NEAR(gc3[kc], d3c, 1e-6 * std::fabs(d3c) + 1e-8);
  EXPECT_NEAR(gc2[kc], d2c, 1e-6 * std::fabs(d2c) + 1e-8);
  // Two zeros would meet the absolute part of the tolerances, so these checks make sure that the
  // comparison has a nonzero derivative to test.
  EXPECT_NE(d3e, 0.0);
  EXPECT_NE(d2c, 0.0);
  test_free_entries({"n_basis2", "Basis2", "Nbasis2"});
}

}  // namespace

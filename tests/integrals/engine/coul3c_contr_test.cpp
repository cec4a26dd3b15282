#include "integrals/engine/coul3c_contr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "integrals/engine/aux_list.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/coul3c.hpp"
#include "integrals/engine/prim_sph.hpp"
#include "kern_test_support.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

const double k2Pi52 = 2.0 * std::pow(kt::kPi, 2.5);
const double kA[3] = {0.3, -0.2, 0.5}, kB[3] = {-0.6, 0.4, 1.1}, kC[3] = {0.2, 0.8, 0.1};

// All-harmonics list of an auxiliary atom: record k = primitive k, prefactor
// 1, components (l, m) for l = l_low .. l_high holding s_l = q^(-3/2)
// (2q)^(-l) times the harmonic's Cartesian coefficients in degree l.
PrimitiveRecord* atom_list_sph(const AtomBasis* b, const double* C) {
  const int n = b->E;
  PrimitiveRecord* list = mem_alloc_n<PrimitiveRecord>(n + 1);
  std::memset(list, 0, (n + 1) * sizeof(PrimitiveRecord));
  int64_t total = 0;
  for (int k = 0; k < n; ++k) total += static_cast<int64_t>(herm_count(b->l_high[k])) * prim_sph_count(b, k);
  double* pos = mem_alloc_n<double>(total);
  std::fill(pos, pos + total, 0.0);
  for (int k = 0; k < n; ++k) {
    PrimitiveRecord& r = list[k];
    const double q = b->exps[k];
    r.exponent = q;
    r.prefactor = 1.0;
    std::copy(C, C + 3, r.centre);
    r.degree = b->l_high[k];
    r.buffer1 = r.buffer2 = pos;
    const int N = herm_count(r.degree);
    for (int l = b->l_low[k]; l <= b->l_high[k]; ++l)
      for (int m = 0; m < 2 * l + 1; ++m) {
        const std::vector<double> row = kt::sph_row(l, m);
        double* v = pos + static_cast<int64_t>(prim_sph_offset(b, k, l) + m) * N;
        for (int c = 0; c < cart_count(l); ++c)
          v[cart_start(l) + c] = row[c] / (q * std::sqrt(q)) / std::pow(2 * q, l);
      }
    pos += static_cast<int64_t>(N) * prim_sph_count(b, k);
  }
  list[n].buffer1 = pos;
  return list;
}

// Hermite vector (degree L) of S_la,ma(r - A) exp(-a r_A^2) S_lb,mb(r - B)
// exp(-b r_B^2) about P, without exp(-mu R^2) (the pair prefactor's).
void harmonic_pair_vector(double* h, int la, int ma, int lb, int mb, double a, double b, const double* A,
                          const double* B, const double* P, int L) {
  const int N = herm_count(L);
  std::fill(h, h + N, 0.0);
  std::vector<double> E(3 * kEtabSize), tmp(N);
  for (int d = 0; d < 3; ++d) herm_etab(E.data() + d * kEtabSize, la, lb, A[d] - P[d], B[d] - P[d], a + b);
  const std::vector<double> Ta = kt::sph_row(la, ma), Tb = kt::sph_row(lb, mb);
  std::vector<CartTriple> ca(cart_count(la)), cb(cart_count(lb));
  cart_degree_order(ca.data(), la);
  cart_degree_order(cb.data(), lb);
  const int* index;
  cart_exponent_tables(nullptr, nullptr, nullptr, &index, nullptr);
  for (int y = 0; y < cart_count(lb); ++y)
    for (int x = 0; x < cart_count(la); ++x) {
      const double w = Ta[x] * Tb[y];
      if (w == 0.0) continue;
      const int ia[3] = {ca[x].lx, ca[x].ly, ca[x].lz}, ib[3] = {cb[y].lx, cb[y].ly, cb[y].lz};
      const double* row[3];
      for (int d = 0; d < 3; ++d) row[d] = E.data() + d * kEtabSize + ia[d] * kEtabStrideI + ib[d] * kEtabStrideJ;
      herm_from_etab(tmp.data(), row[0], row[1], row[2], ia[0] + ib[0], ia[1] + ib[1], ia[2] + ib[2], index, N);
      for (int t = 0; t < N; ++t) h[t] += w * tmp[t];
    }
}

// Pair list of all harmonics of every primitive pair (B outer, A inner),
// components in blocks (lb, la) as in prim_sph.hpp; each record carries an
// arbitrary signed normalisation s moved from its vectors into its prefactor.
PrimitiveRecord* pair_list_sph(const AtomBasis* bA, const double* A, const AtomBasis* bB, const double* B,
                               int32_t* n_out) {
  const int n = bA->E * bB->E;
  PrimitiveRecord* list = mem_alloc_n<PrimitiveRecord>(n + 1);
  std::memset(list, 0, (n + 1) * sizeof(PrimitiveRecord));
  int64_t total = 0;
  for (int j = 0; j < bB->E; ++j)
    for (int i = 0; i < bA->E; ++i)
      total += static_cast<int64_t>(herm_count(bA->l_high[i] + bB->l_high[j])) * prim_sph_count(bA, i) *
               prim_sph_count(bB, j);
  double* pos = mem_alloc_n<double>(total);
  int k = 0;
  for (int j = 0; j < bB->E; ++j)
    for (int i = 0; i < bA->E; ++i, ++k) {
      PrimitiveRecord& r = list[k];
      const double a = bA->exps[i], b = bB->exps[j], p = a + b;
      double R2 = 0;
      for (int d = 0; d < 3; ++d) {
        r.centre[d] = (a * A[d] + b * B[d]) / p;
        R2 += (A[d] - B[d]) * (A[d] - B[d]);
      }
      const double norm = (k % 2 ? -1.0 : 1.0) * (0.5 + 0.25 * k);
      r.exponent = p;
      r.prefactor = k2Pi52 * std::exp(-a * b / p * R2) / (p * std::sqrt(p)) * norm;
      r.degree = bA->l_high[i] + bB->l_high[j];
      r.prim_a = i;
      r.prim_b = j;
      r.buffer1 = r.buffer2 = pos;
      const int N = herm_count(r.degree), nA = prim_sph_count(bA, i);
      for (int lb = bB->l_low[j]; lb <= bB->l_high[j]; ++lb)
        for (int la = bA->l_low[i]; la <= bA->l_high[i]; ++la)
          for (int mb = 0; mb < 2 * lb + 1; ++mb)
            for (int ma = 0; ma < 2 * la + 1; ++ma) {
              const int comp = prim_sph_offset(bB, j, lb) * nA + prim_sph_offset(bA, i, la) * (2 * lb + 1) +
                               mb * (2 * la + 1) + ma;
              double* v = pos + static_cast<int64_t>(comp) * N;
              harmonic_pair_vector(v, la, ma, lb, mb, a, b, A, B, r.centre, r.degree);
              for (int t = 0; t < N; ++t) v[t] /= norm;
            }
      pos += static_cast<int64_t>(N) * nA * prim_sph_count(bB, j);
    }
  list[n].buffer1 = pos;
  *n_out = n;
  return list;
}

// Orbital atoms: exponent 0.8 carries s only, 1.6 s and p; on B, 0.9 carries
// p only and 2.0 p and d (lowest l 1 below its highest 2).
AtomBasis* orbital_1() { return kt::make_basis({{0, {0.8, 1.6}, {0.6, 0.5}}, {1, {1.6}, {1.0}}}); }
AtomBasis* orbital_2() { return kt::make_basis({{1, {0.9, 2.0}, {0.7, 0.4}}, {2, {2.0}, {1.0}}}); }

TEST(Coulomb3cContracted, BlockMatchesQuadratureOfTheAuxiliaryPotential) {
  test_runtime_init();
  AtomBasis* bX = kt::make_basis({{0, {0.5, 1.2}, {0.8, 0.4}}, {1, {1.2, 2.5}, {1.0, -0.3}}, {1, {2.5}, {0.0}}});
  AtomBasis* b1 = orbital_1();
  AtomBasis* b2 = orbital_2();
  ASSERT_EQ(b2->l_low[1], 1);
  ASSERT_EQ(b2->l_high[1], 2);
  PrimitiveRecord* aux = atom_list_sph(bX, kC);
  int32_t n;
  PrimitiveRecord* pairs = pair_list_sph(b1, kA, b2, kB, &n);
  const int nX = bX->nfunc, n1 = b1->nfunc, n2 = b2->nfunc;
  ASSERT_EQ(nX, 7);
  std::vector<double> out(nX * n1 * n2, 5.0);
  std::vector<double> aux_before(aux[0].buffer1, aux[bX->E].buffer1);
  herm_pair_aux_coulomb_contracted(out.data(), aux, pairs, n, bX, b1, b2);
  EXPECT_EQ(0, std::memcmp(aux_before.data(), aux[0].buffer1, aux_before.size() * sizeof(double)));
  for (int f2 = 0; f2 < n2; ++f2)
    for (int f1 = 0; f1 < n1; ++f1)
      for (int fx = 0; fx < nX; ++fx) {
        // The widest product Gaussian (0.8 + 0.9) as the quadrature weight.
        const double P[3] = {(0.8 * kA[0] + 0.9 * kB[0]) / 1.7, (0.8 * kA[1] + 0.9 * kB[1]) / 1.7,
                             (0.8 * kA[2] + 0.9 * kB[2]) / 1.7};
        const double ref = kt::gh_integral(P, 1.7, 40, [&](const double* r) {
          return kt::function_value(b1, f1, kA, r) * kt::function_value(b2, f2, kB, r) *
                 kt::aux_potential(bX, fx, kC, r);
        });
        EXPECT_NEAR(out[(f2 * n1 + f1) * nX + fx], ref, 1e-9) << fx << " " << f1 << " " << f2;
      }
  // The last auxiliary function has only a zero coefficient: nothing reaches it.
  for (int f = 0; f < n1 * n2; ++f)
    for (int m = 4; m < 7; ++m) EXPECT_EQ(out[f * nX + m], 0.0);
  // npair 0: the block is zeroed and nothing else happens.
  herm_pair_aux_coulomb_contracted(out.data(), aux, pairs, 0, bX, b1, b2);
  for (double x : out) EXPECT_EQ(x, 0.0);
  mem_free(bX);
}

TEST(Coulomb3cContracted, SharedExponentsWithoutLowerShellsAgreeWithTheTailKernels) {
  test_runtime_init();
  // Auxiliary p and d shells sharing an exponent without an s shell, and an
  // f shell on it as well: components (L+1)^2 - l0^2 = 15 for that primitive.
  AtomBasis* bX = kt::make_basis(
      {{0, {0.5}, {1.0}}, {1, {0.9, 1.8}, {0.6, 0.5}}, {2, {1.8}, {1.0}}, {3, {1.8}, {0.7}}});
  ASSERT_EQ(prim_sph_count(bX, 2), 15);
  AtomBasis* b1 = orbital_1();
  AtomBasis* b2 = orbital_2();
  const int nX = bX->nfunc, n1 = b1->nfunc, n2 = b2->nfunc;
  PrimitiveRecord* aux = atom_list_sph(bX, kC);
  int32_t n;
  PrimitiveRecord* pairs = pair_list_sph(b1, kA, b2, kB, &n);
  std::vector<double> out(nX * n1 * n2);
  herm_pair_aux_coulomb_contracted(out.data(), aux, pairs, n, bX, b1, b2);
  // Reference: per orbital function pair, the projection through the
  // auxiliary lists and the three-centre Coulomb kernel (threshold 0).
  for (int f2 = 0; f2 < n2; ++f2)
    for (int f1 = 0; f1 < n1; ++f1) {
      PrimitiveRecord* pl;
      int32_t np, nx;
      prim_pair_list(&pl, &np, kA, kB, b1, b2, 0.0, 0, 1, 1);
      kt::expand_product(pl, np, b1, kA, b2, kB, f1, f2, kt::Sets::Value, 0);
      PrimitiveRecord *x1, *x2;
      prim_aux_lists(&x1, &x2, &nx, kC, bX, nullptr, 1);
      herm_pair_aux_coulomb(x1, x2, pl, nx, np, 1, 0.0);
      std::vector<double> ref(nX);
      prim_aux_lists_contract(x1, x2, bX, ref.data(), 1);
      mem_free(pl);
      for (int fx = 0; fx < nX; ++fx)
        EXPECT_NEAR(out[(f2 * n1 + f1) * nX + fx], ref[fx], 1e-12 * (1 + std::fabs(ref[fx])))
            << fx << " " << f1 << " " << f2;
    }
  mem_free(bX);
}

TEST(Coulomb3cContracted, AuxiliaryBasisDerivativesMatchFiniteDifferences) {
  test_runtime_init();
  AtomBasis* bX = kt::make_basis(
      {{0, {0.5, 1.2}, {0.8, 0.4}}, {1, {1.2, 2.5}, {1.0, -0.3}}, {2, {2.5}, {0.9}}, {2, {0.5}, {0.0}}});
  AtomBasis* b1 = orbital_1();
  AtomBasis* b2 = orbital_2();
  const int nX = bX->nfunc, n1 = b1->nfunc, n2 = b2->nfunc, E = bX->E, S = bX->S;
  int32_t n;
  PrimitiveRecord* pairs = pair_list_sph(b1, kA, b2, kB, &n);
  const std::vector<double> D = test_random(nX * n1 * n2, 4);
  auto energy = [&]() {
    PrimitiveRecord* aux = atom_list_sph(bX, kC);
    std::vector<double> out(D.size());
    herm_pair_aux_coulomb_contracted(out.data(), aux, pairs, n, bX, b1, b2);
    mem_free(aux);
    double e = 0;
    for (size_t i = 0; i < D.size(); ++i) e += D[i] * out[i];
    return e;
  };
  std::vector<double> d_exp(E, 0.25), d_coef(E * S, 0.5);
  PrimitiveRecord* aux = atom_list_sph(bX, kC);
  herm_pair_aux_coulomb_basis_deriv(d_exp.data(), d_coef.data(), D.data(), aux, pairs, n, bX, b1, b2);
  mem_free(aux);
  for (int k = 0; k < E; ++k) {
    // Five-point stencil in the exponent (error ~h^4, below 1e-9 here).
    const double q = bX->exps[k], h = 1e-3 * q;
    double e[4];
    const double steps[4] = {2 * h, h, -h, -2 * h};
    for (int s = 0; s < 4; ++s) {
      bX->exps[k] = q + steps[s];
      e[s] = energy();
    }
    bX->exps[k] = q;
    EXPECT_NEAR(d_exp[k] - 0.25, (8 * (e[1] - e[2]) - (e[0] - e[3])) / (12 * h), 1e-8) << k;
    for (int g = 0; g < S; ++g) {
      double& c = bX->c1[k * S + g];
      if (c == 0.0) {
        EXPECT_EQ(d_coef[k * S + g], 0.5) << k << " " << g;  // zero coefficients receive nothing
        continue;
      }
      const double c0 = c, hc = 1e-3;
      c = c0 + hc;
      const double ep = energy();
      c = c0 - hc;
      const double em = energy();
      c = c0;
      // E is linear in each coefficient: the central difference is exact up to rounding.
      EXPECT_NEAR(d_coef[k * S + g] - 0.5, (ep - em) / (2 * hc), 1e-9) << k << " " << g;
    }
  }
  // D zero changes nothing; npair 0 writes nothing.
  const std::vector<double> e0 = d_exp, c0 = d_coef;
  std::vector<double> Dz(D.size(), 0.0);
  aux = atom_list_sph(bX, kC);
  herm_pair_aux_coulomb_basis_deriv(d_exp.data(), d_coef.data(), Dz.data(), aux, pairs, n, bX, b1, b2);
  herm_pair_aux_coulomb_basis_deriv(d_exp.data(), d_coef.data(), D.data(), aux, pairs, 0, bX, b1, b2);
  EXPECT_EQ(d_exp, e0);
  EXPECT_EQ(d_coef, c0);
  mem_free(bX);
}

}  // namespace

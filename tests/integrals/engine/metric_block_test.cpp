// Two-centre metric block kernels and the metric contraction wrapper.
#include "integrals/engine/metric_block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "kern_test_support.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

std::vector<double> metric(const AtomBasis* a, const double* A, const AtomBasis* b, const double* B, int order) {
  PrimitiveRecord *K, *L;
  prim_atom_list_sph(&K, A, a);
  prim_atom_list_sph(&L, B, b);
  const int sets = order == 0 ? 1 : (order == 1 ? 3 : 6);
  std::vector<double> out(static_cast<size_t>(sets) * a->nfunc * b->nfunc, 7.0);
  if (order == 0) herm_metric_block(out.data(), K, L, a, b);
  if (order == 1) herm_metric_block_grad(out.data(), K, L, a, b);
  if (order == 2) herm_metric_block_deriv2(out.data(), K, L, a, b);
  mem_free(K);
  return out;
}

// Closed forms of s and p functions (p = sqrt3 (z, x, y) exp(-a r^2) =
// sqrt3/(2a) d/dA of the s Gaussian): with C = 2 pi^(5/2) / (a b sqrt(a+b)),
// X = A - B, T = mu X^2:
//   (s|s) = C F0,  (p_i|s) = -sqrt3/(2a) C 2 mu X_i F1,  (s|p_j) = sqrt3/(2b) C 2 mu X_j F1,
//   (p_i|p_j) = 3/(4ab) C (2 mu delta_ij F1 - 4 mu^2 X_i X_j F2).
double closed_sp(int la, int ia, int lb, int ib, double a, double b, const double* X) {
  const double mu = a * b / (a + b), T = mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
  double F[3];
  boys_reference(F, 2, T);
  const double C = 2 * std::pow(M_PI, 2.5) / (a * b * std::sqrt(a + b)), s3 = std::sqrt(3.0);
  if (la == 0 && lb == 0) return C * F[0];
  if (la == 1 && lb == 0) return -s3 / (2 * a) * C * 2 * mu * X[ia] * F[1];
  if (la == 0 && lb == 1) return s3 / (2 * b) * C * 2 * mu * X[ib] * F[1];
  return 3 / (4 * a * b) * C * (2 * mu * (ia == ib) * F[1] - 4 * mu * mu * X[ia] * X[ib] * F[2]);
}

TEST(MetricBlock, SAndPFunctionsAgainstTheirClosedForms) {
  test_runtime_init();
  // s and p share exponent 0.8 on atom A (one record with four components).
  AtomBasis* a = kt::make_basis({{0, {0.8, 3.0}, {0.7, 0.2}}, {1, {0.8}, {1.1}}});
  AtomBasis* b = kt::make_basis({{0, {1.3}, {0.9}}, {1, {0.5, 2.0}, {0.6, 0.4}}});
  const double A[3] = {0.3, -0.2, 0.5};
  const int axis[3] = {2, 0, 1};  // m = 0, +1, -1 are z, x, y
  // Distances: ordinary, coincident (T = 0) and far apart; never screened.
  const double Bs[3][3] = {{-0.6, 0.9, 1.4}, {0.3, -0.2, 0.5}, {20.3, 9.8, -14.5}};
  for (const auto& B : Bs) {
    const std::vector<double> out = metric(a, A, b, B, 0);
    const double X[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    for (int fb = 0; fb < 4; ++fb)
      for (int fa = 0; fa < 4; ++fa) {
        const int la = fa > 0, lb = fb > 0, ga = la, gb = lb;
        double ref = 0;
        for (int i = 0; i < a->E; ++i)
          for (int j = 0; j < b->E; ++j) {
            const double c = a->c1[i * a->S + ga] * b->c1[j * b->S + gb];
            if (c != 0.0)
              ref += c * closed_sp(la, la ? axis[fa - 1] : 0, lb, lb ? axis[fb - 1] : 0, a->exps[i], b->exps[j], X);
          }
        EXPECT_NEAR(out[fb * 4 + fa], ref, 1e-13 * (1 + std::fabs(ref))) << fa << " " << fb;
      }
    EXPECT_GT(std::fabs(out[0]), 0.05);
  }
  mem_free(a);
}

TEST(MetricBlock, DerivativesAgainstFivePointDifferences) {
  test_runtime_init();
  // Exponent 0.9 carries s, p and d (components at offsets 0, 1, 4);
  // exponent 0.6 only d.
  AtomBasis* a = kt::make_basis({{0, {0.9, 4.0}, {0.7, 0.3}}, {1, {0.9}, {1.0}}, {2, {0.9, 0.6}, {0.5, 0.8}}});
  AtomBasis* b = kt::make_basis({{1, {1.3, 0.4}, {0.9, 0.3}}, {0, {1.3}, {1.0}}});
  double A[3] = {0.3, -0.2, 0.5};
  const double B[3] = {-0.6, 0.9, 1.4};
  const int blk = a->nfunc * b->nfunc;
  const std::vector<double> g = metric(a, A, b, B, 1), d2 = metric(a, A, b, B, 2);
  // Five-point differences (error O(h^4)) of the value and gradient blocks.
  const double h = 1e-3;
  auto five_point = [&](int d, int order) {
    std::vector<double> r(static_cast<size_t>(order == 0 ? 1 : 3) * blk, 0.0);
    const double w[4] = {-1.0, 8.0, -8.0, 1.0}, off[4] = {2 * h, h, -h, -2 * h};
    for (int k = 0; k < 4; ++k) {
      A[d] += off[k];
      const std::vector<double> v = metric(a, A, b, B, order);
      A[d] -= off[k];
      for (size_t i = 0; i < r.size(); ++i) r[i] += w[k] * v[i] / (12 * h);
    }
    return r;
  };
  std::vector<std::vector<double>> dv(3), dg(3);
  for (int d = 0; d < 3; ++d) {
    dv[d] = five_point(d, 0);
    dg[d] = five_point(d, 1);
  }
  const int pair_of[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
  double big = 0;
  for (int e = 0; e < blk; ++e) {
    for (int d = 0; d < 3; ++d) {
      EXPECT_NEAR(g[d * blk + e], dv[d][e], 1e-9 * (1 + std::fabs(g[d * blk + e]))) << d << " " << e;
      big = std::max(big, std::fabs(g[d * blk + e]));
    }
    for (int s = 0; s < 6; ++s) {
      const int x = pair_of[s][0], y = pair_of[s][1];
      EXPECT_NEAR(d2[s * blk + e], dg[y][x * blk + e], 1e-9 * (1 + std::fabs(d2[s * blk + e]))) << s << " " << e;
    }
  }
  EXPECT_GT(big, 1e-2);
  mem_free(a);
}

// The same blocks through the per-l auxiliary lists, the metric primitive
// kernel and the metric wrapper: an independent route, which also checks
// the placement of harmonics inside records that carry several l (including
// an exponent shared by p and d without s).
TEST(MetricBlock, AgreesWithTheMetricWrapperOverPerLLists) {
  test_runtime_init();
  AtomBasis* a = kt::make_basis({{0, {0.9, 4.0}, {0.7, 0.3}}, {1, {0.9}, {1.0}}, {2, {0.9, 0.6}, {0.5, 0.8}}});
  AtomBasis* b = kt::make_basis({{1, {1.3, 0.4}, {0.9, 0.3}}, {1, {0.4}, {1.0}}, {2, {1.3}, {1.0}}});
  ASSERT_EQ(b->l_low[b->E - 1], 1);  // exponent 1.3: p and d, no s
  ASSERT_EQ(b->l_high[b->E - 1], 2);
  const double A[3] = {0.3, -0.2, 0.5}, B[3] = {-0.6, 0.9, 1.4};
  const std::vector<double> v = metric(a, A, b, B, 0), g = metric(a, A, b, B, 1);
  const int nfA = a->nfunc, blk = nfA * b->nfunc;
  int compared = 0;
  for (int lK = 0; lK <= a->lmax; ++lK)
    for (int lL = 0; lL <= b->lmax; ++lL) {
      PrimitiveRecord *K, *L;
      int32_t nK, nL;
      prim_aux_list_atom_b(&K, &nK, a, A, lK, 1);
      prim_aux_hermite_sph_b(K, nK, a, lK);
      prim_aux_list_atom_b(&L, &nL, b, B, lL, 1);
      prim_aux_hermite_sph_b(L, nL, b, lL);
      const int ncK = a->l_first[lK + 1] - a->l_first[lK], ncL = b->l_first[lL + 1] - b->l_first[lL];
      const int mK = 2 * lK + 1, mL = 2 * lL + 1, nb = mK * mL * 4;
      std::vector<double> w(static_cast<size_t>(ncK) * ncL * nb);
      herm_contract_metric(w.data(), K, L, a, b, nK, nL, 1, lK, lL);
      mem_free(K);
      for (int jl = 0; jl < ncL; ++jl)
        for (int jk = 0; jk < ncK; ++jk)
          for (int ml = 0; ml < mL; ++ml)
            for (int mk = 0; mk < mK; ++mk) {
              const int fa = a->con_first[a->l_first[lK] + jk] + mk, fb = b->con_first[b->l_first[lL] + jl] + ml;
              const double* blkw = w.data() + (static_cast<size_t>(jl) * ncK + jk) * nb;
              const double ref = v[fb * nfA + fa];
              EXPECT_NEAR(blkw[ml * mK + mk], ref, 1e-13 * (1 + std::fabs(ref)));
              for (int d = 0; d < 3; ++d)
                EXPECT_NEAR(blkw[(1 + d) * mK * mL + ml * mK + mk], g[d * blk + fb * nfA + fa], 1e-12);
              ++compared;
            }
    }
  EXPECT_EQ(compared, blk);
  mem_free(a);
}

TEST(MetricBlock, BasisDerivativesAgainstFivePointDifferences) {
  test_runtime_init();
  AtomBasis* a = kt::make_basis({{0, {0.9, 4.0}, {0.7, 0.3}}, {1, {0.9}, {1.0}}});
  AtomBasis* b = kt::make_basis({{0, {1.3, 0.4}, {0.9, 0.0}}, {1, {0.4, 1.3}, {0.6, 0.5}}, {2, {0.4}, {1.0}}});
  const double A[3] = {0.3, -0.2, 0.5}, B[3] = {-0.6, 0.9, 1.4};
  const int blk = a->nfunc * b->nfunc;
  const std::vector<double> D = test_random(blk, 9);
  auto energy = [&]() {
    const std::vector<double> v = metric(a, A, b, B, 0);
    double e = 0;
    for (int i = 0; i < blk; ++i) e += D[i] * v[i];
    return e;
  };
  std::vector<double> ge(b->E, 0.0), gc(b->E * b->S, 0.0);
  PrimitiveRecord *K, *L;
  prim_atom_list_sph(&K, A, a);
  prim_atom_list_sph(&L, B, b);
  // The exactly zero coefficient (exponent 0.4, first s contraction) keeps its entry.
  const int zero_slot = 0 * b->S + 0;  // exponents ascending: 0.4 is primitive 0
  ASSERT_EQ(b->c1[zero_slot], 0.0);
  gc[zero_slot] = -3.0;
  herm_metric_block_basis_deriv(ge.data(), gc.data(), D.data(), K, L, a, b);
  EXPECT_EQ(gc[zero_slot], -3.0);
  gc[zero_slot] = 0.0;
  const std::vector<double> ge1 = ge, gc1 = gc;
  herm_metric_block_basis_deriv(ge.data(), gc.data(), D.data(), K, L, a, b);  // adds: doubles
  for (int q = 0; q < b->E; ++q) EXPECT_NEAR(ge[q], 2 * ge1[q], 1e-15 * (1 + std::fabs(ge1[q])));
  mem_free(K);
  const double h = 1e-5;
  for (int q = 0; q < b->E; ++q) {
    const auto [ep, em] = kt::plus_minus(&b->exps[q], h, energy);
    EXPECT_NEAR(ge1[q], (ep - em) / (2 * h), 1e-7 * (1 + std::fabs(ge1[q]))) << q;
    for (int g = 0; g < b->S; ++g) {
      double& c = b->c1[q * b->S + g];
      if (c == 0.0) continue;
      const auto [cp, cm] = kt::plus_minus(&c, h, energy);
      EXPECT_NEAR(gc1[q * b->S + g], (cp - cm) / (2 * h), 1e-8 * (1 + std::fabs(gc1[q * b->S + g]))) << q << g;
    }
  }
  EXPECT_GT(std::fabs(ge1[1]), 1e-3);
  mem_free(a);
}

// The metric kernels have no threshold: a pair is computed whatever its
// magnitude. The block kernels do not read the prefactor at all; the
// wrapper's primitive kernel computes pairs of scale ~1e-300.
TEST(MetricBlock, NoPairIsEverScreened) {
  test_runtime_init();
  AtomBasis* a = kt::make_basis({{0, {0.8, 3.0}, {0.7, 0.2}}, {1, {0.8}, {1.1}}});
  AtomBasis* b = kt::make_basis({{0, {1.3}, {0.9}}});
  const double A[3] = {0.3, -0.2, 0.5}, B[3] = {-0.6, 0.9, 1.4};
  const std::vector<double> ref = metric(a, A, b, B, 0);
  PrimitiveRecord *K, *L;
  prim_atom_list_sph(&K, A, a);
  prim_atom_list_sph(&L, B, b);
  for (int i = 0; i < a->E; ++i) K[i].prefactor = 0.0;
  std::vector<double> out(ref.size());
  herm_metric_block(out.data(), K, L, a, b);
  EXPECT_EQ(out, ref);
  mem_free(K);
  for (int l = 0; l <= 1; ++l) {
    PrimitiveRecord *x, *y;
    int32_t nx, ny;
    prim_aux_list_atom_b(&x, &nx, a, A, l, 1);
    prim_aux_hermite_sph_b(x, nx, a, l);
    prim_aux_list_atom_b(&y, &ny, b, B, 0, 1);
    prim_aux_hermite_sph_b(y, ny, b, 0);
    for (int i = 0; i < nx; ++i) x[i].prefactor *= 1e-150;
    for (int i = 0; i < ny; ++i) y[i].prefactor *= 1e-150;
    std::vector<double> w(2 * l + 1);
    herm_contract_metric(w.data(), x, y, a, b, nx, ny, 0, l, 0);
    for (int m = 0; m <= 2 * l; ++m) {
      const double r = ref[l == 0 ? 0 : 1 + m] * 1e-300;
      EXPECT_NEAR(w[m], r, 1e-12 * std::fabs(r)) << l << m;
      EXPECT_NE(w[m], 0.0);
    }
    mem_free(x);
  }
  mem_free(a);
}

}  // namespace

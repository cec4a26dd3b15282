#include "integrals/engine/coul4c.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "kern_test_support.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

// Closed form of (ab|cd) over contracted s functions:
// sum c c c c 2 pi^(5/2) / (p q sqrt(p+q)) exp(-mu_ab R_AB^2) exp(-mu_cd R_CD^2) F_0(T),
// F_0(T) = sqrt(pi/T) erf(sqrt T) / 2.
double eri_s_closed(const AtomBasis* const b[4], const double* const c[4]) {
  auto dist2 = [](const double* x, const double* y) {
    return (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]);
  };
  double sum = 0.0;
  for (int i = 0; i < b[0]->E; ++i)
    for (int j = 0; j < b[1]->E; ++j)
      for (int k = 0; k < b[2]->E; ++k)
        for (int l = 0; l < b[3]->E; ++l) {
          const double a1 = b[0]->exps[i], a2 = b[1]->exps[j], a3 = b[2]->exps[k], a4 = b[3]->exps[l];
          const double p = a1 + a2, q = a3 + a4;
          double P[3], Q[3];
          for (int d = 0; d < 3; ++d) {
            P[d] = (a1 * c[0][d] + a2 * c[1][d]) / p;
            Q[d] = (a3 * c[2][d] + a4 * c[3][d]) / q;
          }
          const double T = p * q / (p + q) * dist2(P, Q);
          const double F0 = T < 1e-12 ? 1.0 - T / 3.0 : 0.5 * std::sqrt(kt::kPi / T) * std::erf(std::sqrt(T));
          sum += b[0]->c1[i] * b[1]->c1[j] * b[2]->c1[k] * b[3]->c1[l] * 2.0 * std::pow(kt::kPi, 2.5) /
                 (p * q * std::sqrt(p + q)) * std::exp(-a1 * a2 / p * dist2(c[0], c[1])) *
                 std::exp(-a3 * a4 / q * dist2(c[2], c[3])) * F0;
        }
  return sum;
}

// A two-buffer pair list of atoms (A, B) whose buffer 1 holds the expansion
// of the product of function fa of A and fb of B.
struct PairList {
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
};
PairList density_list(const AtomBasis* bA, const double* A, const AtomBasis* bB, const double* B, int fa, int fb,
                      int extra) {
  PairList p;
  prim_pair_list(&p.list, &p.n, A, B, bA, bB, 0.0, extra, 1, 1);
  kt::expand_product(p.list, p.n, bA, A, bB, B, fa, fb, kt::Sets::Value, 0);
  return p;
}

// (ab|cd) through the kernel: ket list inner, bra list outer, both
// directions; returns the ket-side and the bra-side contraction.
struct Eri {
  double via_inner, via_outer;
};
Eri eri(const AtomBasis* const b[4], const double* const c[4], const int f[4]) {
  PairList bra = density_list(b[0], c[0], b[1], c[1], f[0], f[1], 0);
  PairList ket = density_list(b[2], c[2], b[3], c[3], f[2], f[3], 0);
  herm_coulomb_matrix_kernel(ket.list, bra.list, ket.n, bra.n, 1, 1, 0.0);
  const Eri e{kt::buffer_dot(ket.list, ket.n), kt::buffer_dot(bra.list, bra.n)};
  mem_free(bra.list);
  return e;
}

TEST(Coulomb4c, H2Sto3gElectronRepulsionIntegrals) {
  test_runtime_init();
  AtomBasis* h = kt::sto3g_1s(1.24);
  // H2 at R = 1.4 bohr along a direction of low symmetry.
  const double d[3] = {0.3, 0.5, -0.8};
  const double nd = std::sqrt(0.98);
  const double A[3] = {0.1, -0.2, 0.3};
  const double B[3] = {A[0] + 1.4 * d[0] / nd, A[1] + 1.4 * d[1] / nd, A[2] + 1.4 * d[2] / nd};
  struct Case {
    const double* c[4];
    double textbook;  // printed to five figures in the textbook example
  } cases[] = {
      // Closed form of this expansion (eri_s_closed): 0.774608360033,
      // 0.569677725257, 0.444109050022, 0.297029473578.
      {{A, A, A, A}, 0.7746},  // (11|11)
      {{A, A, B, B}, 0.5697},  // (11|22)
      {{B, A, A, A}, 0.4441},  // (21|11)
      {{B, A, B, A}, 0.2970},  // (21|21)
  };
  const AtomBasis* b[4] = {h, h, h, h};
  const int f[4] = {0, 0, 0, 0};
  for (const Case& cs : cases) {
    const double ref = eri_s_closed(b, cs.c);  // exact for the expansion used
    const Eri e = eri(b, cs.c, f);
    EXPECT_NEAR(e.via_inner, ref, 1e-13);
    EXPECT_NEAR(e.via_outer, ref, 1e-13);
    EXPECT_NEAR(ref, cs.textbook, 6e-5);
    // Orientation: (ab|cd) = (cd|ab) = (ba|cd) = (ab|dc).
    const double* swapped[3][4] = {{cs.c[2], cs.c[3], cs.c[0], cs.c[1]},
                                   {cs.c[1], cs.c[0], cs.c[2], cs.c[3]},
                                   {cs.c[0], cs.c[1], cs.c[3], cs.c[2]}};
    for (const auto& sw : swapped) EXPECT_NEAR(eri(b, sw, f).via_inner, ref, 1e-13);
  }
  mem_free(h);
}

TEST(Coulomb4c, H2CoulombMatrixElementThroughExpansionAndContraction) {
  test_runtime_init();
  AtomBasis* h = kt::sto3g_1s(1.24);
  const double A[3] = {0.0, 0.0, 0.0}, B[3] = {0.0, 0.0, 1.4};
  const double* at[2] = {A, B};
  // J_11 = sum_cd (11|cd) D_cd with every D_cd = 1: the Coulomb-matrix
  // driver's path (densities expanded into the outer lists, potentials
  // collected one-sided in the inner list, contracted into the block).
  PrimitiveRecord* bra;
  int32_t nb;
  prim_pair_list(&bra, &nb, A, A, h, h, 0.0, 0, 1, 1);
  const double one = 1.0;
  double ref = 0.0;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y) {
      PrimitiveRecord* ket;
      int32_t nk;
      prim_pair_list(&ket, &nk, at[x], at[y], h, h, 0.0, 0, 1, 1);
      prim_pair_expand_density(ket, nk, nullptr, at[x], at[y], h, h, &one, 1);
      herm_coulomb_matrix_4c(bra, ket, nb, nk, 1, 1, 0.0);
      mem_free(ket);
      const AtomBasis* b[4] = {h, h, h, h};
      const double* c[4] = {A, A, at[x], at[y]};
      ref += eri_s_closed(b, c);
    }
  double J = 0.0;
  prim_pair_contract(bra, nb, nullptr, A, A, h, h, &J, 1);
  // 0.774608360033 + 2 (0.444109050022) + 0.569677725257 by the closed form.
  EXPECT_NEAR(ref, 0.774608360033 + 2 * 0.444109050022 + 0.569677725257, 1e-11);
  EXPECT_NEAR(J, ref, 1e-13);
  mem_free(bra);
  mem_free(h);
}

TEST(Coulomb4c, LongListsAcrossBoysBatchesMatchClosedForm) {
  test_runtime_init();
  // 17 s primitives per atom: the ket list holds 289 records, more than one
  // batch of Boys values, so records on both sides of a batch boundary count.
  std::vector<double> exps, coefs;
  for (int i = 0; i < 17; ++i) {
    exps.push_back(0.05 * std::pow(1.8, i));
    coefs.push_back(1.0 / (1.0 + i));
  }
  AtomBasis* big = kt::make_basis({{0, exps, coefs}});
  AtomBasis* small = kt::make_basis({{0, {0.5, 2.0}, {0.6, 0.5}}});
  // C and D close, so that no primitive pair of theirs underflows.
  const double A[3] = {0.2, 0.1, -0.4}, B[3] = {-0.9, 0.7, 0.5}, C[3] = {1.1, -0.6, 0.8}, D[3] = {1.2, -0.4, 0.9};
  PairList ket = density_list(big, C, big, D, 0, 0, 0);
  ASSERT_GT(ket.n, 256);
  mem_free(ket.list);
  const AtomBasis* b[4] = {small, small, big, big};
  const double* c[4] = {A, B, C, D};
  const int f[4] = {0, 0, 0, 0};
  const double ref = eri_s_closed(b, c);
  const Eri e = eri(b, c, f);
  EXPECT_NEAR(e.via_inner, ref, 1e-13 * std::fabs(ref));
  EXPECT_NEAR(e.via_outer, ref, 1e-13 * std::fabs(ref));
  EXPECT_GT(std::fabs(ref), 1e-3);
  mem_free(big);
}

TEST(Coulomb4c, HigherShellsAgreeInBothDirectionsAndOrientations) {
  test_runtime_init();
  AtomBasis* b0 = kt::make_basis({{1, {0.9, 3.0}, {0.7, 0.4}}, {2, {1.3}, {1.0}}});
  AtomBasis* b1 = kt::make_basis({{0, {0.5, 2.0}, {0.6, 0.5}}, {1, {1.1}, {1.0}}});
  const double A[3] = {0.2, 0.1, -0.4}, B[3] = {-0.9, 0.7, 0.5}, C[3] = {1.1, -0.6, 0.8}, D[3] = {0.4, 1.5, -1.0};
  // (p_x d | p d) style quartet: functions by index within each atom.
  const AtomBasis* b[4] = {b0, b1, b0, b1};
  const double* c[4] = {A, B, C, D};
  const int f[4] = {1, 4, 5, 2};
  const Eri e = eri(b, c, f);
  EXPECT_NEAR(e.via_inner, e.via_outer, 1e-14 * (1 + std::fabs(e.via_inner)));
  const AtomBasis* bs[4] = {b0, b1, b0, b1};
  const double* cs[4] = {C, D, A, B};
  const int fs[4] = {5, 2, 1, 4};
  EXPECT_NEAR(eri(bs, cs, fs).via_inner, e.via_inner, 1e-14 * (1 + std::fabs(e.via_inner)));
  const AtomBasis* bt[4] = {b1, b0, b0, b1};
  const double* ct[4] = {B, A, C, D};
  const int ft[4] = {4, 1, 5, 2};
  EXPECT_NEAR(eri(bt, ct, ft).via_inner, e.via_inner, 1e-14 * (1 + std::fabs(e.via_inner)));
  EXPECT_GT(std::fabs(e.via_inner), 1e-4);  // a quartet that does not vanish by symmetry
  mem_free(b0);
}

TEST(Coulomb4c, GradientEqualsCentralDifferencesAndSumsToZero) {
  test_runtime_init();
  AtomBasis* b0 = kt::make_basis({{1, {0.9, 3.0}, {0.7, 0.4}}});
  AtomBasis* b1 = kt::make_basis({{0, {0.5, 2.0}, {0.6, 0.5}}});
  AtomBasis* b2 = kt::make_basis({{2, {1.3, 0.6}, {1.0, 0.3}}});
  AtomBasis* b3 = kt::make_basis({{1, {0.8}, {1.0}}});
  double pos[4][3] = {{0.2, 0.1, -0.4}, {-0.9, 0.7, 0.5}, {1.1, -0.6, 0.8}, {0.4, 1.5, -1.0}};
  const AtomBasis* b[4] = {b0, b1, b2, b3};
  const int f[4] = {2, 0, 3, 1};
  auto energy = [&]() {
    const double* c[4] = {pos[0], pos[1], pos[2], pos[3]};
    return eri(b, c, f).via_inner;
  };
  // Analytic: potentials of each pair at the other (records one degree
  // higher), dotted with the derivative expansions of the pair's product.
  PairList bra = density_list(b0, pos[0], b1, pos[1], f[0], f[1], 1);
  PairList ket = density_list(b2, pos[2], b3, pos[3], f[2], f[3], 1);
  herm_coulomb_matrix_kernel(ket.list, bra.list, ket.n, bra.n, 1, 1, 0.0);
  double grad[12] = {};
  for (int side = 0; side < 2; ++side) {
    const PairList& pl = side == 0 ? bra : ket;
    const int a = 2 * side;
    PrimitiveRecord* dl;
    int32_t dn;
    prim_pair_list(&dl, &dn, pos[a], pos[a + 1], b[a], b[a + 1], 0.0, 1, 6, 0);
    ASSERT_EQ(dn, pl.n);
    kt::expand_product(dl, dn, b[a], pos[a], b[a + 1], pos[a + 1], f[a], f[a + 1], kt::Sets::D6, 0);
    for (int k = 0; k < dn; ++k) {
      const int N = herm_count(dl[k].degree);
      for (int s = 0; s < 6; ++s)
        for (int t = 0; t < N; ++t) grad[6 * side + s] += dl[k].buffer1[s * N + t] * pl.list[k].buffer2[t];
    }
    mem_free(dl);
  }
  mem_free(bra.list);
  const double h = 1e-4;
  double sum[3] = {};
  for (int atom = 0; atom < 4; ++atom)
    for (int d = 0; d < 3; ++d) {
      const auto [ep, em] = kt::plus_minus(&pos[atom][d], h, energy);
      // Central difference error h^2/6 E''' stays below 1e-8 here.
      EXPECT_NEAR(grad[3 * atom + d], (ep - em) / (2 * h), 1e-8) << atom << " " << d;
      sum[d] += grad[3 * atom + d];
    }
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(sum[d], 0.0, 1e-12);
  EXPECT_GT(std::fabs(grad[0]) + std::fabs(grad[7]), 1e-3);
  mem_free(b0);
}

TEST(Coulomb4c, FlagsScreeningAndRestoredBuffers) {
  test_runtime_init();
  AtomBasis* bp = kt::make_basis({{1, {0.9}, {1.0}}});
  const double A[3] = {0.2, 0.1, -0.4}, B[3] = {-0.9, 0.7, 0.5}, C[3] = {1.1, -0.6, 0.8};
  PairList bra = density_list(bp, A, bp, B, 0, 2, 0);
  PairList ket = density_list(bp, C, bp, C, 1, 1, 0);
  ASSERT_EQ(bra.n, 1);
  ASSERT_EQ(ket.n, 1);
  const int NB = herm_count(bra.list[0].degree), NQ = herm_count(ket.list[0].degree);
  std::vector<double> b1(bra.list[0].buffer1, bra.list[0].buffer1 + NB);
  for (int t = 0; t < NB; ++t) bra.list[0].buffer2[t] = 0.125 * t - 0.5;  // must survive one-sided calls
  std::vector<double> b2(bra.list[0].buffer2, bra.list[0].buffer2 + NB);
  const PrimitiveRecord &R = bra.list[0], &Q = ket.list[0];
  const double mu = R.exponent * Q.exponent / (R.exponent + Q.exponent);
  const double t = R.prefactor * Q.prefactor * std::sqrt(mu);
  auto ket_potential_norm = [&]() {
    double s = 0.0;
    for (int i = 0; i < NQ; ++i) s += std::fabs(Q.buffer2[i]);
    return s;
  };

  herm_coulomb_matrix_4c(ket.list, bra.list, 1, 1, 1, 1, t);  // |t| equal to the threshold: computed
  EXPECT_GT(ket_potential_norm(), 0.0);
  herm_coulomb_matrix_kernel(ket.list, bra.list, 1, 1, 1, 0, std::nextafter(t, 2 * t));  // just above: skipped
  EXPECT_EQ(0, std::memcmp(b1.data(), R.buffer1, NB * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(b2.data(), R.buffer2, NB * sizeof(double)));
  const double once = ket_potential_norm();
  herm_coulomb_matrix_kernel(ket.list, bra.list, 1, 1, 1, 0, 0.0);
  EXPECT_NEAR(ket_potential_norm(), 2 * once, 1e-14 * once);
  EXPECT_EQ(0, std::memcmp(b2.data(), R.buffer2, NB * sizeof(double)));  // one direction only
  EXPECT_EQ(0, std::memcmp(b1.data(), R.buffer1, NB * sizeof(double)));
  // Either count 0: nothing allocated or written.
  const int64_t left = mem_left();
  herm_coulomb_matrix_4c(ket.list, bra.list, 0, 1, 1, 0, 0.0);
  herm_coulomb_matrix_kernel(ket.list, bra.list, 1, 0, 1, 1, 0.0);
  EXPECT_EQ(mem_left(), left);
  EXPECT_EQ(ket_potential_norm(), 2 * once);
  mem_free(bra.list);
  mem_free(bp);
}

}  // namespace

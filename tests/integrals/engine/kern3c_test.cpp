#include "integrals/engine/kern3c.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/spinor.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "kern_test_support.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

using cplx = std::complex<double>;
const double k2Pi52 = 2.0 * std::pow(kt::kPi, 2.5);

// One auxiliary primitive S_lm(r - C) exp(-alpha r_C^2) (m = 0 .. 2l) as a
// record of the stored paths: prefactor 2 pi^(5/2) / alpha^(3/2), vector m
// holding (2 alpha)^(-l) times the harmonic's Cartesian coefficients in its
// degree-l part. Arena; free with mem_free(record).
PrimitiveRecord* aux_record(int l, double alpha, const double* C) {
  const int N = herm_count(l);
  PrimitiveRecord* r = mem_alloc_n<PrimitiveRecord>(2);
  std::memset(r, 0, 2 * sizeof(PrimitiveRecord));
  r->exponent = alpha;
  r->prefactor = k2Pi52 / std::pow(alpha, 1.5);
  std::copy(C, C + 3, r->centre);
  r->degree = l;
  r->buffer1 = mem_alloc_n<double>((2 * l + 1) * N);
  r->buffer2 = r->buffer1;
  std::fill(r->buffer1, r->buffer1 + (2 * l + 1) * N, 0.0);
  for (int m = 0; m < 2 * l + 1; ++m) {
    const std::vector<double> row = kt::sph_row(l, m);
    for (int c = 0; c < cart_count(l); ++c) r->buffer1[m * N + cart_start(l) + c] = row[c] / std::pow(2 * alpha, l);
  }
  return r;
}

// The one pair record of two one-primitive atoms, with every harmonic pair
// j = fa + nfA fb as a component of S sets; kind Value fills set 0 only,
// Value7 sets 0..6 (value and the six centre derivatives).
PrimitiveRecord* pair_record(const AtomBasis* bA, const double* A, const AtomBasis* bB, const double* B, int S,
                             kt::Sets kind, int extra) {
  PrimitiveRecord* list;
  int32_t n;
  prim_pair_list(&list, &n, A, B, bA, bB, 0.0, extra, S * bA->nfunc * bB->nfunc, 0);
  for (int fb = 0; fb < bB->nfunc; ++fb)
    for (int fa = 0; fa < bA->nfunc; ++fa)
      kt::expand_product(list, n, bA, A, bB, B, fa, fb, kind, (fa + bA->nfunc * fb) * S);
  return list;
}

// Reference (f_aux | g_a g_b) by quadrature of g_a g_b times the auxiliary
// function's potential (s or p auxiliary functions).
double coulomb_quadrature(const AtomBasis* bX, const double* C, int fx, const AtomBasis* bA, const double* A, int fa,
                          const AtomBasis* bB, const double* B, int fb) {
  const double a = bA->exps[0], b = bB->exps[0], p = a + b;
  const double P[3] = {(a * A[0] + b * B[0]) / p, (a * A[1] + b * B[1]) / p, (a * A[2] + b * B[2]) / p};
  return kt::gh_integral(P, p, 36, [&](const double* r) {
    return kt::function_value(bA, fa, A, r) * kt::function_value(bB, fb, B, r) * kt::aux_potential(bX, fx, C, r);
  });
}

const double kA[3] = {0.3, -0.2, 0.5}, kB[3] = {-0.6, 0.4, 1.1}, kC[3] = {0.9, 0.8, -0.3};

TEST(Kern3c, SAuxiliaryWithSPairMatchesTheClosedForm) {
  test_runtime_init();
  AtomBasis* sa = kt::make_basis({{0, {0.8}, {1.0}}});
  AtomBasis* sb = kt::make_basis({{0, {1.7}, {1.0}}});
  for (const double* C : {kC, kA}) {  // also an auxiliary centre on atom A
    PrimitiveRecord* X = aux_record(0, 0.45, C);
    PrimitiveRecord* P = pair_record(sa, kA, sb, kB, 1, kt::Sets::Value, 0);
    double out = 0;
    ASSERT_EQ(herm_prim_3c(&out, X, P, 1, 1, 0.0), 0);
    // 2 pi^(5/2) / (p q sqrt(p+q)) exp(-mu_ab R_ab^2) F_0(T).
    const double a = 0.8, b = 1.7, p = a + b, q = 0.45;
    double R2 = 0, T = 0;
    for (int d = 0; d < 3; ++d) {
      R2 += (kA[d] - kB[d]) * (kA[d] - kB[d]);
      const double Pd = (a * kA[d] + b * kB[d]) / p;
      T += (Pd - C[d]) * (Pd - C[d]);
    }
    T *= p * q / (p + q);
    const double ref = k2Pi52 / (p * q * std::sqrt(p + q)) * std::exp(-a * b / p * R2) * 0.5 *
                       std::sqrt(kt::kPi / T) * std::erf(std::sqrt(T));
    EXPECT_NEAR(out, ref, 1e-14 * ref);
    mem_free(X);
  }
  mem_free(sa);
}

TEST(Kern3c, PAuxiliaryWithPdPairMatchesQuadrature) {
  test_runtime_init();
  AtomBasis* pa = kt::make_basis({{1, {0.9}, {1.0}}});
  AtomBasis* db = kt::make_basis({{2, {1.3}, {1.0}}});
  AtomBasis* px = kt::make_basis({{1, {0.7}, {1.0}}});
  PrimitiveRecord* X = aux_record(1, 0.7, kC);
  PrimitiveRecord* P = pair_record(pa, kA, db, kB, 1, kt::Sets::Value, 0);
  const int nA = 3, nB = 15;
  std::vector<double> out(nA * nB);
  std::vector<double> aux_before(X->buffer1, X->buffer1 + 3 * herm_count(1));
  ASSERT_EQ(herm_prim_3c(out.data(), X, P, nA, nB, 0.0), 0);
  EXPECT_EQ(0, std::memcmp(aux_before.data(), X->buffer1, aux_before.size() * sizeof(double)));
  for (int fb = 0; fb < 5; ++fb)
    for (int fa = 0; fa < 3; ++fa)
      for (int i = 0; i < nA; ++i) {
        const double ref = coulomb_quadrature(px, kC, i, pa, kA, fa, db, kB, fb);
        EXPECT_NEAR(out[(fa + 3 * fb) * nA + i], ref, 1e-9) << fa << " " << fb << " " << i;
      }
  mem_free(pa);
}

TEST(Kern3c, ScreeningBoundaryAndEmptyComponents) {
  test_runtime_init();
  AtomBasis* sa = kt::make_basis({{0, {0.8}, {1.0}}});
  PrimitiveRecord* X = aux_record(0, 0.45, kC);
  PrimitiveRecord* P = pair_record(sa, kA, sa, kB, 1, kt::Sets::Value, 0);
  const double mu = X->exponent * P->exponent / (X->exponent + P->exponent);
  const double s = X->prefactor * P->prefactor * std::sqrt(mu) * 0.028582178201868143;
  double out = -7.0;
  const int64_t left = mem_left();
  EXPECT_EQ(herm_prim_3c(&out, X, P, 1, 1, s), 1);  // |s| equal to the threshold: screened
  EXPECT_EQ(out, -7.0);
  double g[6] = {}, w = 1.0;
  herm_prim_3c_grad(&w, g, X, P, 1, 1, s);
  for (double v : g) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(mem_left(), left);
  EXPECT_EQ(herm_prim_3c(&out, X, P, 1, 1, std::nextafter(s, 0.0)), 0);
  EXPECT_NE(out, -7.0);
  EXPECT_EQ(herm_prim_3c(&out, X, P, 0, 1, 0.0), 0);  // nothing to write
  EXPECT_EQ(herm_prim_3c(&out, X, P, 1, 0, 0.0), 0);
  mem_free(sa);
}

TEST(Kern3c, SetMembersReadTheirSets) {
  test_runtime_init();
  AtomBasis* pa = kt::make_basis({{1, {0.9}, {1.0}}});
  AtomBasis* sb = kt::make_basis({{0, {1.3}, {1.0}}});
  PrimitiveRecord* X = aux_record(2, 0.6, kC);
  const int nA = 5, nB = 3, nAB = nA * nB;
  PrimitiveRecord* P1 = pair_record(pa, kA, sb, kB, 1, kt::Sets::Value, 0);
  std::vector<double> plain(nAB);
  herm_prim_3c(plain.data(), X, P1, nA, nB, 0.0);
  // A pair record of S sets whose set k of component j is the expansion of
  // component (j + k) mod nB: out_k[j] must equal plain[(j + k) mod nB].
  for (int S : {2, 5}) {
    PrimitiveRecord* PS = pair_record(pa, kA, sb, kB, S, kt::Sets::Value, 0);
    const int N = herm_count(PS->degree);
    for (int j = 0; j < nB; ++j)
      for (int k = 0; k < S; ++k)
        std::copy(P1->buffer1 + ((j + k) % nB) * N, P1->buffer1 + ((j + k) % nB + 1) * N,
                  PS->buffer1 + (j * S + k) * N);
    std::vector<double> o(5 * nAB);
    if (S == 2) herm_prim_3c_2set(o.data(), o.data() + nAB, X, PS, nA, nB, 0.0);
    else herm_prim_3c_5set(o.data(), o.data() + nAB, o.data() + 2 * nAB, o.data() + 3 * nAB, o.data() + 4 * nAB, X,
                           PS, nA, nB, 0.0);
    for (int k = 0; k < S; ++k)
      for (int j = 0; j < nB; ++j)
        for (int i = 0; i < nA; ++i)
          EXPECT_NEAR(o[k * nAB + j * nA + i], plain[((j + k) % nB) * nA + i], 1e-15) << S << k << j << i;
    mem_free(PS);
  }
  mem_free(pa);
}

TEST(Kern3c, DerivativeSetsMatchCentralDifferences) {
  test_runtime_init();
  AtomBasis* pa = kt::make_basis({{1, {0.9}, {1.0}}});
  AtomBasis* db = kt::make_basis({{2, {1.3}, {1.0}}});
  PrimitiveRecord* X = aux_record(1, 0.7, kC);
  const int nA = 3, nB = 15, nAB = nA * nB;
  PrimitiveRecord* P7 = pair_record(pa, kA, db, kB, 7, kt::Sets::Value7, 1);
  std::vector<double> d1(7 * nAB);
  ASSERT_EQ(herm_prim_3c_d1(d1.data(), X, P7, nA, nB, 0.0), 0);
  const double h = 1e-4;
  for (int s = 0; s < 6; ++s) {
    double Ap[3] = {kA[0], kA[1], kA[2]}, Bp[3] = {kB[0], kB[1], kB[2]};
    double* moved = s < 3 ? Ap : Bp;
    std::vector<double> plus(nAB), minus(nAB);
    moved[s % 3] += h;
    PrimitiveRecord* Pp = pair_record(pa, Ap, db, Bp, 1, kt::Sets::Value, 0);
    herm_prim_3c(plus.data(), X, Pp, nA, nB, 0.0);
    mem_free(Pp);
    moved[s % 3] -= 2 * h;
    PrimitiveRecord* Pm = pair_record(pa, Ap, db, Bp, 1, kt::Sets::Value, 0);
    herm_prim_3c(minus.data(), X, Pm, nA, nB, 0.0);
    mem_free(Pm);
    for (int e = 0; e < nAB; ++e) EXPECT_NEAR(d1[(s + 1) * nAB + e], (plus[e] - minus[e]) / (2 * h), 2e-8) << s;
  }
  // The gradient member: weighted sums of sets 1..6, added, set 0 never read.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> w(nAB);
  for (double& x : w) x = u(gen);
  const int N = herm_count(P7->degree);
  for (int j = 0; j < nB; ++j)
    std::fill(P7->buffer1 + 7 * j * N, P7->buffer1 + (7 * j + 1) * N, std::numeric_limits<double>::quiet_NaN());
  double grad[6] = {};
  herm_prim_3c_grad(w.data(), grad, X, P7, nA, nB, 0.0);
  herm_prim_3c_grad(w.data(), grad, X, P7, nA, nB, 0.0);
  for (int k = 0; k < 6; ++k) {
    double ref = 0.0;
    for (int e = 0; e < nAB; ++e) ref += w[e] * d1[(k + 1) * nAB + e];
    EXPECT_NEAR(grad[k], 2 * ref, 1e-13 * (1 + std::fabs(ref))) << k;
  }
  // Two-set gradient: sets 2..7 and 8..13 from two derivative expansions.
  PrimitiveRecord* P14 = pair_record(pa, kA, db, kB, 14, kt::Sets::Value, 1);
  const int N14 = herm_count(P14->degree);
  ASSERT_EQ(N14, N);
  std::fill(P14->buffer1, P14->buffer1 + 14 * nB * N, std::numeric_limits<double>::quiet_NaN());
  for (int j = 0; j < nB; ++j)
    for (int k = 0; k < 6; ++k) {
      std::copy(P7->buffer1 + (7 * j + 1 + k) * N, P7->buffer1 + (7 * j + 2 + k) * N, P14->buffer1 + (14 * j + 2 + k) * N);
      const int jj = (j + 4) % nB;  // the second set family reads another component
      std::copy(P7->buffer1 + (7 * jj + 1 + k) * N, P7->buffer1 + (7 * jj + 2 + k) * N,
                P14->buffer1 + (14 * j + 8 + k) * N);
    }
  std::vector<double> w1(nAB);
  for (double& x : w1) x = u(gen);
  double g2[6] = {};
  herm_prim_3c_2set_grad(w.data(), w1.data(), g2, X, P14, nA, nB, 0.0);
  for (int k = 0; k < 6; ++k) {
    double ref = 0.0;
    for (int j = 0; j < nB; ++j)
      for (int i = 0; i < nA; ++i)
        ref += w[j * nA + i] * d1[(k + 1) * nAB + j * nA + i] +
               w1[j * nA + i] * d1[(k + 1) * nAB + ((j + 4) % nB) * nA + i];
    EXPECT_NEAR(g2[k], ref, 1e-13 * (1 + std::fabs(ref))) << k;
  }
  mem_free(pa);
}

// The kernels' values by the composition of the kernel tables written out:
// Boys values and cube of the record pair, for each auxiliary component the
// table scatter of the pair's degree with the table gather of its own degree
// (vector flipped), then one table dot per value. out[s nA nB + j nA + i] for
// the S sets of B.
std::vector<double> table_values(PrimitiveRecord* A, const PrimitiveRecord* B, int nA, int nB, int S) {
  double mu;
  const double s = herm_pair_scale(A, B, &mu);
  const int LA = A->degree, LB = B->degree, NA = herm_count(LA), NB = herm_count(LB);
  const double X[3] = {B->centre[0] - A->centre[0], B->centre[1] - A->centre[1], B->centre[2] - A->centre[2]};
  std::vector<double> block(kRtuvBlockSize);
  boys_eval(block.data(), LA + LB, mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]), -2.0 * mu, s);
  herm_rtuv(LA + LB, X, block.data(), block.data() + kBoysMaxOrder + 1);
  std::vector<double> V(static_cast<size_t>(nA) * NB, 0.0), out(static_cast<size_t>(S) * nA * nB);
  for (int i = 0; i < nA; ++i) {
    herm_flip_odd(A->buffer1 + i * NA, LA);
    herm_scatter_table[LB](V.data() + i * NB, block.data() + kBoysMaxOrder + 1, A->buffer1 + i * NA,
                           herm_gather_table[LA]);
    herm_flip_odd(A->buffer1 + i * NA, LA);
  }
  for (int k = 0; k < S; ++k)
    for (int j = 0; j < nB; ++j)
      for (int i = 0; i < nA; ++i)
        out[(k * nB + j) * nA + i] = herm_dot_table[LB](V.data() + i * NB, B->buffer1 + (S * j + k) * NB);
  return out;
}

TEST(Kern3c, MembersGiveTheBitsOfTheTableComposition) {
  test_runtime_init();
  // Auxiliary shells s to g (1 to 9 components: whole groups of four and
  // every remainder) against a p-d pair with its value and derivative sets.
  AtomBasis* pa = kt::make_basis({{1, {0.9}, {1.0}}});
  AtomBasis* db = kt::make_basis({{2, {1.3}, {1.0}}});
  const int nB = 15;
  PrimitiveRecord* P1 = pair_record(pa, kA, db, kB, 1, kt::Sets::Value, 0);
  PrimitiveRecord* P7 = pair_record(pa, kA, db, kB, 7, kt::Sets::Value7, 1);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (bool lanes : {true, false}) {
    for (int l = 0; l <= 4; ++l) {
      SCOPED_TRACE(lanes ? "vector lanes" : "scalar");
      herm_3c_allow_lanes(lanes);
      PrimitiveRecord* X = aux_record(l, 0.35 + 0.2 * l, kC);
      const int nA = 2 * l + 1, nAB = nA * nB;
      const std::vector<double> v1 = table_values(X, P1, nA, nB, 1), v7 = table_values(X, P7, nA, nB, 7);
      std::vector<double> out(nAB), d1(7 * nAB);
      ASSERT_EQ(herm_prim_3c(out.data(), X, P1, nA, nB, 0.0), 0);
      ASSERT_EQ(herm_prim_3c_d1(d1.data(), X, P7, nA, nB, 0.0), 0);
      for (int e = 0; e < nAB; ++e) EXPECT_EQ(out[e], v1[e]) << l << " " << e;
      for (int e = 0; e < 7 * nAB; ++e) EXPECT_EQ(d1[e], v7[e]) << l << " " << e;
      // Gradient: for j, then i, grad[k] += w (value of set k + 1), k in order.
      std::vector<double> w(nAB);
      for (double& x : w) x = u(gen);
      double grad[6] = {0.25, -0.5, 1.0, 2.0, -4.0, 8.0}, ref[6];
      std::copy(grad, grad + 6, ref);
      for (int j = 0; j < nB; ++j)
        for (int i = 0; i < nA; ++i)
          for (int k = 0; k < 6; ++k) ref[k] += w[j * nA + i] * v7[((k + 1) * nB + j) * nA + i];
      herm_prim_3c_grad(w.data(), grad, X, P7, nA, nB, 0.0);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(grad[k], ref[k]) << l << " " << k;
      mem_free(X);
    }
  }
  herm_3c_allow_lanes(true);
  mem_free(pa);
}

TEST(Kern3c, MetricValuesAndCentreDerivatives) {
  test_runtime_init();
  // s-s closed form 2 pi^(5/2) / (p q sqrt(p+q)) F_0(mu R^2), then a p-d
  // block against differences of moving B's centre.
  {
    PrimitiveRecord* A = aux_record(0, 0.5, kA);
    PrimitiveRecord* B = aux_record(0, 1.4, kB);
    double out = 0;
    herm_prim_metric(&out, B, A, 0, 1, 1);
    const double p = 0.5, q = 1.4;
    double R2 = 0;
    for (int d = 0; d < 3; ++d) R2 += (kA[d] - kB[d]) * (kA[d] - kB[d]);
    const double T = p * q / (p + q) * R2;
    EXPECT_NEAR(out, k2Pi52 / (p * q * std::sqrt(p + q)) * 0.5 * std::sqrt(kt::kPi / T) * std::erf(std::sqrt(T)),
                1e-14 * std::fabs(out));
    mem_free(A);
  }
  PrimitiveRecord* A = aux_record(1, 0.5, kA);
  PrimitiveRecord* B = aux_record(2, 1.4, kB);
  const int nA = 3, nB = 5, nAB = 15;
  std::vector<double> out(10 * nAB);
  herm_prim_metric(out.data(), B, A, 2, nB, nA);
  std::vector<double> d0(nAB);
  herm_prim_metric(d0.data(), B, A, 0, nB, nA);
  // Block 0 is the value (Boys values of another top order: equal to rounding).
  for (int e = 0; e < nAB; ++e) EXPECT_NEAR(d0[e], out[e], 1e-13 * (1 + std::fabs(d0[e])));
  // p-s block against quadrature: order (a, b) at a nB + b.
  {
    AtomBasis* px = kt::make_basis({{1, {0.5}, {1.0}}});
    AtomBasis* sy = kt::make_basis({{0, {1.4}, {1.0}}});
    PrimitiveRecord* Bs = aux_record(0, 1.4, kB);
    double ps[3];
    herm_prim_metric(ps, Bs, A, 0, 1, 3);
    for (int a = 0; a < 3; ++a) {
      const double ref = kt::gh_integral(kB, 1.4, 36, [&](const double* r) {
        return kt::function_value(sy, 0, kB, r) * kt::aux_potential(px, a, kA, r);
      });
      EXPECT_NEAR(ps[a], ref, 1e-10) << a;
    }
  }
  const double h = 1e-4;
  auto moved = [&](int axis, double step, int D, double* o) {
    double Bc[3] = {kB[0], kB[1], kB[2]};
    Bc[axis] += step;
    std::copy(Bc, Bc + 3, B->centre);
    herm_prim_metric(o, B, A, D, nB, nA);
    std::copy(kB, kB + 3, B->centre);
  };
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<double> p(4 * nAB), m(4 * nAB);
    moved(axis, h, 1, p.data());
    moved(axis, -h, 1, m.data());
    for (int e = 0; e < nAB; ++e) EXPECT_NEAR(out[(1 + axis) * nAB + e], (p[e] - m[e]) / (2 * h),
                                             1e-8 * (1 + std::fabs(p[e])));
    // Central differences err by h^2/6 f''' (relative 1e-8 here).
    // Second derivatives from differences of the first: packed xx, xy, yy, xz, yz, zz.
    for (int other = 0; other <= axis; ++other) {
      const int packed = 4 + (axis == 0 ? 0 : axis == 1 ? 1 + other : 3 + other);
      for (int e = 0; e < nAB; ++e)
        EXPECT_NEAR(out[packed * nAB + e], (p[(1 + other) * nAB + e] - m[(1 + other) * nAB + e]) / (2 * h),
                    1e-8 * (1 + std::fabs(out[packed * nAB + e])))
            << axis << other;
    }
  }
  mem_free(A);
}

TEST(Kern3c, ComplexBlocksAreTheSpinorFormsOfTheFiveSets) {
  test_runtime_init();
  AtomBasis* pa = kt::make_basis({{1, {0.9}, {1.0}}});
  AtomBasis* pb = kt::make_basis({{1, {1.3}, {1.0}}});
  PrimitiveRecord* X = aux_record(1, 0.6, kC);
  const int lA = 1, lB1 = 1, lB2 = 1, nA = 3, nB = 9, n = nA * nB;
  PrimitiveRecord* P5 = pair_record(pa, kA, pb, kB, 5, kt::Sets::Value, 0);
  // Fill the five sets with distinct random vectors.
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int N = herm_count(P5->degree);
  for (int t = 0; t < 5 * nB * N; ++t) P5->buffer1[t] = u(gen);
  std::vector<double> sets(5 * n);
  herm_prim_3c_5set(sets.data(), sets.data() + n, sets.data() + 2 * n, sets.data() + 3 * n, sets.data() + 4 * n, X, P5,
                    nA, nB, 0.0);
  const int nc = nA * (4 * lB1 + 2) * (4 * lB2 + 2);
  std::vector<cplx> out0(nc), out1(nc), ref0(nc), ref1(nc);
  ASSERT_EQ(herm_prim_3c_complex(out0.data(), out1.data(), X, P5, lA, lB1, lB2, 0.0), 0);
  spinor_block_transform_3c(ref0.data(), sets.data(), nullptr, nullptr, nullptr, lB1, lB2, nA);
  spinor_block_transform_3c(ref1.data(), sets.data() + n, sets.data() + 2 * n, sets.data() + 3 * n,
                            sets.data() + 4 * n, lB1, lB2, nA);
  for (int e = 0; e < nc; ++e) {
    EXPECT_NEAR(std::abs(out0[e] - ref0[e]), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(out1[e] - ref1[e]), 0.0, 1e-14);
  }
  // Screened: outputs untouched, arena as before.
  std::vector<cplx> keep(out0);
  const int64_t left = mem_left();
  EXPECT_EQ(herm_prim_3c_complex(out0.data(), out1.data(), X, P5, lA, lB1, lB2, 1e300), 1);
  EXPECT_EQ(mem_left(), left);
  for (int e = 0; e < nc; ++e) EXPECT_EQ(out0[e], keep[e]);
  mem_free(pa);
}

TEST(Kern3c, DegreesBeyondTheTablesEndTheRun) {
  // Kernel tables stop at degree 22 and the cube at 40: such records are
  // refused before any table slot or cube entry beyond them is touched.
  PrimitiveRecord a{}, b{};
  a.exponent = b.exponent = 1.0;
  a.prefactor = b.prefactor = 1.0;
  a.degree = 23;
  b.degree = 0;
  double out[1];
  EXPECT_FATAL(herm_prim_3c(out, &a, &b, 1, 1, 0.0), "herm_prim_3c: Hermite degrees 23 and 0");
  a.degree = 20;
  b.degree = 20;
  EXPECT_FATAL(herm_prim_metric(out, &b, &a, 1, 1, 1), "herm_prim_metric: Hermite degrees 20 and 20 \\(\\+1\\)");
  a.degree = 0;
  b.degree = 0;
  EXPECT_FATAL(herm_prim_metric(out, &b, &a, 3, 1, 1), "herm_prim_metric: derivative order 3");
}

TEST(Kern3c, SpinorAccumulateWeightsBySpinorGroup) {
  // Weights by group: columns (rows) below 2l take f_col1 (f_row1).
  struct Case {
    int l_aux, l_col, l_row;
  } cases[] = {{0, 0, 1}, {1, 1, 2}, {2, 2, 0}};
  for (const Case& c : cases) {
    const int ncol = 4 * c.l_col + 2, nrow = 4 * c.l_row + 2, naux = 2 * c.l_aux + 1;
    std::vector<cplx> src(ncol * nrow * naux), dest(src.size());
    for (size_t e = 0; e < src.size(); ++e) {
      src[e] = cplx(1.0 + e, -0.5 * e);
      dest[e] = cplx(0.25, 0.5);
    }
    spinor_block_accumulate(dest.data(), src.data(), c.l_aux, c.l_col, c.l_row, 2.0, 3.0, 5.0, 7.0);
    for (int r = 0; r < nrow; ++r)
      for (int col = 0; col < ncol; ++col)
        for (int k = 0; k < naux; ++k) {
          const int e = (r * ncol + col) * naux + k;
          const double w = (col < 2 * c.l_col ? 2.0 : 3.0) * (r < 2 * c.l_row ? 5.0 : 7.0);
          EXPECT_EQ(dest[e], cplx(0.25, 0.5) + w * src[e]) << r << " " << col << " " << k;
        }
  }
}

}  // namespace

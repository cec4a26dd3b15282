#include "integrals/engine/overlap3c.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "integrals/engine/aux_list.hpp"
#include "integrals/engine/cart.hpp"
#include "kern_test_support.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

const double kA[3] = {0.3, -0.2, 0.5}, kB[3] = {-0.6, 0.4, 1.1}, kC[3] = {0.2, 0.8, 0.1};

struct Atoms3 {
  AtomBasis* bA;  // one p primitive
  AtomBasis* bB;  // one d primitive
  AtomBasis* bX;  // auxiliary s, p, d functions on three ascending exponents
};
Atoms3 make_atoms() {
  Atoms3 s;
  s.bA = kt::make_basis({{1, {0.9}, {1.0}}});
  s.bB = kt::make_basis({{2, {1.3}, {1.0}}});
  s.bX = kt::make_basis({{0, {0.4, 1.0}, {0.7, 0.5}}, {1, {0.7}, {1.0}}, {2, {1.0}, {0.8}}});
  return s;
}

// Pair list of (A, B) with the product of functions fa and fb in buffer 1.
PrimitiveRecord* pair_list(const Atoms3& s, const double* A, const double* B, int fa, int fb, kt::Sets kind,
                           int extra, int32_t* n) {
  PrimitiveRecord* list;
  prim_pair_list(&list, n, A, B, s.bA, s.bB, 0.0, extra, kind == kt::Sets::D6 ? 6 : 1, 1);
  kt::expand_product(list, *n, s.bA, A, s.bB, B, fa, fb, kind, 0);
  return list;
}

// Reference overlap integral of g_a g_b with auxiliary function fx by
// product Gauss-Hermite quadrature around the product of the widest Gaussians.
double overlap_quadrature(const Atoms3& s, const double* A, const double* B, int fa, int fb, int fx) {
  const double a = 0.9, b = 1.3, q = 0.4, e = a + b + q;
  const double c[3] = {(a * A[0] + b * B[0] + q * kC[0]) / e, (a * A[1] + b * B[1] + q * kC[1]) / e,
                       (a * A[2] + b * B[2] + q * kC[2]) / e};
  return kt::gh_integral(c, e, 40, [&](const double* r) {
    return kt::function_value(s.bA, fa, A, r) * kt::function_value(s.bB, fb, B, r) *
           kt::function_value(s.bX, fx, kC, r);
  });
}

TEST(Overlap3c, ProjectionAndReverseMatchQuadrature) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  const int nX = s.bX->nfunc;
  ASSERT_EQ(nX, 9);
  const std::vector<double> v = test_random(nX, 2);
  for (const std::array<int, 2>& fab : {std::array<int, 2>{0, 0}, std::array<int, 2>{2, 3}}) {
    int32_t n;
    PrimitiveRecord* pairs = pair_list(s, kA, kB, fab[0], fab[1], kt::Sets::Value, 0, &n);
    PrimitiveRecord *x1, *x2;
    int32_t nx;
    prim_aux_lists(&x1, &x2, &nx, kC, s.bX, nullptr, 1);
    herm_overlap3c(x1, pairs, nx, n, 1, 0.0);
    std::vector<double> out(nX);
    prim_aux_lists_contract(x1, nullptr, s.bX, out.data(), 1);
    double ref_v = 0.0;
    for (int f = 0; f < nX; ++f) {
      const double ref = overlap_quadrature(s, kA, kB, fab[0], fab[1], f);
      EXPECT_NEAR(out[f], ref, 1e-12) << f;
      ref_v += v[f] * ref;
    }
    // Reverse: the overlap potential of sum_f v_f f collected in the pairs.
    PrimitiveRecord *y1, *y2;
    prim_aux_lists(&y1, &y2, &nx, kC, s.bX, v.data(), 1);
    std::vector<double> aux_before(y1[0].buffer1, y1[nx].buffer1);
    for (int k = 0; k < n; ++k) pairs[k].buffer2[0] = 99.0;  // cleared first
    herm_overlap3c_b(pairs, y1, n, nx, 1, 1, 0.0);
    EXPECT_NEAR(kt::buffer_dot(pairs, n), ref_v, 1e-12);
    EXPECT_EQ(0, std::memcmp(aux_before.data(), y1[0].buffer1, aux_before.size() * sizeof(double)));
    mem_free(pairs);
  }
  mem_free(s.bA);
}

TEST(Overlap3c, DerivativeSumsMatchCentralDifferences) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  std::vector<double> v(s.bX->nfunc);
  for (int f = 0; f < s.bX->nfunc; ++f) v[f] = 0.3 + 0.1 * f * (f % 2 ? -1 : 1);
  // Two components: vector j nout + i of a pair pairs with auxiliary vector j.
  std::vector<double> v2(2 * s.bX->nfunc);
  std::copy(v.begin(), v.end(), v2.begin());
  for (int f = 0; f < s.bX->nfunc; ++f) v2[s.bX->nfunc + f] = -0.5 * v[f];
  const int fa = 1, fb = 4;
  auto value = [&](const double* A, const double* B, const double* w) {
    int32_t n, nx;
    PrimitiveRecord* pairs = pair_list(s, A, B, fa, fb, kt::Sets::Value, 0, &n);
    PrimitiveRecord *y1, *y2;
    prim_aux_lists(&y1, &y2, &nx, kC, s.bX, w, 1);
    herm_overlap3c_b(pairs, y1, n, nx, 1, 1, 0.0);
    const double e = kt::buffer_dot(pairs, n);
    mem_free(pairs);
    return e;
  };
  int32_t n, nx;
  PrimitiveRecord* pairs;
  prim_pair_list(&pairs, &n, kA, kB, s.bA, s.bB, 0.0, 1, 12, 0);
  kt::expand_product(pairs, n, s.bA, kA, s.bB, kB, fa, fb, kt::Sets::D6, 0);
  kt::expand_product(pairs, n, s.bA, kA, s.bB, kB, fa, fb, kt::Sets::D6, 6);
  PrimitiveRecord *y1, *y2;
  prim_aux_lists(&y1, &y2, &nx, kC, s.bX, v2.data(), 2);
  double out[6] = {7, 7, 7, 7, 7, 7};
  herm_overlap3c_grad(y1, pairs, out, nx, n, 2, 6, 0.0);
  const double h = 1e-4;
  for (int i = 0; i < 6; ++i) {
    double A[3] = {kA[0], kA[1], kA[2]}, B[3] = {kB[0], kB[1], kB[2]};
    double* m = i < 3 ? A : B;
    m[i % 3] += h;
    const double ep = value(A, B, v.data());
    m[i % 3] -= 2 * h;
    const double em = value(A, B, v.data());
    // Components 0 and 1 carry v and -v/2: the sum is half the derivative.
    EXPECT_NEAR(out[i], 0.5 * (ep - em) / (2 * h), 1e-9) << i;
  }
  EXPECT_GT(std::fabs(out[0]) + std::fabs(out[4]), 1e-3);
  herm_overlap3c_grad(y1, pairs, out, 0, n, 2, 6, 0.0);
  for (double o : out) EXPECT_EQ(o, 0.0);
  mem_free(pairs);
  mem_free(s.bA);
}

TEST(Overlap3c, CutDropsExactlyTheFartherAuxiliaryRecords) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  int32_t n;
  // One pair record at P; T_k = mu_k |P - C|^2 grows with the auxiliary exponent.
  PrimitiveRecord* pairs = pair_list(s, kA, kB, 0, 0, kt::Sets::Value, 0, &n);
  ASSERT_EQ(n, 1);
  const double p = pairs[0].exponent;
  double R2 = 0;
  for (int d = 0; d < 3; ++d) R2 += (pairs[0].centre[d] - kC[d]) * (pairs[0].centre[d] - kC[d]);
  auto T = [&](double q) { return p * q / (p + q) * R2; };
  // A threshold between the cut-offs of exponents 0.7 and 1.0 keeps 2 records.
  const double thr = std::exp(-0.5 * (T(0.7) + T(1.0)));
  auto project = [&](int naux, double threshold) {
    PrimitiveRecord *x1, *x2;
    int32_t nx;
    prim_aux_lists(&x1, &x2, &nx, kC, s.bX, nullptr, 1);
    herm_overlap3c(x1, pairs, naux, n, 1, threshold);
    std::vector<double> buf(x1[0].buffer1, x1[nx].buffer1);
    mem_free(x1);
    return buf;
  };
  EXPECT_EQ(project(3, thr), project(2, 0.0));
  EXPECT_NE(project(3, 0.0), project(2, 0.0));
  // First record already beyond the cut: nothing at all.
  const std::vector<double> none = project(3, std::exp(-0.5 * T(0.4)));
  for (double x : none) EXPECT_EQ(x, 0.0);
  // A threshold of 0, or a negative one, cuts nothing.
  EXPECT_EQ(project(3, -1.0), project(3, 0.0));
  // Clear zeroes a pair's buffer 2 even when every record is cut.
  PrimitiveRecord *y1, *y2;
  int32_t nx;
  prim_aux_lists(&y1, &y2, &nx, kC, s.bX, nullptr, 1);
  std::fill(pairs[0].buffer2, pairs[0].buffer2 + herm_count(pairs[0].degree), 5.0);
  herm_overlap3c_b(pairs, y1, n, nx, 1, 1, 0.999999);
  for (int t = 0; t < herm_count(pairs[0].degree); ++t) EXPECT_EQ(pairs[0].buffer2[t], 0.0);
  mem_free(pairs);
  mem_free(s.bA);
}

TEST(Overlap3c, PairOnTheAuxiliaryAtomIsNeverCut) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  int32_t n;
  PrimitiveRecord* pairs = pair_list(s, kC, kC, 0, 0, kt::Sets::Value, 0, &n);  // R^2 = 0, T = 0
  PrimitiveRecord *x1, *x2, *z1, *z2;
  int32_t nx;
  prim_aux_lists(&x1, &x2, &nx, kC, s.bX, nullptr, 1);
  prim_aux_lists(&z1, &z2, &nx, kC, s.bX, nullptr, 1);
  herm_overlap3c(x1, pairs, nx, n, 1, 0.5);
  herm_overlap3c(z1, pairs, nx, n, 1, 0.0);
  EXPECT_EQ(std::vector<double>(x1[0].buffer1, x1[nx].buffer1), std::vector<double>(z1[0].buffer1, z1[nx].buffer1));
  double sum = 0;
  for (const double* p = z1[0].buffer1; p != z1[nx].buffer1; ++p) sum += std::fabs(*p);
  EXPECT_GT(sum, 0.0);
  mem_free(pairs);
  mem_free(s.bA);
}

}  // namespace

#include "integrals/engine/coul3c.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "integrals/engine/aux_list.hpp"
#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "kern_test_support.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

const double kA[3] = {0.3, -0.2, 0.5}, kB[3] = {-0.6, 0.4, 1.1}, kC[3] = {0.2, 0.8, 0.1};

struct Atoms3 {
  AtomBasis* bA;  // one p primitive
  AtomBasis* bB;  // one d primitive
  AtomBasis* bX;  // auxiliary s and p functions on four ascending exponents
};
Atoms3 make_atoms() {
  Atoms3 s;
  s.bA = kt::make_basis({{1, {0.9}, {1.0}}});
  s.bB = kt::make_basis({{2, {1.3}, {1.0}}});
  s.bX = kt::make_basis({{0, {0.4, 1.0}, {0.7, 0.5}}, {0, {3.0}, {1.0}}, {1, {0.7, 3.0}, {1.0, 0.2}}});
  return s;
}

PrimitiveRecord* pair_list(const Atoms3& s, const double* A, const double* B, int fa, int fb, int32_t* n) {
  PrimitiveRecord* list;
  prim_pair_list(&list, n, A, B, s.bA, s.bB, 0.0, 0, 1, 1);
  kt::expand_product(list, *n, s.bA, A, s.bB, B, fa, fb, kt::Sets::Value, 0);
  return list;
}

// (f | g_a g_b) for every auxiliary function f through projection and contraction.
std::vector<double> project(const Atoms3& s, const double* A, const double* B, const double* C, int fa, int fb,
                            double threshold) {
  int32_t n, nx;
  PrimitiveRecord* pairs = pair_list(s, A, B, fa, fb, &n);
  PrimitiveRecord *x1, *x2;
  prim_aux_lists(&x1, &x2, &nx, C, s.bX, nullptr, 1);
  herm_pair_aux_coulomb(x1, x2, pairs, nx, n, 1, threshold);
  std::vector<double> out(s.bX->nfunc);
  prim_aux_lists_contract(x1, x2, s.bX, out.data(), 1);
  mem_free(pairs);
  return out;
}

// Reference by quadrature of g_a g_b times the auxiliary function's potential.
double coulomb_quadrature(const Atoms3& s, const double* A, const double* B, const double* C, int fa, int fb,
                          int f) {
  const double a = 0.9, b = 1.3, p = a + b;
  const double P[3] = {(a * A[0] + b * B[0]) / p, (a * A[1] + b * B[1]) / p, (a * A[2] + b * B[2]) / p};
  return kt::gh_integral(P, p, 36, [&](const double* r) {
    return kt::function_value(s.bA, fa, A, r) * kt::function_value(s.bB, fb, B, r) * kt::aux_potential(s.bX, f, C, r);
  });
}

TEST(Coulomb3c, NearBranchMatchesQuadratureInBothDirections) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  const int nX = s.bX->nfunc;
  ASSERT_EQ(nX, 5);
  std::vector<double> v = {0.7, -0.3, 0.5, 1.1, -0.8};
  const int fa = 2, fb = 3;
  const std::vector<double> out = project(s, kA, kB, kC, fa, fb, 0.0);
  double ref_v = 0.0;
  for (int f = 0; f < nX; ++f) {
    const double ref = coulomb_quadrature(s, kA, kB, kC, fa, fb, f);
    EXPECT_NEAR(out[f], ref, 1e-9) << f;
    ref_v += v[f] * ref;
  }
  int32_t n, nx;
  PrimitiveRecord* pairs = pair_list(s, kA, kB, fa, fb, &n);
  PrimitiveRecord *y1, *y2;
  prim_aux_lists(&y1, &y2, &nx, kC, s.bX, v.data(), 1);
  std::vector<double> before(y1[0].buffer1, y2[nx].buffer1);
  std::fill(pairs[0].buffer2, pairs[0].buffer2 + herm_count(pairs[0].degree), 3.0);
  herm_pair_aux_coulomb_b(pairs, y1, y2, n, nx, 1, 1, 0.0);
  EXPECT_NEAR(kt::buffer_dot(pairs, n), ref_v, 1e-9);
  EXPECT_EQ(0, std::memcmp(before.data(), y1[0].buffer1, before.size() * sizeof(double)));
  mem_free(pairs);
  mem_free(s.bA);
}

TEST(Coulomb3c, FarBranchAgreesWithTheNearBranchWhereTheyMeet) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  // The auxiliary atom about 4.6 bohr from the pair: T runs from 6 to 33
  // over the four exponents, so these thresholds put the switch inside the list.
  const double C[3] = {3.5, -2.2, 2.6};
  const int fa = 1, fb = 4;
  const std::vector<double> near = project(s, kA, kB, C, fa, fb, 0.0);
  std::vector<double> v = {0.7, -0.3, 0.5, 1.1, -0.8};
  for (double thr : {1e-6, 1e-9, 1e-12}) {
    // The far values drop terms of relative size exp(-T) times a low power of T.
    const std::vector<double> far = project(s, kA, kB, C, fa, fb, thr);
    for (int f = 0; f < s.bX->nfunc; ++f)
      EXPECT_NEAR(far[f], near[f], 1e3 * thr * std::fabs(near[f])) << thr << " " << f;
    // The reverse direction reads list 2's suffix sums.
    int32_t n, nx;
    PrimitiveRecord* pairs = pair_list(s, kA, kB, fa, fb, &n);
    PrimitiveRecord *y1, *y2;
    prim_aux_lists(&y1, &y2, &nx, C, s.bX, v.data(), 1);
    herm_pair_aux_coulomb_b(pairs, y1, y2, n, nx, 1, 1, thr);
    const double e_far = kt::buffer_dot(pairs, n);
    herm_pair_aux_coulomb_b(pairs, y1, y2, n, nx, 1, 1, 0.0);
    const double e_near = kt::buffer_dot(pairs, n);
    EXPECT_NEAR(e_far, e_near, 1e3 * thr * std::fabs(e_near)) << thr;
    EXPECT_NE(e_far, e_near);  // the far branch was taken
    mem_free(pairs);
  }
  mem_free(s.bA);
}

// Auxiliary records holding a nonzero result after a projection.
std::vector<int> touched(const PrimitiveRecord* list, int n) {
  std::vector<int> k;
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (const double* p = list[i].buffer1; p != list[i + 1].buffer1; ++p) sum += std::fabs(*p);
    if (sum > 0) k.push_back(i);
  }
  return k;
}

TEST(Coulomb3c, BranchSelection) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  int32_t n, nx;
  PrimitiveRecord* pairs = pair_list(s, kA, kB, 0, 0, &n);
  ASSERT_EQ(n, 1);
  const PrimitiveRecord& P = pairs[0];
  const double X[3] = {P.centre[0] - kC[0], P.centre[1] - kC[1], P.centre[2] - kC[2]};
  const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
  auto T = [&](int k) {
    const double p = P.exponent, q = s.bX->exps[k];
    return p * q / (p + q) * R2;
  };
  auto run = [&](double thr, std::vector<int>* t1, std::vector<int>* t2) {
    PrimitiveRecord *x1, *x2;
    prim_aux_lists(&x1, &x2, &nx, kC, s.bX, nullptr, 1);
    herm_pair_aux_coulomb(x1, x2, pairs, nx, n, 1, thr);
    *t1 = touched(x1, nx);
    *t2 = touched(x2, nx);
    mem_free(x1);
  };
  std::vector<int> t1, t2;
  // T exactly equal to the cut-off takes the far branch: find a threshold
  // whose -ln is T_2 to the bit.
  double thr = std::exp(-T(2));
  for (int step = 0; step < 64 && -std::log(thr) != T(2); ++step)
    thr = std::nextafter(thr, -std::log(thr) < T(2) ? 0.0 : 1.0);
  ASSERT_EQ(-std::log(thr), T(2));
  run(thr, &t1, &t2);
  EXPECT_EQ(t1, (std::vector<int>{0, 1}));
  EXPECT_EQ(t2, (std::vector<int>{2}));
  // Record 0 already far: the whole atom through list 2's record 0.
  run(0.9, &t1, &t2);
  EXPECT_TRUE(t1.empty());
  EXPECT_EQ(t2, (std::vector<int>{0}));
  // Threshold 0: all near.
  run(0.0, &t1, &t2);
  EXPECT_EQ(t1, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(t2.empty());
  mem_free(pairs);

  // A pair on the auxiliary atom (R^2 = 0) stays near even when the caller's
  // threshold gives a cut-off of 0 or below: the far values divide by R^2.
  PrimitiveRecord* on = pair_list(s, kC, kC, 0, 0, &n);
  PrimitiveRecord *x1, *x2, *z1, *z2;
  prim_aux_lists(&x1, &x2, &nx, kC, s.bX, nullptr, 1);
  prim_aux_lists(&z1, &z2, &nx, kC, s.bX, nullptr, 1);
  herm_pair_aux_coulomb(x1, x2, on, nx, n, 1, 2.0);
  herm_pair_aux_coulomb(z1, z2, on, nx, n, 1, 0.0);
  EXPECT_EQ(std::vector<double>(x1[0].buffer1, x2[nx].buffer1), std::vector<double>(z1[0].buffer1, z2[nx].buffer1));
  for (const double* p = x1[0].buffer1; p != x2[nx].buffer1; ++p) EXPECT_TRUE(std::isfinite(*p));
  EXPECT_TRUE(touched(x2, nx).empty());
  // Clear with no auxiliary records, and sums with no pairs.
  std::fill(on[0].buffer2, on[0].buffer2 + herm_count(on[0].degree), 4.0);
  herm_pair_aux_coulomb_b(on, z1, z2, n, 0, 1, 1, 0.0);
  for (int t = 0; t < herm_count(on[0].degree); ++t) EXPECT_EQ(on[0].buffer2[t], 0.0);
  double out[6] = {1, 1, 1, 1, 1, 1};
  herm_pair_aux_coulomb_grad(z1, z2, on, out, nx, 0, 1, 6, 0.0);
  for (double o : out) EXPECT_EQ(o, 0.0);
  mem_free(on);
  mem_free(s.bA);
}

TEST(Coulomb3c, DerivativeMembersMatchCentralDifferences) {
  test_runtime_init();
  const Atoms3 s = make_atoms();
  const int fa = 0, fb = 2, nX = s.bX->nfunc;
  const double h = 1e-3;
  // fd[v][f]: derivative of (f | g_a g_b) by coordinate v (A 0..2, B 3..5,
  // C 6..8), by the five-point stencil (error h^4/30 f^(5), below 1e-10 here).
  std::vector<std::vector<double>> fd(9);
  for (int v = 0; v < 9; ++v) {
    std::vector<double> val[4];
    const double steps[4] = {2 * h, h, -h, -2 * h};
    for (int k = 0; k < 4; ++k) {
      double pos[3][3] = {{kA[0], kA[1], kA[2]}, {kB[0], kB[1], kB[2]}, {kC[0], kC[1], kC[2]}};
      pos[v / 3][v % 3] += steps[k];
      val[k] = project(s, pos[0], pos[1], pos[2], fa, fb, 0.0);
    }
    for (int f = 0; f < nX; ++f)
      fd[v].push_back((8 * (val[1][f] - val[2][f]) - (val[0][f] - val[3][f])) / (12 * h));
  }
  // d1: nine derivative vectors per auxiliary record, atoms A, B, C at
  // offsets 0, 3, 6; two components with stride 9 (the second a copy).
  int32_t n, nx;
  PrimitiveRecord* pairs;
  prim_pair_list(&pairs, &n, kA, kB, s.bA, s.bB, 0.0, 1, 12, 0);
  kt::expand_product(pairs, n, s.bA, kA, s.bB, kB, fa, fb, kt::Sets::D6, 0);
  kt::expand_product(pairs, n, s.bA, kA, s.bB, kB, fa, fb, kt::Sets::D6, 6);
  PrimitiveRecord *x1, *x2;
  prim_aux_lists(&x1, &x2, &nx, kC, s.bX, nullptr, 18);
  herm_pair_aux_coulomb_d1(x1, x2, pairs, nx, n, 2, 0.0, 0, 3, 6, 9);
  std::vector<double> out(18 * nX);
  prim_aux_lists_contract(x1, x2, s.bX, out.data(), 18);
  double translation = 0.0;
  for (int c = 0; c < 2; ++c)
    for (int v = 0; v < 9; ++v)
      for (int f = 0; f < nX; ++f) {
        EXPECT_NEAR(out[(9 * c + v) * nX + f], fd[v][f], 1e-9) << c << " " << v << " " << f;
        if (v % 3 == 0) translation += out[(9 * c + v) * nX + f];
      }
  EXPECT_NEAR(translation, 0.0, 1e-12);
  // Auxiliary atom equal to the first group's atom: that block gets -(W_3..W_5).
  prim_aux_lists(&x1, &x2, &nx, kC, s.bX, nullptr, 6);
  herm_pair_aux_coulomb_d1(x1, x2, pairs, nx, n, 1, 0.0, 0, 3, 0, 6);
  std::vector<double> same(6 * nX);
  prim_aux_lists_contract(x1, x2, s.bX, same.data(), 6);
  for (int v = 0; v < 3; ++v)
    for (int f = 0; f < nX; ++f) {
      EXPECT_NEAR(same[v * nX + f], -fd[3 + v][f], 1e-9);
      EXPECT_NEAR(same[(3 + v) * nX + f], fd[3 + v][f], 1e-9);
    }
  // The gradient sums: out[i] = sum over auxiliary coefficients w_f of the derivatives.
  std::vector<double> w = {0.7, -0.3, 0.5, 1.1, -0.8};
  prim_aux_lists(&x1, &x2, &nx, kC, s.bX, w.data(), 1);
  double g[6] = {9, 9, 9, 9, 9, 9};
  herm_pair_aux_coulomb_grad(x1, x2, pairs, g, nx, n, 1, 6, 0.0);
  for (int i = 0; i < 6; ++i) {
    double ref = 0.0;
    for (int f = 0; f < nX; ++f) ref += w[f] * fd[i][f];
    EXPECT_NEAR(g[i], ref, 1e-9) << i;
  }
  mem_free(pairs);
  mem_free(s.bA);
}

// The unrolled kernels (pair degrees <= 4, auxiliary degrees <= 5, Boys
// values in batches) against the cube path over the same lists, both
// directions. The pair atoms carry shells of l = 0..3 and 0..2, so the pair
// records run through degrees 0..5; the auxiliary atom carries l = 0..6, two
// exponents shared by several l (records whose vectors are not zero below
// their degree). Cases: the auxiliary atom away from the pair atoms, far
// enough for the far branch at a threshold, and on the first pair atom
// (R = 0 for its one-centre pairs). Reference: the cube path, which sums
// the same terms in the same order from boys_eval's values. Two fast paths:
// one record pair at a time (1), and pair records of one degree in vector
// lanes (2, where the processor has 512-bit vectors; the lanes' sums are
// added in another order, a few units in the last place). Four s
// exponents on the first atom give lane groups of one to eight records, and
// more than eight records of one degree. The fast paths' Boys batches (on
// every instruction set) recur down from the chunk's
// highest order and, on the vector path, take exp(-T) from the vector
// library. Their highest order comes from the table, whose relative error
// grows with the order (1e-13 at order 10, here up to order 11: pair degree
// 5 plus auxiliary degree 6), and the recursion carries it down; the cube
// path interpolates each pair's own order. Measured: 3e-14 of the element
// (or of 1 % of the largest one), 5e-13 of an element that sums cancel to a
// small part of the largest; allowed: 1e-12. A wrong sign, order or index
// is off by the element's own size.
TEST(Coulomb3c, UnrolledKernelsEqualTheCubePath) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  AtomBasis* bA = kt::make_basis(
      {{0, {0.3, 1.2, 4.0, 11.0}, {0.6, 0.3, 0.4, 0.2}}, {1, {0.8}, {1.0}}, {2, {1.1}, {1.0}}, {3, {0.9}, {1.0}}});
  AtomBasis* bB = kt::make_basis({{0, {0.5}, {1.0}}, {1, {0.5, 2.2}, {0.3, 0.8}}, {2, {0.7}, {1.0}}});
  std::vector<kt::Shell> aux_shells;
  for (int l = 0; l <= 6; ++l) aux_shells.push_back({l, {0.2 + 0.1 * l, 3.0}, {1.0, 0.5}});
  AtomBasis* bX = kt::make_basis(aux_shells);
  const double A[3] = {0.3, -0.2, 0.5}, B[3] = {-0.6, 0.4, 1.1};
  struct Case {
    const char* name;
    double C[3];
    double threshold;
  };
  const Case cases[] = {{"near", {0.2, 0.8, 0.1}, 0.0},
                        {"far branch", {4.5, -3.2, 3.6}, 1e-6},
                        {"on atom A", {0.3, -0.2, 0.5}, 1e-8}};
  const int ncomp = 2;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  auto fill = [&](double* begin, double* end) {
    for (double* p = begin; p != end; ++p) *p = U(rng);
  };
  auto expect_close = [](const std::vector<double>& got, const std::vector<double>& ref, const char* what) {
    ASSERT_EQ(got.size(), ref.size());
    double big = 0.0;
    for (double r : ref) big = std::max(big, std::fabs(r));
    ASSERT_GT(big, 0.0) << what;
    // 1e-12 of the element, 1e-14 of the largest one for the elements
    // that sums cancel to near zero.
    for (size_t e = 0; e < ref.size(); ++e)
      ASSERT_NEAR(got[e], ref[e], 1e-12 * std::fabs(ref[e]) + 1e-14 * big) << what << " element " << e;
  };
  int reached[2] = {0, 0};  // auxiliary records of degree 6 and pair records of degree 5 met
  // The fast path on every instruction set of the Boys batch.
  const int top = boys_set_isa(-1);
  for (int isa = 0; isa <= top; ++isa) {
    ASSERT_EQ(boys_set_isa(isa), isa);
    for (const Case& k : cases)
      for (const double* second : {A, B}) {
        const AtomBasis* bS = second == A ? bA : bB;
        int32_t np, nx;
        PrimitiveRecord* pairs;
        prim_pair_list(&pairs, &np, A, second, bA, bS, 0.0, 0, ncomp, 1);
        ASSERT_GT(np, 0);
        for (int i = 0; i < np; ++i) reached[1] += pairs[i].degree == 5;
        fill(pairs[0].buffer1, pairs[np].buffer1);
        auto buffer1 = [&] {
          std::vector<double> v;
          for (int i = 0; i < np; ++i) v.insert(v.end(), pairs[i].buffer1, pairs[i].buffer2);
          return v;
        };
        const std::vector<double> pair_start = buffer1();
        // Projection onto the auxiliary records, on each path.
        std::vector<double> proj[3];
        for (int path = 0; path < 3; ++path) {
          herm_pair_aux_coulomb_set_path(path);
          PrimitiveRecord *x1, *x2;
          prim_aux_lists(&x1, &x2, &nx, k.C, bX, nullptr, ncomp);
          for (int i = 0; i < nx; ++i) reached[0] += x1[i].degree == 6;
          rng.seed(11);
          fill(x1[0].buffer1, x2[nx].buffer1);  // the kernels add to what is there
          herm_pair_aux_coulomb(x1, x2, pairs, nx, np, ncomp, k.threshold);
          proj[path].assign(x1[0].buffer1, x2[nx].buffer1);
          mem_free(x1);
        }
        expect_close(proj[1], proj[0], k.name);
        expect_close(proj[2], proj[0], k.name);
        // The reverse direction, with the lists of a coefficient vector (zero
        // below each record's degree) and with every entry filled.
        for (int full = 0; full < 2; ++full)
          for (int clear = 0; clear < 2; ++clear) {
            std::vector<double> back[3];
            for (int path = 0; path < 3; ++path) {
              herm_pair_aux_coulomb_set_path(path);
              rng.seed(13);
              std::vector<double> coef(static_cast<size_t>(ncomp) * bX->nfunc);
              for (double& c : coef) c = U(rng);
              PrimitiveRecord *x1, *x2;
              prim_aux_lists(&x1, &x2, &nx, k.C, bX, coef.data(), ncomp);
              if (full) fill(x1[0].buffer1, x2[nx].buffer1);
              const std::vector<double> aux_before(x1[0].buffer1, x2[nx].buffer1);
              for (int i = 0; i < np; ++i) fill(pairs[i].buffer2, pairs[i + 1].buffer1);
              herm_pair_aux_coulomb_b(pairs, x1, x2, np, nx, ncomp, clear, k.threshold);
              for (int i = 0; i < np; ++i) back[path].insert(back[path].end(), pairs[i].buffer2, pairs[i + 1].buffer1);
              EXPECT_EQ(aux_before, std::vector<double>(x1[0].buffer1, x2[nx].buffer1)) << "auxiliary vectors restored";
              mem_free(x1);
            }
            expect_close(back[1], back[0], k.name);
            expect_close(back[2], back[0], k.name);
          }
        EXPECT_EQ(pair_start, buffer1());
        mem_free(pairs);
      }
  }
  boys_set_isa(-1);
  herm_pair_aux_coulomb_set_path(-1);
  EXPECT_GT(reached[0], 0);
  EXPECT_GT(reached[1], 0);
  mem_free(mark);
}

}  // namespace

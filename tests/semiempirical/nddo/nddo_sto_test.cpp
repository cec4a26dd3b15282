// Primitive blocks over Gaussian-expanded Slater shells: normalisation of
// every expansion row, closed forms of s- and p-type Gaussian integrals over
// the same expansions, derivative sets against central differences, and
// translational invariance.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "moldata/basis.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

namespace {

constexpr double kPi = 3.141592653589793;

// Boys function of order zero, 0.5 sqrt(pi/t) erf(sqrt(t)), the radial factor of the s-type
// potential and Coulomb integrals below. At t = 0 that form is 0/0, so tiny arguments take the
// first two terms of its series, 1 - t/3.
double boys0(double t) { return t < 1e-12 ? 1.0 - t / 3.0 : 0.5 * std::sqrt(kPi / t) * std::erf(std::sqrt(t)); }
double dist2(const double* a, const double* b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// One contracted shell as plain exponents e and coefficients c, expanded by the library's own
// bas_sto_ng_expand, so the closed forms below sum over the same Gaussians as the blocks they
// check. The arrays hold four primitives, so ng must not exceed 4. The s-type sums multiply c
// straight into exp(-e r^2), without a further normalisation factor.
struct Sto {
  double e[4], c[4];
  Sto(int n, int l, int ng, double z) { bas_sto_ng_expand(e, c, n, l, ng, z); }
};

// Central difference of every value of block(R) with respect to R[k].
std::vector<double> central(const std::function<void(double*)>& block, double* R, int k, int size) {
  // The centre is moved in place, so block must read it through the same pointer R; a copy taken
  // earlier would give a zero difference. R[k] is put back from r0 and not by adding h again,
  // which could leave a rounding error for the next direction. The truncation error grows with h
  // squared, here 1e-8 times a sixth of the third derivative.
  const double h = 1e-4, r0 = R[k];
  std::vector<double> p(size), m(size), d(size);
  R[k] = r0 + h;
  block(p.data());
  R[k] = r0 - h;
  block(m.data());
  R[k] = r0;
  for (int i = 0; i < size; ++i) d[i] = (p[i] - m[i]) / (2 * h);
  return d;
}

// Checks the derivative sets (sets first.. of the output of deriv, each of
// size values) against central differences of the value block with respect
// to each listed centre in turn.
void check_derivatives(const std::function<void(double*)>& value, const std::function<void(double*)>& deriv,
                       int size, int first_set, std::vector<double*> centres, int total_sets, double tol) {
  // The buffer holds all sets of deriv, also those before first_set, which are not compared here.
  // For the pair potential (first_set 1, centres A and B, 7 sets) set 0 holds the values, 1 to 3
  // the derivatives by A and 4 to 6 those by B: centre index 1 with k = 2 reads set 1 + 3 + 2 = 6.
  std::vector<double> d(total_sets * size);
  deriv(d.data());
  for (size_t c = 0; c < centres.size(); ++c)
    for (int k = 0; k < 3; ++k) {
      const std::vector<double> fd = central(value, centres[c], k, size);
      const int set = first_set + 3 * static_cast<int>(c) + k;
      // A failed ASSERT leaves only this helper, at the first wrong value; the calling test goes
      // on with its next block.
      for (int i = 0; i < size; ++i) ASSERT_NEAR(d[set * size + i], fd[i], tol) << "centre " << c << " k " << k << " i " << i;
    }
}

TEST(NddoSto, EveryExpansionRowIsNormalised) {
  test_runtime_init();
  const double R[3] = {0.3, -0.2, 0.1};
  // Room for the largest block of the loop, l = 3 with itself: 7 * 7 values.
  double out[49];
  for (int ng = 2; ng <= 4; ++ng)
    for (int n = 1; n <= 7; ++n)
      for (int l = 0; l < n && l <= 3; ++l) {
        // Both shells are the same one on the same centre, so the block must be the unit matrix:
        // the diagonal tests the norm, the rest the orthogonality of the 2l + 1 components.
        nddo_sto_overlap(out, R, R, n, n, l, l, 0, ng, 1.3, 1.3);
        const int m = 2 * l + 1;
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b)
            EXPECT_NEAR(out[b * m + a], a == b ? 1.0 : 0.0, 2e-5) << "STO-" << ng << "G n " << n << " l " << l;
      }
  // Different angular momenta on one centre do not overlap.
  nddo_sto_overlap(out, R, R, 2, 3, 1, 2, 0, 3, 1.1, 0.9);
  // A p with a d shell gives 3 * 5 values. They vanish by angular symmetry whatever the exponents
  // are, hence a much tighter tolerance than for the norms.
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(out[i], 0.0, 1e-14);
}

TEST(NddoSto, SAndPBlocksEqualClosedFormsOfTheSameGaussians) {
  test_runtime_init();
  double A[3] = {0.1, 0.2, -0.3}, B[3] = {1.0, -0.4, 0.8}, C[3] = {-0.6, 0.9, 0.4}, D[3] = {0.5, 1.1, -1.2};
  const int ng = 3;
  // Shell type and exponent must agree with the arguments of the nddo_sto calls below: a is n = 2,
  // l = 0 with 1.6, which recurs there as 2, 0 and 1.6.
  const Sto a(2, 0, ng, 1.6), b(1, 0, ng, 1.2), c(3, 0, ng, 1.4), d(2, 0, ng, 0.9);
  double S = 0, T = 0, V = 0, M[10] = {};
  for (int i = 0; i < ng; ++i)
    for (int j = 0; j < ng; ++j) {
      // Gaussian product rule: two s primitives on A and B merge into one of exponent p at the
      // weighted centre P, scaled by K. With exponents 1 and 3, p is 4 and mu is 0.75.
      const double p = a.e[i] + b.e[j], mu = a.e[i] * b.e[j] / p, K = std::exp(-mu * dist2(A, B));
      const double cc = a.c[i] * b.c[j], s = cc * std::pow(kPi / p, 1.5) * K;
      double P[3];
      for (int k = 0; k < 3; ++k) P[k] = (a.e[i] * A[k] + b.e[j] * B[k]) / p;
      S += s;
      T += s * mu * (3.0 - 2.0 * mu * dist2(A, B));
      V += cc * 2.0 * kPi / p * K * boys0(p * dist2(P, C));
      const double x = P[0] - A[0], y = P[1] - A[1], z = P[2] - A[2];
      // Moments about A, not about the origin or P, in the order 1, x, y, z, xx, yy, zz, xy, xz,
      // yz. A Gaussian of exponent p has the variance 0.5 / p along each axis, which enters the
      // squares only; the mixed products have no such term.
      const double mom[10] = {1, x, y, z, x * x + 0.5 / p, y * y + 0.5 / p, z * z + 0.5 / p, x * y, x * z, y * z};
      for (int k = 0; k < 10; ++k) M[k] += s * mom[k];
    }
  double out[10];
  nddo_sto_overlap(out, A, B, 2, 1, 0, 0, 0, ng, 1.6, 1.2);
  EXPECT_NEAR(out[0], S, 1e-12);
  // With -1 in place of the derivative flag the call fills ten moment blocks, one value each for
  // two s shells; the first is the overlap again.
  nddo_sto_overlap(out, A, B, 2, 1, 0, 0, -1, ng, 1.6, 1.2);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(out[k], M[k], 1e-12) << k;
  nddo_sto_kinetic(out, A, B, 2, 1, 0, 0, 0, ng, 1.6, 1.2);
  EXPECT_NEAR(out[0], T, 1e-12);
  nddo_sto_pair_potential(out, A, B, C, 2, 1, 0, 0, ng, 1.6, 1.2);
  EXPECT_NEAR(out[0], V, 1e-12);

  // (ab|cd) on four centres.
  double G = 0;
  for (int i = 0; i < ng; ++i)
    for (int j = 0; j < ng; ++j)
      for (int k = 0; k < ng; ++k)
        for (int l = 0; l < ng; ++l) {
          const double p = a.e[i] + b.e[j], q = c.e[k] + d.e[l];
          double P[3], Q[3];
          for (int x = 0; x < 3; ++x) {
            P[x] = (a.e[i] * A[x] + b.e[j] * B[x]) / p;
            Q[x] = (c.e[k] * C[x] + d.e[l] * D[x]) / q;
          }
          const double Kab = std::exp(-a.e[i] * b.e[j] / p * dist2(A, B));
          const double Kcd = std::exp(-c.e[k] * d.e[l] / q * dist2(C, D));
          // Closed form of four s primitives: the two merged charges of exponents p and q interact
          // through their reduced exponent p q / (p + q) and the distance between P and Q.
          G += a.c[i] * b.c[j] * c.c[k] * d.c[l] * 2.0 * std::pow(kPi, 2.5) / (p * q * std::sqrt(p + q)) * Kab *
               Kcd * boys0(p * q / (p + q) * dist2(P, Q));
        }
  nddo_sto_coulomb(out, A, B, C, D, 2, 1, 3, 2, 0, 0, 0, 0, ng, 1.6, 1.2, 1.4, 0.9);
  EXPECT_NEAR(out[0], G, 1e-12);

  // One-centre s distributions: the point potential (a Gaussian point charge
  // of exponent 1e8, relative error ~ p/1e8) and the Coulomb integral.
  double Vl = 0, Gl = 0;
  for (int i = 0; i < ng; ++i)
    for (int j = 0; j < ng; ++j) {
      // Shells a and c both sit on A, so their product stays centred there and the factor K is 1;
      // the same holds for b and d on D.
      const double p = a.e[i] + c.e[j];
      Vl += a.c[i] * c.c[j] * 2.0 * kPi / p * boys0(p * dist2(A, C));
      for (int k = 0; k < ng; ++k)
        for (int l = 0; l < ng; ++l) {
          const double q = b.e[k] + d.e[l];
          Gl += a.c[i] * c.c[j] * b.c[k] * d.c[l] * 2.0 * std::pow(kPi, 2.5) / (p * q * std::sqrt(p + q)) *
                boys0(p * q / (p + q) * dist2(A, D));
        }
    }
  nddo_sto_local_potential(out, A, C, 2, 3, 0, 0, 0, ng, 1.6, 1.4);
  EXPECT_NEAR(out[0], Vl, 1e-7 * std::fabs(Vl));
  nddo_sto_local_coulomb(out, A, D, 2, 3, 1, 2, 0, 0, 0, 0, 0, ng, 1.6, 1.4, 1.2, 0.9);
  EXPECT_NEAR(out[0], Gl, 1e-12);

  // p-p overlap: primitives sqrt(3) x_i exp(-a r_A^2) (the engine's real
  // solid harmonics of degree 1, in the order z, x, y).
  const Sto pa(2, 1, ng, 1.5), pb(3, 1, ng, 1.1);
  double Spp[9] = {};
  const int axis[3] = {2, 0, 1};
  for (int i = 0; i < ng; ++i)
    for (int j = 0; j < ng; ++j) {
      const double p = pa.e[i] + pb.e[j], mu = pa.e[i] * pb.e[j] / p;
      const double s = pa.c[i] * pb.c[j] * std::pow(kPi / p, 1.5) * std::exp(-mu * dist2(A, B));
      for (int u = 0; u < 3; ++u)
        for (int v = 0; v < 3; ++v) {
          const int x = axis[u], y = axis[v];
          const double PA = (pa.e[i] * A[x] + pb.e[j] * B[x]) / p - A[x];
          const double PB = (pa.e[i] * A[y] + pb.e[j] * B[y]) / p - B[y];
          // The factor 3 is sqrt(3) from each p function. The term 0.5 / p appears only when both
          // functions point along the same axis, while PA * PB is there for every pair. The first
          // shell's index u runs fastest, as in the block returned.
          Spp[v * 3 + u] += 3.0 * s * ((x == y ? 0.5 / p : 0.0) + PA * PB);
        }
    }
  nddo_sto_overlap(out, A, B, 2, 3, 1, 1, 0, ng, 1.5, 1.1);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], Spp[k], 1e-12) << k;
}

TEST(NddoSto, DerivativeSetsEqualCentralDifferences) {
  test_runtime_init();
  double A[3] = {0.1, 0.2, -0.3}, B[3] = {1.0, -0.4, 0.8}, C[3] = {-0.6, 0.9, 0.4}, D[3] = {0.5, 1.1, -1.2};
  const int ng = 3, lA = 1, lB = 2;
  const int n2 = (2 * lA + 1) * (2 * lB + 1);
  using Fn = std::function<void(double*)>;
  {
    SCOPED_TRACE("overlap and kinetic");
    // Flag 1 returns three derivative sets by A alone, without the values, hence first_set 0 and 3
    // sets.
    check_derivatives([&](double* o) { nddo_sto_overlap(o, A, B, 2, 3, lA, lB, 0, ng, 1.5, 1.2); },
                      [&](double* o) { nddo_sto_overlap(o, A, B, 2, 3, lA, lB, 1, ng, 1.5, 1.2); }, n2, 0, {A}, 3,
                      1e-8);
    check_derivatives([&](double* o) { nddo_sto_kinetic(o, A, B, 2, 3, lA, lB, 0, ng, 1.5, 1.2); },
                      [&](double* o) { nddo_sto_kinetic(o, A, B, 2, 3, lA, lB, 1, ng, 1.5, 1.2); }, n2, 0, {A}, 3,
                      1e-8);
  }
  {
    SCOPED_TRACE("pair potential");
    // The lambdas capture the centres by reference, so they see the shifts that central makes in
    // these arrays.
    const Fn v = [&](double* o) { nddo_sto_pair_potential(o, A, B, C, 2, 3, lA, lB, ng, 1.5, 1.2); };
    const Fn g = [&](double* o) { nddo_sto_pair_potential_grad(o, A, B, C, 2, 3, lA, lB, ng, 1.5, 1.2); };
    check_derivatives(v, g, n2, 1, {A, B}, 7, 1e-8);
    std::vector<double> v0(n2), g0(7 * n2);
    v(v0.data());
    g(g0.data());
    for (int i = 0; i < n2; ++i) EXPECT_NEAR(g0[i], v0[i], 1e-13);
  }
  // The block has 3 * 1 * 5 * 3 = 45 values.
  const int l4[4] = {1, 0, 2, 1};
  int n4 = 1;
  for (int l : l4) n4 *= 2 * l + 1;
  {
    SCOPED_TRACE("four-centre Coulomb");
    const Fn v = [&](double* o) {
      nddo_sto_coulomb(o, A, B, C, D, 2, 1, 3, 2, l4[0], l4[1], l4[2], l4[3], ng, 1.5, 1.2, 1.1, 1.3);
    };
    const Fn g = [&](double* o) {
      nddo_sto_coulomb_grad(o, A, B, C, D, 2, 1, 3, 2, l4[0], l4[1], l4[2], l4[3], ng, 1.5, 1.2, 1.1, 1.3);
    };
    check_derivatives(v, g, n4, 1, {A, B, C, D}, 13, 1e-8);
    std::vector<double> g0(13 * n4), b0(7 * n4);
    g(g0.data());
    // Sets 1, 4, 7 and 10 are the x derivatives by A, B, C and D; i runs on through y and z.
    // Moving all four centres together leaves the integral unchanged, so the four must cancel.
    for (int i = 0; i < 3 * n4; ++i)  // translational invariance
      EXPECT_NEAR(g0[n4 + i] + g0[4 * n4 + i] + g0[7 * n4 + i] + g0[10 * n4 + i], 0.0, 1e-12);
    nddo_sto_coulomb_bra_grad(b0.data(), A, B, C, D, 2, 1, 3, 2, l4[0], l4[1], l4[2], l4[3], ng, 1.5, 1.2, 1.1,
                              1.3);
    // The bra version must repeat the first seven sets of the full gradient: the values, then the
    // derivatives by A and by B.
    for (int i = 0; i < 7 * n4; ++i) EXPECT_NEAR(b0[i], g0[i], 1e-13);
  }
  {
    SCOPED_TRACE("one-centre potential and Coulomb");
    check_derivatives([&](double* o) { nddo_sto_local_potential(o, A, C, 2, 3, lA, lB, 0, ng, 1.5, 1.2); },
                      [&](double* o) { nddo_sto_local_potential(o, A, C, 2, 3, lA, lB, 1, ng, 1.5, 1.2); }, n2, 0,
                      {A}, 3, 1e-8);
    check_derivatives(
        [&](double* o) { nddo_sto_local_coulomb(o, A, B, 2, 2, 3, 3, 1, 1, 2, 0, 0, ng, 1.5, 1.4, 1.2, 1.0); },
        [&](double* o) { nddo_sto_local_coulomb(o, A, B, 2, 2, 3, 3, 1, 1, 2, 0, 1, ng, 1.5, 1.4, 1.2, 1.0); }, 45, 0,
        {A}, 3, 1e-8);
    // At the centre itself the potential stays finite.
    double out[15];
    nddo_sto_local_potential(out, A, A, 2, 3, lA, lB, 0, ng, 1.5, 1.2);
    for (double x : out) EXPECT_TRUE(std::isfinite(x));
  }
  {
    SCOPED_TRACE("all four centres equal: the one-centre block");
    std::vector<double> g(n4), l(n4);
    nddo_sto_coulomb(g.data(), A, A, A, A, 2, 1, 3, 2, l4[0], l4[1], l4[2], l4[3], ng, 1.5, 1.2, 1.1, 1.3);
    nddo_sto_local_coulomb(l.data(), A, A, 2, 1, 3, 2, l4[0], l4[1], l4[2], l4[3], 0, ng, 1.5, 1.2, 1.1, 1.3);
    for (int i = 0; i < n4; ++i) EXPECT_NEAR(g[i], l[i], 1e-12);
  }
  {
    SCOPED_TRACE("far apart: zero blocks");
    double F[3] = {40.0, 0.0, 0.0};
    double out[15];
    // Compared exactly, not within a tolerance: at about 40 along x the block must hold true
    // zeros. The array starts uninitialised, so this call has to write them itself.
    nddo_sto_overlap(out, A, F, 2, 3, lA, lB, 0, ng, 1.5, 1.2);
    for (int i = 0; i < n2; ++i) EXPECT_EQ(out[i], 0.0);
    nddo_sto_pair_potential(out, A, F, C, 2, 3, lA, lB, ng, 1.5, 1.2);
    for (int i = 0; i < n2; ++i) EXPECT_EQ(out[i], 0.0);
  }
}

}  // namespace

// Left-hand terms linear in Z2 with Fvo, Rvooo and Rvvvo: the unrestricted
// kernel against the two term tables evaluated directly on the assembled
// spin-orbital arrays (a plain sum per term over its own indices).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "correlation/sdk/sdk.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

// Zero start values for the output arrays, so that what a kernel call leaves in them is its own
// contribution. Zero vectors also serve as the reference in the checks that a result is not
// trivially zero.
Vec zeros(size_t n) { return Vec(n, 0.0); }

// Read-only index view shared by both tables. It holds references, so the arrays must outlive it.
// All arrays are row-major with the occupied indices first: f and t1 are [i][a], t2 and z are
// [i][j][a][b], ro has three occupied indices and one virtual, rv one occupied and three virtual.
// Aggregate initialization follows the declaration order F, T1, T2, Z, Ro, Rv.
struct SoArrays {
  int No, Nv;
  const Vec &F, &T1, &T2, &Z, &Ro, &Rv;
  double f(int i, int a) const { return F[i * Nv + a]; }
  double t1(int i, int a) const { return T1[i * Nv + a]; }
  double t2(int i, int j, int a, int b) const { return T2[((i * No + j) * Nv + a) * Nv + b]; }
  double z(int i, int j, int a, int b) const { return Z[((i * No + j) * Nv + a) * Nv + b]; }
  double ro(int k, int l, int m, int a) const { return Ro[((k * No + l) * No + m) * Nv + a]; }
  double rv(int k, int c, int d, int e) const { return Rv[((k * Nv + c) * Nv + d) * Nv + e]; }
};

// Singles table: every term summed over all of k, l, m, c, d, e and divided
// by the range sizes of the indices it does not use.
Vec table_g1(const SoArrays& x) {
  const int No = x.No, Nv = x.Nv;
  Vec g(No * Nv, 0.0);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      // One accumulator for each set of unused indices. Products in s4 use k, l, c, d and leave m
      // and e idle, those in s5 leave only e idle, and those in s5v leave only m idle. A new term
      // must go into the sum whose idle indices match its own.
      double s4 = 0.0, s5 = 0.0, s5v = 0.0;
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int m = 0; m < No; ++m)
            for (int c = 0; c < Nv; ++c)
              for (int d = 0; d < Nv; ++d)
                for (int e = 0; e < Nv; ++e) {
                  // The prefactors undo double counting. Where both c and d run over T2 and Z
                  // alike, the orders (0,1) and (1,0) give the same product because the two sign
                  // changes cancel, hence 0.5. Where k and l are shared in the same way too, each
                  // product appears four times, hence 0.25. The first term has no such equivalent
                  // pair and keeps factor 1.
                  s4 += x.f(k, c) * x.t2(k, l, c, d) * x.z(i, l, a, d) -
                        0.5 * x.f(k, a) * x.t2(k, l, c, d) * x.z(i, l, c, d) -
                        0.5 * x.f(i, c) * x.t2(k, l, c, d) * x.z(k, l, a, d) +
                        0.25 * x.f(i, a) * x.t2(k, l, c, d) * x.z(k, l, c, d);
                  s5 += 0.25 * x.ro(k, l, m, a) * x.t2(k, l, c, d) * x.z(m, i, c, d) +
                        x.ro(k, i, l, c) * x.t2(k, m, c, d) * x.z(l, m, a, d) -
                        0.5 * x.ro(k, i, l, a) * x.t2(k, m, c, d) * x.z(l, m, c, d) -
                        0.5 * x.ro(k, l, m, c) * x.t2(k, l, d, c) * x.z(m, i, d, a);
                  s5v += 0.25 * x.rv(i, c, d, e) * x.t2(k, l, d, e) * x.z(k, l, c, a) +
                         0.5 * x.rv(k, c, d, e) * x.t2(k, l, d, e) * x.z(l, i, c, a) +
                         x.rv(k, c, d, a) * x.t2(k, l, d, e) * x.z(i, l, c, e) -
                         0.5 * x.rv(i, c, d, a) * x.t2(k, l, d, e) * x.z(k, l, c, e);
                }
      // With No = Nv = 5 the two idle loops add every s4 product 25 times, and No * Nv = 25 takes
      // that out again.
      g[i * Nv + a] = s4 / (No * Nv) + s5 / Nv + s5v / No;
    }
  return g;
}

// Doubles table, likewise over k, l, c, d.
Vec table_x2(const SoArrays& x) {
  const int No = x.No, Nv = x.Nv;
  Vec w(No * No * Nv * Nv, 0.0);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          // Same scheme as in the singles table: sf leaves l and d idle, so leaves only d idle,
          // and sv leaves only l idle.
          double sf = 0.0, so = 0.0, sv = 0.0;
          for (int k = 0; k < No; ++k)
            for (int l = 0; l < No; ++l)
              for (int c = 0; c < Nv; ++c)
                for (int d = 0; d < Nv; ++d) {
                  // T1 element shared by the terms that contract it over k and c.
                  const double t = x.t1(k, c);
                  // Each contribution is written out for both orders of i, j and of a, b with its
                  // sign, so w comes out antisymmetric without a later step. For instance,
                  // exchanging i and j turns f(j,b) z(k,i,c,a) into f(i,b) z(k,j,c,a), which
                  // stands here with a minus sign.
                  sf += t * (-x.f(j, c) * x.z(i, k, a, b) - x.f(i, c) * x.z(k, j, a, b) - x.f(k, b) * x.z(i, j, a, c) -
                             x.f(k, a) * x.z(i, j, c, b) + x.f(j, b) * x.z(k, i, c, a) + x.f(i, a) * x.z(k, j, c, b) -
                             x.f(j, a) * x.z(k, i, c, b) - x.f(i, b) * x.z(k, j, c, a) + x.f(k, c) * x.z(i, j, a, b));
                  // The three terms that spell out t1(l, c) have k tied to Ro and Z instead, so
                  // the shared factor t, which is t1(k, c), does not fit them.
                  so += x.ro(i, j, k, c) * x.t1(l, c) * x.z(k, l, a, b) - x.ro(j, k, l, c) * t * x.z(i, l, a, b) -
                        x.ro(i, k, l, c) * t * x.z(l, j, a, b) + x.ro(k, i, l, b) * t * x.z(l, j, c, a) +
                        x.ro(k, j, l, a) * t * x.z(l, i, c, b) - x.ro(k, i, l, a) * t * x.z(l, j, c, b) -
                        x.ro(k, j, l, b) * t * x.z(l, i, c, a) - x.ro(i, j, k, b) * x.t1(l, c) * x.z(l, k, c, a) -
                        x.ro(j, i, k, a) * x.t1(l, c) * x.z(l, k, c, b);
                  // In the Rv terms d is the virtual index of T1, while c joins Rv to Z.
                  const double u = x.t1(k, d);
                  sv += u * (x.rv(k, c, d, b) * x.z(i, j, a, c) + x.rv(k, c, d, a) * x.z(i, j, c, b) -
                             x.rv(j, c, d, a) * x.z(i, k, c, b) - x.rv(j, c, d, b) * x.z(i, k, a, c) -
                             x.rv(i, c, d, a) * x.z(k, j, c, b) - x.rv(i, c, d, b) * x.z(k, j, a, c) -
                             x.rv(k, c, a, b) * x.z(i, j, d, c) + x.rv(i, c, a, b) * x.z(k, j, d, c) +
                             x.rv(j, c, b, a) * x.z(k, i, d, c));
                }
          w[((i * No + j) * Nv + a) * Nv + b] = sf / (No * Nv) + so / Nv + sv / No;
        }
  return w;
}

}  // namespace

// Noa = 3, Nob = 2, Nva = 2, Nvb = 3, random spin-conserving integrals.
TEST(SdkLambdaZ2, UnrestrictedEqualsTablesOnAssembledArrays) {
  test_runtime_init();
  std::mt19937 rng(111);
  const SpatialSystem sp = spatial_random(5, 3, 2, false, 0.3, 2.0, rng);
  const SoModel so = so_from_spatial(sp);
  const UDims d{sp.Noa, sp.Nob, sp.Nva(), sp.Nvb()};
  const Blocks S = s_blocks(so), U = u_blocks(so);
  const int No = d.No(), Nv = d.Nv();
  const Vec t1a = random_vec(d.Noa * d.Nva, 0.4, rng), t1b = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec taa = random_antisym(d.Noa, d.Nva, 0.3, rng), tbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec zaa = random_antisym(d.Noa, d.Nva, 0.3, rng), zbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec tab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng), zab = random_vec(tab.size(), 0.3, rng);
  const Vec T1 = s_singles(t1a.data(), t1b.data(), d), T2 = s_doubles(taa.data(), tbb.data(), tab.data(), d);
  const Vec Z2 = s_doubles(zaa.data(), zbb.data(), zab.data(), d);
  // The view needs vectors, so the blocks are copied out by pointer range. Each length must be the
  // full block size for its index pattern.
  const Vec F(S["Fvo"], S["Fvo"] + No * Nv), Ro(S["Rvooo"], S["Rvooo"] + No * No * No * Nv),
      Rv(S["Rvvvo"], S["Rvvvo"] + No * Nv * Nv * Nv);
  const SoArrays x{No, Nv, F, T1, T2, Z2, Ro, Rv};
  // The tables carry no prefactor, so their results are scaled here and the kernel receives the
  // same s as its last argument. A value that is neither 1 nor positive exposes a factor that is
  // dropped or applied twice, since (-0.7)^2 = 0.49.
  const double s = -0.7;
  Vec g1 = table_g1(x), x2 = table_x2(x);
  for (double& v : g1) v *= s;
  for (double& v : x2) v *= s;
  Vec ga, gb, xaa, xbb, xab;
  u_singles(g1, d, &ga, &gb);
  u_doubles(x2, d, &xaa, &xbb, &xab);

  Vec Ga = zeros(ga.size()), Gb = zeros(gb.size()), Xaa = zeros(xaa.size()), Xbb = zeros(xbb.size()),
      Xab = zeros(xab.size());
  sdk_l1_z2_u(Ga.data(), Gb.data(), Xaa.data(), Xbb.data(), Xab.data(), t1a.data(), t1b.data(), taa.data(), tbb.data(),
              tab.data(), zaa.data(), zbb.data(), zab.data(), U["Fvoa"], U["Fvob"], U["Rvoooaa"], U["Rvooobb"],
              U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"], U["Rvvvoab"], U["Rvvvoba"], d.Noa, d.Nob, d.Nva,
              d.Nvb, s);
  // Guards against agreement between two arrays that are both zero.
  EXPECT_GT(max_diff(xab, zeros(xab.size())), 1e-3);
  EXPECT_LT(max_diff(Ga, ga), 1e-13);
  EXPECT_LT(max_diff(Gb, gb), 1e-13);
  EXPECT_LT(max_diff(Xaa, xaa), 1e-13);
  EXPECT_LT(max_diff(Xbb, xbb), 1e-13);
  EXPECT_LT(max_diff(Xab, xab), 1e-13);
  // The table result has no elements that pair unlike spins.
  EXPECT_LT(max_diff(x2, s_doubles(xaa.data(), xbb.data(), xab.data(), d)), 1e-13);
}

namespace {

// Closed shell (pair-symmetric T2 and Z2, integral blocks without
// symmetry): G1 and X2 equal the alpha singles and the opposite-spin block
// of the unrestricted kernel fed with the spin-adapted blocks (same-spin
// X(p,q,r,t) - X(q,p,r,t) or X(p,q,r,t) - X(p,q,t,r), opposite-spin the
// closed-shell array itself); X2 comes out pair-symmetric.
void closed_shell_equals_unrestricted(int No, int Nv, unsigned seed) {
  std::mt19937 rng(seed);
  const Vec t1 = random_vec(No * Nv, 0.4, rng), F = random_vec(No * Nv, 0.4, rng);
  const Vec t2 = random_pairsym(No, Nv, 0.3, rng), z2 = random_pairsym(No, Nv, 0.3, rng);
  const Vec Ro = random_vec(No * No * No * Nv, 0.4, rng), Rv = random_vec(No * Nv * Nv * Nv, 0.4, rng);
  // Same-spin integrals by antisymmetrization: Ro in its first two indices, Rv in its last two.
  // With No = 2 and Nv = 3, Roaa(1,0,1,2) is Ro[17] - Ro[11], and Rvaa(1,0,2,1) is Rv[34] -
  // Rv[32]. Elements with two equal indices in the exchanged pair are exactly zero.
  Vec Roaa(Ro.size()), Rvaa(Rv.size());
  for (int k = 0; k < No; ++k)
    for (int l = 0; l < No; ++l)
      for (int m = 0; m < No; ++m)
        for (int a = 0; a < Nv; ++a)
          Roaa[((k * No + l) * No + m) * Nv + a] = Ro[((k * No + l) * No + m) * Nv + a] - Ro[((l * No + k) * No + m) * Nv + a];
  for (int k = 0; k < No; ++k)
    for (int c = 0; c < Nv; ++c)
      for (int d = 0; d < Nv; ++d)
        for (int e = 0; e < Nv; ++e)
          Rvaa[((k * Nv + c) * Nv + d) * Nv + e] = Rv[((k * Nv + c) * Nv + d) * Nv + e] - Rv[((k * Nv + c) * Nv + e) * Nv + d];
  const Vec t2s = r_same_spin(t2, No, Nv), z2s = r_same_spin(z2, No, Nv);
  Vec g = zeros(t1.size()), x = zeros(t2.size());
  sdk_l1_z2_r(g.data(), x.data(), t1.data(), t2.data(), z2.data(), F.data(), Ro.data(), Rv.data(), No, Nv, 1.3);
  Vec ga = zeros(t1.size()), gb = zeros(t1.size()), xaa = zeros(t2.size()), xbb = zeros(t2.size()),
      xab = zeros(t2.size());
  // Alpha and beta receive identical inputs, and the unsubtracted Ro and Rv serve as both the "ab"
  // and "ba" blocks. The factor 1.3 must match the closed-shell call. Of the outputs, only ga and
  // xab are compared below.
  sdk_l1_z2_u(ga.data(), gb.data(), xaa.data(), xbb.data(), xab.data(), t1.data(), t1.data(), t2s.data(), t2s.data(),
              t2.data(), z2s.data(), z2s.data(), z2.data(), F.data(), F.data(), Roaa.data(), Roaa.data(), Ro.data(),
              Ro.data(), Rvaa.data(), Rvaa.data(), Rv.data(), Rv.data(), No, No, Nv, Nv, 1.3);
  // Opposite-spin block element [J][i][B][a] is X2(i alpha, J beta, a alpha, B beta).
  Vec xr = zeros(t2.size());
  // Reordering to [i][j][a][b] keeps this comparison independent of the pair symmetry, which is
  // tested separately below. With No = 2 and Nv = 3, xr(0,1,2,0) at offset 15 comes from
  // xab(1,0,0,2) at offset 20.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) xr[((i * No + j) * Nv + a) * Nv + b] = xab[((j * No + i) * Nv + b) * Nv + a];
  EXPECT_GT(max_diff(x, zeros(x.size())), 1e-3);
  EXPECT_LT(max_diff(g, ga), 1e-13);
  EXPECT_LT(max_diff(x, xr), 1e-13);
  Vec xt = x;
  // Both pairs are exchanged together, (i,a) with (j,b); exchanging only one of them would test a
  // different property. Reading from x rather than xt keeps already replaced elements out of the
  // result.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) xt[((i * No + j) * Nv + a) * Nv + b] = x[((j * No + i) * Nv + b) * Nv + a];
  EXPECT_LT(max_diff(x, xt), 1e-13);
}

}  // namespace

// Both sizes have No different from Nv, so mixing up an occupied and a virtual range changes the
// offsets.
TEST(SdkLambdaZ2, ClosedShellEqualsUnrestricted) {
  test_runtime_init();
  closed_shell_equals_unrestricted(2, 3, 112);
  closed_shell_equals_unrestricted(3, 5, 113);
}

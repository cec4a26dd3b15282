// Coupled-cluster density blocks from the left-hand singles: the vvoo block
// as the integral derivative of the left-hand projection of the nonlinear
// singles term.
#include <cstdint>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// Mvv(a,b) = sum_k T1(k,a) Z1(k,b); Moo(i,j) = sum_c T1(i,c) Z1(j,c);
// returns the trace of Moo.
double pair_mats(double* Moo, double* Mvv, const double* Z1, const double* T1, int No, int Nv) {
  // Mvv is overwritten, not added to, so the scratch it lives in needs no clearing. T1 supplies
  // the first index and Z1 the second, so the matrix is in general not symmetric.
  sdk_detail::sum_over_k(Mvv, Nv, Nv, No, 1.0,
                         [&](int k, int a, int b) { return T1[at2(k, a, Nv)] * Z1[at2(k, b, Nv)]; });
  double tr = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      double s = 0.0;
      for (int c = 0; c < Nv; ++c) s += T1[at2(i, c, Nv)] * Z1[at2(j, c, Nv)];
      Moo[at2(i, j, No)] = s;
      // The trace is sum_ic T1(i,c) Z1(i,c), which is also the trace of Mvv, so one return value
      // serves both matrices.
      if (i == j) tr += s;
    }
  return tr;
}

// The vvoo part of the same-spin block from X and T1 with the intermediates
// Y, Moo, Mvv and s.
void pvvoo_same(double* P, const double* X, const double* T1, const double* Y, const double* Moo, const double* Mvv,
                double s, int No, int Nv, double f) {
  const double q = 0.25 * f;
  auto x4 = [&](int i, int j, int a, int b) { return X[at4(i, j, a, b, No, Nv, Nv)]; };
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double& out = P[at4(i, j, a, b, No, Nv, Nv)];
    // Swapping i with j, or a with b, flips the sign of the four T1 Y products as a group. The
    // increment thus keeps the antisymmetry of a same-spin X; changing one sign alone would break
    // it.
    out += q * (s * x4(i, j, a, b) + T1[at2(i, a, Nv)] * Y[at2(j, b, Nv)] - T1[at2(i, b, Nv)] * Y[at2(j, a, Nv)] -
                T1[at2(j, a, Nv)] * Y[at2(i, b, Nv)] + T1[at2(j, b, Nv)] * Y[at2(i, a, Nv)]);
    double t = 0.0;
    // One index of X at a time is replaced by a summed one. In Moo and Mvv the free index comes
    // first (the T1 side) and the index shared with X second (the Z1 side), so transposing either
    // matrix changes the result.
    for (int k = 0; k < No; ++k) t -= x4(i, k, a, b) * Moo[at2(j, k, No)] + x4(k, j, a, b) * Moo[at2(i, k, No)];
    for (int c = 0; c < Nv; ++c) t -= x4(i, j, a, c) * Mvv[at2(b, c, Nv)] + x4(i, j, c, b) * Mvv[at2(a, c, Nv)];
    out += q * t;
  });
}

}  // namespace

void sdk_dens_pvvoo_s(const double* Z1, const double* T1, const double* X, double* Pvvoo, int No, int Nv, double f) {
  assert(No >= 0 && Nv >= 0);
  // Pvvoo is updated element by element while X is still read at other k and c, so an overlap
  // would feed updated values into later elements.
  assert(sdk_detail::disjoint(Pvvoo, sdk_detail::n4(No, No, Nv, Nv), X, sdk_detail::n4(No, No, Nv, Nv)));
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  // One allocation holds Moo, Y and Mvv in that order. With No = 2 and Nv = 3 it has 4 + 6 + 9 =
  // 19 doubles, Y starting at 4 and Mvv at 10; freeing Moo releases all three.
  double* Moo = mem_alloc_n<double>(o * o + o * v + v * v);
  // Without occupied or virtual orbitals Pvvoo stays as it was. Otherwise the result is added to
  // it, so its starting values count.
  if (No >= 1 && Nv >= 1) {
    double* Y = Moo + o * o;
    double* Mvv = Y + o * v;
    sdk_detail::doubles_on_singles(Y, [&](int k, int i, int c, int a) { return X[at4(k, i, c, a, No, Nv, Nv)]; }, Z1,
                                   No, Nv);
    const double s = pair_mats(Moo, Mvv, Z1, T1, No, Nv);
    pvvoo_same(Pvvoo, X, T1, Y, Moo, Mvv, s, No, Nv, f);
  }
  mem_free(Moo);
}

void sdk_dens_pvvoo_u(const double* Z1a, const double* Z1b, const double* T1a, const double* T1b, const double* Xaa,
                      const double* Xbb, const double* Xab, double* Paa, double* Pbb, double* Pab, int Noa, int Nob,
                      int Nva, int Nvb, double f) {
  const int64_t oa = Noa > 0 ? Noa : 0, ob = Nob > 0 ? Nob : 0, va = Nva > 0 ? Nva : 0, vb = Nvb > 0 ? Nvb : 0;
  double* Mooa = mem_alloc_n<double>(oa * oa + ob * ob + oa * va + ob * vb + va * va + vb * vb);
  double* Moob = Mooa + oa * oa;
  double* Ya = Moob + ob * ob;
  double* Yb = Ya + oa * va;
  double* Mvva = Yb + ob * vb;
  double* Mvvb = Mvva + va * va;
  // Mixed doubles: element (i alpha, j beta, a alpha, b beta) at [j][i][b][a].
  auto xab = [&](int i, int j, int a, int b) { return Xab[at4(j, i, b, a, Noa, Nvb, Nva)]; };
  // The same-spin accessors are called with the free indices first, (i, k, a, c), and swap both
  // pairs so that the sum runs over the first and third index of X, as in the one-spin form.
  sdk_detail::doubles_on_singles_u(
      Ya, Yb, [&](int i, int k, int a, int c) { return Xaa[at4(k, i, c, a, Noa, Nva, Nva)]; },
      [&](int I, int K, int A, int C) { return Xbb[at4(K, I, C, A, Nob, Nvb, Nvb)]; },
      [&](int K, int i, int C, int a) { return Xab[at4(K, i, C, a, Noa, Nvb, Nva)]; }, Z1a, Z1b, Noa, Nob, Nva, Nvb);
  // s joins the traces of both spins and enters all three blocks, so both pair_mats calls must
  // come before the first block is formed.
  const double s = pair_mats(Mooa, Mvva, Z1a, T1a, Noa, Nva) + pair_mats(Moob, Mvvb, Z1b, T1b, Nob, Nvb);
  if (Noa >= 1) pvvoo_same(Paa, Xaa, T1a, Ya, Mooa, Mvva, s, Noa, Nva, f);
  if (Nob >= 1) {
    pvvoo_same(Pbb, Xbb, T1b, Yb, Moob, Mvvb, s, Nob, Nvb, f);
    const double q = 0.25 * f;
    for_each4<int>(Nob, Noa, Nvb, Nva, [&](int j, int i, int b, int a) {
      double& out = Pab[at4(j, i, b, a, Noa, Nvb, Nva)];
      // Only two T1 Y products appear here, against four in pvvoo_same: the exchanged ones would
      // need T1 or Y elements between unlike spins, which do not exist.
      out += q * (s * xab(i, j, a, b) + T1b[at2(j, b, Nvb)] * Ya[at2(i, a, Nva)] +
                  T1a[at2(i, a, Nva)] * Yb[at2(j, b, Nvb)]);
      double t = 0.0;
      for (int k = 0; k < Noa; ++k) t -= xab(k, j, a, b) * Mooa[at2(i, k, Noa)];
      for (int k = 0; k < Nob; ++k) t -= xab(i, k, a, b) * Moob[at2(j, k, Nob)];
      for (int c = 0; c < Nva; ++c) t -= xab(i, j, c, b) * Mvva[at2(a, c, Nva)];
      for (int c = 0; c < Nvb; ++c) t -= xab(i, j, a, c) * Mvvb[at2(b, c, Nvb)];
      out += q * t;
    });
  }
  mem_free(Mooa);
}

// Checks and scratch as in sdk_dens_pvvoo_s, written again: through a shared
// scratch helper the closed-shell loop nest took about 13 % more instructions.
void sdk_dens_pvvoo_r(const double* Z1, const double* T1, const double* X, double* Pvvoo, int No, int Nv, double f) {
  assert(No >= 0 && Nv >= 0);
  assert(sdk_detail::disjoint(Pvvoo, sdk_detail::n4(No, No, Nv, Nv), X, sdk_detail::n4(No, No, Nv, Nv)));
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  double* Moo = mem_alloc_n<double>(o * o + o * v + v * v);
  if (No >= 1 && Nv >= 1) {
    double* Y = Moo + o * o;
    double* Mvv = Y + o * v;
    auto xt = [&](int i, int j, int a, int b) {
      return 2.0 * X[at4(i, j, a, b, No, Nv, Nv)] - X[at4(i, j, b, a, No, Nv, Nv)];
    };
    sdk_detail::doubles_on_singles(Y, xt, Z1, No, Nv);
    // pair_mats sums over one spin, and the factor 2 counts the other. Moo and Mvv themselves stay
    // single-spin quantities.
    const double s = 2.0 * pair_mats(Moo, Mvv, Z1, T1, No, Nv);
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            double& out = Pvvoo[at4(i, j, a, b, No, Nv, Nv)];
            // With No = Nv = 1, T1 = t, Z1 = z and X = x, xt is x, s is 2tz and Y is xz. This line
            // then adds f (2 + 2) xtz and the sums below take away 4 f xtz, so the increment is
            // zero.
            out += f * (s * xt(i, j, a, b) + 2.0 * T1[at2(i, a, Nv)] * Y[at2(j, b, Nv)] -
                        T1[at2(i, b, Nv)] * Y[at2(j, a, Nv)] + 2.0 * T1[at2(j, b, Nv)] * Y[at2(i, a, Nv)] -
                        T1[at2(j, a, Nv)] * Y[at2(i, b, Nv)]);
            double t = 0.0;
            for (int k = 0; k < No; ++k)
              t -= xt(i, k, a, b) * Moo[at2(j, k, No)] + xt(k, j, a, b) * Moo[at2(i, k, No)];
            for (int c = 0; c < Nv; ++c)
              t -= xt(i, j, a, c) * Mvv[at2(b, c, Nv)] + xt(i, j, c, b) * Mvv[at2(a, c, Nv)];
            out += f * t;
          }
  }
  mem_free(Moo);
}

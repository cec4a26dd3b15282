// Doubles term trilinear in two amplitude arrays and the vvoo integral
// block, through four-occupied, ring and pair intermediates.
#include <cstdint>
#include <cstring>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"

namespace {

// Length of the W, V, X and Y arrays that quad_s_core lays out in its scratch, in that order; No =
// 2, Nv = 3 gives 16 + 36 + 4 + 9 = 65. A change to either function has to be made in both.
int64_t quad_s_scratch(int No, int Nv) {
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv;
  return o2 * o2 + o2 * v2 + o2 + v2;
}

// W(i,j,k,l) = w sum_cd A(i,j,c,d) B(k,l,c,d).
void build_w(double* W, const double* A, const double* B, int No, int Nv, double w) {
  const int64_t o2 = static_cast<int64_t>(No) * No;
  // Pairs (i,j) and (k,l) act as row numbers and (c,d) as the column. row_products assigns its
  // results, so W may come in uninitialised.
  sdk_detail::row_products(W, A, B, o2, o2, static_cast<int64_t>(Nv) * Nv, w);
}

// The pair traces of the closed-shell ring intermediates V1 and V2 (layout
// [i][a][j][b]): X[i][j] = sum_a (V1[i][a][j][a] + 2 V2[i][a][j][a]),
// Y[a][b] = sum_k (V1[k][a][k][b] + 2 V2[k][a][k][b]); returns E = 2 tr X.
double quad_pair_traces(double* X, double* Y, const double* V1, const double* V2, int No, int Nv) {
  auto v1 = [&](int p, int q, int r, int s) { return V1[at4(p, q, r, s, Nv, No, Nv)]; };
  auto v2 = [&](int p, int q, int r, int s) { return V2[at4(p, q, r, s, Nv, No, Nv)]; };
  // The callback gets the summed index first, here a, then the two indices of the result.
  sdk_detail::sum_over_k(X, No, No, Nv, 1.0,
                         [&](int a, int i, int j) { return v1(i, a, j, a) + 2.0 * v2(i, a, j, a); });
  sdk_detail::sum_over_k(Y, Nv, Nv, No, 1.0,
                         [&](int k, int a, int b) { return v1(k, a, k, b) + 2.0 * v2(k, a, k, b); });
  double E = 0.0;
  for (int i = 0; i < No; ++i) E += X[at2(i, i, No)];
  E *= 2.0;
  return E;
}

// Element (i, j, a, b) of C dressed with the pair traces X and Y, negated:
// -sum_c (C[i][j][a][c] Y[b][c] + C[i][j][c][b] Y[a][c])
// -sum_k (C[i][k][a][b] X[j][k] + C[k][j][a][b] X[i][k]).
double minus_pair_dressing(const double* C, const double* X, const double* Y, int No, int Nv, int i, int j, int a,
                           int b) {
  auto c4 = [&](int p, int q, int r, int s) { return C[at4(p, q, r, s, No, Nv, Nv)]; };
  double s = 0.0;
  // Each virtual index of C is replaced in turn through Y, and below each occupied one through X.
  // The terms are subtracted, so callers add the result: with X the unit matrix and Y zero it
  // returns -2 C[i][j][a][b].
  for (int c = 0; c < Nv; ++c) s -= c4(i, j, a, c) * Y[at2(b, c, Nv)] + c4(i, j, c, b) * Y[at2(a, c, Nv)];
  for (int k = 0; k < No; ++k) s -= c4(i, k, a, b) * X[at2(j, k, No)] + c4(k, j, a, b) * X[at2(i, k, No)];
  return s;
}

// sum_kl C[k][l][a][b] W[i][j][k][l], W No x No x No x No.
double hole_ladder(const double* C, const double* W, int No, int Nv, int i, int j, int a, int b) {
  double s = 0.0;
  // The sum runs over both orders of k and l; a caller with antisymmetric arrays has to halve it,
  // which add_quad_terms does through wl.
  for (int k = 0; k < No; ++k)
    for (int l = 0; l < No; ++l) s += C[at4(k, l, a, b, No, Nv, Nv)] * W[at4(i, j, k, l, No, No, No)];
  return s;
}

// S2[i][j][a][b] += f (E/2 C[i][j][a][b] + minus_pair_dressing + sum_kc ring(i, j, a, b, k, c))
// + f wl hole_ladder, the ring terms summed over k, then c.
template <class Ring>
void add_quad_terms(double* S2, const double* C, const double* X, const double* Y, const double* W, double E,
                    double wl, int No, int Nv, double f, const Ring& ring) {
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    // S2 is changed element by element while other elements of C are still needed, so the two must
    // not overlap.
    double& out = S2[at4(i, j, a, b, No, Nv, Nv)];
    out += f * 0.5 * E * C[at4(i, j, a, b, No, Nv, Nv)];
    // The dressing and ring sums share one factor f, while the ladder is added apart because it
    // carries the extra weight wl.
    double s = minus_pair_dressing(C, X, Y, No, Nv, i, j, a, b);
    for (int k = 0; k < No; ++k)
      for (int c = 0; c < Nv; ++c) s += ring(i, j, a, b, k, c);
    out += f * s;
    out += f * wl * hole_ladder(C, W, No, Nv, i, j, a, b);
  });
}

// Works in two stages: A and B are first contracted into W, V and the traces X and Y, then C is
// combined with those to update S2. S2 is accumulated into, and scratch must hold
// quad_s_scratch(No, Nv) values.
void quad_s_core(double* S2, const double* A, const double* C, const double* B, int No, int Nv, double f,
                 double* scratch) {
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv;
  double* W = scratch;
  double* V = W + o2 * o2;
  double* X = V + o2 * v2;
  double* Y = X + o2;
  // This 0.5 and the 0.5 passed as wl below give the ladder a total weight of 1/4, which offsets
  // double counting of c,d and of k,l for antisymmetric arrays.
  build_w(W, A, B, No, Nv, 0.5);
  // V joins A and B over one shared occupied and one shared virtual index, leaving the pairs (i,a)
  // and (j,b) open.
  for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int j, int b) {
    double s = 0.0;
    for (int k = 0; k < No; ++k)
      for (int c = 0; c < Nv; ++c) s += A[at4(k, i, c, a, No, Nv, Nv)] * B[at4(k, j, c, b, No, Nv, Nv)];
    V[at4(i, a, j, b, Nv, No, Nv)] = 0.5 * s;
  });
  sdk_detail::sum_over_k(X, No, No, Nv, 1.0, [&](int a, int i, int j) { return V[at4(i, a, j, a, Nv, No, Nv)]; });
  sdk_detail::sum_over_k(Y, Nv, Nv, No, 1.0, [&](int k, int a, int b) { return V[at4(k, a, k, b, Nv, No, Nv)]; });
  // E is the plain trace of X, without the factor 2 of the closed-shell quad_pair_traces. Summing
  // the diagonal of Y would run over the same V[i][a][i][a] elements.
  double E = 0.0;
  for (int i = 0; i < No; ++i) E += X[at2(i, i, No)];
  auto c4 = [&](int p, int q, int r, int s) { return C[at4(p, q, r, s, No, Nv, Nv)]; };
  auto v4 = [&](int p, int q, int r, int s) { return V[at4(p, q, r, s, Nv, No, Nv)]; };
  // The four ring terms are the permutations of i,j and a,b. They can all be added because the
  // sign sits in the index order of C: for antisymmetric C, c4(i,k,c,b) equals -c4(i,k,b,c), so
  // the second term is minus the first with a and b swapped.
  add_quad_terms(S2, C, X, Y, W, E, 0.5, No, Nv, f, [&](int i, int j, int a, int b, int k, int c) {
    return c4(i, k, a, c) * v4(j, b, k, c) + c4(i, k, c, b) * v4(j, a, k, c) + c4(k, j, a, c) * v4(i, b, k, c) +
           c4(k, j, c, b) * v4(i, a, k, c);
  });
}

}  // namespace

void sdk_r2_quad_s(double* S2, const double* A, const double* C, const double* B, int No, int Nv, double f) {
  assert(No >= 0 && Nv >= 0);
  assert(sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), A, sdk_detail::n4(No, No, Nv, Nv)) &&
         sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), C, sdk_detail::n4(No, No, Nv, Nv)) &&
         sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), B, sdk_detail::n4(No, No, Nv, Nv)));
  // The clamps keep the length valid where asserts are compiled out and a negative size gets this
  // far.
  double* scratch = mem_alloc_n<double>(quad_s_scratch(No > 0 ? No : 0, Nv > 0 ? Nv : 0));
  if (No >= 1 && Nv >= 1) quad_s_core(S2, A, C, B, No, Nv, f, scratch);
  mem_free(scratch);
}

// Assembles spin-orbital copies of the three inputs, runs quad_s_core once on them, and adds the
// aa, bb and ab parts of the result to the outputs.
void sdk_r2_quad_u(double* S2aa, double* S2bb, double* S2ab, const double* Aaa, const double* Abb, const double* Aab,
                   const double* Caa, const double* Cbb, const double* Cab, const double* Baa, const double* Bbb,
                   const double* Bab, int Noa, int Nob, int Nva, int Nvb, double f) {
  const sdk_detail::SpinDims d{Noa > 0 ? Noa : 0, Nob > 0 ? Nob : 0, Nva > 0 ? Nva : 0, Nvb > 0 ? Nvb : 0};
  const int No = d.No(), Nv = d.Nv();
  const int64_t n2 = static_cast<int64_t>(No) * No * Nv * Nv;
  // Four doubles arrays, A, Cs, Bs and S, are followed by the core's scratch, which therefore
  // begins at S + n2.
  double* A = mem_alloc_n<double>(4 * n2 + quad_s_scratch(No, Nv));
  if (No >= 1 && Nv >= 1) {
    double* Cs = A + n2;
    double* Bs = Cs + n2;
    double* S = Bs + n2;
    sdk_detail::assemble_doubles(A, Aaa, Abb, Aab, d);
    sdk_detail::assemble_doubles(Cs, Caa, Cbb, Cab, d);
    sdk_detail::assemble_doubles(Bs, Baa, Bbb, Bab, d);
    // The core adds to its output, so S must be cleared or leftover memory would reach the S2
    // blocks.
    std::memset(S, 0, sizeof(double) * n2);
    quad_s_core(S, A, Cs, Bs, No, Nv, f, S + n2);
    sdk_detail::add_doubles_blocks(S2aa, S2bb, S2ab, S, d);
  }
  mem_free(A);
}

void sdk_r2_quad_r(double* S2, const double* A, const double* C, const double* B, int No, int Nv, double f) {
  assert(No >= 0 && Nv >= 0);
  assert(sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), A, sdk_detail::n4(No, No, Nv, Nv)) &&
         sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), C, sdk_detail::n4(No, No, Nv, Nv)) &&
         sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), B, sdk_detail::n4(No, No, Nv, Nv)));
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  // With o and v held as 64-bit values the products do not overflow int; o = 1, v = 2 gives 1 + 8
  // + 1 + 4 = 14 values.
  double* W = mem_alloc_n<double>(o * o * o * o + 2 * o * o * v * v + o * o + v * v);
  if (No < 1 || Nv < 1) {
    mem_free(W);
    return;
  }
  double* V1 = W + o * o * o * o;
  double* V2 = V1 + o * o * v * v;
  double* X = V2 + o * o * v * v;
  double* Y = X + o * o;
  auto a4 = [&](int p, int q, int r, int s) { return A[at4(p, q, r, s, No, Nv, Nv)]; };
  auto b4 = [&](int p, int q, int r, int s) { return B[at4(p, q, r, s, No, Nv, Nv)]; };
  auto c4 = [&](int p, int q, int r, int s) { return C[at4(p, q, r, s, No, Nv, Nv)]; };
  auto v1 = [&](int p, int q, int r, int s) { return V1[at4(p, q, r, s, Nv, No, Nv)]; };
  auto v2 = [&](int p, int q, int r, int s) { return V2[at4(p, q, r, s, Nv, No, Nv)]; };
  // The weight is 1.0 here, and the ladder below has no further half, unlike the two halves in
  // quad_s_core.
  build_w(W, A, B, No, Nv, 1.0);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a)
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) {
          double s1 = 0.0, s2 = 0.0;
          for (int k = 0; k < No; ++k)
            for (int c = 0; c < Nv; ++c) {
              // V1 gathers the direct product with weight 2 less both exchange forms, V2 the
              // product with crossed indices. For a4(i,k,a,c) = 1, a4(i,k,c,a) = 0, b4(k,j,c,b) =
              // 1 and b4(k,j,b,c) = 0.5, s1 grows by 2 - 0.5 = 1.5, stored as 0.75.
              s1 += (2.0 * a4(i, k, a, c) - a4(i, k, c, a)) * b4(k, j, c, b) - a4(i, k, a, c) * b4(k, j, b, c);
              s2 += a4(k, i, a, c) * b4(k, j, b, c);
            }
          V1[at4(i, a, j, b, Nv, No, Nv)] = 0.5 * s1;
          V2[at4(i, a, j, b, Nv, No, Nv)] = 0.5 * s2;
        }
  // Needs V1 and V2 complete, since the traces read their diagonal blocks across the full range.
  const double E = quad_pair_traces(X, Y, V1, V2, No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          double& out = S2[at4(i, j, a, b, No, Nv, Nv)];
          out += f * 0.5 * E * c4(i, j, a, b);
          double s = minus_pair_dressing(C, X, Y, No, Nv, i, j, a, b);
          // V1 couples to the 2C - C combination and V2 to single elements of C. The last two
          // terms have a and b crossed between C and V2.
          for (int k = 0; k < No; ++k)
            for (int c = 0; c < Nv; ++c)
              s += (2.0 * c4(i, k, a, c) - c4(i, k, c, a)) * v1(j, b, k, c) +
                   (2.0 * c4(k, j, c, b) - c4(k, j, b, c)) * v1(i, a, k, c) + c4(i, k, a, c) * v2(j, b, k, c) +
                   c4(k, j, c, b) * v2(i, a, k, c) + c4(i, k, c, b) * v2(j, a, k, c) + c4(k, j, a, c) * v2(i, b, k, c);
          out += f * s;
          // s is reused for the ladder sum, so the ring part must already have been added to out.
          s = 0.0;
          for (int k = 0; k < No; ++k)
            for (int l = 0; l < No; ++l) s += c4(k, l, a, b) * W[at4(i, j, k, l, No, No, No)];
          out += f * s;
        }
  mem_free(W);
}

// Builds the intermediates of sdk_r2_quad_r by matrix products over flattened index pairs, at the
// price of extra storage for the reordered operands P and Q.
void sdk_r2_quad_mm_r(double* S2, const double* A, const double* C, const double* B, int No, int Nv, double f) {
  assert(No >= 0 && Nv >= 0);
  // A and B are finished with before S2 is first written, but C is read between updates of S2, so
  // this is the overlap that would corrupt the result.
  assert(sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), C, sdk_detail::n4(No, No, Nv, Nv)));
  constexpr int kRows = -1, kCols = 1;
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t ov = o * v, n2 = ov * ov;
  double* W = mem_alloc_n<double>(o * o * o * o + 2 * n2 + o * o + v * v);
  double* P = mem_alloc_n<double>(2 * n2);
  if (No >= 1 && Nv >= 1) {
    double* V1 = W + o * o * o * o;
    double* V2 = V1 + n2;
    double* X = V2 + n2;
    double* Y = X + o * o;
    double* Q = P + n2;
    // The flattened dimensions are plain int, so No*No, Nv*Nv and No*Nv must each fit in one.
    const int oo = No * No, vv = Nv * Nv, nov = No * Nv;
    auto a4 = [&](int p, int q, int r, int s) { return A[at4(p, q, r, s, No, Nv, Nv)]; };
    auto b4 = [&](int p, int q, int r, int s) { return B[at4(p, q, r, s, No, Nv, Nv)]; };
    auto c4 = [&](int p, int q, int r, int s) { return C[at4(p, q, r, s, No, Nv, Nv)]; };
    // Fills M(i,a,k,c) (a square matrix over the pairs (i,a), (k,c)).
    auto fill = [&](double* M, auto&& g) {
      for (int i = 0; i < No; ++i)
        for (int a = 0; a < Nv; ++a)
          for (int k = 0; k < No; ++k)
            for (int c = 0; c < Nv; ++c) M[at4(i, a, k, c, Nv, No, Nv)] = g(i, a, k, c);
    };
    auto pm = [&](int x, int y, int z, int w) { return P[at4(x, y, z, w, Nv, No, Nv)]; };
    // The last two arguments scale the product and the old contents of the target: 0.0 discards
    // what is in W, while 1.0 in later calls accumulates.
    mat_mult_kernel(B, A, W, oo, vv, oo, kRows, kCols, kCols, 1.0, 0.0);
    // V1 is split into two products, each with one exchange difference. At weight 0.5 the direct
    // part occurs in both and sums to 1, and each exchange part occurs once with -0.5, as in
    // sdk_r2_quad_r.
    fill(P, [&](int i, int a, int k, int c) { return b4(k, i, c, a) - b4(k, i, a, c); });
    fill(Q, [&](int j, int b, int k, int c) { return a4(k, j, c, b); });
    mat_mult_kernel(P, Q, V1, nov, nov, nov, kRows, kCols, kCols, 0.5, 0.0);
    fill(P, [&](int i, int a, int k, int c) { return b4(k, i, c, a); });
    fill(Q, [&](int j, int b, int k, int c) { return a4(k, j, c, b) - a4(k, j, b, c); });
    // The factor 1.0 keeps the first half of V1; P and Q could be refilled because that product
    // was already done.
    mat_mult_kernel(P, Q, V1, nov, nov, nov, kRows, kCols, kCols, 0.5, 1.0);
    fill(P, [&](int i, int a, int k, int c) { return b4(k, i, a, c); });
    fill(Q, [&](int j, int b, int k, int c) { return a4(k, j, b, c); });
    mat_mult_kernel(P, Q, V2, nov, nov, nov, kRows, kCols, kCols, 0.5, 0.0);
    const double E = quad_pair_traces(X, Y, V1, V2, No, Nv);
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      double& out = S2[at4(i, j, a, b, No, Nv, Nv)];
      out += f * 0.5 * E * c4(i, j, a, b);
      out += f * minus_pair_dressing(C, X, Y, No, Nv, i, j, a, b);
    });
    // Ladder term, with C and W treated as matrices over (a,b) and (k,l) pairs; it adds straight
    // into S2.
    mat_mult_kernel(C, W, S2, vv, oo, oo, kCols, kCols, kCols, f, 1.0);
    // Ring term: P = f V Q with Q filled by q, added to S2 at (i,a|j,b) and
    // (j,b|i,a), or with crossed at (j,a|i,b) and (i,b|j,a).
    auto ring = [&](const double* V, auto&& q, bool crossed) {
      fill(Q, q);
      // P now receives the product and loses its earlier contents, so V1 and V2 must be complete
      // before the first ring call.
      mat_mult_kernel(V, Q, P, nov, nov, nov, kRows, kCols, kCols, f, 0.0);
      // The product is ordered by (occupied, virtual) pairs and S2 by [i][j][a][b], so it is
      // re-sorted element by element. Adding both pair orders supplies the partner term without a
      // second multiplication.
      for (int i = 0; i < No; ++i)
        for (int j = 0; j < No; ++j)
          for (int a = 0; a < Nv; ++a)
            for (int b = 0; b < Nv; ++b)
              S2[at4(i, j, a, b, No, Nv, Nv)] +=
                  crossed ? pm(j, a, i, b) + pm(i, b, j, a) : pm(i, a, j, b) + pm(j, b, i, a);
    };
    // These three calls cover the six ring terms of sdk_r2_quad_r, two per call. Taking the
    // partner from the swapped pair order relies on C[i][k][a][c] being equal to C[k][i][c][a].
    ring(V1, [&](int i, int a, int k, int c) { return 2.0 * c4(i, k, a, c) - c4(i, k, c, a); }, false);
    ring(V2, [&](int i, int a, int k, int c) { return c4(i, k, a, c); }, false);
    ring(V2, [&](int i, int a, int k, int c) { return c4(i, k, c, a); }, true);
  }
  mem_free(P);
  mem_free(W);
}

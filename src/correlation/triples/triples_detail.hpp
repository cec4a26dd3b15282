// Helpers shared by the triples kernels (not for callers).
#pragma once

#include <array>
#include <cstdint>

#include "runtime/linalg/mult.hpp"
#include "runtime/loops.hpp"

namespace tk_detail {

// The permutations of three and four positions with their parities.
struct Perm3 {
  int p[3];
  int sign;
};
struct Perm4 {
  int p[4];
  int sign;
};

inline constexpr std::array<Perm3, 6> kPerm3{{{{0, 1, 2}, 1},
                                              {{2, 0, 1}, 1},
                                              {{1, 2, 0}, 1},
                                              {{0, 2, 1}, -1},
                                              {{1, 0, 2}, -1},
                                              {{2, 1, 0}, -1}}};
// The cyclic orders (0 1 2), (2 0 1), (1 2 0): the even entries of kPerm3.
inline constexpr int kCyc[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};

constexpr std::array<Perm4, 24> make_perm4() {
  std::array<Perm4, 24> out{};
  int n = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c)
        for (int d = 0; d < 4; ++d) {
          if (a == b || a == c || a == d || b == c || b == d || c == d) continue;
          const int q[4] = {a, b, c, d};
          int inv = 0;
          for (int x = 0; x < 4; ++x)
            for (int y = x + 1; y < 4; ++y)
              if (q[x] > q[y]) ++inv;
          out[n] = Perm4{{a, b, c, d}, inv % 2 ? -1 : 1};
          ++n;
        }
  return out;
}
inline constexpr std::array<Perm4, 24> kPerm4 = make_perm4();

// Offsets of the six orderings of (x0, x1, x2) in an n x n x n index block,
// times scale, with their signs.
inline void offsets3(const int x[3], int64_t n, int64_t scale, int64_t off[6], int sg[6]) {
  for (int q = 0; q < 6; ++q) {
    const int* p = kPerm3[q].p;
    off[q] = ((x[p[0]] * n + x[p[1]]) * n + x[p[2]]) * scale;
    sg[q] = kPerm3[q].sign;
  }
}
inline void offsets4(const int x[4], int64_t n, int64_t scale, int64_t off[24], int sg[24]) {
  for (int q = 0; q < 24; ++q) {
    const int* p = kPerm4[q].p;
    off[q] = (((x[p[0]] * n + x[p[1]]) * n + x[p[2]]) * n + x[p[3]]) * scale;
    sg[q] = kPerm4[q].sign;
  }
}

// Stores value with its sign into the N·N orderings of a spin-orbital
// index set (N = 6 for triples, 24 for quadruples; occupied offsets oo,
// virtual offsets vo, with their signs).
template <int N>
void store_orderings(double* X, const int64_t oo[N], const int os[N], const int64_t vo[N], const int vs[N],
                     double value) {
  const double neg = -value;
  for (int p = 0; p < N; ++p) {
    double* row = X + oo[p];
    const double s = os[p] > 0 ? value : neg;
    for (int q = 0; q < N; ++q) row[vo[q]] = vs[q] > 0 ? s : -s;
  }
}

// Offset of (i, j, k, a, b, c) in an n0 x n1 x n2 x m0 x m1 x m2 array.
inline int64_t at6(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t n1, int64_t n2,
                   int64_t m0, int64_t m1, int64_t m2) {
  return ((((i * n1 + j) * n2 + k) * m0 + a) * m1 + b) * m2 + c;
}

// Row-major C (m x n) = beta C + alpha op(A) op(B), op(A) m x k (A stored
// k x m when tA), op(B) k x n (B stored n x k when tB): the transposed
// product C^T = op(B)^T op(A)^T of the column-major kernel.
inline void mm(double* C, const double* A, bool tA, const double* B, bool tB, int64_t m, int64_t k, int64_t n,
               double alpha, double beta) {
  mat_mult_kernel(B, A, C, static_cast<int>(n), static_cast<int>(k), static_cast<int>(m), tB ? -1 : 1, tA ? -1 : 1,
                  1, alpha, beta);
}

// Antisymmetric pair writes: val added at (i,j,k,a) of an o x o x o x v
// array and subtracted at (j,i,k,a); added at (i,a,b,c) of an o x v x v x v
// array and subtracted at (i,a,c,b).
inline void add_pair_vooo(double* G, int64_t i, int64_t j, int64_t k, int64_t a, double val, int64_t o, int64_t v) {
  G[at4(i, j, k, a, o, o, v)] += val;
  G[at4(j, i, k, a, o, o, v)] -= val;
}
inline void add_pair_vvvo(double* G, int64_t i, int64_t a, int64_t b, int64_t c, double val, int64_t v) {
  G[at4(i, a, b, c, v, v, v)] += val;
  G[at4(i, a, c, b, v, v, v)] -= val;
}

// The antisymmetric pairs of a vooo-shaped array (i, j <= i, k, c) and of
// a vvvo-shaped one (k, d, c, b <= c), each value(...) stored with both
// signs.
template <class Value>
void add_vooo_pairs(double* G, int64_t o, int64_t v, const Value& value) {
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t c = 0; c < v; ++c) add_pair_vooo(G, i, j, k, c, value(i, j, k, c), o, v);
}
template <class Value>
void add_vvvo_pairs(double* G, int64_t o, int64_t v, const Value& value) {
  for (int64_t k = 0; k < o; ++k)
    for (int64_t d = 0; d < v; ++d)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t b = 0; b <= c; ++b) add_pair_vvvo(G, k, d, c, b, value(k, d, c, b), v);
}

// The common evaluation order of the vooo and vvvo projections: the Gvooo
// pairs (j <= i), then the Gvvvo pairs (b <= c). vooo(i,j,k,c) and
// vvvo(k,d,c,b) return the value of one pair.
template <class VoooSum, class VvvoSum>
void add_projections(double* Gvooo, double* Gvvvo, int64_t o, int64_t v, const VoooSum& vooo, const VvvoSum& vvvo) {
  add_vooo_pairs(Gvooo, o, v, vooo);
  add_vvvo_pairs(Gvvvo, o, v, vvvo);
}

// Canonical-position walk over a spin-orbital quadruples array: at each
// index set i > j > k > l, a > b > c > d (x, y) the element is
// value(x, y, at), at the offset of that canonical position, written with
// all 576 signed copies; index sets where two indices coincide get zero.
template <class Value>
void quadruples_canonical(double* out, int No, int Nv, Value value) {
  const int64_t o = No, v = Nv, v4 = v * v * v * v;
  int64_t oo[24], vo[24];
  int os[24], vs[24];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k)
        for (int l = 0; l <= k; ++l) {
          const int x[4] = {i, j, k, l};
          offsets4(x, o, v4, oo, os);
          const bool occ_zero = j == i || k == j || l == k;
          for (int a = 0; a < Nv; ++a)
            for (int b = 0; b <= a; ++b)
              for (int c = 0; c <= b; ++c)
                for (int d = 0; d <= c; ++d) {
                  const int y[4] = {a, b, c, d};
                  offsets4(y, v, 1, vo, vs);
                  const double element =
                      (occ_zero || b == a || c == b || d == c) ? 0.0 : value(x, y, oo[0] + vo[0]);
                  store_orderings<24>(out, oo, os, vo, vs, element);
                }
        }
}

// Canonical-position walk over a spin-orbital triples array: at each
// index set i > j > k, a > b > c (x, y) the element is value(x, y, at), at
// the offset of that canonical position, written with all 36 signed copies;
// index sets where two indices coincide get zero.
template <class Value>
void triples_canonical(double* out, int No, int Nv, const Value& value) {
  const int64_t o = No, v = Nv, v3 = v * v * v;
  int64_t oo[6], vo[6];
  int os[6], vs[6];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k) {
        const int x[3] = {i, j, k};
        offsets3(x, o, v3, oo, os);
        const bool occ_zero = j == i || k == j;
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c) {
              const int y[3] = {a, b, c};
              offsets3(y, v, 1, vo, vs);
              const double element = (occ_zero || b == a || c == b) ? 0.0 : value(x, y, oo[0] + vo[0]);
              store_orderings<6>(out, oo, os, vo, vs, element);
            }
      }
}

// Canonical-position scheme for triples outputs: value = out + f·sum(i..c)
// at distinct index sets, zero where indices coincide, all 36 copies.
template <class Sum>
void triples_scheme(double* out, int No, int Nv, double f, Sum sum) {
  triples_canonical(out, No, Nv, [&](const int* x, const int* y, int64_t at) { return out[at] + f * sum(x, y); });
}

// The same scheme for quadruples outputs.
template <class Sum>
void quadruples_scheme(double* out, int No, int Nv, double f, Sum sum) {
  quadruples_canonical(out, No, Nv, [&](const int* x, const int* y, int64_t at) { return out[at] + f * sum(x, y); });
}

// Every element (i, j, k, a, b, c) of a full No³·Nv³ triples array in
// storage order, with its offset at.
template <class Body>
void each_triple(int64_t o, int64_t v, Body body) {
  int64_t at = 0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c, ++at) body(i, j, k, a, b, c, at);
}

// Canonical scheme for doubles outputs (factor already in f).
template <class Sum>
void doubles_scheme(double* out, int No, int Nv, double f, Sum sum) {
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b <= a; ++b) {
          const double value = (i == j || a == b) ? 0.0 : out[at4(i, j, a, b, o, v, v)] + f * sum(i, j, a, b);
          out[at4(i, j, a, b, o, v, v)] = value;
          out[at4(i, j, b, a, o, v, v)] = -value;
          out[at4(j, i, a, b, o, v, v)] = -value;
          out[at4(j, i, b, a, o, v, v)] = value;
        }
}

// Splits of four positions into two pairs (first pair, second pair, sign),
// and the position of a singles index with the three others in cyclic
// order after it (with its sign).
constexpr int kSplit[6][5] = {{0, 1, 2, 3, 1}, {0, 2, 1, 3, -1}, {0, 3, 1, 2, 1},
                              {1, 2, 0, 3, 1}, {1, 3, 0, 2, -1}, {2, 3, 0, 1, 1}};
constexpr int kPick[4][5] = {{3, 0, 1, 2, 1}, {2, 3, 0, 1, -1}, {1, 2, 3, 0, 1}, {0, 1, 2, 3, -1}};

// Element of the quadruples product T1·T3 at occupied x and virtual y,
// P(l/ijk)P(d/abc) s_l^d t_ijk^abc (factor 1).
struct ProductT1T3 {
  const double *s, *t;
  int64_t o, v;
  template <class Index>
  double operator()(const Index* x, const Index* y) const {
    double sum = 0.0;
    for (const auto& P : kPick)
      for (const auto& Q : kPick) {
        const double term =
            s[x[P[0]] * v + y[Q[0]]] * t[at6(x[P[1]], x[P[2]], x[P[3]], y[Q[1]], y[Q[2]], y[Q[3]], o, o, v, v, v)];
        sum += P[4] * Q[4] > 0 ? term : -term;
      }
    return sum;
  }
};

// Element of the quadruples product of two doubles arrays p and q over the
// 36 pair splits. Split s and its complement 5 - s carry the same sign;
// pairing them makes the sum exactly symmetric in p and q (p = q gives the
// square).
struct ProductT2T2 {
  const double *p, *q;
  int64_t o, v;
  template <class Index>
  double operator()(const Index* x, const Index* y) const {
    double sum = 0.0;
    for (int S = 0; S < 3; ++S)
      for (const auto& T : kSplit) {
        const int* A = kSplit[S];
        const int64_t first = at4<int64_t>(x[A[0]], x[A[1]], y[T[0]], y[T[1]], o, v, v);
        const int64_t second = at4<int64_t>(x[A[2]], x[A[3]], y[T[2]], y[T[3]], o, v, v);
        const double t = p[first] * q[second] + q[first] * p[second];
        sum += A[4] * T[4] > 0 ? t : -t;
      }
    return sum;
  }
};

}  // namespace tk_detail

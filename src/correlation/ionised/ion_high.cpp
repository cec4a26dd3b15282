// Spin-orbital sigma blocks and Jacobi steps of the 3h2p and 4h3p levels.
//
// Writers (output on level 3 or 4) visit the canonical tuples (falling
// indices within the holes and within the particles), add their formula to
// the canonical element and write sign(sigma) sign(tau) times the sum to
// every permutation of the tuple; tuples with a repeated index become zero.
// Readers (output on level 1 or 2) sum over the full index ranges.
#include <cstdint>

#include "correlation/ionised/ion_util.hpp"
#include "correlation/ionised/ionised.hpp"

namespace {

using I64 = int64_t;

// Permutations of n = 1..4 elements with their signs.
struct Perms {
  // Only the first count rows are filled: 2, 6 or 24 of them for n = 2, 3 or 4.
  int count = 0;
  int p[24][4] = {};
  int sign[24] = {};
  explicit constexpr Perms(int n) {
    int a[4] = {0, 1, 2, 3};
    // Heap-free enumeration by lexicographic next permutation.
    for (;;) {
      // The parity of the number of inversions gives the sign: (1,2,0) has two and gets +1,
      // (0,2,1) has one and gets -1.
      int inv = 0;
      for (int x = 0; x < n; ++x)
        for (int y = x + 1; y < n; ++y) inv += a[x] > a[y];
      for (int x = 0; x < 4; ++x) p[count][x] = a[x];
      sign[count] = inv % 2 ? -1 : 1;
      ++count;
      // Find the last rising step k, swap a[k] with the last larger element behind it, then
      // reverse the tail. From (0,2,1), k is 0 and l is 2; the swap gives (1,2,0) and the reversal
      // (1,0,2). When no step rises, the last permutation has been stored.
      int k = n - 2;
      while (k >= 0 && a[k] > a[k + 1]) --k;
      if (k < 0) break;
      int l = n - 1;
      while (a[l] < a[k]) --l;
      int t = a[k];
      a[k] = a[l];
      a[l] = t;
      for (int x = k + 1, y = n - 1; x < y; ++x, --y) t = a[x], a[x] = a[y], a[y] = t;
    }
  }
};

constexpr Perms kPerm2(2), kPerm3(3), kPerm4(4);

// n must be 2, 3 or 4, because every other value falls through to the table of four elements.
const Perms& perms(int n) { return n == 2 ? kPerm2 : n == 3 ? kPerm3 : kPerm4; }

// Offset of the element (h[0..nh-1]; p[0..np-1]).
inline I64 offset(const int* h, int nh, const int* p, int np, I64 No, I64 Nv) {
  I64 o = 0;
  // Mixed-radix index with the last particle running fastest. For No=4, Nv=3, h=(2,1,0) and
  // p=(1,0) the steps are 2, 9, 36, 109 and 327.
  for (int t = 0; t < nh; ++t) o = o * No + h[t];
  for (int t = 0; t < np; ++t) o = o * Nv + p[t];
  return o;
}

// Writes value to every signed permutation of the tuple.
void scatter(double* A, const int* h, int nh, const int* p, int np, I64 No, I64 Nv, double value) {
  const Perms& ph = perms(nh);
  const Perms& pp = perms(np);
  int hh[4], qq[4];
  for (int s = 0; s < ph.count; ++s) {
    for (int t = 0; t < nh; ++t) hh[t] = h[ph.p[s][t]];
    for (int u = 0; u < pp.count; ++u) {
      for (int t = 0; t < np; ++t) qq[t] = p[pp.p[u][t]];
      // A 3h2p tuple fills 6*2 = 12 elements, a 4h3p tuple 24*6 = 144. With a repeated index
      // several permutations hit the same element with opposite signs, so value must then be zero,
      // as for_canonical ensures.
      A[offset(hh, nh, qq, np, No, Nv)] = ph.sign[s] * pp.sign[u] * value;
    }
  }
}

// Canonical loop of a writer: fn(h, p) returns the formula of the tuple.
template <class Fn>
void for_canonical(double* S, int nh, int np, int No, int Nv, Fn fn) {
  // The do loops run their body before testing, so an empty hole range has to be stopped here.
  if (No < 1) return;
  int h[4] = {0, 0, 0, 0}, p[3] = {0, 0, 0};
  // Holes h[0] >= h[1] >= ..., particles p[0] >= p[1] >= ...
  auto next = [](int* x, int n, int top) {
    // Advance a non-increasing tuple with x[0] < top in lexicographic order.
    for (int t = n - 1; t >= 0; --t) {
      // The first index may rise to top - 1, a later one only to its left neighbour; those to the
      // right restart at 0. For n=2 and top=3 the order is (0,0), (1,0), (1,1), (2,0), (2,1),
      // (2,2).
      const int limit = t == 0 ? top - 1 : x[t - 1];
      if (x[t] < limit) {
        ++x[t];
        for (int u = t + 1; u < n; ++u) x[u] = 0;
        return true;
      }
    }
    return false;
  };
  do {
    bool hdist = true;
    for (int t = 1; t < nh; ++t) hdist = hdist && h[t] < h[t - 1];
    // A finished particle loop leaves p at its last tuple, so it is reset for each hole tuple.
    for (int t = 0; t < np; ++t) p[t] = 0;
    // In a do loop, continue goes on to the loop condition, so with no particles the hole tuples
    // run out without touching S.
    if (Nv < 1) continue;
    do {
      bool pdist = true;
      for (int t = 1; t < np; ++t) pdist = pdist && p[t] < p[t - 1];
      double value = 0.0;
      // Only the old canonical element enters the sum; the other permutations are overwritten by
      // scatter. Successive writers can therefore accumulate in S, provided the canonical elements
      // are right. Tuples with equal indices are visited too, so that their elements are set to
      // zero. fn must not read S, which is partly updated during the loop.
      if (hdist && pdist) value = S[offset(h, nh, p, np, No, Nv)] + fn(h, p);
      scatter(S, h, nh, p, np, No, Nv, value);
    } while (next(p, np, Nv));
  } while (next(h, nh, No));
}

// The same-level block of any level (Fock terms, ladders, ring terms) on the
// tuple (h; p) of X.
double same_level(const double* X, const int* h, int nh, const int* p, int np, const double* Foo,
                  const double* Fvv, const double* Roooo, const double* Rvovo, const double* Rvvvv, I64 o, I64 v) {
  // Working copies in which one or two indices are replaced by summation indices and then put
  // back, so each term starts from the original tuple. The replaced tuple is usually out of
  // canonical order; reading it directly works because X stores every permutation with its sign.
  int hh[4], pp[3];
  for (int t = 0; t < nh; ++t) hh[t] = h[t];
  for (int t = 0; t < np; ++t) pp[t] = p[t];
  // The Fock terms and the ladder of one kind of index (idx: hh or pp, q: h
  // or p, n: o or v); F and R in the order F[q][r], R[q][q2][r][r2].
  auto fock = [&](int* idx, const int* q, int nq, I64 n, const double* F, double sign, double& s) {
    for (int x = 0; x < nq; ++x)
      for (int r = 0; r < n; ++r) {
        idx[x] = r;
        s += sign * (F[q[x] * n + r] * X[offset(hh, nh, pp, np, o, v)]);
        idx[x] = q[x];
      }
  };
  auto ladder = [&](int* idx, const int* q, int nq, I64 n, const double* R) {
    double t = 0.0;
    for (int x = 0; x < nq; ++x)
      for (int x2 = x + 1; x2 < nq; ++x2)
        for (int r = 0; r < n; ++r)
          for (int r2 = 0; r2 < n; ++r2) {
            idx[x] = r, idx[x2] = r2;
            t += R[((q[x] * n + q[x2]) * n + r) * n + r2] * X[offset(hh, nh, pp, np, o, v)];
            idx[x] = q[x], idx[x2] = q[x2];
          }
    return t;
  };
  double s = 0.0;
  fock(pp, p, np, v, Fvv, 1.0, s);
  fock(hh, h, nh, o, Foo, -1.0, s);
  // The ladder takes each pair of positions once but lets r and r2 run over the full range.
  // Exchanging r and r2 flips the sign of both R and X, so each contribution appears twice and the
  // half corrects it.
  s += 0.5 * ladder(pp, p, np, v, Rvvvv);
  s += 0.5 * ladder(hh, h, nh, o, Roooo);
  // Every hole is paired with every particle, 6 pairs for 3h2p and 12 for 4h3p, and both are
  // replaced at once.
  for (int x = 0; x < nh; ++x)
    for (int y = 0; y < np; ++y)
      for (int m = 0; m < o; ++m)
        for (int d = 0; d < v; ++d) {
          hh[x] = m, pp[y] = d;
          s -= Rvovo[((m * v + p[y]) * o + h[x]) * v + d] * X[offset(hh, nh, pp, np, o, v)];
          hh[x] = h[x], pp[y] = p[y];
        }
  return s;
}

// The Jacobi step of a level: canonical X += S / (D + shift), all copies.
void level_update(double* X, const double* S, const double* Foo, const double* Fvv, int nh, int np, int No, int Nv,
                  double shift) {
  // The step is taken on canonical tuples only and copied out by scatter, so X stays antisymmetric
  // whatever S holds elsewhere. Hole diagonals of -0.5, -0.6 and -0.7 with particle diagonals of
  // 0.1 and 0.2 and no shift give d = -1.8 - 0.3 = -2.1. d must not vanish for any canonical
  // tuple.
  const I64 o = No, v = Nv;
  for_canonical(X, nh, np, No, Nv, [&](const int* h, const int* p) {
    double d = shift;
    for (int t = 0; t < nh; ++t) d += Foo[h[t] * o + h[t]];
    for (int t = 0; t < np; ++t) d -= Fvv[p[t] * v + p[t]];
    return S[offset(h, nh, p, np, o, v)] / d;
  });
}

inline I64 i3(I64 i, I64 j, I64 a, I64 o, I64 v) { return (i * o + j) * v + a; }
inline I64 i4oovv(I64 i, I64 j, I64 a, I64 b, I64 o, I64 v) { return ((i * o + j) * v + a) * v + b; }
inline I64 i5(I64 i, I64 j, I64 k, I64 a, I64 b, I64 o, I64 v) { return (((i * o + j) * o + k) * v + a) * v + b; }

// The six pairings (p, q | r, s) of four holes and the three cyclic orders
// of three particles.
constexpr int kPair[6][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 2, 0, 3}, {3, 1, 0, 2}, {2, 3, 0, 1}};
// Each row here and in kPair is an even permutation, {0,2,3,1} for example having two inversions,
// so the sums over these tables need no sign factors. A new row must be even too.
constexpr int kCyc[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

}  // namespace

// ------------------------------------------------------------- 3h2p level

void ion_h31_s(double* S3, const double* X1, const double* Rvvoo, int No, int Nv) {
  const I64 o = No, v = Nv;
  for_canonical(S3, 3, 2, No, Nv, [&](const int* h, const int* p) {
    const I64 i = h[0], j = h[1], k = h[2], a = p[0], b = p[1];
    return X1[i] * Rvvoo[i4oovv(j, k, a, b, o, v)] + X1[j] * Rvvoo[i4oovv(k, i, a, b, o, v)] +
           X1[k] * Rvvoo[i4oovv(i, j, a, b, o, v)];
  });
}

// Both j, k and a, b run over full ranges, which counts each distinct pair of pairs 2*2 = 4 times;
// hence the factor 0.25. Having i last in X3 costs no sign, since moving it past two holes is an
// even permutation.
void ion_h13_s(double* S1, const double* X3, const double* Rvvoo, int No, int Nv) {
  const I64 o = No, v = Nv;
  for (I64 i = 0; i < o; ++i) {
    double s = 0.0;
    for (I64 j = 0; j < o; ++j)
      for (I64 k = 0; k < o; ++k)
        for (I64 a = 0; a < v; ++a)
          for (I64 b = 0; b < v; ++b) s += X3[i5(j, k, i, a, b, o, v)] * Rvvoo[i4oovv(j, k, a, b, o, v)];
    S1[i] += 0.25 * s;
  }
}

void ion_h32_s(double* S3, const double* X2, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  const I64 o = No, v = Nv;
  for_canonical(S3, 3, 2, No, Nv, [&](const int* h, const int* p) {
    const I64 a = p[0], b = p[1];
    double s = 0.0;
    for (const auto& c3 : kCyc) {
      // The holes (2,1,0) give (P,Q,R) = (2,1,0), (1,0,2) and (0,2,1), so each hole is the single
      // one R once.
      const I64 P = h[c3[0]], Q = h[c3[1]], R = h[c3[2]];
      s += X2[i3(P, Q, a, o, v)] * Fvo[R * v + b] - X2[i3(P, Q, b, o, v)] * Fvo[R * v + a];
      for (I64 c = 0; c < v; ++c) s += X2[i3(P, Q, c, o, v)] * Rvvvo[((R * v + c) * v + b) * v + a];
      // The subtraction covers the whole difference: the term with a on X2 is subtracted and its
      // partner with b is added, which keeps the sum odd under exchange of a and b.
      for (I64 m = 0; m < o; ++m)
        s -= X2[i3(R, m, a, o, v)] * Rvooo[((P * o + Q) * o + m) * v + b] -
             X2[i3(R, m, b, o, v)] * Rvooo[((P * o + Q) * o + m) * v + a];
    }
    return s;
  });
}

void ion_h23_s(double* S2, const double* X3, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  if (No < 1) return;
  const I64 o = No, v = Nv;
  ion_for_2h1p_s(S2, o, v, [&](I64 i, I64 j, I64 a, double& s) {
    double f = 0.0;
    for (I64 k = 0; k < o; ++k)
      for (I64 b = 0; b < v; ++b) f += X3[i5(i, j, k, a, b, o, v)] * Fvo[k * v + b];
    double r = 0.0;
    for (I64 m = 0; m < o; ++m)
      for (I64 c = 0; c < v; ++c)
        for (I64 d = 0; d < v; ++d) r -= X3[i5(i, j, m, c, d, o, v)] * Rvvvo[((m * v + a) * v + c) * v + d];
    for (I64 k = 0; k < o; ++k)
      for (I64 m = 0; m < o; ++m)
        for (I64 b = 0; b < v; ++b)
          r += -X3[i5(i, k, m, a, b, o, v)] * Rvooo[((k * o + m) * o + j) * v + b] +
               X3[i5(j, k, m, a, b, o, v)] * Rvooo[((k * o + m) * o + i) * v + b];
    s += f;
    // Only r is halved: its c, d sum and its k, m sum each run over an antisymmetric pair twice.
    // The Fock sum f has one hole and one particle index, with no such repeat.
    s += 0.5 * r;
  });
}

void ion_h33_s(double* S3, const double* X3, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvvv, int No, int Nv) {
  // S3 and X3 must be separate arrays, because same_level reads non-canonical elements of X3 while
  // scatter is writing S3.
  for_canonical(S3, 3, 2, No, Nv, [&](const int* h, const int* p) {
    return same_level(X3, h, 3, p, 2, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  });
}

void ion_x3_update_s(double* X3, const double* S3, const double* Foo, const double* Fvv, int No, int Nv, double shift) {
  level_update(X3, S3, Foo, Fvv, 3, 2, No, Nv, shift);
}

// ------------------------------------------------------------- 4h3p level

void ion_h42_s(double* S4, const double* X2, const double* Rvvoo, int No, int Nv) {
  const I64 o = No, v = Nv;
  // Six hole pairings times three particle orders give 18 products: X2 takes one hole pair and one
  // particle, Rvvoo the remaining two holes and two particles.
  for_canonical(S4, 4, 3, No, Nv, [&](const int* h, const int* p) {
    double s = 0.0;
    for (const auto& pr : kPair)
      for (const auto& c3 : kCyc)
        s += X2[i3(h[pr[0]], h[pr[1]], p[c3[0]], o, v)] * Rvvoo[i4oovv(h[pr[2]], h[pr[3]], p[c3[1]], p[c3[2]], o, v)];
    return s;
  });
}

void ion_h24_s(double* S2, const double* X4, const double* Rvvoo, int No, int Nv) {
  if (No < 1) return;
  const I64 o = No, v = Nv;
  ion_for_2h1p_s(S2, o, v, [&](I64 i, I64 j, I64 a, double& t) {
    double s = 0.0;
    for (I64 k = 0; k < o; ++k)
      for (I64 m = 0; m < o; ++m)
        for (I64 c = 0; c < v; ++c)
          for (I64 d = 0; d < v; ++d)
            s += X4[((((((k * o + m) * o + i) * o + j) * v + c) * v + d) * v + a)] * Rvvoo[i4oovv(k, m, c, d, o, v)];
    // The quarter undoes the double counting of the pairs k, m and c, d, as in ion_h13_s.
    t += 0.25 * s;
  });
}

void ion_h43_s(double* S4, const double* X3, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  const I64 o = No, v = Nv;
  for_canonical(S4, 4, 3, No, Nv, [&](const int* h, const int* p) {
    double s = 0.0;
    // Fock group.
    for (int P = 0; P < 4; ++P) {
      int rest[3], n = 0;
      for (int t = 0; t < 4; ++t)
        if (t != P) rest[n++] = h[t];
      for (int Q = 0; Q < 3; ++Q) {
        int pr[2], m = 0;
        for (int t = 0; t < 3; ++t)
          if (t != Q) pr[m++] = p[t];
        // The sign of moving hole P and particle Q to the ends of their lists, 3 - P and 2 - Q
        // swaps. P=3, Q=2 needs none and gives +1; P=0, Q=0 needs five and gives -1.
        const double sg = (P + Q + 1) % 2 ? -1.0 : 1.0;
        s += sg * Fvo[h[P] * v + p[Q]] * X3[i5(rest[0], rest[1], rest[2], pr[0], pr[1], o, v)];
      }
    }
    // Rvooo group.
    for (const auto& pr : kPair)
      for (const auto& c3 : kCyc)
        for (I64 m = 0; m < o; ++m)
          s -= X3[i5(h[pr[2]], h[pr[3]], m, p[c3[0]], p[c3[1]], o, v)] *
               Rvooo[((h[pr[0]] * o + h[pr[1]]) * o + m) * v + p[c3[2]]];
    // Rvvvo group.
    for (int P = 0; P < 4; ++P) {
      int rest[3], n = 0;
      for (int t = 0; t < 4; ++t)
        if (t != P) rest[n++] = h[t];
      // Moving hole P to the front passes P other holes, so the sign alternates with P.
      const double sg = P % 2 ? -1.0 : 1.0;
      for (const auto& c3 : kCyc)
        for (I64 d = 0; d < v; ++d)
          s += sg * X3[i5(rest[0], rest[1], rest[2], p[c3[0]], d, o, v)] *
               Rvvvo[((h[P] * v + d) * v + p[c3[1]]) * v + p[c3[2]]];
    }
    return s;
  });
}

void ion_h34_s(double* S3, const double* X4, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  const I64 o = No, v = Nv;
  // Takes indices in any order; the signed copies stored in X4 make up for the order, so the terms
  // below can put a summed index in the place of i, j or k.
  auto x4 = [&](I64 i, I64 j, I64 k, I64 l, I64 a, I64 b, I64 c) {
    return X4[(((((i * o + j) * o + k) * o + l) * v + a) * v + b) * v + c];
  };
  for_canonical(S3, 3, 2, No, Nv, [&](const int* h, const int* p) {
    const I64 i = h[0], j = h[1], k = h[2], a = p[0], b = p[1];
    double f = 0.0;
    for (I64 m = 0; m < o; ++m)
      for (I64 c = 0; c < v; ++c) f += Fvo[m * v + c] * x4(i, j, k, m, a, b, c);
    double r = 0.0;
    for (I64 m = 0; m < o; ++m)
      for (I64 c = 0; c < v; ++c)
        for (I64 d = 0; d < v; ++d)
          r += Rvvvo[((m * v + a) * v + c) * v + d] * x4(i, j, k, m, b, c, d) -
               Rvvvo[((m * v + b) * v + c) * v + d] * x4(i, j, k, m, a, c, d);
    for (I64 m = 0; m < o; ++m)
      for (I64 n = 0; n < o; ++n)
        for (I64 d = 0; d < v; ++d)
          r -= Rvooo[((n * o + m) * o + i) * v + d] * x4(n, j, k, m, a, b, d) +
               Rvooo[((n * o + m) * o + j) * v + d] * x4(i, n, k, m, a, b, d) +
               Rvooo[((n * o + m) * o + k) * v + d] * x4(i, j, n, m, a, b, d);
    // The Fock sum counts fully, while the c, d and n, m sums in r meet each antisymmetric pair
    // twice and are halved.
    return f + 0.5 * r;
  });
}

void ion_h44_s(double* S4, const double* X4, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvvv, int No, int Nv) {
  for_canonical(S4, 4, 3, No, Nv, [&](const int* h, const int* p) {
    return same_level(X4, h, 4, p, 3, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  });
}

void ion_x4_update_s(double* X4, const double* S4, const double* Foo, const double* Fvv, int No, int Nv, double shift) {
  level_update(X4, S4, Foo, Fvv, 4, 3, No, Nv, shift);
}

// ------------------------------------------------------------- products

void ion_prod3_t1x2_s(double* D3, const double* T1, const double* X2, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  for_canonical(D3, 3, 2, No, Nv, [&](const int* h, const int* p) {
    const I64 a = p[0], b = p[1];
    double s = 0.0;
    for (const auto& c3 : kCyc) {
      const I64 P = h[c3[0]], Q = h[c3[1]], R = h[c3[2]];
      s += X2[i3(P, Q, a, o, v)] * T1[R * v + b] - X2[i3(P, Q, b, o, v)] * T1[R * v + a];
    }
    // f scales only the added product; what D3 already holds on the canonical tuple keeps its
    // weight.
    return f * s;
  });
}

// The same hole pattern as ion_h31_s, with T2 in the place of Rvvoo and the sum scaled by f.
void ion_prod3_x1t2_s(double* D3, const double* X1, const double* T2, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  for_canonical(D3, 3, 2, No, Nv, [&](const int* h, const int* p) {
    const I64 i = h[0], j = h[1], k = h[2], a = p[0], b = p[1];
    return f * (T2[i4oovv(i, j, a, b, o, v)] * X1[k] + T2[i4oovv(k, i, a, b, o, v)] * X1[j] +
                T2[i4oovv(j, k, a, b, o, v)] * X1[i]);
  });
}

void ion_prod4_t2x2_s(double* D4, const double* A2, const double* B2, int No, int Nv, double f) {
  const I64 o = No, v = Nv;
  // Splittings (B2 pair | A2 pair) of the holes i, j, k, l with their signs.
  constexpr int split[6][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {1, 2, 0, 3}, {0, 3, 1, 2}, {1, 3, 0, 2}, {2, 3, 0, 1}};
  // Unlike kPair, these rows keep both pairs in rising order, so some are odd: {0,2,1,3} has one
  // inversion and {1,3,0,2} three, and both get -1. The table must follow the row order of split.
  constexpr double sign[6] = {1, -1, 1, 1, -1, 1};
  for_canonical(D4, 4, 3, No, Nv, [&](const int* h, const int* p) {
    const I64 a = p[0], b = p[1], c = p[2];
    double s = 0.0;
    for (int t = 0; t < 6; ++t) {
      const I64 P = h[split[t][0]], Q = h[split[t][1]], R = h[split[t][2]], S = h[split[t][3]];
      // The b term is negative because taking the middle particle out of a, b, c costs one
      // exchange.
      s += sign[t] * (B2[i3(P, Q, a, o, v)] * A2[i4oovv(R, S, b, c, o, v)] -
                      B2[i3(P, Q, b, o, v)] * A2[i4oovv(R, S, a, c, o, v)] +
                      B2[i3(P, Q, c, o, v)] * A2[i4oovv(R, S, a, b, o, v)]);
    }
    return f * s;
  });
}

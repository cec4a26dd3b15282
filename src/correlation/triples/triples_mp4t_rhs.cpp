// Right-hand side of the effective-integral solve of the fifth-order
// triples treatment: the vooo and vvvo projections of the first-order
// triples, from four-index intermediates (no triples array) or element by
// element.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

// Contracts T2 with itself and with the two R blocks into seven intermediates, then builds each
// target element as a weighted sum of their products with T2, Rvooo and Rvvvo. No array has more
// than four indices and no loop nest runs over more than six. T2 must change sign when its
// occupied or its virtual pair is swapped, because the terms below are folded using that symmetry.
void tk_mp4t_iter_a_s(double* b1, double* b2, const double* T2, const double* Rvooo, const double* Rvvvo, int No,
                      int Nv) {
  // Negative dimensions are clamped so the size products cannot go negative: No = -1 with Nv = 2
  // would otherwise give n6 = -8.
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t n1 = o * o * o * o, n2 = o * o * v * v, n3 = v * v * v * v, n4 = o * o * o * v, n6 = o * v * v * v;
  // One block holds all seven arrays back to back, so the total and the offsets below must change
  // together. With o = 2 and v = 3 the sizes are 16, 36, 81, 24, 24, 54 and 54, which makes 289
  // doubles, and Y6 starts at 181.
  double* Y1 = mem_alloc_n<double>(n1 + n2 + n3 + 2 * n4 + 2 * n6);
  double* Y2 = Y1 + n1;
  double* Y3 = Y2 + n2;
  double* Y4 = Y3 + n3;
  double* Y5 = Y4 + n4;
  double* Y6 = Y5 + n4;
  double* Y7 = Y6 + n6;
  // With an empty space the block is released here and b1 and b2 stay untouched.
  if (No < 1 || Nv < 1) {
    mem_free(Y1);
    return;
  }
  // The extents handed to at4 are those of the second to fourth index; the first extent does not
  // enter the offset.
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto ro = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return Rvooo[at4(i, j, k, a, o, o, v)]; };
  auto rv = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return Rvvvo[at4(i, a, b, c, v, v, v)]; };
  auto y1 = [&](int64_t i, int64_t j, int64_t k, int64_t l) -> double& { return Y1[at4(i, j, k, l, o, o, o)]; };
  auto y2 = [&](int64_t i, int64_t a, int64_t j, int64_t b) -> double& { return Y2[at4(i, a, j, b, v, o, v)]; };
  auto y3 = [&](int64_t a, int64_t b, int64_t c, int64_t d) -> double& { return Y3[at4(a, b, c, d, v, v, v)]; };
  auto y4 = [&](int64_t i, int64_t j, int64_t k, int64_t a) -> double& { return Y4[at4(i, j, k, a, o, o, v)]; };
  auto y5 = [&](int64_t i, int64_t j, int64_t k, int64_t a) -> double& { return Y5[at4(i, j, k, a, o, o, v)]; };
  auto y6 = [&](int64_t i, int64_t a, int64_t b, int64_t c) -> double& { return Y6[at4(i, a, b, c, v, v, v)]; };
  auto y7 = [&](int64_t i, int64_t a, int64_t b, int64_t c) -> double& { return Y7[at4(i, a, b, c, v, v, v)]; };

  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t l = 0; l < o; ++l) {
          // Summing out both virtuals leaves an overlap of two occupied pairs, unchanged when
          // (i,j) and (k,l) trade places.
          double s = 0.0;
          for (int64_t a = 0; a < v; ++a)
            for (int64_t b = 0; b < v; ++b) s += t(i, j, a, b) * t(k, l, a, b);
          y1(i, j, k, l) = s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t j = 0; j < o; ++j)
        for (int64_t b = 0; b < v; ++b) {
          // One occupied and one virtual index stay free from each T2 factor. Some later sums set
          // the two virtuals or the two occupieds equal, which turns this array into a partial
          // trace.
          double s = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t c = 0; c < v; ++c) s += t(k, i, c, a) * t(k, j, c, b);
          y2(i, a, j, b) = s;
        }
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t d = 0; d < v; ++d) {
          double s = 0.0;
          for (int64_t i = 0; i < o; ++i)
            for (int64_t j = 0; j < o; ++j) s += t(i, j, a, b) * t(i, j, c, d);
          y3(a, b, c, d) = s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          // Y4 and Y5 have the same free indices and share the outer loops, but s4 sums over two
          // virtuals and s5 over one occupied and one virtual.
          double s4 = 0.0, s5 = 0.0;
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) s4 += t(i, j, b, c) * rv(k, a, b, c);
          for (int64_t l = 0; l < o; ++l)
            for (int64_t b = 0; b < v; ++b) s5 += t(l, j, b, a) * ro(i, l, k, b);
          y4(i, j, k, a) = s4;
          y5(i, j, k, a) = s5;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          double s6 = 0.0, s7 = 0.0;
          for (int64_t j = 0; j < o; ++j)
            for (int64_t k = 0; k < o; ++k) s6 += ro(j, k, i, a) * t(j, k, b, c);
          for (int64_t j = 0; j < o; ++j)
            for (int64_t d = 0; d < v; ++d) s7 += t(j, i, d, b) * rv(j, a, d, c);
          y6(i, a, b, c) = s6;
          y7(i, a, b, c) = s7;
        }

  // The value changes sign when i and j are swapped, given antisymmetric T2 and Rvooo, so only j
  // <= i is evaluated and add_pair_vooo receives each pair once.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          double q1 = 0.0, h1 = 0.0, m1 = 0.0, q2 = 0.0, h2 = 0.0, q3 = 0.0, h3 = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t b = 0; b < v; ++b) {
              // The third product uses y4 with l in two places, a partial trace that leaves only k
              // and b to contract with t(i, j, a, b).
              q1 += y4(l, k, j, b) * t(l, i, a, b) + y4(l, k, i, b) * t(j, l, a, b) + y4(l, k, l, b) * t(i, j, a, b);
              q2 += ro(i, j, l, a) * y2(k, b, l, b);
              h2 += ro(i, j, l, b) * y2(k, b, l, a);
              h3 += y5(i, k, l, b) * t(j, l, a, b) - y5(j, k, l, b) * t(i, l, a, b);
            }
          for (int64_t c = 0; c < v; ++c)
            for (int64_t d = 0; d < v; ++d) {
              h1 += rv(i, c, a, d) * y2(k, d, j, c) - rv(j, c, a, d) * y2(k, d, i, c);
              m1 += y7(k, c, d, a) * t(i, j, d, c);
            }
          for (int64_t l = 0; l < o; ++l)
            for (int64_t m = 0; m < o; ++m) q3 += ro(m, i, l, a) * y1(m, k, j, l) + ro(j, m, l, a) * y1(m, k, i, l);
          // A quarter is the weight tk_mp4t_iter_a0_s gives each single product. Terms at a half
          // stand for two such products that become equal once the summed virtuals are renamed.
          const double val = 0.25 * q1 + 0.5 * h1 - 0.5 * m1 + 0.25 * q2 - 0.5 * h2 + 0.25 * q3 + 0.5 * h3;
          add_pair_vooo(b1, i, j, k, a, val, o, v);
        }
  // Here the antisymmetric pair is the last two virtuals, so c stops at b.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c <= b; ++c) {
          double q1 = 0.0, h1 = 0.0, h2 = 0.0, q3 = 0.0, h4 = 0.0, q5 = 0.0, h6 = 0.0;
          for (int64_t j = 0; j < o; ++j)
            for (int64_t d = 0; d < v; ++d) {
              q1 += rv(i, d, b, c) * y2(j, a, j, d);
              h1 += rv(j, d, b, c) * y2(j, a, i, d);
              h2 += y7(j, d, a, c) * t(i, j, b, d) - y7(j, d, a, b) * t(i, j, c, d);
              q5 += y6(j, b, d, a) * t(i, j, d, c) + y6(j, c, d, a) * t(i, j, b, d) + y6(j, d, d, a) * t(i, j, c, b);
            }
          // This is the steepest step in the virtual dimension: two summed virtuals inside three
          // free ones, growing as o * v^5.
          for (int64_t d = 0; d < v; ++d)
            for (int64_t e = 0; e < v; ++e) q3 += rv(i, d, c, e) * y3(e, a, b, d) + rv(i, d, e, b) * y3(e, a, c, d);
          for (int64_t j = 0; j < o; ++j)
            for (int64_t k = 0; k < o; ++k) {
              h4 += ro(k, i, j, c) * y2(k, a, j, b) - ro(k, i, j, b) * y2(k, a, j, c);
              h6 += y5(i, k, j, a) * t(k, j, c, b);
            }
          const double val = 0.25 * q1 - 0.5 * h1 + 0.5 * h2 + 0.25 * q3 + 0.5 * h4 - 0.25 * q5 - 0.5 * h6;
          add_pair_vvvo(b2, i, a, b, c, val, v);
        }
  mem_free(Y1);
}

// Forms one triples element at a time and projects it at once, so nothing larger than the inputs
// is stored. Both outputs are accumulated into, so the caller must set their starting values.
void tk_mp4t_iter_a0_s(double* b1, double* b2, const double* T2, const double* Rvooo, const double* Rvvvo, int No,
                       int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) {
              const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
              double wv = 0.0, wo = 0.0;
              // When P and Q keep the order, the product is T2(i,j,a,d) * Rvvvo(k,d,c,b); the
              // other choices move a different occupied and virtual index onto the R factor.
              for (int64_t d = 0; d < v; ++d)
                for (const auto& P : kCyc)
                  for (const auto& Q : kCyc)
                    wv += T2[at4(x[P[0]], x[P[1]], y[Q[0]], d, o, v, v)] *
                          Rvvvo[at4(x[P[2]], d, y[Q[2]], y[Q[1]], v, v, v)];
              // The occupied contraction enters with the opposite sign; in unpermuted order it
              // subtracts T2(i,l,a,b) * Rvooo(j,k,l,c).
              for (int64_t l = 0; l < o; ++l)
                for (const auto& P : kCyc)
                  for (const auto& Q : kCyc)
                    wo -= T2[at4(x[P[0]], l, y[Q[0]], y[Q[1]], o, v, v)] *
                          Rvooo[at4(x[P[1]], x[P[2]], l, y[Q[2]], o, o, v)];
              const double w = 0.25 * (wv + wo);
              // The same w feeds both projections: this one sums out i, a and b, the next sums out
              // i, j and a. The loops must therefore cover the full index ranges, not just ordered
              // triples.
              for (int64_t m = 0; m < o; ++m) b1[at4(j, k, m, c, o, o, v)] -= T2[at4(i, m, a, b, o, v, v)] * w;
              for (int64_t d = 0; d < v; ++d) b2[at4(k, d, c, b, v, v, v)] += T2[at4(i, j, a, d, o, v, v)] * w;
            }
}

// Factorised triples of the fifth-order triples treatment: triples built
// from the doubles and two effective-integral arrays (vooo- and vvvo-shaped)
// and the projections of a triples array back onto those shapes.
#include <algorithm>

#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

namespace {

// Elements of one triples row (the last virtual index) summed side by side.
constexpr int64_t kRow = 64;

// Adds to every triples element (i,j,k,a,b,c) the sum that terms(s, x, a,
// b, c0, n) accumulates, side by side, into s[0..n) for the row segment
// c0 .. c0 + n - 1 of (x = {i, j, k}, a, b), s starting at zero.
template <class Terms>
void add_row_sums(double* T3, int64_t o, int64_t v, const Terms& terms) {
  double s[kRow];
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b) {
            const int64_t x[3] = {i, j, k};
            double* row = T3 + at6(i, j, k, a, b, 0, o, o, v, v, v);
            for (int64_t c0 = 0; c0 < v; c0 += kRow) {
              const int64_t n = std::min(kRow, v - c0);
              for (int64_t c = 0; c < n; ++c) s[c] = 0.0;
              terms(s, x, a, b, c0, n);
              for (int64_t c = 0; c < n; ++c) row[c0 + c] += s[c];
            }
          }
}

}  // namespace

// Each element's increment is one running sum in the order l, occupied
// cyclic order, virtual cyclic order; the elements of a row segment are
// summed side by side, each in that order.
void tk_mp4t_t3_vooo_s(double* T3, const double* T2, const double* Avooo, int No, int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  add_row_sums(T3, o, v, [&](double* s, const int64_t x[3], int64_t a, int64_t b, int64_t c0, int64_t n) {
    for (int64_t l = 0; l < o; ++l)
      for (const auto& P : kCyc) {
        // T2(p,l,.,.) and Avooo(q,r,l,.); the virtual orders (a,b,c),
        // (c,a,b), (b,c,a) in turn.
        const double* t = T2 + (x[P[0]] * o + l) * v * v;
        const double* A = Avooo + ((x[P[1]] * o + x[P[2]]) * o + l) * v;
        const double tab = t[a * v + b], ab = A[b], aa = A[a];
        for (int64_t c = 0; c < n; ++c) {
          s[c] -= tab * A[c0 + c];
          s[c] -= t[(c0 + c) * v + a] * ab;
          s[c] -= t[b * v + c0 + c] * aa;
        }
      }
  });
}

// The Avvvo terms: a virtual index summed where the Avooo terms above sum
// an occupied one.
void tk_mp4t_t3_vvvo_s(double* T3, const double* T2, const double* Avvvo, int No, int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  add_row_sums(T3, o, v, [&](double* s, const int64_t x[3], int64_t a, int64_t b, int64_t c0, int64_t n) {
    for (int64_t d = 0; d < v; ++d)
      for (const auto& P : kCyc) {
        // T2(p,q,.,.) and Avvvo(r,d,.,.); the virtual orders in turn.
        const double* t = T2 + (x[P[0]] * o + x[P[1]]) * v * v;
        const double* B = Avvvo + (x[P[2]] * v + d) * v * v;
        const double tad = t[a * v + d], tbd = t[b * v + d], bba = B[b * v + a];
        for (int64_t c = 0; c < n; ++c) {
          s[c] += tad * B[(c0 + c) * v + b];
          s[c] += t[(c0 + c) * v + d] * bba;
          s[c] += tbd * B[a * v + c0 + c];
        }
      }
  });
}

void tk_mp4t_proj_vooo_s(const double* S3, double* G2, double* Gvooo, const double* T2, const double* Avooo, int No,
                         int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  // One running sum per element in the order l, a, b; the elements of a
  // row segment (last index c) side by side.
  double s[kRow];
  for (int64_t j = 0; j < o; ++j)
    for (int64_t k = 0; k < o; ++k)
      for (int64_t m = 0; m < o; ++m)
        for (int64_t c0 = 0; c0 < v; c0 += kRow) {
          const int64_t n = std::min(kRow, v - c0);
          for (int64_t c = 0; c < n; ++c) s[c] = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t a = 0; a < v; ++a)
              for (int64_t b = 0; b < v; ++b) {
                const double* row = S3 + at6(l, j, k, a, b, c0, o, o, v, v, v);
                const double t = T2[at4(l, m, a, b, o, v, v)];
                for (int64_t c = 0; c < n; ++c) s[c] += row[c] * t;
              }
          double* g = Gvooo + at4(j, k, m, c0, o, o, v);
          for (int64_t c = 0; c < n; ++c) g[c] = -0.25 * s[c];
        }
  if (!G2) return;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t l = 0; l < o; ++l)
              for (int64_t c = 0; c < v; ++c)
                s += S3[at6(k, l, i, c, a, b, o, o, v, v, v)] * Avooo[at4(k, l, j, c, o, o, v)];
          G2[at4(i, j, a, b, o, v, v)] = -0.25 * s;
        }
}

// The vvvo counterpart of the projection above: other summed indices and
// signs, alike in loop shape only.
void tk_mp4t_proj_vvvo_s(const double* S3, double* G2, double* Gvvvo, const double* T2, const double* Avvvo, int No,
                         int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  // One running sum per element in the order i, j, a; the elements of a
  // row segment (last index b) side by side.
  double s[kRow];
  for (int64_t k = 0; k < o; ++k)
    for (int64_t d = 0; d < v; ++d)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t b0 = 0; b0 < v; b0 += kRow) {
          const int64_t n = std::min(kRow, v - b0);
          for (int64_t b = 0; b < n; ++b) s[b] = 0.0;
          for (int64_t i = 0; i < o; ++i)
            for (int64_t j = 0; j < o; ++j)
              for (int64_t a = 0; a < v; ++a) {
                const double* row = S3 + at6(i, j, k, a, c, b0, o, o, v, v, v);
                const double t = T2[at4(i, j, d, a, o, v, v)];
                for (int64_t b = 0; b < n; ++b) s[b] += row[b] * t;
              }
          double* g = Gvvvo + at4(k, d, c, b0, v, v, v);
          for (int64_t b = 0; b < n; ++b) g[b] = 0.25 * s[b];
        }
  if (!G2) return;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t c = 0; c < v; ++c)
              for (int64_t d = 0; d < v; ++d)
                s += S3[at6(k, i, j, c, d, b, o, o, v, v, v)] * Avvvo[at4(k, a, c, d, v, v, v)];
          G2[at4(i, j, a, b, o, v, v)] = 0.25 * s;
        }
}

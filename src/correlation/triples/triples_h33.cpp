// Triples-triples block: S3 += H33·T3 (Fock blocks and the oooo, vovo and
// vvvv integral blocks), spin-orbital and closed-shell forms, and its Fock
// part alone.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

namespace {

// The spin-orbital increment at one index set; null Foo or Fvv skip their
// part, null integral blocks skip the integral parts.
struct H33Terms {
  // Borrowed pointers: nothing here copies or frees the arrays, so they must outlive the call that
  // builds the struct.
  const double *T3, *Foo, *Fvv, *Roooo, *Rvovo, *Rvvvv;
  // The extents are 64-bit so that index products do not overflow an int: o = 20 and v = 100
  // already give 20³·100³ = 8·10⁹ triples elements.
  int64_t o, v;
  double t(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) const {
    return T3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  }
  // Computes one element by replacing external indices in place, one at a time for the Fock parts
  // and two at a time for the integral parts. Because a summed index takes the slot of the index
  // it replaces, no permutation signs appear; each part has just one overall sign.
  double at(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) const {
    double h = 0.0;
    if (Fvv) {
      double s = 0.0;
      for (int64_t d = 0; d < v; ++d)
        s += t(i, j, k, a, b, d) * Fvv[c * v + d] + t(i, j, k, a, d, c) * Fvv[b * v + d] +
             t(i, j, k, d, b, c) * Fvv[a * v + d];
      h += s;
    }
    if (Foo) {
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l)
        s += t(i, j, l, a, b, c) * Foo[k * o + l] + t(i, l, k, a, b, c) * Foo[j * o + l] +
             t(l, j, k, a, b, c) * Foo[i * o + l];
      h -= s;
    }
    // One term for each pair of virtuals (bc, ac, ab). The sum runs over both orders of d and e,
    // which contribute equally when T3 and the integrals are antisymmetric in them, hence the 0.5.
    if (Rvvvv) {
      double s = 0.0;
      for (int64_t d = 0; d < v; ++d)
        for (int64_t e = 0; e < v; ++e)
          s += Rvvvv[at4(b, c, d, e, v, v, v)] * t(i, j, k, a, d, e) +
               Rvvvv[at4(a, c, d, e, v, v, v)] * t(i, j, k, d, b, e) +
               Rvvvv[at4(a, b, d, e, v, v, v)] * t(i, j, k, d, e, c);
      h += 0.5 * s;
    }
    // Nine terms: each of the three occupied indices combined with each of the three virtuals. One
    // index of each kind is summed, so no pair is counted twice and the weight is one, with a
    // minus sign.
    if (Rvovo) {
      auto g = [&](int64_t l, int64_t q, int64_t p, int64_t d) { return Rvovo[at4(l, q, p, d, v, o, v)]; };
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t d = 0; d < v; ++d)
          s += t(i, j, l, a, b, d) * g(l, c, k, d) + t(i, j, l, a, d, c) * g(l, b, k, d) +
               t(i, j, l, d, b, c) * g(l, a, k, d) + t(i, l, k, a, b, d) * g(l, c, j, d) +
               t(i, l, k, a, d, c) * g(l, b, j, d) + t(i, l, k, d, b, c) * g(l, a, j, d) +
               t(l, j, k, a, b, d) * g(l, c, i, d) + t(l, j, k, a, d, c) * g(l, b, i, d) +
               t(l, j, k, d, b, c) * g(l, a, i, d);
      h -= s;
    }
    // The occupied counterpart of the vvvv part: the pairs ij, jk and ik are replaced by l and m,
    // again halved for the two orders.
    if (Roooo) {
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t m = 0; m < o; ++m)
          s += t(l, m, k, a, b, c) * Roooo[at4(i, j, l, m, o, o, o)] +
               t(i, l, m, a, b, c) * Roooo[at4(j, k, l, m, o, o, o)] +
               t(l, j, m, a, b, c) * Roooo[at4(i, k, l, m, o, o, o)];
      h += 0.5 * s;
    }
    return h;
  }
};

// The factor 1.0 of the scheme is exact: S3 + 1.0·h is S3 + h to the bit.
void h33_canonical(double* S3, const H33Terms& H, int No, int Nv) {
  // x carries the occupied and y the virtual indices. S3 must not overlap T3, since each increment
  // reads many other T3 elements.
  triples_scheme(S3, No, Nv, 1.0, [&](const int* x, const int* y) { return H.at(x[0], x[1], x[2], y[0], y[1], y[2]); });
}

}  // namespace

// Passing null for a block drops its contribution, through the tests in H33Terms::at.
void tk_h33_s(double* S3, const double* T3, const double* Foo, const double* Fvv, const double* Roooo,
              const double* Rvovo, const double* Rvvvv, int No, int Nv) {
  if (No <= 0) return;
  h33_canonical(S3, H33Terms{T3, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv}, No, Nv);
}

// Same path as tk_h33_s with the three integral blocks null, which leaves the two Fock sums.
void tk_mp4_helper_s(double* S3, const double* T3, const double* Foo, const double* Fvv, int No, int Nv) {
  if (No < 1) return;
  h33_canonical(S3, H33Terms{T3, Foo, Fvv, nullptr, nullptr, nullptr, No, Nv}, No, Nv);
}

// Visits every element directly instead of going through triples_scheme. The indices i and a are
// singled out: pairs within jk or bc take integral differences, as for equal spins, while pairs
// involving i or a take plain integrals, as for opposite spins. There are no null tests, so with
// Nv positive all blocks must be present.
void tk_h33_r(double* S3, const double* T3, const double* Foo, const double* Fvv, const double* Roooo,
              const double* Rvovo, const double* Rvvoo, const double* Rvvvv, int No, int Nv) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  auto t = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  };
  auto g = [&](int64_t l, int64_t q, int64_t p, int64_t d) { return Rvovo[at4(l, q, p, d, v, o, v)]; };
  auto w = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return Rvvoo[at4(i, j, a, b, o, v, v)]; };
  auto r4 = [&](int64_t a, int64_t b, int64_t c, int64_t d) { return Rvvvv[at4(a, b, c, d, v, v, v)]; };
  auto q4 = [&](int64_t i, int64_t j, int64_t k, int64_t l) { return Roooo[at4(i, j, k, l, o, o, o)]; };
  // Running offset in loop order, with c fastest. It must advance once per c step: with v = 3,
  // moving k from 0 to 1 adds 27.
  int64_t at = 0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c, ++at) {
              double h = 0.0, s = 0.0;
              for (int64_t d = 0; d < v; ++d)
                s += t(i, j, k, a, b, d) * Fvv[c * v + d] + t(i, j, k, a, d, c) * Fvv[b * v + d] +
                     t(i, j, k, d, b, c) * Fvv[a * v + d];
              h += s;
              s = 0.0;
              for (int64_t l = 0; l < o; ++l)
                s += t(i, j, l, a, b, c) * Foo[k * o + l] + t(i, l, k, a, b, c) * Foo[j * o + l] +
                     t(l, j, k, a, b, c) * Foo[i * o + l];
              h -= s;
              // The pair bc uses the integral minus its exchange, so both orders of d and e repeat
              // the same product when T3 is antisymmetric there, and the 0.5 removes the repeat.
              s = 0.0;
              for (int64_t d = 0; d < v; ++d)
                for (int64_t e = 0; e < v; ++e) s += (r4(b, c, d, e) - r4(b, c, e, d)) * t(i, j, k, a, d, e);
              h += 0.5 * s;
              // For ac and ab the orders (d, e) and (e, d) are distinct terms, so this sum has
              // full weight and no exchange.
              s = 0.0;
              for (int64_t d = 0; d < v; ++d)
                for (int64_t e = 0; e < v; ++e)
                  s += t(i, j, k, d, b, e) * r4(a, c, d, e) + t(i, j, k, d, e, c) * r4(a, b, d, e);
              h += s;
              // The signs are inside this sum, so it is added whole, unlike the vovo part of
              // H33Terms::at. Terms joining j or k to b or c use g - w; the factor 2 minus two
              // exchanged amplitudes goes with w(i, l, a, d); the last four read T3 with i and a
              // moved to the third slots.
              s = 0.0;
              for (int64_t l = 0; l < o; ++l)
                for (int64_t d = 0; d < v; ++d)
                  s += -(g(l, c, k, d) - w(k, l, c, d)) * t(i, j, l, a, b, d) -
                       (g(l, b, k, d) - w(k, l, b, d)) * t(i, j, l, a, d, c) -
                       (g(l, c, j, d) - w(j, l, c, d)) * t(i, l, k, a, b, d) -
                       (g(l, b, j, d) - w(j, l, b, d)) * t(i, l, k, a, d, c) +
                       (2 * t(l, j, k, d, b, c) - t(l, j, k, c, b, d) - t(l, j, k, b, d, c)) * w(i, l, a, d) -
                       g(l, a, i, d) * t(l, j, k, d, b, c) - t(i, j, l, d, b, c) * g(l, a, k, d) -
                       t(i, l, k, d, b, c) * g(l, a, j, d) - t(l, j, k, a, b, d) * g(l, c, i, d) -
                       t(l, j, k, a, d, c) * g(l, b, i, d) + t(j, l, i, b, d, a) * w(l, k, d, c) -
                       t(j, l, i, c, d, a) * w(l, k, d, b) - t(k, l, i, b, d, a) * w(l, j, d, c) +
                       t(k, l, i, c, d, a) * w(l, j, d, b);
              h += s;
              // Occupied pairs follow the same split: jk has the exchange difference and 0.5,
              // while ik and ij below have plain integrals at full weight.
              s = 0.0;
              for (int64_t l = 0; l < o; ++l)
                for (int64_t m = 0; m < o; ++m) s += (q4(j, k, l, m) - q4(j, k, m, l)) * t(i, l, m, a, b, c);
              h += 0.5 * s;
              s = 0.0;
              for (int64_t l = 0; l < o; ++l)
                for (int64_t m = 0; m < o; ++m)
                  s += t(l, j, m, a, b, c) * q4(i, k, l, m) + t(l, m, k, a, b, c) * q4(i, j, l, m);
              h += s;
              S3[at] += h;
            }
}

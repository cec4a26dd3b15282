// Triples-doubles coupling blocks: S3 += H32·T2 (Fock and vvvo/vooo
// integral terms) and S2 += H23·T3.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

namespace {

// The spin-orbital increment at occupied x and virtual y.
template <class Index>
double h32_element(const double* T2, const double* Fvo, const double* Y, const double* X, const Index* x,
                   const Index* y, int64_t o, int64_t v) {
  // X holds v3 values for each occupied index, so pz * v3 selects the block of pz.
  const int64_t v3 = v * v * v;
  double W = 0.0;
  for (int P = 0; P < 3; ++P) {
    const int64_t px = x[kPerm3[P].p[0]], py = x[kPerm3[P].p[1]], pz = x[kPerm3[P].p[2]];
    for (int Q = 0; Q < 3; ++Q) {
      const int64_t u = y[kPerm3[Q].p[0]], w1 = y[kPerm3[Q].p[1]], w = y[kPerm3[Q].p[2]];
      // The nine cyclic combinations are enough only if T2 is antisymmetric in both index pairs, X
      // in its last two indices and Y in its first two. Each combination adds a Fock product, adds
      // a sum over virtual d and subtracts a sum over occupied l.
      W += T2[at4(px, py, u, w1, o, v, v)] * Fvo[pz * v + w];
      // d is the last index of T2, so this points at v consecutive values that the loop reads with
      // stride 1.
      const double* t = T2 + at4<int64_t>(px, py, u, 0, o, v, v);
      const double* g = X + pz * v3;  // X(z, d, w, v)
      double s = 0.0;
      // The order w before w1 fixes the sign, since X is antisymmetric in them. With v = 4, d = 2,
      // w = 1 and w1 = 3 the offset into the block is (2 * 4 + 1) * 4 + 3 = 39.
      for (int64_t d = 0; d < v; ++d) s += t[d] * g[(d * v + w) * v + w1];
      W += s;
      // The pointer is set at l = 0 with w already added, so successive l lie v elements apart and
      // the loop reads h[l * v].
      const double* h = Y + at4<int64_t>(py, pz, 0, w, o, o, v);  // Y(y, z, l, w)
      s = 0.0;
      for (int64_t l = 0; l < o; ++l) s += T2[at4(px, l, u, w1, o, v, v)] * h[l * v];
      W -= s;
    }
  }
  return W;
}

}  // namespace

// The walk of triples_canonical written out: through the shared walk this
// kernel took about 14 % more instructions.
void tk_h32_s(double* S3, const double* T2, const double* Fvo, const double* Y, const double* X, int No, int Nv) {
  if (No < 1) return;
  // v3 is used here as the S3 stride between occupied triples; the helper computes its own for X.
  const int64_t o = No, v = Nv, v3 = v * v * v;
  int64_t oo[6], vo[6];
  int os[6], vs[6];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k) {
        const int x[3] = {i, j, k};
        offsets3(x, o, v3, oo, os);
        // Since i >= j >= k, a repeated occupied index always shows up between neighbours, and the
        // test need not be redone for each virtual triple.
        const bool occ_zero = j == i || k == j;
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c) {
              const int y[3] = {a, b, c};
              offsets3(y, v, 1, vo, vs);
              double value = 0.0;
              if (!occ_zero && b != a && c != b) {
                // The old element is taken from a single ordering and folded into the value. Any
                // part of S3 that is not antisymmetric on entry is therefore lost when the
                // orderings are written.
                value = S3[oo[0] + vo[0]] + h32_element(T2, Fvo, Y, X, x, y, o, v);
              }
              // This also runs for repeated indices, where it writes zero over the previous
              // content.
              store_orderings<6>(S3, oo, os, vo, vs, value);
            }
      }
}

void tk_h32_r(double* S3, const double* T2, const double* Fvo, const double* Y, const double* X, int No, int Nv) {
  const int64_t o = No, v = Nv;
  // These accessors take indices in storage order; the extents passed to at4 are those of the
  // second to fourth index, as the first needs none.
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto f = [&](int64_t k, int64_t c) { return Fvo[k * v + c]; };
  auto x = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return X[at4(p, q, r, s, v, v, v)]; };
  auto y = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Y[at4(p, q, r, s, o, o, v)]; };
  each_triple(o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t at) {
    // The index i carries one spin and j, k the other. Products with a plain t(i, j) or t(i, k)
    // are mixed-spin doubles, while t(j, k, b, c) - t(j, k, c, b) is the same-spin amplitude built
    // from them.
    const double F = t(i, j, a, b) * f(k, c) - t(i, j, a, c) * f(k, b) - t(i, k, a, b) * f(j, c) +
                     t(i, k, a, c) * f(j, b) + (t(j, k, b, c) - t(j, k, c, b)) * f(i, a);
    double XD = 0.0;
    // In the terms with a difference, d has the spin of j and k, and the difference supplies the
    // exchange part. In the last four terms d has the spin of i, so no exchange partner exists and
    // the plain products stand alone.
    for (int64_t d = 0; d < v; ++d)
      XD += (x(k, d, c, b) - x(k, d, b, c)) * t(i, j, a, d) - (x(j, d, c, b) - x(j, d, b, c)) * t(i, k, a, d) -
            (t(j, k, c, d) - t(j, k, d, c)) * x(i, d, a, b) + (t(j, k, b, d) - t(j, k, d, b)) * x(i, d, a, c) +
            t(i, j, d, b) * x(k, d, c, a) - t(i, j, d, c) * x(k, d, b, a) + t(i, k, d, c) * x(j, d, b, a) -
            t(i, k, d, b) * x(j, d, c, a);
    double YL = 0.0;
    // The same split applies to l: differences where it shares the spin of j and k, plain products
    // where it shares that of i. The signs are written for a sum that is subtracted as a whole,
    // hence the minus on YL below.
    for (int64_t l = 0; l < o; ++l)
      YL += (y(j, k, l, c) - y(k, j, l, c)) * t(i, l, a, b) - (y(j, k, l, b) - y(k, j, l, b)) * t(i, l, a, c) -
            (t(k, l, b, c) - t(k, l, c, b)) * y(j, i, l, a) + (t(j, l, b, c) - t(j, l, c, b)) * y(k, i, l, a) +
            t(l, k, a, c) * y(i, j, l, b) - t(l, k, a, b) * y(i, j, l, c) + t(l, j, a, b) * y(i, k, l, c) -
            t(l, j, a, c) * y(i, k, l, b);
    S3[at] += F + XD - YL;
  });
}

void tk_h32_u(double* S3aaa, double* S3bbb, double* S3aab, double* S3abb, const double* T2aa, const double* T2bb,
              const double* T2ab, const double* Fvoa, const double* Fvob, const double* Yaa, const double* Ybb,
              const double* Yab, const double* Yba, const double* Xaa, const double* Xbb, const double* Xab,
              const double* Xba, int Noa, int Nob, int Nva, int Nvb) {
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  // Same-spin blocks: the spin-orbital W over every element.
  auto same = [](double* S, const double* T2, const double* Fvo, const double* Y, const double* X, int64_t o,
                 int64_t v) {
    each_triple(o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t at) {
      const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
      // Every ordering is computed and added on its own, so unlike tk_h32_s nothing is copied
      // between orderings and elements with repeated indices are not overwritten.
      S[at] += h32_element(T2, Fvo, Y, X, x, y, o, v);
    });
  };
  same(S3aaa, T2aa, Fvoa, Yaa, Xaa, oa, va);
  // Both mixed blocks and the beta block need a beta occupied index, so only S3aaa has work to do
  // when there is none.
  if (Nob <= 0) return;
  same(S3bbb, T2bb, Fvob, Ybb, Xbb, ob, vb);

  auto taa = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2aa[at4(i, j, a, b, oa, va, va)]; };
  auto tbb = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2bb[at4(i, j, a, b, ob, vb, vb)]; };
  // In T2ab the beta index comes first in each pair: p and r are beta, q and s alpha. Swapping the
  // spins in a call would use the wrong strides whenever the alpha and beta sizes differ.
  auto tab = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return T2ab[at4(p, q, r, s, oa, vb, va)]; };
  auto xaa = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xaa[at4(p, q, r, s, va, va, va)]; };
  auto xbb = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xbb[at4(p, q, r, s, vb, vb, vb)]; };
  // Xab follows the same pattern, with beta p and r and alpha q and s. Xba is the opposite, alpha
  // p and r with beta q and s.
  auto xab = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xab[at4(p, q, r, s, va, vb, va)]; };
  auto xba = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xba[at4(p, q, r, s, vb, va, vb)]; };
  auto yaa = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Yaa[at4(p, q, r, s, oa, oa, va)]; };
  auto ybb = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Ybb[at4(p, q, r, s, ob, ob, vb)]; };
  // The third index of Yab and Yba is occupied and has the spin of the first: beta p, r and alpha
  // q, s for Yab, and the reverse for Yba.
  auto yab = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Yab[at4(p, q, r, s, oa, ob, va)]; };
  auto yba = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Yba[at4(p, q, r, s, ob, oa, vb)]; };

  // The offset advances once per innermost step, so the loops must stay in the storage order k, i,
  // j, c, a, b, with the beta indices k and c leading each group.
  int64_t at = 0;
  for (int64_t k = 0; k < ob; ++k)
    for (int64_t i = 0; i < oa; ++i)
      for (int64_t j = 0; j < oa; ++j)
        for (int64_t c = 0; c < vb; ++c)
          for (int64_t a = 0; a < va; ++a)
            for (int64_t b = 0; b < va; ++b, ++at) {
              // The beta k, c either take the Fock element, leaving the alpha doubles, or sit in a
              // mixed doubles amplitude. The latter gives four terms, with a sign change for each
              // swap of i, j or a, b.
              double s = taa(i, j, a, b) * Fvob[k * vb + c] + tab(k, j, c, b) * Fvoa[i * va + a] -
                         tab(k, j, c, a) * Fvoa[i * va + b] - tab(k, i, c, b) * Fvoa[j * va + a] +
                         tab(k, i, c, a) * Fvoa[j * va + b];
              // The sum over d is split by spin because alpha and beta virtual spaces may differ
              // in size. Alpha d comes first and is contracted with Xab or Xaa.
              for (int64_t d = 0; d < va; ++d)
                s += taa(i, j, a, d) * xab(k, d, c, b) - taa(i, j, b, d) * xab(k, d, c, a) -
                     tab(k, j, c, d) * xaa(i, d, b, a) + tab(k, i, c, d) * xaa(j, d, b, a);
              // With beta d only the mixed doubles contribute, since d takes the place of the beta
              // virtual index next to k.
              for (int64_t d = 0; d < vb; ++d)
                s += -tab(k, j, d, a) * xba(i, d, b, c) + tab(k, j, d, b) * xba(i, d, a, c) +
                     tab(k, i, d, a) * xba(j, d, b, c) - tab(k, i, d, b) * xba(j, d, a, c);
              // Alpha l either replaces one of i, j in the alpha doubles or is the alpha partner
              // of k in the mixed ones.
              for (int64_t l = 0; l < oa; ++l)
                s += -taa(i, l, a, b) * yba(j, k, l, c) + taa(j, l, a, b) * yba(i, k, l, c) +
                     tab(k, l, c, b) * yaa(i, j, l, a) - tab(k, l, c, a) * yaa(i, j, l, b);
              // Beta l replaces k in the mixed doubles, so k moves to the Yab integral together
              // with j or i.
              for (int64_t l = 0; l < ob; ++l)
                s += tab(l, i, c, b) * yab(k, j, l, a) - tab(l, i, c, a) * yab(k, j, l, b) -
                     tab(l, j, c, b) * yab(k, i, l, a) + tab(l, j, c, a) * yab(k, i, l, b);
              S3aab[at] += s;
            }
  // S3abb is stored as j, k, i, b, c, a with the alpha indices last in each group, so the count
  // starts again for a different loop order.
  at = 0;
  for (int64_t j = 0; j < ob; ++j)
    for (int64_t k = 0; k < ob; ++k)
      for (int64_t i = 0; i < oa; ++i)
        for (int64_t b = 0; b < vb; ++b)
          for (int64_t c = 0; c < vb; ++c)
            for (int64_t a = 0; a < va; ++a, ++at) {
              // Now j, k and b, c are the like-spin pairs. The four mixed terms change sign under
              // a swap of either pair, and the beta doubles with the alpha Fock element complete
              // the set.
              double s = tab(j, i, b, a) * Fvob[k * vb + c] - tab(j, i, c, a) * Fvob[k * vb + b] +
                         tbb(j, k, b, c) * Fvoa[i * va + a] - tab(k, i, b, a) * Fvob[j * vb + c] +
                         tab(k, i, c, a) * Fvob[j * vb + b];
              for (int64_t d = 0; d < vb; ++d)
                s += tab(j, i, d, a) * xbb(k, d, c, b) + tbb(j, k, b, d) * xba(i, d, a, c) -
                     tbb(j, k, c, d) * xba(i, d, a, b) - tab(k, i, d, a) * xbb(j, d, c, b);
              for (int64_t d = 0; d < va; ++d)
                s += tab(j, i, b, d) * xab(k, d, c, a) - tab(j, i, c, d) * xab(k, d, b, a) -
                     tab(k, i, b, d) * xab(j, d, c, a) + tab(k, i, c, d) * xab(j, d, b, a);
              // Beta l either stands in for j or k beside the alpha i, or pairs with one of them
              // in the beta doubles while i moves to Yab.
              for (int64_t l = 0; l < ob; ++l)
                s += -tab(l, i, b, a) * ybb(j, k, l, c) + tab(l, i, c, a) * ybb(j, k, l, b) -
                     tbb(j, l, b, c) * yab(k, i, l, a) + tbb(k, l, b, c) * yab(j, i, l, a);
              for (int64_t l = 0; l < oa; ++l)
                s += -tab(j, l, b, a) * yba(i, k, l, c) + tab(j, l, c, a) * yba(i, k, l, b) +
                     tab(k, l, b, a) * yba(i, j, l, c) - tab(k, l, c, a) * yba(i, j, l, b);
              S3abb[at] += s;
            }
}

void tk_h23_s(double* S2, const double* T3, const double* Fvo, const double* Y, const double* X, int No, int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  auto t = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  };
  auto x = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return X[at4(p, q, r, s, v, v, v)]; };
  auto y = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Y[at4(p, q, r, s, o, o, v)]; };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b <= a; ++b) {
          const int64_t ijab = at4(i, j, a, b, o, v, v);
          double fock = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t c = 0; c < v; ++c) fock += t(k, i, j, c, a, b) * Fvo[k * v + c];
          // The Fock part goes into S2 before the value is formed, because the sum S2[ijab] + 0.5
          // * G below must include it.
          S2[ijab] += fock;
          double G = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t d = 0; d < v; ++d)
              for (int64_t c = 0; c < v; ++c) G += t(k, i, j, d, a, c) * x(k, b, d, c) + t(k, i, j, d, c, b) * x(k, a, d, c);
          double H = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t m = 0; m < o; ++m)
              for (int64_t c = 0; c < v; ++c) H += t(l, i, m, c, a, b) * y(m, l, j, c) + t(l, m, j, c, a, b) * y(m, l, i, c);
          // G and H can share the factor 0.5 below: the sum over d, c and the sum over l, m each
          // visit a pair in both orders with equal products.
          G -= H;
          // For i == j or a == b the Fock sum added above is discarded and the element is set to
          // zero.
          const double value = (j == i || b == a) ? 0.0 : S2[ijab] + 0.5 * G;
          // Swapping both pairs keeps the sign and swapping one reverses it: the value for (2, 1,
          // 3, 0) also goes to (1, 2, 0, 3), and its negative to (2, 1, 0, 3) and (1, 2, 3, 0).
          // Old contents there are replaced, so S2 must be antisymmetric on entry.
          S2[ijab] = value;
          S2[at4(j, i, b, a, o, v, v)] = value;
          S2[at4(i, j, b, a, o, v, v)] = -value;
          S2[at4(j, i, a, b, o, v, v)] = -value;
        }
}

void tk_h23_r(double* S2, const double* T3, const double* Fvo, const double* Y, const double* X, int No, int Nv) {
  const int64_t o = No, v = Nv;
  auto t = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  };
  auto x = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return X[at4(p, q, r, s, v, v, v)]; };
  auto y = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Y[at4(p, q, r, s, o, o, v)]; };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          // Each ordering is updated separately through this reference; no symmetry of the
          // incoming S2 is used.
          double& s = S2[at4(i, j, a, b, o, v, v)];
          double f = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t c = 0; c < v; ++c) f += (t(i, k, j, a, c, b) + t(j, k, i, b, c, a)) * Fvo[k * v + c];
          s += f;
          double g = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t d = 0; d < v; ++d)
              for (int64_t c = 0; c < v; ++c)
                g += (x(k, b, d, c) - x(k, b, c, d)) * t(i, j, k, a, c, d) + 2 * t(i, j, k, c, b, d) * x(k, a, d, c) +
                     2 * t(j, k, i, d, c, a) * x(k, b, c, d) + (x(k, a, c, d) - x(k, a, d, c)) * t(j, k, i, b, c, d);
          s += 0.5 * g;
          double h = 0.0, h2 = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t m = 0; m < o; ++m)
              for (int64_t c = 0; c < v; ++c) {
                // Here l and m have like spins, so exchange enters through the y differences and
                // the double counting is removed by the half taken from h.
                h += (y(m, l, j, c) - y(l, m, j, c)) * t(i, l, m, a, c, b) +
                     (y(m, l, i, c) - y(l, m, i, c)) * t(j, l, m, b, c, a);
                // With l and m of opposite spin each combination occurs once, which is why h2 is
                // kept apart from h and subtracted whole.
                h2 += t(m, l, j, a, c, b) * y(m, l, i, c) + t(m, l, i, b, c, a) * y(m, l, j, c);
              }
          s -= 0.5 * h;
          s -= h2;
        }
}

void tk_h23_u(double* S2aa, double* S2bb, double* S2ab, const double* T3aaa, const double* T3bbb,
              const double* T3aab, const double* T3abb, const double* Fvoa, const double* Fvob, const double* Yaa,
              const double* Ybb, const double* Yab, const double* Yba, const double* Xaa, const double* Xbb,
              const double* Xab, const double* Xba, int Noa, int Nob, int Nva, int Nvb) {
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  auto taaa = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3aaa[at6(i, j, k, a, b, c, oa, oa, va, va, va)];
  };
  auto tbbb = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3bbb[at6(i, j, k, a, b, c, ob, ob, vb, vb, vb)];
  };
  // The T3aab accessor expects the beta index first in both groups, and T3abb the alpha index
  // last. Calls below rely on this order to put each summed index in a slot of its own spin.
  auto taab = [&](int64_t k, int64_t i, int64_t j, int64_t c, int64_t a, int64_t b) {
    return T3aab[at6(k, i, j, c, a, b, oa, oa, vb, va, va)];
  };
  auto tabb = [&](int64_t j, int64_t k, int64_t i, int64_t b, int64_t c, int64_t a) {
    return T3abb[at6(j, k, i, b, c, a, ob, oa, vb, vb, va)];
  };
  auto xaa = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xaa[at4(p, q, r, s, va, va, va)]; };
  auto xbb = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xbb[at4(p, q, r, s, vb, vb, vb)]; };
  auto xab = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xab[at4(p, q, r, s, va, vb, va)]; };
  auto xba = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Xba[at4(p, q, r, s, vb, va, vb)]; };
  auto yaa = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Yaa[at4(p, q, r, s, oa, oa, va)]; };
  auto ybb = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Ybb[at4(p, q, r, s, ob, ob, vb)]; };
  auto yab = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Yab[at4(p, q, r, s, oa, ob, va)]; };
  auto yba = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Yba[at4(p, q, r, s, ob, oa, vb)]; };

  for (int64_t i = 0; i < oa; ++i)
    for (int64_t j = 0; j < oa; ++j)
      for (int64_t a = 0; a < va; ++a)
        for (int64_t b = 0; b < va; ++b) {
          // s collects the terms with full weight, h those whose two summed like-spin indices are
          // counted twice. h is halved into s and then reused for the occupied pair.
          double s = 0.0, h = 0.0;
          for (int64_t k = 0; k < oa; ++k)
            for (int64_t c = 0; c < va; ++c) s += taaa(k, i, j, c, a, b) * Fvoa[k * va + c];
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t c = 0; c < vb; ++c) s += taab(k, i, j, c, a, b) * Fvob[k * vb + c];
          for (int64_t k = 0; k < oa; ++k)
            for (int64_t d = 0; d < va; ++d)
              for (int64_t c = 0; c < va; ++c)
                h += taaa(k, i, j, d, a, c) * xaa(k, b, d, c) + taaa(k, i, j, d, c, b) * xaa(k, a, d, c);
          s += 0.5 * h;
          // c is beta and d alpha, so no pair is repeated and these products go straight into s.
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t c = 0; c < vb; ++c)
              for (int64_t d = 0; d < va; ++d)
                s += taab(k, i, j, c, a, d) * xab(k, b, c, d) + taab(k, i, j, c, d, b) * xab(k, a, c, d);
          h = 0.0;
          for (int64_t l = 0; l < oa; ++l)
            for (int64_t m = 0; m < oa; ++m)
              for (int64_t c = 0; c < va; ++c)
                h += taaa(l, i, m, c, a, b) * yaa(m, l, j, c) + taaa(l, m, j, c, a, b) * yaa(m, l, i, c);
          s -= 0.5 * h;
          // Beta k and alpha l are likewise distinct, so the mixed occupied sum is subtracted
          // without a half.
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t l = 0; l < oa; ++l)
              for (int64_t c = 0; c < vb; ++c)
                s -= taab(k, i, l, c, a, b) * yba(l, k, j, c) + taab(k, l, j, c, a, b) * yba(l, k, i, c);
          S2aa[at4(i, j, a, b, oa, va, va)] += s;
        }
  // S2aa is finished at this point; S2bb and S2ab both have a beta occupied index and stay
  // untouched when there is none.
  if (Nob <= 0) return;
  // The bb block is not the aa loop with the spins exchanged: its sums over
  // an alpha k come first, so it keeps its own loop (and its bits).
  for (int64_t i = 0; i < ob; ++i)
    for (int64_t j = 0; j < ob; ++j)
      for (int64_t a = 0; a < vb; ++a)
        for (int64_t b = 0; b < vb; ++b) {
          double s = 0.0, h = 0.0;
          for (int64_t k = 0; k < oa; ++k)
            for (int64_t c = 0; c < va; ++c) s += tabb(i, j, k, a, b, c) * Fvoa[k * va + c];
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t c = 0; c < vb; ++c) s += tbbb(k, i, j, c, a, b) * Fvob[k * vb + c];
          for (int64_t k = 0; k < oa; ++k)
            for (int64_t d = 0; d < va; ++d)
              for (int64_t c = 0; c < vb; ++c)
                s += tabb(i, j, k, a, c, d) * xba(k, b, d, c) + tabb(i, j, k, c, b, d) * xba(k, a, d, c);
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t d = 0; d < vb; ++d)
              for (int64_t c = 0; c < vb; ++c)
                h += tbbb(k, i, j, d, a, c) * xbb(k, b, d, c) + tbbb(k, i, j, d, c, b) * xbb(k, a, d, c);
          s += 0.5 * h;
          // Alpha l and beta k are summed with full weight. The second product uses tabb(k, j, l,
          // ...), where k replaces i, and so keeps the sign of the first.
          for (int64_t l = 0; l < oa; ++l)
            for (int64_t k = 0; k < ob; ++k)
              for (int64_t c = 0; c < va; ++c)
                s -= tabb(i, k, l, a, b, c) * yab(k, l, j, c) + tabb(k, j, l, a, b, c) * yab(k, l, i, c);
          h = 0.0;
          for (int64_t l = 0; l < ob; ++l)
            for (int64_t m = 0; m < ob; ++m)
              for (int64_t c = 0; c < vb; ++c)
                h += tbbb(l, i, m, c, a, b) * ybb(m, l, j, c) + tbbb(l, m, j, c, a, b) * ybb(m, l, i, c);
          s -= 0.5 * h;
          S2bb[at4(i, j, a, b, ob, vb, vb)] += s;
        }
  // Mixed block: p beta occupied, q alpha occupied, r beta virtual, s alpha virtual.
  for (int64_t p = 0; p < ob; ++p)
    for (int64_t q = 0; q < oa; ++q)
      for (int64_t r = 0; r < vb; ++r)
        for (int64_t s = 0; s < va; ++s) {
          // Nothing is antisymmetrised here because p, q and r, s differ in spin. An extra alpha
          // index turns the element into a T3aab one and an extra beta index into a T3abb one.
          double f = 0.0;
          for (int64_t k = 0; k < oa; ++k)
            for (int64_t c = 0; c < va; ++c) f += taab(p, k, q, r, c, s) * Fvoa[k * va + c];
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t c = 0; c < vb; ++c) f += tabb(k, p, q, c, r, s) * Fvob[k * vb + c];
          // h is halved as a whole at the end, so opposite-spin sums over c and d carry a factor 2
          // and like-spin sums carry none.
          double h = 0.0;
          for (int64_t k = 0; k < oa; ++k)
            for (int64_t d = 0; d < va; ++d)
              for (int64_t c = 0; c < va; ++c) h += taab(p, q, k, r, c, d) * xaa(k, s, d, c);
          for (int64_t k = 0; k < oa; ++k)
            for (int64_t d = 0; d < va; ++d)
              for (int64_t c = 0; c < vb; ++c) h += 2 * taab(p, q, k, c, s, d) * xba(k, r, d, c);
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t c = 0; c < vb; ++c)
              for (int64_t d = 0; d < va; ++d) h += 2 * tabb(k, p, q, c, r, d) * xab(k, s, c, d);
          for (int64_t k = 0; k < ob; ++k)
            for (int64_t c = 0; c < vb; ++c)
              for (int64_t d = 0; d < vb; ++d) h += tabb(k, p, q, c, d, s) * xbb(k, r, c, d);
          // The pair l, m is alpha in this loop and beta in the next. Both visit it in two orders,
          // so they belong in h and share its half.
          for (int64_t l = 0; l < oa; ++l)
            for (int64_t m = 0; m < oa; ++m)
              for (int64_t c = 0; c < va; ++c) h -= taab(p, l, m, r, c, s) * yaa(m, l, q, c);
          for (int64_t m = 0; m < ob; ++m)
            for (int64_t l = 0; l < ob; ++l)
              for (int64_t c = 0; c < vb; ++c) h -= tabb(m, l, q, c, r, s) * ybb(l, m, p, c);
          f += 0.5 * h;
          // With l alpha and m beta each combination appears once, so the last two loops subtract
          // from f directly, after h has been halved.
          for (int64_t l = 0; l < oa; ++l)
            for (int64_t m = 0; m < ob; ++m)
              for (int64_t c = 0; c < va; ++c) f -= taab(m, l, q, r, c, s) * yab(m, l, p, c);
          for (int64_t m = 0; m < ob; ++m)
            for (int64_t l = 0; l < oa; ++l)
              for (int64_t c = 0; c < vb; ++c) f -= tabb(m, p, l, c, r, s) * yba(l, m, q, c);
          S2ab[at4(p, q, r, s, oa, vb, va)] += f;
        }
}

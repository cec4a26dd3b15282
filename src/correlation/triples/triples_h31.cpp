// Triples-singles coupling blocks: S3 += H31·T1 (the singles times the
// oovv integrals, antisymmetrised over the three pairs) and S1 += H13·T3.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

namespace {

// The spin-orbital increment at occupied x and virtual y; the cyclic orders
// (p, q, r) of (i, j, k) are entries 0, 1, 2 of kPerm3.
template <class Index>
double h31_element(const double* T1, const double* R, const Index* x, const Index* y, int64_t o, int64_t v) {
  // No signs appear because cyclic orders are even permutations. The nine products equal the full
  // antisymmetrised sum only if R changes sign when its two occupied or its two virtual indices
  // are swapped; the orders left out would then just repeat these terms.
  double W = 0.0;
  for (int P = 0; P < 3; ++P) {
    const int* p = kPerm3[P].p;
    const int64_t xo = x[p[0]], qo = x[p[1]], ro = x[p[2]];
    for (int Q = 0; Q < 3; ++Q) {
      const int* q = kPerm3[Q].p;
      W += T1[xo * v + y[q[0]]] * R[at4<int64_t>(qo, ro, y[q[1]], y[q[2]], o, v, v)];
    }
  }
  return W;
}

}  // namespace

// The walk of triples_canonical written out: through the shared walk this
// kernel took about 11 % more instructions.
void tk_h31_s(double* S3, const double* T1, const double* R, int No, int Nv) {
  if (No <= 0) return;
  // An occupied triple owns a block of v3 virtual triples, so offsets3 gets stride v3 for the
  // occupied part and 1 for the virtual part. An address is the sum of one entry from each.
  const int64_t o = No, v = Nv, v3 = v * v * v;
  int64_t oo[6], vo[6];
  int os[6], vs[6];
  // Only i >= j >= k is walked. With No = 3 that is ten triples, of which (2, 1, 0) alone has no
  // repeated index.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k) {
        const int x[3] = {i, j, k};
        offsets3(x, o, v3, oo, os);
        // The indices are sorted, so comparing neighbours is enough: i == k would force j to equal
        // both.
        const bool occ_zero = j == i || k == j;
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c) {
              const int y[3] = {a, b, c};
              offsets3(y, v, 1, vo, vs);
              // With a repeated index the zero is stored over whatever S3 held, so the loops must
              // include the diagonals even though no sum is needed there.
              double value = 0.0;
              if (!occ_zero && b != a && c != b) {
                // S3 is read at this one ordering only, so it must already be antisymmetric on
                // entry. The value contains the old element, hence it is stored below and not
                // added.
                value = S3[oo[0] + vo[0]] + h31_element(T1, R, x, y, o, v);
              }
              store_orderings<6>(S3, oo, os, vo, vs, value);
            }
      }
}

void tk_h31_r(double* S3, const double* T1, const double* R, int No, int Nv) {
  const int64_t o = No, v = Nv;
  each_triple(o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t at) {
    // Here i, a have one spin and j, k, b, c the other. The R difference is the same-spin integral
    // for the pair (j, k); the four plain products pair i with j or k and change sign when j, k or
    // b, c are swapped.
    S3[at] += T1[i * v + a] * (R[at4(j, k, b, c, o, v, v)] - R[at4(j, k, c, b, o, v, v)]) +
              T1[k * v + c] * R[at4(i, j, a, b, o, v, v)] - T1[k * v + b] * R[at4(i, j, a, c, o, v, v)] -
              T1[j * v + c] * R[at4(i, k, a, b, o, v, v)] + T1[j * v + b] * R[at4(i, k, a, c, o, v, v)];
  });
}

void tk_h31_u(double* S3aaa, double* S3bbb, double* S3aab, double* S3abb, const double* T1a, const double* T1b,
              const double* Raa, const double* Rbb, const double* Rab, int Noa, int Nob, int Nva, int Nvb) {
  // Same-spin blocks: the spin-orbital sum over every element.
  auto same = [](double* S, const double* T1, const double* R, int64_t o, int64_t v) {
    each_triple(o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t at) {
      const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
      S[at] += h31_element(T1, R, x, y, o, v);
    });
  };
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  same(S3aaa, T1a, Raa, oa, va);
  // The remaining blocks all have a beta occupied index, so without beta electrons only S3aaa is
  // updated.
  if (Nob <= 0) return;
  same(S3bbb, T1b, Rbb, ob, vb);
  // Rab(p, q, r, s): p beta occupied, q alpha occupied, r beta virtual, s alpha virtual.
  auto rab = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return Rab[at4(p, q, r, s, oa, vb, va)]; };
  // The running offset replaces an index computation, so the loop order must match the storage
  // order k, i, j, c, a, b. With oa = 2, va = 3, vb = 2, element (0, 1, 0, 1, 2, 1) is reached at
  // offset 52.
  int64_t at = 0;
  for (int64_t k = 0; k < ob; ++k)
    for (int64_t i = 0; i < oa; ++i)
      for (int64_t j = 0; j < oa; ++j)
        for (int64_t c = 0; c < vb; ++c)
          for (int64_t a = 0; a < va; ++a)
            for (int64_t b = 0; b < va; ++b, ++at)
              S3aab[at] += T1b[k * vb + c] * Raa[at4(i, j, a, b, oa, va, va)] + T1a[i * va + a] * rab(k, j, c, b) -
                           T1a[i * va + b] * rab(k, j, c, a) - T1a[j * va + a] * rab(k, i, c, b) +
                           T1a[j * va + b] * rab(k, i, c, a);
  // The offset restarts because this block has its own layout: the beta pairs j, k and b, c come
  // before the alpha i and a.
  at = 0;
  for (int64_t j = 0; j < ob; ++j)
    for (int64_t k = 0; k < ob; ++k)
      for (int64_t i = 0; i < oa; ++i)
        for (int64_t b = 0; b < vb; ++b)
          for (int64_t c = 0; c < vb; ++c)
            for (int64_t a = 0; a < va; ++a, ++at)
              S3abb[at] += T1a[i * va + a] * Rbb[at4(j, k, b, c, ob, vb, vb)] + T1b[k * vb + c] * rab(j, i, b, a) -
                           T1b[k * vb + b] * rab(j, i, c, a) - T1b[j * vb + c] * rab(k, i, b, a) +
                           T1b[j * vb + b] * rab(k, i, c, a);
}

void tk_h13_s(double* S1, const double* T3, const double* R, int No, int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double sum = 0.0;
      for (int64_t j = 0; j < o; ++j)
        for (int64_t k = 0; k < o; ++k)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c)
              sum += T3[at6(j, k, i, b, c, a, o, o, v, v, v)] * R[at4(j, k, b, c, o, v, v)];
      // The free sums meet each pair j, k in both orders and each pair b, c in both orders, so
      // every distinct contribution is counted four times.
      S1[i * v + a] += 0.25 * sum;
    }
}

void tk_h13_r(double* S1, const double* T3, const double* R, int No, int Nv) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  auto t = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return T3[at6(i, j, k, a, b, c, o, o, v, v, v)];
  };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double quarter = 0.0, mixed = 0.0;
      for (int64_t j = 0; j < o; ++j)
        for (int64_t k = 0; k < o; ++k)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) {
              // The first three t terms rebuild the same-spin triples from the mixed-spin ones by
              // exchanging the leading virtual index b with a and with c. The fourth is the mixed
              // element whose lone spin sits on i, a.
              quarter += (R[at4(j, k, b, c, o, v, v)] - R[at4(j, k, c, b, o, v, v)]) *
                         (t(j, k, i, b, c, a) - t(j, k, i, a, c, b) - t(j, k, i, c, b, a) + t(i, j, k, a, b, c));
              // k and j have opposite spins here, so each combination occurs once and takes no
              // factor of a quarter.
              mixed += t(k, j, i, b, c, a) * R[at4(k, j, b, c, o, v, v)];
            }
      S1[i * v + a] += 0.25 * quarter;
      S1[i * v + a] += mixed;
    }
}

namespace {

// S1 of one spin: a quarter of the sums over the alpha pair (Raa) and the
// beta pair (Rbb), then the mixed sum over a beta and an alpha index (Rab);
// the accessors read the triples element of (i, a) with the summed indices.
template <class Taa, class Tbb, class Tab>
void h13_one_spin(double* S1, int64_t o, int64_t v, const double* Raa, const double* Rbb, const double* Rab,
                  int64_t oa, int64_t ob, int64_t va, int64_t vb, Taa taa, Tbb tbb, Tab tab) {
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double q = 0.0, m = 0.0;
      for (int64_t j = 0; j < oa; ++j)
        for (int64_t k = 0; k < oa; ++k)
          for (int64_t b = 0; b < va; ++b)
            for (int64_t c = 0; c < va; ++c) q += taa(i, a, j, k, b, c) * Raa[at4(j, k, b, c, oa, va, va)];
      // With no beta electrons this loop and the mixed one are empty, so the beta arrays are not
      // read and q keeps its alpha part.
      for (int64_t j = 0; j < ob; ++j)
        for (int64_t k = 0; k < ob; ++k)
          for (int64_t b = 0; b < vb; ++b)
            for (int64_t c = 0; c < vb; ++c) q += tbb(i, a, j, k, b, c) * Rbb[at4(j, k, b, c, ob, vb, vb)];
      for (int64_t k = 0; k < ob; ++k)
        for (int64_t j = 0; j < oa; ++j)
          for (int64_t c = 0; c < vb; ++c)
            for (int64_t b = 0; b < va; ++b) m += tab(i, a, k, j, c, b) * Rab[at4(k, j, c, b, oa, vb, va)];
      S1[i * v + a] += 0.25 * q;
      S1[i * v + a] += m;
    }
}

}  // namespace

void tk_h13_u(double* S1a, double* S1b, const double* T3aaa, const double* T3bbb, const double* T3aab,
              const double* T3abb, const double* Raa, const double* Rbb, const double* Rab, int Noa, int Nob, int Nva,
              int Nvb) {
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  if (Noa > 0)
    h13_one_spin(
        S1a, oa, va, Raa, Rbb, Rab, oa, ob, va, vb,
        [&](int64_t i, int64_t a, int64_t j, int64_t k, int64_t b, int64_t c) {
          return T3aaa[at6(j, k, i, b, c, a, oa, oa, va, va, va)];
        },
        [&](int64_t i, int64_t a, int64_t j, int64_t k, int64_t b, int64_t c) {
          // The summed j, k are the beta pair of T3abb and i is its alpha index, which is stored
          // last.
          return T3abb[at6(j, k, i, b, c, a, ob, oa, vb, vb, va)];
        },
        [&](int64_t i, int64_t a, int64_t k, int64_t j, int64_t c, int64_t b) {
          return T3aab[at6(k, j, i, c, b, a, oa, oa, vb, va, va)];
        });
  if (Nob > 0)
    h13_one_spin(
        S1b, ob, vb, Raa, Rbb, Rab, oa, ob, va, vb,
        [&](int64_t i, int64_t a, int64_t j, int64_t k, int64_t b, int64_t c) {
          return T3aab[at6(i, j, k, a, b, c, oa, oa, vb, va, va)];
        },
        [&](int64_t i, int64_t a, int64_t j, int64_t k, int64_t b, int64_t c) {
          return T3bbb[at6(j, k, i, b, c, a, ob, ob, vb, vb, vb)];
        },
        [&](int64_t i, int64_t a, int64_t k, int64_t j, int64_t c, int64_t b) {
          // For beta i, the summed beta k and i form the leading pair, and the alpha j goes last.
          return T3abb[at6(k, i, j, c, a, b, ob, oa, vb, vb, va)];
        });
}

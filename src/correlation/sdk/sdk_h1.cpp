// The linear singles blocks H11 (singles from singles), H21 (doubles from
// singles) and H12 (singles from doubles) of the three families.
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"

namespace {

// R1[i][a] += sum_b T1[i][b] Fvv[a][b] - sum_j Foo[i][j] T1[j][a] + term(i, a),
// the Fock blocks read transposed (Fvv[b][a], Foo[j][i]) with kTransposed; a
// null Fock block omits its term.
template <bool kTransposed, class Term>
void h11_apply(double* R1, const double* T1, const double* Foo, const double* Fvv, int No, int Nv, Term term) {
  // R1 accumulates and must not overlap T1: later elements still read the whole row i and column a
  // of T1 after earlier elements of R1 have been written.
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double& r = R1[at2(i, a, Nv)];
      if (Fvv) {
        double s = 0.0;
        for (int b = 0; b < Nv; ++b) s += T1[at2(i, b, Nv)] * Fvv[kTransposed ? at2(b, a, Nv) : at2(a, b, Nv)];
        r += s;
      }
      if (Foo) {
        double s = 0.0;
        for (int j = 0; j < No; ++j) s += T1[at2(j, a, Nv)] * Foo[kTransposed ? at2(j, i, No) : at2(i, j, No)];
        r -= s;
      }
      // The term is evaluated once per element and carries its own sign, so callers return the
      // exchange sum already negated.
      r += term(i, a);
    }
}

// Same-spin part of the unrestricted H11: the Fock terms and
// - sum_jb T1[j][b] Rvovo[j][a][i][b].
void h11_same_spin(double* R1, const double* T1, const double* Foo, const double* Fvv, const double* Rvovo, int No,
                   int Nv) {
  // Fock blocks are read untransposed here, and Rvovo is indexed with its (j, a) pair first.
  // sdk_h11_s uses the opposite choice in both places.
  h11_apply<false>(R1, T1, Foo, Fvv, No, Nv, [&](int i, int a) {
    double s = 0.0;
    for (int j = 0; j < No; ++j)
      for (int b = 0; b < Nv; ++b) s += T1[at2(j, b, Nv)] * Rvovo[at4(j, a, i, b, Nv, No, Nv)];
    return -s;
  });
}

// Same-spin H21 increment of element (i, j, a, b) added to v: Fock terms antisymmetrised explicitly, two
// of the four copies of each integral term.
void h21_same_spin(const double* T1, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No, int Nv,
                   int i, int j, int a, int b, double& v) {
  // The increment is unchanged when i, j and a, b are swapped together, because the two terms of
  // each sum then trade places. A single swap flips its sign only if Rvvvo is antisymmetric in its
  // last two indices and Rvooo in its first two; the Fock products carry all four permutations
  // themselves and need no such property.
  v += T1[at2(i, a, Nv)] * Fvo[at2(j, b, Nv)] + T1[at2(j, b, Nv)] * Fvo[at2(i, a, Nv)] -
       T1[at2(i, b, Nv)] * Fvo[at2(j, a, Nv)] - T1[at2(j, a, Nv)] * Fvo[at2(i, b, Nv)];
  double s = 0.0;
  for (int c = 0; c < Nv; ++c)
    s += T1[at2(i, c, Nv)] * Rvvvo[at4(j, c, b, a, Nv, Nv, Nv)] + T1[at2(j, c, Nv)] * Rvvvo[at4(i, c, a, b, Nv, Nv, Nv)];
  double t = 0.0;
  for (int k = 0; k < No; ++k)
    t += T1[at2(k, a, Nv)] * Rvooo[at4(i, j, k, b, No, No, Nv)] + T1[at2(k, b, Nv)] * Rvooo[at4(j, i, k, a, No, No, Nv)];
  // The result is added to whatever v holds, so the caller chooses the start: sdk_h21_s passes the
  // current R2 element, sdk_h21_u passes zero.
  v += s - t;
}

}  // namespace

// Reads both Fock blocks transposed and Rvovo with its index pairs exchanged relative to
// h11_same_spin. The two forms agree when the Fock blocks are symmetric and Rvovo[i][b][j][a] =
// Rvovo[j][a][i][b], so for intermediates without that symmetry they are not interchangeable.
void sdk_h11_s(double* R1, const double* T1, const double* Foo, const double* Fvv, const double* Rvovo, int No,
               int Nv) {
  h11_apply<true>(R1, T1, Foo, Fvv, No, Nv, [&](int i, int a) {
    double s = 0.0;
    for (int j = 0; j < No; ++j)
      for (int b = 0; b < Nv; ++b) s += T1[at2(j, b, Nv)] * Rvovo[at4(i, b, j, a, Nv, No, Nv)];
    return -s;
  });
}

// In the closed shell both spins share one T1. The direct integral therefore counts twice, once
// per spin of the summed pair, while the exchange integral counts once because it needs equal
// spins. Rvvoo is laid out occupied, occupied, virtual, virtual, as its extents show.
void sdk_h11_r(double* R1, const double* T1, const double* Foo, const double* Fvv, const double* Rvovo,
               const double* Rvvoo, int No, int Nv) {
  h11_apply<false>(R1, T1, Foo, Fvv, No, Nv, [&](int i, int a) {
    double s = 0.0;
    for (int j = 0; j < No; ++j)
      for (int b = 0; b < Nv; ++b)
        s += T1[at2(j, b, Nv)] * (2.0 * Rvvoo[at4(j, i, b, a, No, Nv, Nv)] - Rvovo[at4(j, a, i, b, Nv, No, Nv)]);
    return s;
  });
}

void sdk_h11_u(double* R1a, double* R1b, const double* T1a, const double* T1b, const double* Fooa,
               const double* Foob, const double* Fvva, const double* Fvvb, const double* Rvovoaa,
               const double* Rvovobb, const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb) {
  // The opposite-spin coupling enters with a plus sign and without exchange.
  h11_same_spin(R1a, T1a, Fooa, Fvva, Rvovoaa, Noa, Nva);
  // Upper-case indices are beta. Rvvooab is stored [beta occ][alpha occ][beta vir][alpha vir], so
  // this half sums over its beta pair (J, B) and the later half sums over the alpha pair (j, b) of
  // the same block.
  for (int i = 0; i < Noa; ++i)
    for (int a = 0; a < Nva; ++a) {
      double s = 0.0;
      for (int J = 0; J < Nob; ++J)
        for (int B = 0; B < Nvb; ++B) s += T1b[at2(J, B, Nvb)] * Rvvooab[at4(J, i, B, a, Noa, Nvb, Nva)];
      R1a[at2(i, a, Nva)] += s;
    }
  h11_same_spin(R1b, T1b, Foob, Fvvb, Rvovobb, Nob, Nvb);
  for (int I = 0; I < Nob; ++I)
    for (int A = 0; A < Nvb; ++A) {
      double s = 0.0;
      for (int j = 0; j < Noa; ++j)
        for (int b = 0; b < Nva; ++b) s += T1a[at2(j, b, Nva)] * Rvvooab[at4(I, j, A, b, Noa, Nvb, Nva)];
      R1b[at2(I, A, Nvb)] += s;
    }
}

// Visits only i >= j, a >= b and writes the four signed images of each element. For No = 3, Nv = 4
// that is 6 * 10 = 60 evaluations for 144 stored elements. R2 must already be antisymmetric on
// entry, since the incoming values of the other images are overwritten and not added to.
void sdk_h21_s(double* R2, const double* T1, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b <= a; ++b) {
          const int64_t ijab = at4(i, j, a, b, No, Nv, Nv);
          double v = R2[ijab];
          h21_same_spin(T1, Fvo, Rvooo, Rvvvo, No, Nv, i, j, a, b, v);
          // With i == j the images coincide in pairs and the later writes would leave the signs
          // flipped: (i, i, a, b) would get v and then -v. Zero is the only value consistent with
          // antisymmetry.
          if (i == j || a == b) v = 0.0;
          R2[ijab] = v;
          R2[at4(i, j, b, a, No, Nv, Nv)] = -v;
          R2[at4(j, i, a, b, No, Nv, Nv)] = -v;
          R2[at4(j, i, b, a, No, Nv, Nv)] = v;
        }
}

void sdk_h21_u(double* R2aa, double* R2bb, double* R2ab, const double* T1a, const double* T1b, const double* Fvoa,
               const double* Fvob, const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab,
               const double* Rvoooba, const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
               const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  // Unlike sdk_h21_s this runs over every element and adds a fresh increment to each, so existing
  // values of R2aa are kept individually and nothing is mirrored.
  for_each4<int>(Noa, Noa, Nva, Nva, [&](int i, int j, int a, int b) {
    double v = 0.0;
    h21_same_spin(T1a, Fvoa, Rvoooaa, Rvvvoaa, Noa, Nva, i, j, a, b, v);
    R2aa[at4(i, j, a, b, Noa, Nva, Nva)] += v;
  });
  for_each4<int>(Nob, Nob, Nvb, Nvb, [&](int i, int j, int a, int b) {
    double v = 0.0;
    h21_same_spin(T1b, Fvob, Rvooobb, Rvvvobb, Nob, Nvb, i, j, a, b, v);
    R2bb[at4(i, j, a, b, Nob, Nvb, Nvb)] += v;
  });
  // Opposite-spin electrons are distinguishable, so each product appears without antisymmetrised
  // partners. In the mixed blocks the suffix ab goes with a beta leading index and ba with an
  // alpha one, which is why the alpha sum over c reads Rvvvoab[I][c][A][b] but the alpha sum over
  // k reads Rvoooba[j][I][k][A].
  for_each4<int>(Nob, Noa, Nvb, Nva, [&](int I, int j, int A, int b) {
    double v = T1b[at2(I, A, Nvb)] * Fvoa[at2(j, b, Nva)] + T1a[at2(j, b, Nva)] * Fvob[at2(I, A, Nvb)];
    double s = 0.0;
    for (int c = 0; c < Nva; ++c) s += T1a[at2(j, c, Nva)] * Rvvvoab[at4(I, c, A, b, Nva, Nvb, Nva)];
    for (int C = 0; C < Nvb; ++C) s += T1b[at2(I, C, Nvb)] * Rvvvoba[at4(j, C, b, A, Nvb, Nva, Nvb)];
    double t = 0.0;
    for (int k = 0; k < Noa; ++k) t += T1a[at2(k, b, Nva)] * Rvoooba[at4(j, I, k, A, Nob, Noa, Nvb)];
    for (int K = 0; K < Nob; ++K) t += T1b[at2(K, A, Nvb)] * Rvoooab[at4(I, j, K, b, Noa, Nob, Nva)];
    R2ab[at4(I, j, A, b, Noa, Nvb, Nva)] += v + s - t;
  });
}

// Has the form of the mixed-spin block of sdk_h21_u with both spins sharing one set of orbitals.
// Each sum holds a term and its image under (i, a) <-> (j, b), so the increment keeps
// R2[i][j][a][b] = R2[j][i][b][a]; dropping either half would break that symmetry.
void sdk_h21_r(double* R2, const double* T1, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double v = T1[at2(i, a, Nv)] * Fvo[at2(j, b, Nv)] + T1[at2(j, b, Nv)] * Fvo[at2(i, a, Nv)];
    double s = 0.0;
    for (int c = 0; c < Nv; ++c)
      s += T1[at2(j, c, Nv)] * Rvvvo[at4(i, c, a, b, Nv, Nv, Nv)] +
           T1[at2(i, c, Nv)] * Rvvvo[at4(j, c, b, a, Nv, Nv, Nv)];
    double t = 0.0;
    for (int k = 0; k < No; ++k)
      t += T1[at2(k, b, Nv)] * Rvooo[at4(j, i, k, a, No, No, Nv)] +
           T1[at2(k, a, Nv)] * Rvooo[at4(i, j, k, b, No, No, Nv)];
    R2[at4(i, j, a, b, No, Nv, Nv)] += v + s - t;
  });
}

void sdk_h12_s(double* R1, const double* T2, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double f = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) f += T2[at4(j, i, b, a, No, Nv, Nv)] * Fvo[at2(j, b, Nv)];
      R1[at2(i, a, Nv)] += f;
      // The pairs (b, c) and (k, l) are summed in both orders, so antisymmetric factors count each
      // distinct pair twice; the 0.5 below corrects this for both sums.
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          for (int c = 0; c < Nv; ++c) s += T2[at4(j, i, b, c, No, Nv, Nv)] * Rvvvo[at4(j, a, b, c, Nv, Nv, Nv)];
      // T2 is read [k][l] against Rvooo[l][k]. For an antisymmetric T2 this minus sign therefore
      // matches the plus sign of s3 in h12_u_spin, where both are read [l][k]. Reordering one
      // index pair here means changing the sign too.
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int b = 0; b < Nv; ++b) s -= T2[at4(k, l, b, a, No, Nv, Nv)] * Rvooo[at4(l, k, i, b, No, No, Nv)];
      R1[at2(i, a, Nv)] += 0.5 * s;
    }
}

// The combination 2 T - T(exchanged) merges the two spin cases. Same-spin amplitudes T -
// T(exchanged) with antisymmetrised integrals give, after their factor 0.5, one T - T(exchanged),
// and the opposite-spin amplitudes add one more T. That is why no 0.5 appears here, unlike in
// sdk_h12_s.
void sdk_h12_r(double* R1, const double* T2, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          s += (2.0 * T2[at4(j, i, b, a, No, Nv, Nv)] - T2[at4(j, i, a, b, No, Nv, Nv)]) * Fvo[at2(j, b, Nv)];
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          for (int c = 0; c < Nv; ++c)
            s += (2.0 * T2[at4(j, i, b, c, No, Nv, Nv)] - T2[at4(j, i, c, b, No, Nv, Nv)]) *
                 Rvvvo[at4(j, a, b, c, Nv, Nv, Nv)];
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int b = 0; b < Nv; ++b)
            s -= (2.0 * T2[at4(l, k, a, b, No, Nv, Nv)] - T2[at4(l, k, b, a, No, Nv, Nv)]) *
                 Rvooo[at4(l, k, i, b, No, No, Nv)];
      R1[at2(i, a, Nv)] += s;
    }
}

namespace {

// One spin's part of the unrestricted H12, lower-case indices of this spin
// (no, nv) and upper-case of the other (nO, nV): the same-spin doubles T2,
// Fvo, Rvvvo and Rvooo of this spin, FvoO of the other, the mixed blocks
// RvvvoM[J][a][B][c] and RvoooM[k][L][i][B], and the mixed doubles read as
// x(J, i, B, a).
template <class Mixed>
void h12_u_spin(double* R1, const double* T2, const double* Fvo, const double* FvoO, const double* Rvvvo,
                const double* Rvooo, const double* RvvvoM, const double* RvoooM, const Mixed& x, int no, int nv,
                int nO, int nV) {
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double f = 0.0;
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b) f += T2[at4(j, i, b, a, no, nv, nv)] * Fvo[at2(j, b, nv)];
      for (int J = 0; J < nO; ++J)
        for (int B = 0; B < nV; ++B) f += x(J, i, B, a) * FvoO[at2(J, B, nV)];
      // Only s1 and s3 run over same-spin pairs in both orders and get 0.5 below. In s2 and s4 the
      // two indices have different spins, so every pair occurs once and is taken in full.
      double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b)
          for (int c = 0; c < nv; ++c) s1 += T2[at4(j, i, b, c, no, nv, nv)] * Rvvvo[at4(j, a, b, c, nv, nv, nv)];
      for (int J = 0; J < nO; ++J)
        for (int B = 0; B < nV; ++B)
          for (int c = 0; c < nv; ++c) s2 += x(J, i, B, c) * RvvvoM[at4(J, a, B, c, nv, nV, nv)];
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int b = 0; b < nv; ++b) s3 += T2[at4(l, k, b, a, no, nv, nv)] * Rvooo[at4(l, k, i, b, no, no, nv)];
      // RvoooM leads with this spin's k, while the amplitudes lead with the other spin's L.
      for (int k = 0; k < no; ++k)
        for (int L = 0; L < nO; ++L)
          for (int B = 0; B < nV; ++B) s4 += x(L, k, B, a) * RvoooM[at4(k, L, i, B, nO, no, nV)];
      double& r = R1[at2(i, a, nv)];
      r += f;
      r += 0.5 * s1;
      r += s2;
      r += 0.5 * s3;
      r -= s4;
    }
}

}  // namespace

void sdk_h12_u(double* R1a, double* R1b, const double* T2aa, const double* T2bb, const double* T2ab,
               const double* Fvoa, const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
               const double* Rvoooab, const double* Rvoooba, const double* Rvvvoaa, const double* Rvvvobb,
               const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  // T2ab is [beta occ][alpha occ][beta vir][alpha vir].
  h12_u_spin(R1a, T2aa, Fvoa, Fvob, Rvvvoaa, Rvoooaa, Rvvvoab, Rvoooba,
             [&](int J, int i, int B, int a) { return T2ab[at4(J, i, B, a, Noa, Nvb, Nva)]; }, Noa, Nva, Nob, Nvb);
  // For beta the roles swap: the accessor receives the alpha pair first and puts the beta indices
  // back in front. The mixed integral blocks swap as well, Rvvvoba and Rvoooab in place of Rvvvoab
  // and Rvoooba, to match the leading spin that h12_u_spin expects.
  h12_u_spin(R1b, T2bb, Fvob, Fvoa, Rvvvobb, Rvooobb, Rvvvoba, Rvoooab,
             [&](int j, int I, int b, int A) { return T2ab[at4(I, j, A, b, Noa, Nvb, Nva)]; }, Nob, Nvb, Noa, Nva);
}

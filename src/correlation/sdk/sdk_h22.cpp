// The doubles-doubles block H22: Fock terms, particle-particle ladder, rings
// and hole-hole ladder, by direct loop nests.
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"

namespace {

// Fock terms of the spin-orbital form at (i, j, a, b), Fock blocks read
// [c][b] and [k][j] as the spin-orbital family stores them.
double fock_s(const double* T2, const double* Foo, const double* Fvv, int No, int Nv, int i, int j, int a, int b) {
  // Each virtual sum replaces b or a by c, and each occupied sum replaces j or i by k with a minus
  // sign. A null block drops its terms. For symmetric Fock blocks the result equals that of
  // fock_t.
  double g = 0.0;
  if (Fvv)
    for (int c = 0; c < Nv; ++c)
      g += T2[at4(i, j, a, c, No, Nv, Nv)] * Fvv[at2(c, b, Nv)] + T2[at4(i, j, c, b, No, Nv, Nv)] * Fvv[at2(c, a, Nv)];
  if (Foo)
    for (int k = 0; k < No; ++k)
      g -= T2[at4(i, k, a, b, No, Nv, Nv)] * Foo[at2(k, j, No)] + T2[at4(k, j, a, b, No, Nv, Nv)] * Foo[at2(k, i, No)];
  return g;
}

// Fock terms of the same-spin unrestricted and closed-shell forms (blocks
// read [b][c] and [j][k]); null blocks omitted.
double fock_t(const double* T2, const double* Foo, const double* Fvv, int No, int Nv, int i, int j, int a, int b) {
  double g = 0.0;
  if (Fvv)
    for (int c = 0; c < Nv; ++c)
      g += T2[at4(i, j, a, c, No, Nv, Nv)] * Fvv[at2(b, c, Nv)] + T2[at4(i, j, c, b, No, Nv, Nv)] * Fvv[at2(a, c, Nv)];
  // Occupied terms are collected with a plus sign and subtracted once at the end.
  double h = 0.0;
  if (Foo)
    for (int k = 0; k < No; ++k)
      h += T2[at4(i, k, a, b, No, Nv, Nv)] * Foo[at2(j, k, No)] + T2[at4(k, j, a, b, No, Nv, Nv)] * Foo[at2(i, k, No)];
  return g - h;
}

// Ladders and same-spin rings of an antisymmetric block at (i, j, a, b):
// 1/2 sum_cd T[ij][cd] Rvvvv[ab][cd] - rings + 1/2 sum_kl T[kl][ab] Roooo[ij][kl].
double two_electron_same_spin(const double* T2, const double* Roooo, const double* Rvovo, const double* Rvvvv, int No,
                              int Nv, int i, int j, int a, int b, double* ring_out) {
  double pp = 0.0;
  // For fixed i, j and a, b the virtual pairs of both arrays are contiguous, so the ladder becomes
  // one dot product of length Nv * Nv over the combined index cd.
  const double* tij = T2 + at4(i, j, 0, 0, No, Nv, Nv);
  const double* vab = Rvvvv + at4(a, b, 0, 0, Nv, Nv, Nv);
  for (int64_t cd = 0; cd < static_cast<int64_t>(Nv) * Nv; ++cd) pp += tij[cd] * vab[cd];
  // All four permutations carry a plus sign because the signs are absorbed in the index order of
  // T2: swapping a and b in the first term gives -T[i][k][b][c], which is written +T[i][k][c][b].
  // This relies on T2 being antisymmetric.
  double ring = 0.0;
  for (int k = 0; k < No; ++k)
    for (int c = 0; c < Nv; ++c)
      ring += T2[at4(i, k, a, c, No, Nv, Nv)] * Rvovo[at4(k, b, j, c, Nv, No, Nv)] +
              T2[at4(i, k, c, b, No, Nv, Nv)] * Rvovo[at4(k, a, j, c, Nv, No, Nv)] +
              T2[at4(k, j, a, c, No, Nv, Nv)] * Rvovo[at4(k, b, i, c, Nv, No, Nv)] +
              T2[at4(k, j, c, b, No, Nv, Nv)] * Rvovo[at4(k, a, i, c, Nv, No, Nv)];
  double hh = 0.0;
  for (int k = 0; k < No; ++k)
    for (int l = 0; l < No; ++l) hh += T2[at4(k, l, a, b, No, Nv, Nv)] * Roooo[at4(i, j, k, l, No, No, No)];
  *ring_out = ring;
  // The halves undo the double counting of (c, d) and (k, l), which are summed in both orders. The
  // ring sum leaves through ring_out unsigned, and the callers subtract it.
  return 0.5 * pp + 0.5 * hh;
}

// Opposite-spin block R2ab[I][j][A][b]; with_same_spin adds the couplings to
// T2aa and T2bb through Rvvooab.
void opposite_spin(double* R2ab, const double* T2aa, const double* T2bb, const double* T2ab, const double* Fooa,
                   const double* Foob, const double* Fvva, const double* Fvvb, const double* Rooooab,
                   const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
                   const double* Rvvooab, const double* Rvvvvab, int Noa, int Nob, int Nva, int Nvb,
                   bool with_same_spin) {
  // Amplitudes are addressed [beta occ][alpha occ][beta vir][alpha vir]; upper-case indices are
  // beta throughout.
  auto tab = [&](int I, int j, int A, int b) { return T2ab[at4(I, j, A, b, Noa, Nvb, Nva)]; };
  for_each4<int>(Nob, Noa, Nvb, Nva, [&](int I, int j, int A, int b) {
    double v = 0.0;
    if (Fvva) {
      double s = 0.0;
      for (int c = 0; c < Nva; ++c) s += tab(I, j, A, c) * Fvva[at2(b, c, Nva)];
      v += s;
    }
    if (Fvvb) {
      double s = 0.0;
      for (int C = 0; C < Nvb; ++C) s += tab(I, j, C, b) * Fvvb[at2(A, C, Nvb)];
      v += s;
    }
    if (Fooa) {
      double s = 0.0;
      for (int k = 0; k < Noa; ++k) s += tab(I, k, A, b) * Fooa[at2(j, k, Noa)];
      v -= s;
    }
    if (Foob) {
      double s = 0.0;
      for (int K = 0; K < Nob; ++K) s += tab(K, j, A, b) * Foob[at2(I, K, Nob)];
      v -= s;
    }
    // C and d have different spins, so each pair occurs once and this ladder takes no factor 0.5.
    // The same holds for the hole-hole sum over K and l below.
    double pp = 0.0;
    const double* tij = T2ab + at4(I, j, 0, 0, Noa, Nvb, Nva);
    const double* vab = Rvvvvab + at4(A, b, 0, 0, Nva, Nvb, Nva);
    for (int64_t Cd = 0; Cd < static_cast<int64_t>(Nvb) * Nva; ++Cd) pp += tij[Cd] * vab[Cd];
    v += pp;
    // Four rings contract the mixed amplitudes with Rvovo-type blocks and enter with a minus sign.
    // The two that bring in T2bb and T2aa go through Rvvooab and enter with a plus sign.
    double ring = 0.0;
    for (int k = 0; k < Noa; ++k)
      for (int c = 0; c < Nva; ++c) ring -= tab(I, k, A, c) * Rvovoaa[at4(k, b, j, c, Nva, Noa, Nva)];
    // This guard also protects the pointers: sdk_h22_cid_u passes null for T2aa, T2bb and Rvvooab,
    // which are read only under with_same_spin.
    if (with_same_spin)
      for (int K = 0; K < Nob; ++K)
        for (int C = 0; C < Nvb; ++C)
          ring += T2bb[at4(I, K, A, C, Nob, Nvb, Nvb)] * Rvvooab[at4(K, j, C, b, Noa, Nvb, Nva)];
    for (int k = 0; k < Noa; ++k)
      for (int C = 0; C < Nvb; ++C) ring -= tab(I, k, C, b) * Rvovoba[at4(k, A, j, C, Nvb, Noa, Nvb)];
    for (int K = 0; K < Nob; ++K)
      for (int c = 0; c < Nva; ++c) ring -= tab(K, j, A, c) * Rvovoab[at4(K, b, I, c, Nva, Nob, Nva)];
    if (with_same_spin)
      for (int k = 0; k < Noa; ++k)
        for (int c = 0; c < Nva; ++c)
          ring += T2aa[at4(k, j, c, b, Noa, Nva, Nva)] * Rvvooab[at4(I, k, A, c, Noa, Nvb, Nva)];
    for (int K = 0; K < Nob; ++K)
      for (int C = 0; C < Nvb; ++C) ring -= tab(K, j, C, b) * Rvovobb[at4(K, A, I, C, Nvb, Nob, Nvb)];
    v += ring;
    double hh = 0.0;
    for (int K = 0; K < Nob; ++K)
      for (int l = 0; l < Noa; ++l) hh += tab(K, l, A, b) * Rooooab[at4(I, j, K, l, Noa, Nob, Noa)];
    v += hh;
    R2ab[at4(I, j, A, b, Noa, Nvb, Nva)] += v;
  });
}

}  // namespace

namespace {

// Updates the antisymmetric R2 (No x No x Nv x Nv) from its unique elements:
// for i >= j, a >= b, v = value(i, j, a, b, R2[i][j][a][b]) (zero where
// i == j or a == b) is stored at (i,j,a,b) and (j,i,b,a), -v at (i,j,b,a)
// and (j,i,a,b).
template <class Value>
void update_antisymmetric(double* R2, int No, int Nv, const Value& value) {
  // The functor receives the old element as an argument and should not read R2 itself, since the
  // array is partly updated while the loops run. It is also evaluated for i == j or a == b, where
  // its result is discarded.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b <= a; ++b) {
          const int64_t ijab = at4(i, j, a, b, No, Nv, Nv);
          double v = value(i, j, a, b, R2[ijab]);
          if (i == j || a == b) v = 0.0;
          R2[ijab] = v;
          R2[at4(i, j, b, a, No, Nv, Nv)] = -v;
          R2[at4(j, i, a, b, No, Nv, Nv)] = -v;
          R2[at4(j, i, b, a, No, Nv, Nv)] = v;
        }
}

}  // namespace

// Works only from the elements with i >= j, a >= b, so R2 has to be antisymmetric on entry; T2 has
// to be antisymmetric too for the ring signs and the ladder halves to hold.
void sdk_h22_s(double* R2, const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvvv, int No, int Nv) {
  update_antisymmetric(R2, No, Nv, [&](int i, int j, int a, int b, double r) {
    const double v = r + fock_s(T2, Foo, Fvv, No, Nv, i, j, a, b);
    double ring;
    // The helper assigns ring, so the call needs its own statement ahead of the return. Folded
    // into one expression, ring could be read before it is set.
    const double ladders = two_electron_same_spin(T2, Roooo, Rvovo, Rvvvv, No, Nv, i, j, a, b, &ring);
    return v - ring + ladders;
  });
}

// Applies the Fock part of sdk_h22_s alone. With both blocks null it still rewrites R2 from its
// unique elements and zeroes those with i == j or a == b.
void sdk_h22_fock_s(double* R2, const double* T2, const double* Foo, const double* Fvv, int No, int Nv) {
  update_antisymmetric(R2, No, Nv, [&](int i, int j, int a, int b, double r) {
    return r + fock_s(T2, Foo, Fvv, No, Nv, i, j, a, b);
  });
}

namespace {

// One same-spin block of the unrestricted H22 (this spin no, nv; the other
// nO, nV): the spin-orbital terms plus the ring through the opposite-spin
// amplitudes, whose blocks are read as mixed(X, K, i, C, a) with K and C of
// the other spin.
template <class Mixed>
void h22_same_spin_block(double* R2, const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
                         const double* Rvovo, const double* Rvvvv, const double* T2ab, const double* Rvvooab,
                         const Mixed& mixed, int no, int nv, int nO, int nV) {
  // A spin without occupied or virtual orbitals has no same-spin doubles, so its arrays are not
  // touched.
  if (no <= 0 || nv <= 0) return;
  for_each4<int>(no, no, nv, nv, [&](int i, int j, int a, int b) {
    double v = fock_t(T2, Foo, Fvv, no, nv, i, j, a, b), ring;
    const double ladders = two_electron_same_spin(T2, Roooo, Rvovo, Rvvvv, no, nv, i, j, a, b, &ring);
    // The four products are the permutations of one ring: swapping a and b or i and j changes the
    // sign, swapping both restores it. For i == j the first cancels the third and the second
    // cancels the fourth, so no separate zeroing is needed for this part. One accessor serves both
    // arrays because T2ab and Rvvooab share a layout.
    double x = 0.0;
    for (int K = 0; K < nO; ++K)
      for (int C = 0; C < nV; ++C)
        x += mixed(T2ab, K, i, C, a) * mixed(Rvvooab, K, j, C, b) -
             mixed(T2ab, K, i, C, b) * mixed(Rvvooab, K, j, C, a) -
             mixed(T2ab, K, j, C, a) * mixed(Rvvooab, K, i, C, b) +
             mixed(T2ab, K, j, C, b) * mixed(Rvvooab, K, i, C, a);
    R2[at4(i, j, a, b, no, nv, nv)] += v + ladders - ring + x;
  });
}

}  // namespace

// Adds to all three blocks. Each is computed from the input amplitudes alone, so the order of the
// three calls does not matter as long as the outputs do not overlap the inputs.
void sdk_h22_u(double* R2aa, double* R2bb, double* R2ab, const double* T2aa, const double* T2bb,
               const double* T2ab, const double* Fooa, const double* Foob, const double* Fvva, const double* Fvvb,
               const double* Rooooaa, const double* Roooobb, const double* Rooooab, const double* Rvovoaa,
               const double* Rvovobb, const double* Rvovoab, const double* Rvovoba, const double* Rvvooab,
               const double* Rvvvvaa, const double* Rvvvvbb, const double* Rvvvvab, int Noa, int Nob, int Nva,
               int Nvb) {
  // The mixed blocks are [beta occ][alpha occ][beta vir][alpha vir].
  h22_same_spin_block(R2aa, T2aa, Fooa, Fvva, Rooooaa, Rvovoaa, Rvvvvaa, T2ab, Rvvooab,
                      [&](const double* X, int K, int i, int C, int a) { return X[at4(K, i, C, a, Noa, Nvb, Nva)]; },
                      Noa, Nva, Nob, Nvb);
  // With beta as this spin, the accessor gets the alpha index first and restores the stored
  // beta-first order.
  h22_same_spin_block(R2bb, T2bb, Foob, Fvvb, Roooobb, Rvovobb, Rvvvvbb, T2ab, Rvvooab,
                      [&](const double* X, int k, int I, int c, int A) { return X[at4(I, k, A, c, Noa, Nvb, Nva)]; },
                      Nob, Nvb, Noa, Nva);
  opposite_spin(R2ab, T2aa, T2bb, T2ab, Fooa, Foob, Fvva, Fvvb, Rooooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvooab,
                Rvvvvab, Noa, Nob, Nva, Nvb, true);
}

// Updates only the opposite-spin block and leaves out its coupling to the same-spin doubles. The
// null arguments are valid only together with the final false.
void sdk_h22_cid_u(double* R2ab, const double* T2ab, const double* Fooa, const double* Foob, const double* Fvva,
                   const double* Fvvb, const double* Rooooab, const double* Rvovoaa, const double* Rvovobb,
                   const double* Rvovoab, const double* Rvovoba, const double* Rvvvvab, int Noa, int Nob, int Nva,
                   int Nvb) {
  opposite_spin(R2ab, nullptr, nullptr, T2ab, Fooa, Foob, Fvva, Fvvb, Rooooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba,
                nullptr, Rvvvvab, Noa, Nob, Nva, Nvb, false);
}

// Adds the closed-shell increment to every element, with amplitudes assumed to satisfy
// T[i][j][a][b] = T[j][i][b][a]. Neither ladder has a factor 0.5, since these amplitudes are not
// antisymmetric and both orders of a summed pair are distinct contributions.
void sdk_h22_r(double* R2, const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvoo, const double* Rvvvv, int No, int Nv) {
  auto T = [&](int i, int j, int a, int b) { return T2[at4(i, j, a, b, No, Nv, Nv)]; };
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          double& r = R2[at4(i, j, a, b, No, Nv, Nv)];
          if (Foo || Fvv) r += fock_t(T2, Foo, Fvv, No, Nv, i, j, a, b);
          double pp = 0.0;
          const double* tij = T2 + at4(i, j, 0, 0, No, Nv, Nv);
          const double* vab = Rvvvv + at4(a, b, 0, 0, Nv, Nv, Nv);
          for (int64_t cd = 0; cd < static_cast<int64_t>(Nv) * Nv; ++cd) pp += tij[cd] * vab[cd];
          r += pp;
          double ring = 0.0;
          for (int k = 0; k < No; ++k)
            for (int c = 0; c < Nv; ++c)
              ring += (2.0 * T(i, k, a, c) - T(i, k, c, a)) * Rvvoo[at4(j, k, b, c, No, Nv, Nv)] +
                      (2.0 * T(k, j, c, b) - T(k, j, b, c)) * Rvvoo[at4(i, k, a, c, No, Nv, Nv)] -
                      T(i, k, a, c) * Rvovo[at4(k, b, j, c, Nv, No, Nv)] -
                      T(k, j, a, c) * Rvovo[at4(k, b, i, c, Nv, No, Nv)] -
                      T(j, k, b, c) * Rvovo[at4(k, a, i, c, Nv, No, Nv)] -
                      T(k, i, b, c) * Rvovo[at4(k, a, j, c, Nv, No, Nv)];
          r += ring;
          double hh = 0.0;
          for (int k = 0; k < No; ++k)
            for (int l = 0; l < No; ++l) hh += T(k, l, a, b) * Roooo[at4(i, j, k, l, No, No, No)];
          r += hh;
        }
}

// Products of singles arrays into doubles arrays, their singles
// contractions, and the small closed-shell accumulation kernels.
#include <cstdint>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"

namespace {

// X[i][j][a][b] += f (B[i][a] A[j][b] + B[j][b] A[i][a]), antisymmetrised
// with kAnti (B^A over one spin or all spin orbitals).
template <bool kAnti>
void add_t1t1(double* X, const double* A, const double* B, int No, int Nv, double f) {
  for (int i = 0; i < No; ++i) {
    const double* Ai = A + static_cast<int64_t>(i) * Nv;
    const double* Bi = B + static_cast<int64_t>(i) * Nv;
    for (int j = 0; j < No; ++j) {
      const double* Aj = A + static_cast<int64_t>(j) * Nv;
      const double* Bj = B + static_cast<int64_t>(j) * Nv;
      for (int a = 0; a < Nv; ++a) {
        // The row over b is contiguous, so its offset is worked out once per (i,j,a).
        double* x = X + at4(i, j, a, 0, No, Nv, Nv);
        for (int b = 0; b < Nv; ++b) {
          // The four-term form changes sign when i,j or a,b are swapped. With A = B, rows i =
          // (1,2) and j = (3,4), a = 0, b = 1 gives 4 - 6 - 6 + 4 = -4, and a = 1, b = 0 gives +4.
          // The two-term form is instead unchanged when (i,a) and (j,b) are swapped together.
          if constexpr (kAnti)
            x[b] += f * (Bi[a] * Aj[b] - Bi[b] * Aj[a] - Bj[a] * Ai[b] + Bj[b] * Ai[a]);
          else
            x[b] += f * (Bi[a] * Aj[b] + Bj[b] * Ai[a]);
        }
      }
    }
  }
}

// R[i][a] += f sum_jb X[j][i][b][a] T[j][b] over one spin, with kClosed
// 2 X[j][i][b][a] - X[j][i][a][b] in place of X[j][i][b][a].
template <bool kClosed>
void x2t1(double* R, const double* T, const double* X, int No, int Nv, double f) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j) {
        const double* Tj = T + static_cast<int64_t>(j) * Nv;
        for (int b = 0; b < Nv; ++b) {
          // Index j goes with b and i with a; the closed form subtracts the element with the
          // virtual indices crossed, so values 3 and 1 give 2*3 - 1 = 5.
          if constexpr (kClosed)
            s += (2.0 * X[at4(j, i, b, a, No, Nv, Nv)] - X[at4(j, i, a, b, No, Nv, Nv)]) * Tj[b];
          else
            s += X[at4(j, i, b, a, No, Nv, Nv)] * Tj[b];
        }
      }
      // R is updated while T and X are still being read for later elements, so it must not share
      // memory with them.
      R[static_cast<int64_t>(i) * Nv + a] += f * s;
    }
}

}  // namespace

void sdk_t2_add_t1t1_s(double* X, const double* A, const double* B, int No, int Nv, double f) {
  if (No < 1) return;
  add_t1t1<true>(X, A, B, No, Nv, f);
}

// Same-spin blocks take the antisymmetrised product. The mixed block takes just the two direct
// terms, because an exchange term would pair an occupied index of one spin with a virtual index of
// the other.
void sdk_t2_add_t1t1_u(double* Xaa, double* Xbb, double* Xab, const double* Aa, const double* Ab, const double* Ba,
                       const double* Bb, int Noa, int Nob, int Nva, int Nvb, double f) {
  add_t1t1<true>(Xaa, Aa, Ba, Noa, Nva, f);
  // The two remaining blocks both carry a beta occupied index, so without beta electrons they are
  // empty.
  if (Nob < 1) return;
  add_t1t1<true>(Xbb, Ab, Bb, Nob, Nvb, f);
  for (int J = 0; J < Nob; ++J)
    for (int i = 0; i < Noa; ++i) {
      const double* Aai = Aa + static_cast<int64_t>(i) * Nva;
      const double* Bai = Ba + static_cast<int64_t>(i) * Nva;
      for (int B = 0; B < Nvb; ++B) {
        const double bJ = Bb[static_cast<int64_t>(J) * Nvb + B];
        const double aJ = Ab[static_cast<int64_t>(J) * Nvb + B];
        // Xab is stored as [J][i][B][a], beta before alpha in both pairs, which leaves the alpha
        // virtual index contiguous for the inner loop.
        double* x = Xab + at4(J, i, B, 0, Noa, Nvb, Nva);
        for (int a = 0; a < Nva; ++a) x[a] += f * (bJ * Aai[a] + Bai[a] * aJ);
      }
    }
}

void sdk_t2_add_t1t1_r(double* X, const double* A, const double* B, int No, int Nv, double f) {
  if (No < 1) return;
  add_t1t1<false>(X, A, B, No, Nv, f);
}

void sdk_r1_x2t1_s(double* R, const double* T, const double* X, int No, int Nv, double f) {
  if (No < 1) return;
  x2t1<false>(R, T, X, No, Nv, f);
}

void sdk_r1_x2t1_u(double* Ra, double* Rb, const double* Ta, const double* Tb, const double* Xaa, const double* Xbb,
                   const double* Xab, int Noa, int Nob, int Nva, int Nvb, double f) {
  for (int i = 0; i < Noa; ++i)
    for (int a = 0; a < Nva; ++a) {
      double s = 0.0;
      for (int j = 0; j < Noa; ++j)
        for (int b = 0; b < Nva; ++b) s += Xaa[at4(j, i, b, a, Noa, Nva, Nva)] * Ta[static_cast<int64_t>(j) * Nva + b];
      // The other spin enters through the mixed block, whose beta-first order already puts the
      // summed J and B in the leading places.
      for (int J = 0; J < Nob; ++J)
        for (int B = 0; B < Nvb; ++B) s += Xab[at4(J, i, B, a, Noa, Nvb, Nva)] * Tb[static_cast<int64_t>(J) * Nvb + B];
      Ra[static_cast<int64_t>(i) * Nva + a] += f * s;
    }
  // Rb has no elements when there are no beta occupied orbitals.
  if (Nob < 1) return;
  for (int I = 0; I < Nob; ++I)
    for (int A = 0; A < Nvb; ++A) {
      double s = 0.0;
      for (int J = 0; J < Nob; ++J)
        for (int B = 0; B < Nvb; ++B) s += Xbb[at4(J, I, B, A, Nob, Nvb, Nvb)] * Tb[static_cast<int64_t>(J) * Nvb + B];
      for (int j = 0; j < Noa; ++j) {
        const double* x = Xab + at4(I, j, A, 0, Noa, Nvb, Nva);
        const double* t = Ta + static_cast<int64_t>(j) * Nva;
        for (int b = 0; b < Nva; ++b) s += x[b] * t[b];
      }
      Rb[static_cast<int64_t>(I) * Nvb + A] += f * s;
    }
}

void sdk_r1_x2t1_r(double* R, const double* T, const double* X, int No, int Nv, double f) {
  if (No < 1) return;
  x2t1<true>(R, T, X, No, Nv, f);
}

// Adds f (2 X[i][j][a][b] - X[i][j][b][a]) to Y: values 3 and 1 with f = 1 add 5 at (a,b) and -1
// at (b,a). Y must not overlap X, since the crossed element is read after its counterpart in Y may
// have been written.
void sdk_t2_contra_r(const double* X, double* Y, int No, int Nv, double f) {
  if (No < 1) return;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) {
        const int64_t ab = at4(i, j, a, 0, No, Nv, Nv);
        for (int b = 0; b < Nv; ++b) {
          const double x = X[ab + b];
          Y[ab + b] += (x + x - X[at4(i, j, b, a, No, Nv, Nv)]) * f;
        }
      }
}

void sdk_helper_r(const double* X, double* Y, int Nr, int Nc, double f) {
  if (Nr < 1 || Nc < 1) return;
  // Widening before the multiplication keeps the element count from overflowing int.
  const int64_t n = static_cast<int64_t>(Nr) * Nc;
  for (int64_t k = 0; k < n; ++k) Y[k] += (X[k] + X[k]) * f;
}

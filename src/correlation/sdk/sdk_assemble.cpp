// Spin-orbital arrays from unrestricted blocks and back.
#include <cstring>

#include "correlation/sdk/sdk_detail.hpp"

namespace sdk_detail {

void assemble_singles(double* X, const double* Xa, const double* Xb, const SpinDims& d) {
  const int Nv = d.Nv();
  std::memset(X, 0, sizeof(double) * static_cast<size_t>(d.No()) * Nv);
  for (int i = 0; i < d.Noa; ++i)
    for (int a = 0; a < d.Nva; ++a) X[static_cast<int64_t>(i) * Nv + a] = Xa[static_cast<int64_t>(i) * d.Nva + a];
  for (int I = 0; I < d.Nob; ++I)
    for (int A = 0; A < d.Nvb; ++A)
      X[static_cast<int64_t>(d.Noa + I) * Nv + d.Nva + A] = Xb[static_cast<int64_t>(I) * d.Nvb + A];
}

void assemble_doubles(double* X, const double* Xaa, const double* Xbb, const double* Xab, const SpinDims& d) {
  const int No = d.No(), Nv = d.Nv();
  std::memset(X, 0, sizeof(double) * static_cast<size_t>(No) * No * Nv * Nv);
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int a = 0; a < d.Nva; ++a)
        for (int b = 0; b < d.Nva; ++b) X[at4(i, j, a, b, No, Nv, Nv)] = Xaa[at4(i, j, a, b, d.Noa, d.Nva, d.Nva)];
  for (int I = 0; I < d.Nob; ++I)
    for (int J = 0; J < d.Nob; ++J)
      for (int A = 0; A < d.Nvb; ++A)
        for (int B = 0; B < d.Nvb; ++B)
          X[at4(d.Noa + I, d.Noa + J, d.Nva + A, d.Nva + B, No, Nv, Nv)] = Xbb[at4(I, J, A, B, d.Nob, d.Nvb, d.Nvb)];
  for (int I = 0; I < d.Nob; ++I)
    for (int j = 0; j < d.Noa; ++j)
      for (int A = 0; A < d.Nvb; ++A)
        for (int b = 0; b < d.Nva; ++b) {
          const double v = Xab[at4(I, j, A, b, d.Noa, d.Nvb, d.Nva)];
          const int oI = d.Noa + I, vA = d.Nva + A;
          X[at4(oI, j, vA, b, No, Nv, Nv)] = v;
          X[at4(j, oI, b, vA, No, Nv, Nv)] = v;
          X[at4(oI, j, b, vA, No, Nv, Nv)] = -v;
          X[at4(j, oI, vA, b, No, Nv, Nv)] = -v;
        }
}

void assemble_vooo(double* X, const double* aa, const double* bb, const double* ab, const double* ba,
                   const SpinDims& d) {
  const int No = d.No(), Nv = d.Nv();
  std::memset(X, 0, sizeof(double) * static_cast<size_t>(No) * No * No * Nv);
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int k = 0; k < d.Noa; ++k)
        for (int a = 0; a < d.Nva; ++a) X[at4(i, j, k, a, No, No, Nv)] = aa[at4(i, j, k, a, d.Noa, d.Noa, d.Nva)];
  for (int I = 0; I < d.Nob; ++I)
    for (int J = 0; J < d.Nob; ++J)
      for (int K = 0; K < d.Nob; ++K)
        for (int A = 0; A < d.Nvb; ++A)
          X[at4(d.Noa + I, d.Noa + J, d.Noa + K, d.Nva + A, No, No, Nv)] = bb[at4(I, J, K, A, d.Nob, d.Nob, d.Nvb)];
  // ab [Ob][Oa][Ob][Va]: X[K][l][J][c]; ba [Oa][Ob][Oa][Vb]: X[k][L][j][C].
  for (int K = 0; K < d.Nob; ++K)
    for (int l = 0; l < d.Noa; ++l)
      for (int J = 0; J < d.Nob; ++J)
        for (int c = 0; c < d.Nva; ++c) {
          const double v = ab[at4(K, l, J, c, d.Noa, d.Nob, d.Nva)];
          X[at4(d.Noa + K, l, d.Noa + J, c, No, No, Nv)] = v;
          X[at4(l, d.Noa + K, d.Noa + J, c, No, No, Nv)] = -v;
        }
  for (int k = 0; k < d.Noa; ++k)
    for (int L = 0; L < d.Nob; ++L)
      for (int j = 0; j < d.Noa; ++j)
        for (int C = 0; C < d.Nvb; ++C) {
          const double v = ba[at4(k, L, j, C, d.Nob, d.Noa, d.Nvb)];
          X[at4(k, d.Noa + L, j, d.Nva + C, No, No, Nv)] = v;
          X[at4(d.Noa + L, k, j, d.Nva + C, No, No, Nv)] = -v;
        }
}

void assemble_vvvo(double* X, const double* aa, const double* bb, const double* ab, const double* ba,
                   const SpinDims& d) {
  const int No = d.No(), Nv = d.Nv();
  std::memset(X, 0, sizeof(double) * static_cast<size_t>(No) * Nv * Nv * Nv);
  for (int i = 0; i < d.Noa; ++i)
    for (int a = 0; a < d.Nva; ++a)
      for (int b = 0; b < d.Nva; ++b)
        for (int c = 0; c < d.Nva; ++c) X[at4(i, a, b, c, Nv, Nv, Nv)] = aa[at4(i, a, b, c, d.Nva, d.Nva, d.Nva)];
  for (int I = 0; I < d.Nob; ++I)
    for (int A = 0; A < d.Nvb; ++A)
      for (int B = 0; B < d.Nvb; ++B)
        for (int C = 0; C < d.Nvb; ++C)
          X[at4(d.Noa + I, d.Nva + A, d.Nva + B, d.Nva + C, Nv, Nv, Nv)] = bb[at4(I, A, B, C, d.Nvb, d.Nvb, d.Nvb)];
  // ab [Ob][Va][Vb][Va]: X[J][a][B][c]; ba [Oa][Vb][Va][Vb]: X[j][A][b][C].
  for (int J = 0; J < d.Nob; ++J)
    for (int a = 0; a < d.Nva; ++a)
      for (int B = 0; B < d.Nvb; ++B)
        for (int c = 0; c < d.Nva; ++c) {
          const double v = ab[at4(J, a, B, c, d.Nva, d.Nvb, d.Nva)];
          X[at4(d.Noa + J, a, d.Nva + B, c, Nv, Nv, Nv)] = v;
          X[at4(d.Noa + J, a, c, d.Nva + B, Nv, Nv, Nv)] = -v;
        }
  for (int j = 0; j < d.Noa; ++j)
    for (int A = 0; A < d.Nvb; ++A)
      for (int b = 0; b < d.Nva; ++b)
        for (int C = 0; C < d.Nvb; ++C) {
          const double v = ba[at4(j, A, b, C, d.Nvb, d.Nva, d.Nvb)];
          X[at4(j, d.Nva + A, b, d.Nva + C, Nv, Nv, Nv)] = v;
          X[at4(j, d.Nva + A, d.Nva + C, b, Nv, Nv, Nv)] = -v;
        }
}

void add_singles_blocks(double* Ra, double* Rb, const double* X, const SpinDims& d) {
  const int Nv = d.Nv();
  for (int i = 0; i < d.Noa; ++i)
    for (int a = 0; a < d.Nva; ++a) Ra[static_cast<int64_t>(i) * d.Nva + a] += X[static_cast<int64_t>(i) * Nv + a];
  for (int I = 0; I < d.Nob; ++I)
    for (int A = 0; A < d.Nvb; ++A)
      Rb[static_cast<int64_t>(I) * d.Nvb + A] += X[static_cast<int64_t>(d.Noa + I) * Nv + d.Nva + A];
}

void add_doubles_blocks(double* Raa, double* Rbb, double* Rab, const double* X, const SpinDims& d) {
  const int No = d.No(), Nv = d.Nv();
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int a = 0; a < d.Nva; ++a)
        for (int b = 0; b < d.Nva; ++b) Raa[at4(i, j, a, b, d.Noa, d.Nva, d.Nva)] += X[at4(i, j, a, b, No, Nv, Nv)];
  for (int I = 0; I < d.Nob; ++I)
    for (int J = 0; J < d.Nob; ++J)
      for (int A = 0; A < d.Nvb; ++A)
        for (int B = 0; B < d.Nvb; ++B)
          Rbb[at4(I, J, A, B, d.Nob, d.Nvb, d.Nvb)] += X[at4(d.Noa + I, d.Noa + J, d.Nva + A, d.Nva + B, No, Nv, Nv)];
  for (int I = 0; I < d.Nob; ++I)
    for (int j = 0; j < d.Noa; ++j)
      for (int A = 0; A < d.Nvb; ++A)
        for (int b = 0; b < d.Nva; ++b)
          Rab[at4(I, j, A, b, d.Noa, d.Nvb, d.Nva)] += X[at4(d.Noa + I, j, d.Nva + A, b, No, Nv, Nv)];
}

}  // namespace sdk_detail

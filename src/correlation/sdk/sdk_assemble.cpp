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

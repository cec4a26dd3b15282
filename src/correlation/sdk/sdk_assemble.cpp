// Spin-orbital arrays from unrestricted blocks and back.
#include <cstring>

#include "correlation/sdk/sdk_detail.hpp"

namespace sdk_detail {

void assemble_singles(double* X, const double* Xa, const double* Xb, const SpinDims& d) {
  const int Nv = d.Nv();
  // The loops below write only the same-spin blocks, so elements pairing an occupied of one spin
  // with a virtual of the other are zero only because of this clear.
  std::memset(X, 0, sizeof(double) * static_cast<size_t>(d.No()) * Nv);
  for (int i = 0; i < d.Noa; ++i)
    for (int a = 0; a < d.Nva; ++a) X[static_cast<int64_t>(i) * Nv + a] = Xa[static_cast<int64_t>(i) * d.Nva + a];
  // Beta rows follow the Noa alpha rows, and beta columns follow the Nva alpha columns. With Noa =
  // 2, Nva = 3 and Nv = 5, element I = 0, A = 1 goes to row 2, column 4, which is X[14].
  for (int I = 0; I < d.Nob; ++I)
    for (int A = 0; A < d.Nvb; ++A)
      X[static_cast<int64_t>(d.Noa + I) * Nv + d.Nva + A] = Xb[static_cast<int64_t>(I) * d.Nvb + A];
}

void assemble_doubles(double* X, const double* Xaa, const double* Xbb, const double* Xab, const SpinDims& d) {
  const int No = d.No(), Nv = d.Nv();
  std::memset(X, 0, sizeof(double) * static_cast<size_t>(No) * No * Nv * Nv);
  put_block4(X, Xaa, {{d.Noa, d.Noa, d.Nva, d.Nva}, {0, 0, 0, 0}}, No, Nv, Nv);
  put_block4(X, Xbb, {{d.Nob, d.Nob, d.Nvb, d.Nvb}, {d.Noa, d.Noa, d.Nva, d.Nva}}, No, Nv, Nv);
  // Xab keeps beta before alpha in both index pairs. Each value fills four places, with a sign
  // change for one swapped pair and none for two, so the mixed part of X is antisymmetric. With
  // Noa = 2 and Nva = 3, (I, j, A, b) = (0, 1, 1, 2) gives +v at (2,1,4,2) and (1,2,2,4), and -v
  // at (2,1,2,4) and (1,2,4,2).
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

// Accumulates into Ra and Rb, so the caller sets their starting values. Mixed-spin elements of X
// are ignored.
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
  add_block4(Raa, X, {{d.Noa, d.Noa, d.Nva, d.Nva}, {0, 0, 0, 0}}, No, Nv, Nv, 1.0);
  add_block4(Rbb, X, {{d.Nob, d.Nob, d.Nvb, d.Nvb}, {d.Noa, d.Noa, d.Nva, d.Nva}}, No, Nv, Nv, 1.0);
  // Reads just one of the four mixed images, the one in the beta-first order of Rab. For an
  // antisymmetric X the other three repeat it up to sign, so adding them too would count it again.
  add_block4(Rab, X, {{d.Nob, d.Noa, d.Nvb, d.Nva}, {d.Noa, 0, d.Nva, 0}}, No, Nv, Nv, 1.0);
}

namespace {

// Calls g(compact offset, offset in S) for every element of block k of S.
template <class G>
void each_block4(const Block4& k, int S1, int S2, int S3, G g) {
  // The compact offset uses the block's own extents and the other offset the full ones. Neither
  // needs the extent of the first index.
  const int* n = k.n;
  const int* o = k.off;
  for (int p = 0; p < n[0]; ++p)
    for (int q = 0; q < n[1]; ++q)
      for (int r = 0; r < n[2]; ++r)
        for (int s = 0; s < n[3]; ++s)
          g(at4(p, q, r, s, n[1], n[2], n[3]), at4(o[0] + p, o[1] + q, o[2] + r, o[3] + s, S1, S2, S3));
}

}  // namespace

void add_block4(double* B, const double* S, const Block4& k, int S1, int S2, int S3, double f) {
  each_block4(k, S1, S2, S3, [&](int64_t b, int64_t x) { B[b] += f * S[x]; });
}

// Overwrites the block and leaves the rest of S alone, so S must be cleared before the first block
// is put in.
void put_block4(double* S, const double* B, const Block4& k, int S1, int S2, int S3) {
  each_block4(k, S1, S2, S3, [&](int64_t b, int64_t x) { S[x] = B[b]; });
}

}  // namespace sdk_detail

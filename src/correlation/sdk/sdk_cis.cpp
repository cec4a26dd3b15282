// CIS matrices over the compound excitation index, packed lower triangles.
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"

namespace {

// A(ia, jb) = d_ij Fvv[a][b] - d_ab Foo[i][j] + 2 W[i][j][a][b] (W non-null)
// - V[j][a][i][b], rows starting at compound index row0 of A.
void same_spin_block(double* A, const double* Foo, const double* Fvv, const double* V, const double* W, int No,
                     int Nv, int64_t row0) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const int64_t ia = row0 + static_cast<int64_t>(i) * Nv + a;
      // Row r of the packed triangle starts at r(r + 1)/2; adding row0 moves to the block's first
      // column, so row[jb] is matrix column row0 + jb. The 64-bit index matters: at ia = 65536 the
      // offset is already 2147516416.
      double* row = A + ia * (ia + 1) / 2 + row0;
      for (int j = 0; j <= i; ++j)
        for (int b = 0; b < Nv; ++b) {
          const int64_t jb = static_cast<int64_t>(j) * Nv + b;
          // Leaves only the b loop, and can fire only for j = i once b exceeds a. With row0 = 0,
          // Nv = 3, i = 1, a = 1, row 4 fills offsets 10 to 14 and stops at jb = 5.
          if (row0 + jb > ia) break;
          double v = -V[at4(j, a, i, b, Nv, No, Nv)];
          if (W) v += 2.0 * W[at4(i, j, a, b, No, Nv, Nv)];
          if (i == j) v += Fvv[static_cast<int64_t>(a) * Nv + b];
          if (a == b) v -= Foo[static_cast<int64_t>(i) * No + j];
          row[jb] = v;
        }
    }
}

}  // namespace

void sdk_cis_matrix_s(double* A, const double* Foo, const double* Fvv, const double* V, int No, int Nv) {
  same_spin_block(A, Foo, Fvv, V, nullptr, No, Nv, 0);
}

// The triplet has no W term, which makes it the same call as the spin-orbital matrix.
void sdk_cis_matrix_triplet_r(double* A, const double* Foo, const double* Fvv, const double* V, int No, int Nv) {
  same_spin_block(A, Foo, Fvv, V, nullptr, No, Nv, 0);
}

void sdk_cis_matrix_r(double* A, const double* Foo, const double* Fvv, const double* V, const double* W, int No,
                      int Nv) {
  same_spin_block(A, Foo, Fvv, V, W, No, Nv, 0);
}

void sdk_cis_matrix_u(double* A, const double* Fooa, const double* Foob, const double* Fvva, const double* Fvvb,
                      const double* Vaa, const double* Vbb, const double* Wab, int Noa, int Nob, int Nva, int Nvb) {
  // Beta rows start after all alpha excitations, or at 0 when there are none.
  const int64_t na = Noa > 0 && Nva > 0 ? static_cast<int64_t>(Noa) * Nva : 0;
  same_spin_block(A, Fooa, Fvva, Vaa, nullptr, Noa, Nva, 0);
  same_spin_block(A, Foob, Fvvb, Vbb, nullptr, Nob, Nvb, na);
  for (int I = 0; I < Nob; ++I)
    for (int Av = 0; Av < Nvb; ++Av) {
      const int64_t IA = na + static_cast<int64_t>(I) * Nvb + Av;
      // The mixed block fills columns 0 to na - 1 of the beta rows, all below the diagonal. With
      // na = 4, row 4 takes Wab at offsets 10 to 13, and the beta block's diagonal follows at 14.
      double* row = A + IA * (IA + 1) / 2;
      for (int j = 0; j < Noa; ++j)
        for (int b = 0; b < Nva; ++b) row[static_cast<int64_t>(j) * Nva + b] = Wab[at4(I, j, Av, b, Noa, Nvb, Nva)];
    }
}

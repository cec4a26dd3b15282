// Shared parts of the primitives: the chain rule of the four-atom
// coordinates and the wrap of torsion differences.
#include "geometry/intcoord/ic_prim_util.hpp"

#include <numbers>

#include "geometry/intcoord/ic_prim.hpp"

namespace icp {

void chain4_gradients(const double G[3][3], double* g1, double* g2, double* g3, double* g4, bool first_atom) {
  for (int x = 0; x < 3; ++x) {
    if (first_atom) g1[x] = G[0][x];
    g2[x] = G[1][x] - G[0][x];
    g3[x] = G[2][x] - G[1][x];
    g4[x] = -G[2][x];
  }
}

void chain4_blocks(const double D[9][9], double* const blocks[10]) {
  // Block (I, J) = sum over X of I and Y of J of s_IX s_JY D_XY, where atom I
  // (0-based) carries X_I with +1 and X_(I-1) with -1.
  int b = 0;
  for (int I = 0; I < 4; ++I) {
    for (int J = 0; J <= I; ++J, ++b) {
      double M[3][3];
      for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) {
          double v = 0.0;
          if (I < 3 && J < 3) v += D[3 * I + p][3 * J + q];
          if (I < 3 && J > 0) v -= D[3 * I + p][3 * (J - 1) + q];
          if (I > 0 && J < 3) v -= D[3 * (I - 1) + p][3 * J + q];
          if (I > 0 && J > 0) v += D[3 * (I - 1) + p][3 * (J - 1) + q];
          M[p][q] = v;
        }
      }
      if (I == J)
        put_diag_block(blocks[b], M);
      else
        put_full_block(blocks[b], M);
    }
  }
}

}  // namespace icp

void ic_wrap_torsions(const InternalCoordinate* list, double* d) {
  constexpr double pi = std::numbers::pi, two_pi = 2.0 * std::numbers::pi;
  for (int c = 0; list[c].type != IC_END; ++c) {
    if (list[c].type != IC_TORSION) continue;
    if (d[c] >= pi) d[c] -= two_pi;
    if (d[c] <= -pi) d[c] += two_pi;
  }
}
